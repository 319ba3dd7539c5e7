// The learned matches document: reading, taking in, refusing to write over a file that cannot be
// read, the generation, pruning to the limits, the reset before a rebuild and the process-wide
// store. The rest of the cycle is learned_common's.
#include "quillbrook_core/project_data/learned_matches.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "internal.hpp"
#include "learned_internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace files = foundation::files;
using learned_common::stamp_or_none;

fs::path LEARNED_MATCHES_LOG_PATH() {
    return screenshot_memory::DATA_ROOT / "learned_matches.log";
}

LearnedMatchesBusy::LearnedMatchesBusy(fs::path lock_path)
    : Busy(LEARNED_BUSY_MESSAGE, std::move(lock_path)) {}

// ---- Whole numbers and the key index ----------------------------------------------------------

namespace learned_detail {

std::optional<std::int64_t> whole_number(const Json& value) {
    return foundation::int_value(value);
}

std::int64_t count_of(const Json& record, const char* key) {
    if (!record.is_object()) {
        throw foundation::ValueError("a learned record is not an object");
    }
    const Json* value = foundation::find(record, key);
    if (!value) {
        return 0;
    }
    const std::optional<std::int64_t> n = whole_number(*value);
    if (!n) {
        throw foundation::ValueError(std::string("a learned record's ") + key +
                                     " is not a whole number");
    }
    return *n;
}

}  // namespace learned_detail

using learned_detail::whole_number;
using Object = Json::object_t;
using Members = Object::Container;

void KeyIndex::build(const Json& object) {
    const Members& members = object.get_ref<const Object&>();
    positions_.clear();
    positions_.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        positions_.emplace(members[i].first, i);
    }
    built_ = true;
}

Json* KeyIndex::find(Json& object, const std::string& key) {
    Members& members = object.get_ref<Object&>();
    if (!built_ || positions_.size() != members.size()) {
        build(object);
    }
    auto it = positions_.find(key);
    if (it != positions_.end() &&
        (it->second >= members.size() || members[it->second].first != key)) {
        build(object);  // changed behind the index: look again
        it = positions_.find(key);
    }
    return it == positions_.end() ? nullptr : &members[it->second].second;
}

Json& KeyIndex::get_or_add(Json& object, const std::string& key, Json value) {
    if (Json* found = find(object, key)) {
        return *found;
    }
    Members& members = object.get_ref<Object&>();
    members.emplace_back(key, std::move(value));
    positions_.emplace(key, members.size() - 1);
    return members.back().second;
}

void KeyIndex::erase(Json& object, const std::string& key) {
    object.erase(key);
    invalidate();
}

// ---- The document -----------------------------------------------------------------------------

