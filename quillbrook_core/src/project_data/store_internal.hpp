// Helpers the project list store's sources share: user folders, warning lines, and the
// document bytes as written and read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace quillbrook_core::project_data {

// ---- The store's own steps ------------------------------------------------------------------

struct ProjectList::Steps {
    // The given projects, in the given order, sharing the list's storage; each must be one of
    // the list's projects (the same object, not an equal one).
    static ProjectList _picked(const ProjectList& list, std::vector<const Project*> projects);
};

// A new document: format 1, a fresh list_id, no rows.
foundation::Json _empty_doc();
// Writes the document in place with ProjectStore::_REPLACE_ATTEMPTS tries
// ProjectStore::_REPLACE_DELAY_S apart; throws on failure.
void _write_doc(const std::filesystem::path& path, const foundation::Json& doc);
// The document and a status word; the document is nullopt when it cannot be used.
std::pair<std::optional<foundation::Json>, std::string> _read_doc(
    const std::filesystem::path& path);
// A store on the store's private overlay alone; nullopt without one.
std::optional<ProjectStore> _private_store(const ProjectStore& store);
// The store's target document to change, or nullopt with "unreadable" or "shared_unavailable";
// a missing local document reads as a new one.
std::pair<std::optional<foundation::Json>, std::string> _read_target_for_write(ProjectStore& store);
// Stamps the document (format, list_id when missing, updated_at) and writes it to the store's
// target, then refreshes the mirror in shared mode. Throws when the write fails.
void _commit(ProjectStore& store, foundation::Json& doc);
// Number key of each row to its position in the rows (a JSON array).
std::map<std::string, int> _index(const foundation::Json& rows);
// The rows (a JSON array) that are not deleted.
int _count_live(const foundation::Json& rows);

}  // namespace quillbrook_core::project_data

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

// For a list that exists: a spreadsheet linked since it was last read from one (or since it was
// first filled from "projects.csv") is read into it, names and statuses following it and the
// projects it lacks made inactive, as the import of a linked file does. A shared list is left
// as it is. Why the link is not the list in use becomes what project_list_troubles tells.
// Judged again only once the link, its file, the saved columns or the list changed. Never
// throws.
void follow_linked_list(ProjectStore& store) noexcept;

// The identity of a file's bytes: their length and a 128-bit digest, so that bytes already
// read are known again without being kept.
struct ContentKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::size_t size = 0;
    bool operator==(const ContentKey&) const = default;
};
ContentKey key_of(std::string_view bytes);

// A list document file as read now.
struct ListFile {
    std::string status;     // "ok", "missing" or "error"
    std::string bytes;      // the file's bytes, when ok
    ContentKey key;         // their identity, when ok
    std::string stamp;      // its "updated_at" text, when ok
    bool has_rows = false;  // whether its "projects" has elements, when ok
    // The document, when a read for it had to parse the bytes (see list_doc_of).
    std::optional<Json> doc;
};

// What a read of a list document is for: its whole document, or only its rows as projects.
// A read for the rows never holds the whole document, and no document is remembered: a read for
// one parses the bytes, once.
enum class ListUse { doc, rows };

// Reads and checks a list document. What the file's bytes hold is remembered (their stamp, and
// their rows once wanted) until the file holds other bytes, so an unchanged file is read but
// its rows are not parsed again.
ListFile read_list_file(const std::filesystem::path& path, ListUse use = ListUse::doc);
// The same for bytes already read from that file; without remember, nothing new is kept.
ListFile check_list_bytes(const std::filesystem::path& path, std::string bytes,
                          bool remember = true, ListUse use = ListUse::doc);
// The document of a file read as "ok", for the caller to own: the one its read parsed, taken
// out of it, or else the bytes parsed now.
Json list_doc_of(ListFile& file);
// The rows of a file read as "ok" that load_all lists (readable, with a number and a name, not
// private), shared, and the number of the memory they come from (0: none), which stays the
// same exactly as long as the file's bytes do.
struct ListRows {
    std::shared_ptr<const std::vector<Project>> rows;
    std::uint64_t id = 0;
};
ListRows list_rows_of(const std::filesystem::path& path, const ListFile& file);
// A list made from the rows of memory id of that file, remembered with them by the overlay's
// memory number and the kind of listing, so that it is made once while neither file changes.
ProjectList listing_of(const std::filesystem::path& path, std::uint64_t id,
                       std::uint64_t overlay_id, int kind,
                       const std::function<ProjectList()>& make);
