// The per-day block cache file: reading it, judging whether it is current, rebuilding the day
// and writing it back.
#include "quillbrook_core/time_blocks/block_cache.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks_internal.hpp"
#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/json_simd.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
#include "quillbrook_core/tracker.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

namespace files = foundation::files;
namespace fs = std::filesystem;

// Whether a stored value is the number x, compared by value as Python compares numbers.
bool same_number(const Json& value, std::int64_t x) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>() == x;
    }
    if (value.is_number_unsigned()) {
        return x >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(x);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Exactly an integer within int64's range, then compared as one.
        return std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 &&
               d < 9.2233720368547758e18 && static_cast<std::int64_t>(d) == x;
    }
    if (value.is_boolean()) {
        return (value.get<bool>() ? 1 : 0) == x;
    }
    return false;
}

// A member of the cache object, or the default when absent, compared with x.
bool member_is(const Json& doc, std::string_view key, std::int64_t absent, std::int64_t x) {
    const Json* value = foundation::find(doc, key);
    return value ? same_number(*value, x) : absent == x;
}

bool same_raw_key(const Json& stored, const std::optional<LogFreshness>& now) {
    if (!now) {
        return stored.is_null();
    }
    return stored.is_array() && stored.size() == 2 && same_number(stored[0], now->first) &&
           same_number(stored[1], now->second);
}

// The stored "blocks" as a list; a falsy value counts as none, anything else that is no list
// cannot be read.
const Json& stored_blocks(const Json& doc) {
    static const Json none = Json::array();
    const Json* blocks = foundation::find(doc, "blocks");
    if (!blocks || (!blocks->is_array() && !foundation::truthy(*blocks))) {
        return none;
    }
    if (!blocks->is_array()) {
        throw foundation::ValueError("The cached blocks are not a list.");
    }
    return *blocks;
}

// Finds stored project numbers in the list as _resolve_project_reference does (the first
// project with exactly that number, else a placeholder), through an index made on first use, so
// a day's blocks do not each walk a long list.
class ProjectLookup {
  public:
    explicit ProjectLookup(const ProjectList& projects) : projects_(projects) {}

    std::optional<Project> operator()(const Json& stored) {
        const Json* number = foundation::find(stored, "project_number");
        if (number && number->is_string()) {
            if (const Project* found = find(number->get_ref<const std::string&>())) {
                return *found;
            }
        }
        return _resolve_project_reference(stored, projects_);
    }

    // The first project numbered so, or none; none for an empty number.
    const Project* find(std::string_view number) {
        if (number.empty()) {
            return nullptr;
        }
        if (index_.empty()) {
            for (const Project& p : projects_) {
                index_.emplace(p.number, &p);  // the first of equal numbers stays
            }
        }
        const auto found = index_.find(number);
        return found != index_.end() ? found->second : nullptr;
    }

    // Whether every candidate the blocks keep is an active project of the list. A block keeps
    // only its first few candidates, so one closed or removed since the day was built leaves
    // the day not current: rebuilt, its blocks keep the next active ones instead. An empty
    // list (none given) judges nothing.
    bool candidates_active(const std::vector<TimeBlock>& blocks) const {
        if (projects_.empty()) {
            return true;
        }
        // The few numbers the day's blocks keep, each once; the list is walked only until each
        // has met an active project, and tied candidates come early in it, in its order.
        std::vector<std::string_view> wanted;
        for (const TimeBlock& block : blocks) {
            for (const std::string& number : block.candidates) {
                if (std::find(wanted.begin(), wanted.end(), number) == wanted.end()) {
                    wanted.push_back(number);
                }
            }
        }
        for (auto p = projects_.begin(); p != projects_.end() && !wanted.empty(); ++p) {
            const auto found = std::find(wanted.begin(), wanted.end(), p->number);
            if (found != wanted.end() && p->is_active()) {
                *found = wanted.back();
                wanted.pop_back();
            }
        }
        return wanted.empty();
    }

