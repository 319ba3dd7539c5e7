// The day store: files, lock, load, write and the locked update.
#include "docketry/store.hpp"

#include <cerrno>

#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace docketry {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

// Tries of the move over the day's document while it is refused, and the pause between them.
constexpr int WRITE_ATTEMPTS = 20;
constexpr double WRITE_RETRY_SECONDS = 0.05;
constexpr double LOCK_POLL_SECONDS = 0.05;

fs::path lock_path_for(const Date& date) {
    return REVIEW_DIR() / (date.isoformat() + ".lock");
}

void ensure_list(Json& doc, const char* key) {
    Json& value = doc[key];
    if (!value.is_array()) {
        value = Json::array();
    }
}

// Two-space indentation, non-ASCII as itself, keys in the document's order.
void _write(const Date& date, const Json& doc) {
    files::ReplacePolicy policy;
    policy.attempts = WRITE_ATTEMPTS;
    policy.delay_seconds = WRITE_RETRY_SECONDS;
    policy.retry_on = {EACCES, EPERM};
    files::replace_atomically(
        path_for(date), foundation::write_json(doc, foundation::WriteOptions::indented(false)),
        policy);
}

}  // namespace

fs::path REVIEW_DIR() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / "review";
}

fs::path path_for(const Date& date) {
    return REVIEW_DIR() / (date.isoformat() + ".json");
}

Json _empty(const Date& date) {
    return Json{{"format", FORMAT},
                {"date", date.isoformat()},
                {"drafts", Json::array()},
                {"questions", Json::array()},
                {"answers", Json::array()}};
}

Json load(const Date& date) {
    const fs::path path = path_for(date);
    std::optional<std::string> bytes;
    Json doc;
    try {
        // One try: a day document that cannot be read is reported at once.
        bytes = files::read_with_retries(path, 1);
        if (!bytes) {
            return _empty(date);
        }
        doc = foundation::parse_json(*bytes, {.refuse_bom = true});
    } catch (const std::exception& error) {
        throw StoreError("The Inbox for " + date.isoformat() + " can't be read: " + error.what());
    }
    if (!doc.is_object()) {
        throw StoreError("The Inbox for " + date.isoformat() + " isn't in the expected form.");
    }
    for (const char* key : {"drafts", "questions", "answers"}) {
        ensure_list(doc, key);
    }
    return doc;
}

namespace detail {

void update_document(const Date& date, const std::function<void(Json&)>& change) {
    files::ensure_dir(REVIEW_DIR());
    files::LockFile lock(lock_path_for(date), {.wait_seconds = LOCK_WAIT,
                                               .poll_seconds = LOCK_POLL_SECONDS,
                                               .stale_seconds = LOCK_STALE});
    if (!lock.acquire()) {
        throw StoreError(BUSY_MESSAGE);
    }
    Json doc = load(date);
    change(doc);
    doc["format"] = FORMAT;
    doc["date"] = date.isoformat();
    // A holder that ran past the stale age may have lost the day to a program that judges the
    // lock by its age alone; writing now would undo that program's change.
    if (!lock.run_while_held([&] { _write(date, doc); })) {
        throw StoreError("The Inbox for " + date.isoformat() +
                         " was taken over by another program before this change could be "
                         "saved; try again.");
    }
}

}  // namespace detail

std::string now_iso() {
    return foundation::clock::now().isoformat('T', "seconds");
}

std::string new_id(std::string_view prefix) {
    return std::string(prefix) + "-" + foundation::crypto::uuid4_hex().substr(0, 8);
}

void log_answer(Json& doc, const std::string& item_id, const std::string& kind,
                std::initializer_list<std::pair<std::string, Json>> details) {
    Json entry = {{"at", now_iso()}, {"item", item_id}, {"kind", kind}};
    for (const auto& [key, value] : details) {
        entry[key] = value;
    }
    Json& answers = doc["answers"];
    if (!answers.is_array()) {
        answers = Json::array();
    }
    answers.push_back(std::move(entry));
}

}  // namespace docketry
