// The notices document: read with retries, changed only under its lock file, written whole.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::notices {

namespace fs = std::filesystem;
using foundation::files::FileError;

namespace {

std::atomic<bool> g_unreadable{false};

// Changes of this process queue here before they try the lock file.
std::mutex g_change_mutex;

Json empty_document() {
    return Json{{"version", FORMAT}, {"notices", Json::object()}};
}

fs::path lock_path() {
    return NOTICES_PATH().parent_path() / "notices.lock";
}

std::string now_iso() {
    return foundation::clock::now().isoformat('T', "seconds");
}

// Message and confirmation texts: white space runs as one blank, trimmed, cut.
std::string clean_text(const std::string& text) {
    return foundation::text::cut(foundation::text::collapse_whitespace(text), MAX_MESSAGE);
}

// A stored time as the sorts compare it: text as itself, anything else as the empty text.
std::string sort_time(const Json& notice, const char* key) {
    const Json* value = foundation::find(notice, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The document's notices that are maps, in stored order (a hand-edited entry that is no map is
// passed over).
std::vector<std::pair<std::string, const Json*>> notices_of(const Json& document) {
    std::vector<std::pair<std::string, const Json*>> found;
    for (const auto& item : document["notices"].items()) {
        if (item.value().is_object()) {
            found.emplace_back(item.key(), &item.value());
        }
    }
    return found;
}

bool is_dismissed(const Json& notice) {
    const Json* dismissed = foundation::find(notice, "dismissed");
    return dismissed && foundation::truthy(*dismissed);
}

Json load_document(bool& unreadable);
void write_document(const Json& document);

// The document as one change read it under the lock, and whether that very read failed (the
// process-wide flag may since have been reset by another thread's read).
struct Draft {
    Json document;
    bool unreadable = false;

    void save() const {
        if (unreadable) {
            throw NoticesUnreadable(NOTICES_PATH());
        }
        write_document(document);
    }
};

// Runs change on the document read under the lock; change saves the draft when it changed it.
template <typename Change>
auto change_document(Change&& change) {
    std::lock_guard in_process(g_change_mutex);
    const fs::path path = NOTICES_PATH();
    foundation::files::ensure_dir(path.parent_path());
    foundation::files::LockFile lock(lock_path(), {.wait_seconds = NOTICES_LOCK_WAIT_SECONDS,
                                                   .poll_seconds = NOTICES_LOCK_POLL_SECONDS,
                                                   .stale_seconds = NOTICES_LOCK_STALE_SECONDS});
    if (!lock.acquire()) {
        throw NoticesBusy(lock.path());
    }
    Draft draft;
    draft.document = load_document(draft.unreadable);
    return change(draft);
}

Json load_document(bool& unreadable) {
    const fs::path path = NOTICES_PATH();
    unreadable = false;
    for (int attempt = 1; attempt <= NOTICES_READ_ATTEMPTS; ++attempt) {
        try {
            const std::optional<std::string> bytes = foundation::files::read_with_retries(path, 1);
            if (!bytes) {
                g_unreadable = false;
                return empty_document();
            }
            Json document = foundation::parse_json(*bytes, {.refuse_bom = true});
            if (document.is_object()) {
                g_unreadable = false;
                const Json* version = foundation::find(document, "version");
                const Json* notices = foundation::find(document, "notices");
                if (version && version->is_number() && *version == FORMAT && notices &&
                    notices->is_object()) {
                    return document;
                }
                return empty_document();
            }
        } catch (const std::exception&) {
            // Unreadable, not JSON or not UTF-8: another try.
        }
        if (attempt < NOTICES_READ_ATTEMPTS) {
            foundation::clock::sleep(NOTICES_RETRY_DELAY_SECONDS);
        }
    }
    g_unreadable = true;
    unreadable = true;
    return empty_document();
}

void write_document(const Json& document) {
    const fs::path path = NOTICES_PATH();
    foundation::files::ensure_dir(path.parent_path());
    foundation::files::replace_atomically(
        path, foundation::write_json(document, foundation::WriteOptions::indented(true)));
}

}  // namespace

NoticesUnreadable::NoticesUnreadable(fs::path path)
    : FileError(path.filename().string() +
                    " cannot be read, so nothing was changed; the file is kept as it is.",
                EIO, path) {}

NoticesBusy::NoticesBusy(fs::path lock_path)
    : FileError("The notices are busy; try again in a moment.", EBUSY, std::move(lock_path)) {}

fs::path NOTICES_PATH() {
    return screenshot_memory::STATE_ROOT / "notices.json";
}

bool _unreadable() {
    return g_unreadable.load();
}

Json _load() {
    bool unreadable = false;
    return load_document(unreadable);
}

std::vector<std::string> _clean_choices(const std::vector<std::string>& choices) {
    std::vector<std::string> kept;
    for (const std::string& choice : choices) {
        std::string text =
            foundation::text::cut(foundation::text::collapse_whitespace(choice), MAX_CHOICE);
        if (!text.empty() && std::find(kept.begin(), kept.end(), text) == kept.end()) {
            kept.push_back(std::move(text));
        }
    }
    if (kept.empty() || kept.size() > MAX_CHOICES) {
        throw foundation::ValueError("A question needs 1 to " + std::to_string(MAX_CHOICES) +
                                     " choices.");
    }
    return kept;
}

std::optional<Json> _answer_of(const Json& notice) {
    const Json* choices = foundation::find(notice, "choices");
    const Json* answer = foundation::find(notice, "answer");
    if (!choices || !choices->is_array() || !answer ||
        std::find(choices->begin(), choices->end(), *answer) == choices->end()) {
        return std::nullopt;
    }
    const Json* answered_at = foundation::find(notice, "answered_at");
    return Json{{"answer", *answer}, {"answered_at", answered_at ? *answered_at : Json()}};
}

bool is_answered(const Json& notice) {
    return _answer_of(notice).has_value();
}

void post_notice(const std::string& key_given, const std::string& message_given,
                 const std::string& source, const NoticeOptions& options) {
    const std::string key = foundation::text::strip(key_given);
    const std::string message = clean_text(message_given);
    if (key.empty() || message.empty()) {
        throw foundation::ValueError("A notice needs a key and a message.");
    }
    if (options.action_target && !valid_target(options.action_target)) {
        throw foundation::ValueError(
            "An action opens a Settings page (settings:<page>), a web page (https://...), or a "
            "registered host tool (host:<name>[:<word>]).");
    }
    std::optional<std::vector<std::string>> choices;
    if (options.choices) {
        choices = _clean_choices(*options.choices);
    }
    if (options.on_answer && (!choices || !_parse_host(*options.on_answer))) {
        throw foundation::ValueError(
            "on_answer is a registered host tool (host:<name>[:<word>]) on a notice with "
            "choices.");
    }
    change_document([&](Draft& draft) {
        Json& stored = draft.document["notices"];
        const Json* found = foundation::find(stored, key);
        const Json old = found && found->is_object() ? *found : Json::object();

        Json notice = Json::object();
        notice["key"] = key;
        notice["source"] = foundation::text::cut(source, MAX_SOURCE);
        notice["message"] = message;
        notice["level"] = std::find(LEVELS.begin(), LEVELS.end(), options.level) != LEVELS.end()
                              ? options.level
                              : std::string(DEFAULT_LEVEL);
        if (options.action_target) {
            const std::string label = options.action_label && !options.action_label->empty()
                                          ? *options.action_label
                                          : std::string(DEFAULT_ACTION_LABEL);
            notice["action"] = Json{{"label", foundation::text::cut(label, MAX_ACTION_LABEL)},
                                    {"target", *options.action_target}};
        } else {
            notice["action"] = nullptr;
        }
        const Json* posted_at = foundation::find(old, "posted_at");
        notice["posted_at"] =
            posted_at && foundation::truthy(*posted_at) ? *posted_at : Json(now_iso());
        notice["dismissed"] = is_dismissed(old);
        if (choices) {
            notice["choices"] = *choices;
            notice["confirm"] = options.confirm && !options.confirm->empty()
                                    ? Json(clean_text(*options.confirm))
                                    : Json();
            notice["on_answer"] = options.on_answer ? Json(*options.on_answer) : Json();
            const Json* answer = foundation::find(old, "answer");
            const bool kept =
                answer && std::find(choices->begin(), choices->end(), *answer) != choices->end();
            const Json* answered_at = foundation::find(old, "answered_at");
            notice["answer"] = kept ? *answer : Json();
            notice["answered_at"] = kept && answered_at ? *answered_at : Json();
        }
        stored[key] = std::move(notice);
        draft.save();
    });
}

Json answer_notice(const std::string& key, const std::string& choice) {
    return change_document([&](Draft& draft) {
        if (draft.unreadable) {
            throw NoticesUnreadable(NOTICES_PATH());
        }
        Json& stored = draft.document["notices"];
        Json* notice = stored.contains(key) ? &stored[key] : nullptr;
        const Json* choices = notice ? foundation::find(*notice, "choices") : nullptr;
        if (!choices || !choices->is_array()) {
            throw foundation::ValueError(
                "That question is gone; its tool may have settled it already.");
        }
        if (std::find(choices->begin(), choices->end(), Json(choice)) == choices->end()) {
            throw foundation::ValueError("That isn't one of the question's choices.");
        }
        (*notice)["answer"] = choice;
        (*notice)["answered_at"] = now_iso();
        Json answered = *notice;
        draft.save();
        return answered;
    });
}

bool clear_notice(const std::string& key) {
    return change_document([&](Draft& draft) {
        Json& stored = draft.document["notices"];
        if (!stored.contains(key)) {
            return false;
        }
        stored.erase(key);
        draft.save();
        return true;
    });
}

void dismiss_notice(const std::string& key) {
    change_document([&](Draft& draft) {
        Json& stored = draft.document["notices"];
        if (!stored.contains(key) || !stored[key].is_object()) {
            return;
        }
        stored[key]["dismissed"] = true;
        draft.save();
    });
}

std::optional<Json> notice_answer(const std::string& key) {
    const Json document = _load();
    const Json* notice = foundation::find(document["notices"], key);
    if (!notice || !notice->is_object() || notice->empty()) {
        return std::nullopt;
    }
    return _answer_of(*notice);
}

std::vector<Json> answered_notices(const std::string& prefix) {
    const Json document = _load();
    std::vector<Json> answered;
    for (const auto& [key, notice] : notices_of(document)) {
        if (key.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        if (const std::optional<Json> answer = _answer_of(*notice)) {
            answered.push_back(Json{{"key", key},
                                    {"answer", (*answer)["answer"]},
                                    {"answered_at", (*answer)["answered_at"]}});
        }
    }
    std::stable_sort(answered.begin(), answered.end(), [](const Json& a, const Json& b) {
        return sort_time(a, "answered_at") < sort_time(b, "answered_at");
    });
    return answered;
}

std::vector<Json> active_notices() {
    const Json document = _load();
    std::vector<Json> active;
    for (const auto& [key, notice] : notices_of(document)) {
        if (!is_dismissed(*notice)) {
            active.push_back(*notice);
        }
    }
    std::stable_sort(active.begin(), active.end(), [](const Json& a, const Json& b) {
        return sort_time(a, "posted_at") < sort_time(b, "posted_at");
    });
    return active;
}

int notice_count() {
    const std::vector<Json> active = active_notices();
    return static_cast<int>(std::count_if(active.begin(), active.end(),
                                          [](const Json& notice) { return !is_answered(notice); }));
}

}  // namespace quillbrook_core::notices