  private:
    const ProjectList& projects_;
    std::unordered_map<std::string_view, const Project*> index_;
};

std::vector<TimeBlock> read_blocks(const Json& stored, ProjectLookup& lookup) {
    const detail::ProjectResolver resolve = std::ref(lookup);
    std::vector<TimeBlock> blocks;
    blocks.reserve(stored.size());
    for (const Json& d : stored) {
        blocks.push_back(detail::block_from_dict(d, resolve));
    }
    return blocks;
}

struct CacheRead {
    std::optional<std::vector<TimeBlock>> current;
    std::vector<TimeBlock> fallback;
};

// The tie key of the day's bookings now; read only for a cache that names one.
using TieKeyNow = std::function<const std::string&()>;

// Whether the cache object's members other than its blocks (a list of `blocks` of them) make
// it current under the key.
bool is_current(const Json& doc, std::size_t blocks, const BlockCacheKey& key,
                const TieKeyNow& tie_key_now) {
    const Json* raw_key = foundation::find(doc, "raw_key");
    if (!(member_is(doc, "version", 0, BLOCK_CACHE_VERSION) && blocks != 0 &&
          member_is(doc, "grid", GRID_MINUTES, key.grid) &&
          member_is(doc, "learned_gen", -1, key.learned_gen) && raw_key &&
          same_raw_key(*raw_key, key.raw_key))) {
        return false;
    }
    const Json* tie_key = foundation::find(doc, "tie_key");
    return !tie_key ||
           (tie_key->is_string() && tie_key->get_ref<const std::string&>() == tie_key_now());
}

// ---- The cache read straight into blocks ----
// A day's cache is read by simdjson's parser (foundation/json_simd.hpp) into the blocks
// themselves, with no document between: most of a read used to go into building one. Wherever
// the outcome could differ from parse_json and block_from_dict (what json_simd leaves to our
// reader, a member of another type than the writer writes, an error of any kind), the read is
// left to them, from the start.

namespace json_simd = foundation::json_simd;
namespace dom = simdjson::dom;
using json_simd::NotSure;
using json_simd::value_of;

// The members of a stored block that make it, found by key.
struct StoredBlock {
    enum Field {
        START,
        END,
        APP,
        TITLE,
        IS_IDLE,
        IS_GAP,
        PROJECT_NUMBER,
        PROJECT_NAME,
        PROJECT_STATUS,
        PHASE,
        OVERHEAD,
        CONFIDENCE,
        MATCH_REASON,
        ENGAGEMENT_PERCENT,
        ACTIVITY_MIX,
        CANDIDATES,
        FIELDS
    };
    static constexpr std::string_view KEYS[FIELDS] = {"start",
                                                      "end",
                                                      "app",
                                                      "title",
                                                      "is_idle",
                                                      "is_gap",
                                                      "project_number",
                                                      "project_name",
                                                      "project_status",
                                                      "phase",
                                                      "overhead",
                                                      "confidence",
                                                      "match_reason",
                                                      "engagement_percent",
                                                      "activity_mix",
                                                      "candidates"};

    explicit StoredBlock(dom::object block) {
        std::size_t fields = 0;
        for (const dom::key_value_pair field : block) {
            if (fields == seen_.size()) {
                throw NotSure{};  // the repeated-key check below stays short
            }
            for (std::size_t i = 0; i < fields; ++i) {
                if (seen_[i] == field.key) {
                    throw NotSure{};
                }
            }
            seen_[fields++] = field.key;
            for (int i = 0; i < FIELDS; ++i) {
                if (field.key == KEYS[i]) {
                    values[i] = field.value;
                    present[i] = true;
                }
            }
        }
    }

