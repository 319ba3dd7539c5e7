// The per-day block cache file: reading it, judging whether it is current, rebuilding the day
// and writing it back.
#include "quillbrook_core/time_blocks/block_cache.hpp"

#include <algorithm>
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
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "internal.hpp"
#include "samples_internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
#include "quillbrook_core/tracker.hpp"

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
        if (number && number->is_string() && !number->get_ref<const std::string&>().empty()) {
            if (index_.empty()) {
                for (const Project& p : projects_) {
                    index_.emplace(p.number, &p);  // the first of equal numbers stays
                }
            }
            if (const auto found = index_.find(number->get_ref<const std::string&>());
                found != index_.end()) {
                return *found->second;
            }
        }
        return _resolve_project_reference(stored, projects_);
    }

  private:
    const ProjectList& projects_;
    std::unordered_map<std::string_view, const Project*> index_;
};

std::vector<TimeBlock> read_blocks(const Json& stored, const ProjectList& projects) {
    ProjectLookup lookup(projects);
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

// What the cache file offers against the key: its blocks as current, or as the fallback. A
// file that cannot be opened, parsed or read block by block offers nothing.
CacheRead read_cache(const Date& date, const ProjectList& projects,
                     const BlockCacheKey& key) {
    CacheRead read;
    try {
        const std::optional<std::string> bytes =
            files::read_with_retries(_blocks_cache_path(date), 1);
        if (!bytes) {
            return read;
        }
        const Json doc = foundation::parse_json(*bytes, {.refuse_bom = true});
        if (doc.is_object()) {
            const Json& blocks = stored_blocks(doc);
            const Json* raw_key = foundation::find(doc, "raw_key");
            const bool current = member_is(doc, "version", 0, BLOCK_CACHE_VERSION) &&
                                 !blocks.empty() &&
                                 member_is(doc, "grid", GRID_MINUTES, key.grid) &&
                                 member_is(doc, "learned_gen", -1, key.learned_gen) && raw_key &&
                                 same_raw_key(*raw_key, key.raw_key);
            if (current) {
                read.current = read_blocks(blocks, projects);
            } else if (!blocks.empty()) {
                read.fallback = read_blocks(blocks, projects);
            }
        } else if (doc.is_array() && !doc.empty()) {
            read.fallback = read_blocks(doc, projects);  // the older form: never current
        }
    } catch (const std::exception&) {
        return CacheRead{};
    }
    return read;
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
        files::replace_atomically(
            _block_rules_path(),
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
    Json stored = Json::array();
    for (const TimeBlock& block : blocks) {
        stored.push_back(block.to_dict());
    }
    doc["blocks"] = std::move(stored);
    files::replace_atomically(
        _blocks_cache_path(date),
        foundation::write_json(doc, foundation::WriteOptions::indented(true)));
}

std::vector<TimeBlock> load_blocks_for_date(const Date& date,
                                            const ProjectList& projects) {
    // Everything the blocks are built from is keyed before any of it is read: a sample or a
    // learned change that comes in while the day is rebuilt then leaves the cache stale, never
    // current without it.
    const BlockCacheKey key = _block_cache_key(date);
    CacheRead cached = read_cache(date, projects, key);
    if (cached.current) {
        return std::move(*cached.current);
    }
    const Json raw = samples_of_day(load_raw_log(date), date);
    if (raw.empty()) {
        return std::move(cached.fallback);
    }
    project_data::ProjectMatcher matcher(projects);
    std::vector<TimeBlock> blocks = aggregate_to_blocks(raw, matcher);
    if (blocks.empty() && !cached.fallback.empty()) {
        return std::move(cached.fallback);
    }
    if (cache_place_free(_blocks_cache_path(date))) {
        save_blocks_cache(date, blocks, key);
    }
    return blocks;
}

}  // namespace quillbrook_core::time_blocks