// A row's number key as _index makes it ("" when it has none), and whether it counts as a live
// project for _count_live (an object not deleted).
std::string row_key(const Json& row);
bool row_is_live(const Json& row);

// Where the rows of a list document are in the bytes this process wrote, and what a save needs
// to know of each, so that a save of those bytes parses only the rows it changes.
struct WrittenRows {
    std::size_t open = 0;   // the "[" of "projects"
    std::size_t close = 0;  // its "]"
    // Each row's bytes: where they begin, and where they end.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<std::string> keys;  // each row's number key as _index makes it
    std::vector<bool> live;         // whether each row counts for _count_live
    // Sets what is known of a row given as a value.
    void add(const Json& row, std::size_t begin, std::size_t end);
};
// After a write: the file now holds these bytes, which hold this document, whose rows are where
// written says (when it was not left out); its rows are read from the bytes when first wanted.
void remember_written(const std::filesystem::path& path, const std::string& bytes, const Json& doc,
                      std::shared_ptr<const WrittenRows> written = nullptr);
// The rows of the list document in the bytes of a file read as "ok", as a save writes them:
// each row's bytes in the stored layout one after another (append_row_bytes), where each went
// (rows, places: open and close are unset), and the document without them (its "projects" an
// empty list). nullopt when the bytes hold no list document. A save of a document this process
// did not write so holds no value of every row at once.
struct StoredRows {
    Json head;
    std::string rows;
    std::shared_ptr<WrittenRows> places;
};
std::optional<StoredRows> stored_rows_of(const std::string& bytes);
// Where the rows are in the file's bytes, when this process wrote exactly these.
std::shared_ptr<const WrittenRows> written_rows_of(const std::filesystem::path& path,
                                                   const ContentKey& key);
// After a copy: the file now holds the bytes whose check (status "ok") gave that outcome.
void remember_checked(const std::filesystem::path& path, const ListFile& checked);
// Whether a copy of those bytes of that file was seen at a file of this stamp; and noting it.
bool copy_known(const std::filesystem::path& path, const ContentKey& key,
                const foundation::files::Stamp& copy);
void note_copy(const std::filesystem::path& path, const ContentKey& key,
               const foundation::files::Stamp& copy);
// What a file seen at this stamp right after it took a copy holds (see note_copy on that file):
// the identity of its bytes and their stamp text, known without reading them again.
struct KnownCopy {
    ContentKey key;
    std::string stamp;
};
std::optional<KnownCopy> copy_at(const std::filesystem::path& path,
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
// mode (the work of _commit); returns the bytes written. Throws on failure.
std::string commit_doc(ProjectStore& store, Json& doc);
// Its parts: the stamps, and the bytes put in place of the target (and the mirror).
void stamp_doc(Json& doc);
void put_doc_bytes(ProjectStore& store, const std::string& bytes);
// commit_doc for a save: a failed write is warned about and its message returned; once
// written, what the file now holds is remembered and nullopt returned.
std::optional<std::string> commit_and_remember(ProjectStore& store, Json& doc);

// The document's bytes in the stored layout (indent 2, UTF-8 as itself, CR LF line ends), and,
// given written, where its rows went.
std::string serialise_doc(const Json& doc, WrittenRows* written = nullptr);
// The same for a list document whose rows are given apart: its "projects" is an empty list,
// and row(i, out) appends the bytes of the i-th of count rows as they stand in the list
// (append_row_bytes). Fills written. rows_size, when known, is about the bytes the rows take.
std::string serialise_list(const Json& doc, std::size_t count,
                           const std::function<void(std::size_t, std::string&)>& row,
                           WrittenRows& written, std::optional<std::size_t> rows_size = {});
// A row's bytes as they stand in the stored list: its lines after the first two levels further in.
void append_row_bytes(std::string& out, const Json& row);

// Replaces the file with the bytes atomically, retrying a refused move as
// _write_doc does.
// Throws foundation::files::FileError.
void replace_doc_bytes(const std::filesystem::path& path, std::string_view bytes);

// Puts the bytes in place of the local mirror through the atomic replace, creating its
// folder, so that a reader never sees a half-written mirror; returns the stamp of the mirror it
// wrote. Throws FileError.
foundation::files::Stamp write_mirror(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillbrook_core::project_data::store_detail