    std::string text(Field f) const {
        if (!present[f]) {
            return {};
        }
        if (!values[f].is_string()) {
            throw NotSure{};
        }
        return std::string(std::string_view(values[f]));
    }
    std::optional<std::string> optional_text(Field f) const {
        if (!present[f] || values[f].is_null()) {
            return std::nullopt;
        }
        return text(f);
    }
    bool flag(Field f) const {
        if (!present[f]) {
            return false;
        }
        if (!values[f].is_bool()) {
            throw NotSure{};
        }
        return bool(values[f]);
    }
    LocalDateTime time(Field f) const {
        if (!present[f] || !values[f].is_string()) {
            throw NotSure{};
        }
        return samples::read_timestamp(std::string_view(values[f]));
    }

    dom::element values[FIELDS];
    bool present[FIELDS] = {};

  private:
    std::array<std::string_view, 64> seen_;
};

TimeBlock block_of(dom::element element, ProjectLookup& lookup) {
    if (!element.is_object()) {
        throw NotSure{};
    }
    const StoredBlock d{dom::object(element)};
    using F = StoredBlock;
    std::optional<Project> project;
    const Project* found = nullptr;
    if (d.present[F::PROJECT_NUMBER] && d.values[F::PROJECT_NUMBER].is_string()) {
        found = lookup.find(std::string_view(d.values[F::PROJECT_NUMBER]));
    }
    if (found) {
        project = *found;
    } else if (d.present[F::PROJECT_NUMBER] && !d.values[F::PROJECT_NUMBER].is_null()) {
        // A number the list lacks: what the reference says of the project decides.
        Json stored = Json::object();
        for (const F::Field f : {F::PROJECT_NUMBER, F::PROJECT_NAME, F::PROJECT_STATUS}) {
            if (d.present[f]) {
                stored[std::string(F::KEYS[f])] = value_of(d.values[f], 3);
            }
        }
        project = lookup(stored);
    }
    double confidence = 0.0;
    if (d.present[F::CONFIDENCE]) {
        const dom::element value = d.values[F::CONFIDENCE];
        if (value.is_int64()) {
            confidence = static_cast<double>(std::int64_t(value));
        } else if (value.is_uint64()) {
            confidence = static_cast<double>(std::uint64_t(value));
        } else if (value.is_double()) {
            confidence = double(value);
        } else {
            throw NotSure{};
        }
    }
    std::optional<int> percent;
    if (d.present[F::ENGAGEMENT_PERCENT] && !d.values[F::ENGAGEMENT_PERCENT].is_null()) {
        const dom::element value = d.values[F::ENGAGEMENT_PERCENT];
        if (!value.is_int64() || std::int64_t(value) < INT32_MIN ||
            std::int64_t(value) > INT32_MAX) {
            throw NotSure{};
        }
        percent = static_cast<int>(std::int64_t(value));
    }
    Json mix = Json::array();
    if (d.present[F::ACTIVITY_MIX] && !d.values[F::ACTIVITY_MIX].is_null()) {
        if (!d.values[F::ACTIVITY_MIX].is_array()) {
            throw NotSure{};
        }
        mix = value_of(d.values[F::ACTIVITY_MIX], 3);
    }
    std::vector<std::string> candidates;
    if (d.present[F::CANDIDATES] && !d.values[F::CANDIDATES].is_null()) {
        if (!d.values[F::CANDIDATES].is_array()) {
            throw NotSure{};
        }
        for (const dom::element number : dom::array(d.values[F::CANDIDATES])) {
            if (!number.is_string()) {
                throw NotSure{};
            }
            if (candidates.size() < BLOCK_CANDIDATES_LIMIT) {
                candidates.emplace_back(std::string_view(number));
            }
        }
    }
    return TimeBlock{.start = d.time(F::START),
                     .end = d.time(F::END),
                     .app = d.text(F::APP),
                     .title = d.text(F::TITLE),
                     .is_idle = d.flag(F::IS_IDLE),
                     .is_gap = d.flag(F::IS_GAP),
                     .project = std::move(project),
                     .phase = d.optional_text(F::PHASE),
                     .overhead = d.optional_text(F::OVERHEAD),
                     .confidence = confidence,
                     .match_reason = d.text(F::MATCH_REASON),
                     .engagement_percent = percent,
                     .activity_mix = std::move(mix),
                     .candidates = std::move(candidates)};
}

