// Helpers the project list store's sources share: user folders, warning lines, and the
// document bytes as written and read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace quillbrook_core::project_data::store_detail {

using foundation::Json;

// A leading "~" (alone, or before a separator) becomes the home folder; "~user" stays as it is.
std::filesystem::path expand_user(const std::string& value);
inline std::filesystem::path expand_user(const std::filesystem::path& value) {
    return expand_user(value.string());
}

// The path as pathlib writes it: repeated separators, "." parts and a trailing separator gone.
std::string normal_form(const std::filesystem::path& path);

// Writes "Warning: <text>" and a line break to standard output with a single write.
void warn(std::string_view text);

// A stored value as text: the empty text for a value that counts as empty.
std::string text_of(const Json& value);

// A list document file as read now.
struct ListFile {
    std::string status;     // "ok", "missing" or "error"
    std::string bytes;      // the file's bytes, when ok
    std::string stamp;      // its "updated_at" text, when ok
    bool has_rows = false;  // whether its "projects" has elements, when ok
};

// What a read of a list document is for: its whole document, or only its rows as projects.
// A read for the rows never holds the whole document; the document is read again when a later
// caller wants it.
enum class ListUse { doc, rows };

// Reads and checks a list document. The outcome for a file's bytes is remembered (with the
// document or the rows, as the use asks) until the file holds other bytes, so an unchanged file
// is read but not parsed again.
ListFile read_list_file(const std::filesystem::path& path, ListUse use = ListUse::doc);
// The same for bytes already read from that file; without remember, nothing new is kept.
ListFile check_list_bytes(const std::filesystem::path& path, std::string bytes,
                          bool remember = true, ListUse use = ListUse::doc);
// The document in those bytes of that file for the caller to own; with take, the remembered
// one is handed over rather than copied (the caller will usually write it back).
Json list_doc_of(const std::filesystem::path& path, const std::string& bytes, bool take);
// The rows of those bytes that load_all lists: readable, with a number and a name, not private.
std::vector<Project> list_rows_of(const std::filesystem::path& path, const std::string& bytes);
// After a write: the file now holds these bytes, which hold this document.
void remember_list(const std::filesystem::path& path, std::string bytes, Json doc);
// After a copy: the file now holds these bytes, whose check (status "ok") gave that outcome;
// no document or rows are kept for them.
void remember_checked(const std::filesystem::path& path, std::string bytes,
                      const ListFile& checked);
// Whether a copy of those bytes of that file was seen at a file of this stamp; and noting it.
bool copy_known(const std::filesystem::path& path, const std::string& bytes,
                const foundation::files::Stamp& copy);
void note_copy(const std::filesystem::path& path, const std::string& bytes,
               const foundation::files::Stamp& copy);

// How long a save waits for another process's save of the same list, and when it takes a
// lock file over as abandoned without an owner of ours (see foundation::files::LockFile).
inline constexpr double LIST_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double LIST_LOCK_POLL_SECONDS = 0.05;
inline constexpr double LIST_LOCK_STALE_SECONDS = 60.0;
inline constexpr const char* LIST_BUSY_MESSAGE = "The project list is busy; try again in a moment.";

// Every read-change-write of a list document holds this lock: the writers of this process one
// at a time, then the lock file beside the document ("<name>.lock", in the shared folder for a
// shared list), so that saves in other processes never lose each other's rows. A program that
// writes the document without the lock still wins, as before.
class ListWriteLock {
  public:
    // With make_folder, the document's folder is created first (a local list's own folder;
    // never a shared one, whose absence means it cannot be reached).
    ListWriteLock(const std::filesystem::path& document, bool make_folder);
    // Empty when the lock is held; else why not, as a sentence.
    const std::string& failure() const noexcept { return failure_; }
    // Whether the lock file could not be made because the document's folder is missing.
    bool folder_missing() const noexcept { return folder_missing_; }

  private:
    foundation::files::PathLock in_process_;
    foundation::files::LockFile file_;
    std::string failure_;
    bool folder_missing_ = false;
};

// Stamps the document, writes it to the store's target and refreshes the mirror in shared
// mode (the work of ProjectStore::_commit); returns the bytes written. Throws on failure.
std::string commit_doc(ProjectStore& store, Json& doc);
// commit_doc for a save: a failed write is warned about and its message returned; once
// written, the document is moved into the memo of what the file holds and nullopt returned.
std::optional<std::string> commit_and_remember(ProjectStore& store, Json& doc);

// The document's bytes in the stored layout (indent 2, UTF-8 as itself, CR LF line ends).
std::string serialise_doc(const Json& doc);

// Replaces the file with the bytes atomically, retrying a refused move as _write_doc does.
// Throws foundation::files::FileError.
void replace_doc_bytes(const std::filesystem::path& path, std::string_view bytes);

// Puts the bytes in place of the local mirror through the atomic replace, creating its
// folder, so that a reader never sees a half-written mirror. Throws FileError.
void write_mirror(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillbrook_core::project_data::store_detail