namespace {

bool is_current_version(const Json& raw) {
    return learned_common::is_version(raw, LEARNED_FORMAT_VERSION);
}

// Sections of the kind the operations work on; a document whose sections are of another kind
// is treated as a document of another format: rebuilt from the entries, not learned into.
bool sections_usable(const Json& raw) {
    const Json* titles = foundation::find(raw, "titles");
    const Json* tokens = foundation::find(raw, "tokens");
    const Json* rejections = foundation::find(raw, "rejections");
    return (!titles || titles->is_object()) && (!tokens || tokens->is_object()) &&
           (!rejections || rejections->is_array());
}

// A generation as a whole number; one that cannot be read counts as 0.
std::int64_t generation_of(const Json& document) {
    const Json* stored = foundation::find(document, "generation");
    return stored ? whole_number(*stored).value_or(0) : 0;
}

std::string unreadable_sentence(const fs::path& document) {
    return document.filename().string() +
           " cannot be read, so new votes are not saved until it can be; the file is left as it "
           "is.";
}

// The latest of the `last` dates of a record's entries, as text; "" when there is none.
std::string latest_last(const Json* entries) {
    std::string latest;
    if (!entries || !entries->is_object()) {
        return latest;
    }
    for (const auto& [project, record] : entries->items()) {
        const Json* last = foundation::find(record, "last");
        if (last && last->is_string() && last->get_ref<const std::string&>() > latest) {
            latest = last->get<std::string>();
        }
    }
    return latest;
}

// Keeps the newest `limit` members of the object, newest first; ties keep their order.
template <class Latest>
void keep_newest(Json& object, std::size_t limit, Latest latest) {
    Members& members = object.get_ref<Object&>();
    if (members.size() <= limit) {
        return;
    }
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        order.emplace_back(latest(members[i].second), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Object kept;
    kept.reserve(limit);
    for (std::size_t k = 0; k < limit; ++k) {
        Members::value_type& member = members[order[k].second];
        static_cast<Members&>(kept).emplace_back(member.first, std::move(member.second));
    }
    object = Json(std::move(kept));
}

}  // namespace

Json LearnedMatches::Steps::_empty() {
    return Json{{"version", LEARNED_FORMAT_VERSION},
                {"generation", 0},
                {"titles", Json::object()},
                {"tokens", Json::object()},
                {"rejections", Json::array()}};
}

LearnedMatches::LearnedMatches(fs::path path)
    : LearnedDocument(std::move(path), {.wait_seconds = LEARNED_LOCK_WAIT_SECONDS,
                                        .poll_seconds = LEARNED_LOCK_POLL_SECONDS,
                                        .stale_seconds = LEARNED_LOCK_STALE_SECONDS}) {
    install(Steps::_empty());
    std::vector<std::string> ignore = get_matcher_ignore_words();
    ignore_words_.insert(ignore.begin(), ignore.end());
    ignore_words_.merge(_windows_identity_words());
    note_learning();
    Steps::_load(*this);
}

void LearnedMatches::installed() {
    titles_index_.invalidate();
    tokens_index_.invalidate();
}

Json& LearnedMatches::titles() {
    return data_["titles"];
}

Json& LearnedMatches::tokens() {
    return data_["tokens"];
}

std::pair<std::string, std::optional<Json>> LearnedMatches::Steps::_read(LearnedMatches& store) {
    for (int attempt = 1; attempt <= LEARNED_READ_ATTEMPTS; ++attempt) {
        try {
            const std::optional<std::string> bytes = files::read_with_retries(store.path_, 1);
            if (!bytes) {
                return {"missing", std::nullopt};
            }
            Json parsed = foundation::parse_json(*bytes, {.refuse_bom = true});
            if (parsed.is_object()) {
                return {"ok", std::move(parsed)};
            }
        } catch (const std::exception&) {
            // A failed attempt, like a document that is not an object.
        }
        if (attempt < LEARNED_READ_ATTEMPTS) {
            foundation::clock::sleep(LEARNED_READ_DELAY_SECONDS);
        }
    }
    return {"unreadable", std::nullopt};
}

void LearnedMatches::Steps::_load(LearnedMatches& store) {
    std::lock_guard lock(store.mutex_);
    // Taken before the read: a write that lands during the read then shows as a change at the
    // next check instead of being written over.
    const std::optional<files::Stamp> stamp = stamp_or_none(store.path_);
    auto [status, raw] = _read(store);
    store.unreadable_ = status == "unreadable";
    if (store.unreadable_) {
        store.needs_rebuild_ = false;
        return;
    }
    store.unreadable_said_ = false;
    _take(store, raw);
    store.mtime_ = stamp;
}

void LearnedMatches::Steps::_take(LearnedMatches& store, const std::optional<Json>& raw) {
    std::lock_guard lock(store.mutex_);
    if (!raw) {
        return;
    }
    if (is_current_version(*raw) && sections_usable(*raw)) {
        store.install_completed(*raw, _empty());
    } else {
        store.data_["generation"] = generation_of(*raw) + 1;
    }
}

void LearnedMatches::reload_if_changed() {
    std::lock_guard lock(mutex_);
    const std::optional<files::Stamp> mtime = stamp_or_none(path_);
    if (mtime == mtime_ && !unreadable_) {
        return;
    }
    auto [status, raw] = Steps::_read(*this);
    if (status == "unreadable") {
        unreadable_ = true;
        return;
    }
    unreadable_ = false;
    unreadable_said_ = false;
    install(Steps::_empty());
    needs_rebuild_ = true;
    note_learning();
    Steps::_take(*this, raw);
    mtime_ = mtime;
}

bool LearnedMatches::may_save_locked() const {
    return !unreadable_;
}

void LearnedMatches::throw_busy(fs::path lock_path) const {
    throw LearnedMatchesBusy(std::move(lock_path));
}

std::int64_t LearnedMatches::generation_locked() const {
    return generation_of(data_);
}

void LearnedMatches::before_bump_locked() {
    Steps::_prune(*this);
}

void LearnedMatches::reset_for_rebuild() {
    std::lock_guard lock(mutex_);
    data_["titles"] = Json::object();
    data_["tokens"] = Json::object();
    data_["version"] = LEARNED_FORMAT_VERSION;
    titles_index_.invalidate();
    tokens_index_.invalidate();
}

void LearnedMatches::Steps::_prune(LearnedMatches& store) {
    std::lock_guard lock(store.mutex_);
    if (store.titles().size() > static_cast<std::size_t>(_LEARNED_MAX_TITLES)) {
        keep_newest(store.titles(), _LEARNED_MAX_TITLES, [](const Json& window) {
            return latest_last(foundation::find(window, "votes"));
        });
        store.titles_index_.invalidate();
    }
    if (store.tokens().size() > static_cast<std::size_t>(_LEARNED_MAX_TOKENS)) {
        keep_newest(store.tokens(), _LEARNED_MAX_TOKENS,
                    [](const Json& projects) { return latest_last(&projects); });
        store.tokens_index_.invalidate();
    }
    Json& rejections = store.data_["rejections"];
    if (rejections.size() > static_cast<std::size_t>(_LEARNED_MAX_REJECTIONS)) {
        auto& list = rejections.get_ref<Json::array_t&>();
        list.erase(list.begin(), list.end() - _LEARNED_MAX_REJECTIONS);
    }
}

bool LearnedMatches::Steps::_unreadable(const LearnedMatches& store) {
    std::lock_guard lock(store.mutex_);
    return store.unreadable_;
}

std::string LearnedMatches::status() const {
    std::lock_guard lock(mutex_);
    return unreadable_ ? unreadable_sentence(path_) : std::string();
}

bool LearnedMatches::kept_locked() {
    if (!unreadable_) {
        return true;
    }
    if (!unreadable_said_) {
        files::write_log_line(LEARNED_MATCHES_LOG_PATH(), unreadable_sentence(path_));
        unreadable_said_ = true;
    }
    return false;
}

// ---- The process-wide store -------------------------------------------------------------------

LearnedMatches& get_learned_matches() {
    return learned_common::current(
        _learned_singleton, _learned_rebuilding, /*rebuild=*/true,
        [](LearnedMatches* store) { time_blocks::rebuild_learned_matches(store); });
}

}  // namespace quillbrook_core::project_data