// The cache file's bytes read directly; nullopt leaves them to the document's reader.
std::optional<CacheRead> read_cache_directly(const std::string& bytes, const ProjectList& projects,
                                             const BlockCacheKey& key,
                                             const TieKeyNow& tie_key_now);

// What the cache file offers against the key: its blocks as current, or as the fallback. A
// file that cannot be opened, parsed or read block by block offers nothing.
CacheRead read_cache(const Date& date, const ProjectList& projects, const BlockCacheKey& key,
                     const TieKeyNow& tie_key_now) {
    CacheRead read;
    try {
        const std::optional<std::string> bytes =
            files::read_with_retries(_blocks_cache_path(date), 1);
        if (!bytes) {
            return read;
        }
        if (std::optional<CacheRead> direct =
                read_cache_directly(*bytes, projects, key, tie_key_now)) {
            return std::move(*direct);
        }
        const Json doc = foundation::parse_json(*bytes, {.refuse_bom = true});
        ProjectLookup lookup(projects);
        if (doc.is_object()) {
            const Json& stored = stored_blocks(doc);
            std::vector<TimeBlock> blocks = read_blocks(stored, lookup);
            if (is_current(doc, stored.size(), key, tie_key_now) &&
                lookup.candidates_active(blocks)) {
                read.current = std::move(blocks);
            } else {
                read.fallback = std::move(blocks);
            }
        } else if (doc.is_array() && !doc.empty()) {
            read.fallback = read_blocks(doc, lookup);  // the older form: never current
        }
    } catch (const std::exception&) {
        return CacheRead{};
    }
    return read;
}

std::optional<CacheRead> read_cache_directly(const std::string& bytes, const ProjectList& projects,
                                             const BlockCacheKey& key,
                                             const TieKeyNow& tie_key_now) {
    try {
        dom::parser parser;
        dom::element root;
        if (!json_simd::parse(parser, bytes, root) || !root.is_object()) {
            return std::nullopt;
        }
        Json doc = Json::object();
        auto& members = doc.get_ref<Json::object_t&>();
        std::optional<dom::array> stored;
        for (const dom::key_value_pair field : dom::object(root)) {
            if (field.key == "blocks") {
                if (stored || !field.value.is_array()) {
                    throw NotSure{};
                }
                stored = dom::array(field.value);
                continue;
            }
            for (const auto& member : members) {
                if (member.first == field.key) {
                    throw NotSure{};
                }
            }
            members.emplace_back(std::string(field.key), value_of(field.value, 1));
        }
        if (!stored) {
            return std::nullopt;
        }
        ProjectLookup lookup(projects);
        std::vector<TimeBlock> blocks;
        blocks.reserve(stored->size());
        for (const dom::element element : *stored) {
            blocks.push_back(block_of(element, lookup));
        }
        CacheRead read;
        if (is_current(doc, blocks.size(), key, tie_key_now) && lookup.candidates_active(blocks)) {
            read.current = std::move(blocks);
        } else {
            read.fallback = std::move(blocks);
        }
        return read;
    } catch (...) {
        return std::nullopt;
    }
}

constexpr std::string_view CACHE_PREFIX = "blocks_";

// Whether the cache may be written where it belongs: nothing is there, or a file (a folder
// there cannot be replaced by one).
bool cache_place_free(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !fs::exists(status) || fs::is_regular_file(status);
}

// The BLOCK_RULES the rules file notes: 0 when there is none, nullopt when it cannot be read.
std::optional<std::int64_t> noted_rules() {
    try {
        const std::optional<std::string> bytes = files::read_with_retries(_block_rules_path(), 1);
        if (!bytes) {
            return 0;
        }
        const Json doc = foundation::parse_json(*bytes, {.refuse_bom = true});
        const Json* rules = foundation::find(doc, "rules");
        if (rules && rules->is_number_integer()) {
            return rules->get<std::int64_t>();
        }
    } catch (const std::exception&) {
        // Unreadable, as an object without a number.
    }
    return std::nullopt;
}

// Makes one day's cache file not current; what cannot be read or written stays as it is.
void retire_cache(const fs::path& path) {
    try {
        const std::optional<std::string> bytes = files::read_with_retries(path, 1);
        if (!bytes) {
            return;
        }
        Json doc = foundation::parse_json(*bytes, {.refuse_bom = true});
        if (!doc.is_object()) {
            return;  // the older form is never current
        }
        const auto raw_key = doc.find("raw_key");
        if (raw_key == doc.end() || raw_key->is_null()) {
            return;
        }
        *raw_key = nullptr;
        files::replace_atomically(
            path, foundation::write_json(doc, foundation::WriteOptions::indented(true)));
    } catch (const std::exception&) {
        // Left as it is.
    }
}

// The recorder writes each sample into the log of its own day, so a sample dated another day
// (a log edited by hand, or damaged) is no part of this day's blocks: one dated years away would
// otherwise make an away gap of that many slots. A sample whose time cannot be read stays, and
// fails the day as before.
Json samples_of_day(Json raw, const Date& date) {
    const auto other_day = [&](const Json& sample) {
        const std::optional<LocalDateTime> at = samples::timestamp_of(sample);
        return at && at->date() != date;
    };
    if (!raw.is_array() || std::none_of(raw.begin(), raw.end(), other_day)) {
        return raw;
    }
    Json kept = Json::array();
    for (Json& sample : raw) {
        if (!other_day(sample)) {
            kept.push_back(std::move(sample));
        }
    }
    return kept;
}

}  // namespace

std::filesystem::path _blocks_cache_path(const Date& date) {
    return LOG_DIR / (std::string(CACHE_PREFIX) + date.isoformat() + ".json");
}

std::filesystem::path _block_rules_path() {
    return LOG_DIR / "block_cache_rules.json";
}

void _retire_older_caches() {
    try {
        const std::optional<std::int64_t> rules = noted_rules();
        if (!rules || *rules >= BLOCK_RULES) {
            return;
        }
        std::vector<fs::path> caches;
        std::error_code error;
        for (fs::directory_iterator it(LOG_DIR, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code kind_error;
            if (_day_of_file(it->path().filename().string(), CACHE_PREFIX) &&
                it->is_regular_file(kind_error)) {
                caches.push_back(it->path());
            }
        }
        if (caches.empty()) {
            return;
        }
        for (const fs::path& cache : caches) {
            retire_cache(cache);
        }
        files::replace_atomically(_block_rules_path(),
                                  foundation::write_json(Json{{"rules", BLOCK_RULES}},
                                                         foundation::WriteOptions::indented(true)));
    } catch (const std::exception&) {
        // Tried again at the next start.
    }
}

std::optional<LogFreshness> _raw_log_freshness(const Date& date) {
    try {
        const std::optional<files::Stamp> stamp = files::stamp_of(tracker::log_path_for_date(date));
        if (!stamp) {
            return std::nullopt;
        }
        return LogFreshness{stamp->size, stamp->mtime_ns};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t _learned_generation() {
    std::int64_t gen = 0;
    try {
        gen = project_data::get_learned_matches().generation();
    } catch (const std::exception&) {
        gen = 0;
    }
    try {
        const std::int64_t answers = learned_answers::get_learned_answers().generation();
        std::int64_t weighted = 0;
        std::int64_t sum = 0;
        if (!__builtin_mul_overflow(answers, LEARNED_ANSWERS_GENERATION_WEIGHT, &weighted) &&
            !__builtin_add_overflow(gen, weighted, &sum)) {
            gen = sum;
        }
    } catch (const std::exception&) {
        // The answers' part is left out.
    }
    return gen;
}

TiePreference _tie_preference(const Date& date) {
    TiePreference prefer;
    for (const TimeEntry& entry : load_entries_for_date(date)) {
        if (entry.project && !entry.project->number.empty()) {
            prefer.day.push_back({entry.start, entry.end, entry.project->number});
        }
    }
    for (BookedTime& booked : booked_before(date, RECENT_BOOKING_DAYS)) {
        if (booked.is_project) {
            prefer.recent.push_back(std::move(booked.name));
        }
    }
    return prefer;
}

std::string _tie_key(const TiePreference& prefer) {
    Json day = Json::array();
    for (const TiePreference::Booked& b : prefer.day) {
        day.push_back(Json::array({b.start.isoformat(), b.end.isoformat(), b.number}));
    }
    return foundation::crypto::sha1_hex(
        foundation::write_json(Json::array({std::move(day), Json(prefer.recent)})));
}

BlockCacheKey _block_cache_key(const Date& date) {
    return BlockCacheKey{.grid = grid_minutes(),
                         .learned_gen = _learned_generation(),
                         .raw_key = _raw_log_freshness(date)};
}

void save_blocks_cache(const Date& date, const std::vector<TimeBlock>& blocks,
                       const BlockCacheKey& key) {
    files::ensure_dir(LOG_DIR);
    Json doc = Json::object();
    doc["version"] = BLOCK_CACHE_VERSION;
    doc["grid"] = key.grid;
    doc["learned_gen"] = key.learned_gen;
    doc["raw_key"] =
        key.raw_key ? Json::array({key.raw_key->first, key.raw_key->second}) : Json(nullptr);
    if (key.tie_key) {
        doc["tie_key"] = *key.tie_key;
    }
    Json stored = Json::array();
    for (const TimeBlock& block : blocks) {
        stored.push_back(block.to_dict());
    }
    doc["blocks"] = std::move(stored);
    files::replace_atomically(
        _blocks_cache_path(date),
        foundation::write_json(doc, foundation::WriteOptions::indented(true)));
}

std::vector<TimeBlock> load_blocks_for_date(const Date& date, const ProjectList& projects) {
    // Everything the blocks are built from is keyed before any of it is read: a sample or a
    // learned change that comes in while the day is rebuilt then leaves the cache stale, never
    // current without it.
    BlockCacheKey key = _block_cache_key(date);
    // The day's bookings are read only for a cache that names them, or to build the day.
    std::optional<TiePreference> prefer;
    std::string tie_key;
    const auto tie_key_now = [&]() -> const std::string& {
        if (!prefer) {
            prefer = _tie_preference(date);
            tie_key = _tie_key(*prefer);
        }
        return tie_key;
    };
    CacheRead cached = read_cache(date, projects, key, tie_key_now);
    if (cached.current) {
        return std::move(*cached.current);
    }
    const Json raw = samples_of_day(load_raw_log(date), date);
    if (raw.empty()) {
        return std::move(cached.fallback);
    }
    tie_key_now();
    project_data::ProjectMatcher matcher(projects);
    std::vector<TimeBlock> blocks = aggregate_to_blocks(raw, matcher, *prefer);
    if (blocks.empty() && !cached.fallback.empty()) {
        return std::move(cached.fallback);
    }
    if (std::any_of(blocks.begin(), blocks.end(),
                    [](const TimeBlock& block) { return block._tied.has_value(); })) {
        key.tie_key = tie_key;
    }
    if (cache_place_free(_blocks_cache_path(date))) {
        save_blocks_cache(date, blocks, key);
    }
    return blocks;
}

}  // namespace quillbrook_core::time_blocks
