// The first use of a new project list: filled once from the linked spreadsheet or the older
// "projects.csv", and that older CSV list read for the loader. What kept a file from serving
// is kept for the user, who otherwise sees only a list with no projects.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "csv.hpp"
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_common.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;
namespace sm = screenshot_memory;

namespace {

// Header fields a message quotes, at most.
constexpr std::size_t QUOTED_FIELDS = 6;

// What the latest fill of this process found wrong with its files, and whether the fill made
// the list (the troubles then tell why a file was passed over, not why there is no list).
std::mutex g_troubles_mutex;
std::vector<sm::UnreadableFile> g_troubles;
bool g_troubles_made_list = false;
// The warning line last printed for each file, and the file's stamp then: a fill tried again
// prints it again only once the file has changed.
std::map<fs::path, std::pair<std::optional<foundation::files::Stamp>, std::string>> g_warned;

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The field under the column of that exact name; empty when the record is too short or the
// column is not there. A later column of the same name wins.
std::string field_of(const std::vector<std::string>& header, const std::vector<std::string>& record,
                     std::string_view name) {
    std::string value;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) {
            value = i < record.size() ? record[i] : std::string();
        }
    }
    return value;
}

// The separator a one-column header row seems to have been written with instead of commas.
std::optional<char> other_separator(const std::vector<std::string>& fields) {
    if (fields.size() != 1) {
        return std::nullopt;
    }
    for (const char separator : {';', '\t', '|'}) {
        if (fields[0].find(separator) != std::string::npos) {
            return separator;
        }
    }
    return std::nullopt;
}

std::string separator_name(char separator) {
    return separator == '\t' ? "tabs" : std::string("'") + separator + "'";
}

// "<line> holds "A", "B"" (up to a few fields), with a word on a separator that is no comma.
std::string line_holds(const std::vector<std::string>& fields, const std::string& line) {
    if (fields.empty() || (fields.size() == 1 && text::strip(fields[0]).empty())) {
        return line + " is empty";
    }
    std::vector<std::string> quoted;
    for (std::size_t i = 0; i < fields.size() && i < QUOTED_FIELDS; ++i) {
        quoted.push_back("\"" + text::shortened(fields[i], 60) + "\"");
    }
    std::string holds = line + " holds " + text::join(quoted, ", ");
    if (fields.size() > QUOTED_FIELDS) {
        holds += " and " + std::to_string(fields.size() - QUOTED_FIELDS) + " more";
    }
    if (const std::optional<char> separator = other_separator(fields)) {
        holds += ", its fields separated by " + separator_name(*separator) +
                 ", but a project list's fields must be separated by commas (in a spreadsheet, "
                 "save it as \"CSV UTF-8 (Comma delimited)\")";
    }
    return holds;
}

// The warning line of a failure with the file, once per change of the file.
void warn_once(const fs::path& file, const std::string& text) {
    const std::optional<foundation::files::Stamp> stamp = learned_common::stamp_or_none(file);
    {
        std::lock_guard lock(g_troubles_mutex);
        const auto [it, first] = g_warned.try_emplace(file, stamp, text);
        if (!first && it->second == std::pair(stamp, text)) {
            return;
        }
        it->second = {stamp, text};
    }
    store_detail::warn(text);
}

// Why bytes read as a CSV list are a workbook instead, by their first bytes; empty when they
// are none.
std::string why_workbook(std::string_view bytes) {
    const std::string link =
        " linked with \"" + std::string(PROJECT_SOURCE_PREF_KEY) + "\" in prefs.json";
    if (bytes.starts_with("PK\x03\x04")) {
        return "it is an Excel workbook (XLSX) under a .csv name, not comma-separated text; "
               "give it a name ending in .xlsx," +
               link + ", or save it from the spreadsheet as \"CSV UTF-8\"";
    }
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return "it is an Excel 97-2003 workbook (XLS) under a .csv name, not comma-separated "
               "text; save it from the spreadsheet as \"CSV UTF-8\", or as an Excel workbook "
               "(.xlsx)" +
               link;
    }
    return "";
}

// Why a file could not be read at all, from the failure of its reader.
std::string why_not_read(const fs::path& path, const std::exception& error) {
    try {
        // A CSV reader's invalid value is text that is not UTF-8: the user is told where.
        if (dynamic_cast<const foundation::ValueError*>(&error) && _suffix_lower(path) != ".xlsx") {
            const std::optional<std::string> bytes =
                foundation::files::read_with_retries(path, 1, 0.05, CSV_SIZE_LIMIT);
            // A workbook under a .csv name is no text at all.
            if (std::string workbook = bytes ? why_workbook(*bytes) : ""; !workbook.empty()) {
                return workbook;
            }
            if (const std::optional<NotUtf8> at = bytes ? _not_utf8(*bytes) : std::nullopt) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02x", at->byte);
                return "it is not UTF-8 text: line " + std::to_string(at->line) +
                       " holds the byte " + byte +
                       ", which is another encoding's (Latin-1 or Windows-1252, say); save it as "
                       "\"CSV UTF-8\"";
            }
        }
    } catch (const foundation::files::FileError& failure) {
        return sm::cannot_be_read(failure);
    }
    if (const auto* failure = dynamic_cast<const foundation::files::FileError*>(&error)) {
        return sm::cannot_be_read(*failure);
    }
    std::string why = text::strip(error.what());
    while (!why.empty() && why.back() == '.') {
        why.pop_back();
    }
    return why;
}

// Why a linked spreadsheet's header row gave no mapping of its columns.
std::string why_no_columns(const std::vector<std::string>& headers, const Json& saved,
                           const std::string& status) {
    if (headers.empty()) {
        return "no header row naming its columns was found";
    }
    const std::string holds = line_holds(headers, "its header row");
    if (status == "mapping_invalid") {
        for (const char* kind : {"project_number", "project_name"}) {
            const Json* named = saved.is_object() ? foundation::find(saved, kind) : nullptr;
            if (named && foundation::truthy(*named) &&
                std::find(headers.begin(), headers.end(), foundation::to_text(*named)) ==
                    headers.end()) {
                return "the column mapping in prefs.json (\"" +
                       std::string(PROJECT_SOURCE_COLUMNS_PREF_KEY) + "\") names the column \"" +
                       foundation::to_text(*named) + "\", which it does not have: " + holds;
            }
        }
    }
    const auto chosen = [&](const char* kind) {
        const Json* named = saved.is_object() ? foundation::find(saved, kind) : nullptr;
        return (named && foundation::truthy(*named)) || _guess_header(headers, kind).has_value();
    };
    const bool number = chosen("project_number");
    const bool name = chosen("project_name");
    const char* missing = !number && !name ? "the project number and the project name"
                          : !number        ? "the project number"
                                           : "the project name";
    return std::string("no header row with a column for ") + missing + " was found: " + holds;
}

// The sentence begins with head, which names the file.
sm::UnreadableFile trouble(const fs::path& file,
                           const std::optional<foundation::files::Stamp>& stamp,
                           const std::string& head, const std::string& why) {
    return sm::UnreadableFile{
        .file = file, .stamp = stamp, .sentence = head + " could not be read: " + why + "."};
}

// The projects of the older CSV list; why it gave none is set when it exists but gave none.
std::vector<Project> legacy_csv_projects(const fs::path& path, std::string& why) {
    if (!file_exists(path)) {
        return {};
    }
    try {
        const std::optional<std::string> bytes = foundation::files::read_with_retries(path, 1);
        if (!bytes) {
            return {};
        }
        const std::vector<std::vector<std::string>> records =
            _csv_records(_decode_utf8_sig(*bytes));
        std::vector<Project> projects;
        if (records.empty()) {
            why = "it is empty";
            return projects;
        }
        const std::vector<std::string>& header = records.front();
        for (std::size_t r = 1; r < records.size(); ++r) {
            const std::vector<std::string>& record = records[r];
            if (record.empty()) {
                continue;  // an empty line is no record
            }
            std::string number = text::strip(field_of(header, record, "Project Number"));
            std::string name = text::strip(field_of(header, record, "Project Name"));
            std::string status = text::strip(field_of(header, record, "Status"));
            if (number.empty() || name.empty()) {
                continue;
            }
            projects.push_back(
                Project{.number = std::move(number),
                        .name = std::move(name),
                        .status = status.empty() ? PROJECT_STATUS_ACTIVE : std::move(status)});
        }
        const auto names = [&](std::string_view column) {
            return std::find(header.begin(), header.end(), column) != header.end();
        };
        if (!names("Project Number") || !names("Project Name")) {
            why =
                "its first line must name the columns \"Project Number\" and \"Project Name\" "
                "(exactly so, in any order), and " +
                line_holds(header, "its first line");
        } else if (projects.empty()) {
            why =
                "no line below its first one has both a \"Project Number\" and a \"Project "
                "Name\"";
        }
        return projects;
    } catch (const std::exception& error) {
        warn_once(path, std::string("Could not load CSV: ") + error.what());
        why = why_not_read(path, error);
    }
    return {};
}

// Fills the list from the linked spreadsheet (taken_from then names it, and merged holds the
// store's status); why it could not, or nothing when it did or only the store's write failed.
// With missing_to_inactive, the projects it lacks become inactive.
std::string fill_from_linked_list(ProjectStore& store, const fs::path& source,
                                  std::optional<std::string>& taken_from, bool missing_to_inactive,
                                  std::string& merged) {
    if (!file_exists(source)) {
        return "it does not exist";
    }
    try {
        const auto [headers, rows] = _read_table(source);
        const Json saved = get_project_source_columns();
        const auto [mapping, status] = _resolve_source_columns(headers, saved);
        if (!mapping) {
            return why_no_columns(headers, saved, status);
        }
        if (_suffix_lower(source) == ".csv" && other_separator(headers)) {
            // One column whose text is the whole line: every "project" would be a line.
            return line_holds(headers, "its header row");
        }
        const std::vector<Json> source_rows = _rows_from_source(rows, *mapping);
        if (source_rows.empty()) {
            return "no row below its header row has both a project number (column \"" +
                   foundation::to_text(mapping->at("project_number")) +
                   "\") and a project name (column \"" +
                   foundation::to_text(mapping->at("project_name")) + "\")";
        }
        merged = store
                     .merge_rows(source_rows, {.missing_to_inactive = missing_to_inactive,
                                               .source = _source_stamp(source)})
                     .second;
        if (merged == "ok") {
            taken_from = source.string();
        }
        return "";
    } catch (const std::exception& error) {
        warn_once(source, "could not migrate the linked project source '" + source.string() +
                              "': " + error.what());
        const std::string suffix = _suffix_lower(source);
        return suffix == ".csv" || suffix == ".xlsx"
                   ? why_not_read(source, error)
                   : "a project list must be a .csv or an .xlsx file";
    }
}

std::string linked_list_head(const fs::path& source) {
    return "The project list linked in prefs.json (\"" + std::string(PROJECT_SOURCE_PREF_KEY) +
           "\"), " + source.string() + ",";
}

// What the link was last judged against: it is judged again once the link, its file, the
// saved columns or the list changed.
struct FollowedLink {
    fs::path source;
    std::optional<foundation::files::Stamp> source_stamp;
    std::string columns;
    fs::path list;
    std::optional<foundation::files::Stamp> list_stamp;

    bool operator==(const FollowedLink&) const = default;
};
std::mutex g_follow_mutex;  // held through a judgement, so that one thread at a time imports
std::optional<FollowedLink> g_followed;

// The spreadsheet the list was last imported from, as its document records it.
std::optional<std::string> recorded_source(const Json& doc) {
    const Json* recorded = foundation::find(doc, "source");
    const Json* path =
        recorded && recorded->is_object() ? foundation::find(*recorded, "path") : nullptr;
    if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return path->get<std::string>();
}

// Where the projects in use were taken from, for a sentence: the spreadsheet last imported,
// else the file the first fill took, else the list's own document.
std::string list_origin(const Json& doc, const fs::path& list) {
    if (std::optional<std::string> source = recorded_source(doc)) {
        return *source;
    }
    const Json prefs = sm::load_prefs();
    const Json* migrated = foundation::find(prefs, PROJECT_LIST_MIGRATED_PREF_KEY);
    if (migrated && migrated->is_string() && !migrated->get_ref<const std::string&>().empty()) {
        return migrated->get<std::string>();
    }
    return list.string();
}

// Why the linked spreadsheet is not the list in use, or nothing when it now is.
std::optional<sm::UnreadableFile> follow_link(
    ProjectStore& store, const fs::path& source,
    const std::optional<foundation::files::Stamp>& stamp) {
    const Json doc = store.load_doc();
    const std::optional<std::string> recorded = recorded_source(doc);
    if (recorded && _same_file(fs::path(*recorded), source)) {
        return std::nullopt;
    }
    const std::string head = linked_list_head(source);
    if (store.is_shared()) {
        // The firm's list is everyone's: one user's link must not rewrite it.
        return sm::UnreadableFile{
            .file = source,
            .stamp = stamp,
            .sentence = head + " is not read: the project list is shared from " +
                        store.shared_path->string() +
                        ", and a shared list is not changed by a spreadsheet one user links."};
    }
    std::optional<std::string> taken_from;
    std::string merged;
    const std::string why =
        fill_from_linked_list(store, source, taken_from, /*missing_to_inactive=*/true, merged);
    if (taken_from) {
        return std::nullopt;
    }
    if (!why.empty()) {
        sm::UnreadableFile told = trouble(source, stamp, head, why);
        told.sentence +=
            " The projects were taken from " + list_origin(doc, store.path) + " instead.";
        return told;
    }
    return sm::UnreadableFile{
        .file = source,
        .stamp = stamp,
        .sentence = head + " was not read into the project list: " + store.target_path().string() +
                    (merged == "unreadable" ? " cannot be read, and is never written over."
                                            : " could not be written.")};
}

}  // namespace

namespace store_detail {

void follow_linked_list(ProjectStore& store) noexcept {
    try {
        const std::optional<fs::path> source = get_project_source_path();
        std::lock_guard follow(g_follow_mutex);
        if (!source) {
            // Nothing linked, and a list in use: nothing is left to tell of a link.
            g_followed.reset();
            std::lock_guard lock(g_troubles_mutex);
            g_troubles.clear();
            return;
        }
        FollowedLink now{.source = *source,
                         .source_stamp = learned_common::stamp_or_none(*source),
                         .columns = get_project_source_columns().dump(),
                         .list = store.target_path(),
                         .list_stamp = learned_common::stamp_or_none(store.target_path())};
        if (g_followed == now) {
            return;
        }
        std::optional<sm::UnreadableFile> told = follow_link(store, *source, now.source_stamp);
        // A list written just now is judged again at the next use, against what it now holds.
        now.list_stamp = learned_common::stamp_or_none(store.target_path());
        g_followed = std::move(now);
        // The list exists: what its first fill found is superseded by this look at the link.
        std::lock_guard lock(g_troubles_mutex);
        g_troubles.clear();
        if (told) {
            g_troubles.push_back(std::move(*told));
        }
        g_troubles_made_list = true;
    } catch (const std::exception& error) {
        warn(std::string("could not read the linked project list: ") + error.what());
    }
}

}  // namespace store_detail

std::vector<Project> _load_projects_from_legacy_csv(const fs::path& path) {
    std::string why;
    return legacy_csv_projects(path, why);
}

bool _migrate_legacy_projects(ProjectStore& store) {
    std::optional<std::string> taken_from;
    std::vector<sm::UnreadableFile> troubles;
    const std::optional<fs::path> source = get_project_source_path();
    if (source) {
        // The stamp before the read: a file changed meanwhile no longer matches what is told.
        const std::optional<foundation::files::Stamp> stamp =
            learned_common::stamp_or_none(*source);
        std::string merged;
        const std::string why = fill_from_linked_list(store, *source, taken_from,
                                                      /*missing_to_inactive=*/false, merged);
        if (!why.empty()) {
            troubles.push_back(trouble(*source, stamp, linked_list_head(*source), why));
        }
    }
    if (!taken_from && file_exists(DEFAULT_CSV_PATH)) {
        const std::optional<foundation::files::Stamp> stamp =
            learned_common::stamp_or_none(DEFAULT_CSV_PATH);
        std::string why;
        const std::vector<Project> projects = legacy_csv_projects(DEFAULT_CSV_PATH, why);
        if (!why.empty()) {
            troubles.push_back(trouble(DEFAULT_CSV_PATH, stamp,
                                       "The project list " + DEFAULT_CSV_PATH.string(), why));
        }
        if (!projects.empty()) {
            std::vector<Json> rows;
            rows.reserve(projects.size());
            for (const Project& project : projects) {
                rows.push_back({{"number", project.number},
                                {"name", project.name},
                                {"status", project.status}});
            }
            if (store.merge_rows(rows).second == "ok") {
                taken_from = DEFAULT_CSV_PATH.string();
            }
        }
    }
    for (sm::UnreadableFile& file : troubles) {
        file.sentence += taken_from ? " The projects were taken from " + *taken_from + " instead."
                                    : " Until it can be read, Quillbrook has no project list "
                                      "and matches no time to a project.";
    }
    {
        std::lock_guard lock(g_troubles_mutex);
        g_troubles = std::move(troubles);
        g_troubles_made_list = taken_from.has_value();
    }
    if (!taken_from) {
        return false;
    }
    // Bookkeeping only, written while reading: preferences that cannot be read are left to the
    // user rather than kept aside and replaced by this mark (the list mode is "local" without
    // one all the same). A mark that is not stored costs nothing: the projects are in the list.
    sm::update_readable_prefs([&](Json& prefs) {
        // A store that writes to a shared list stays shared: the first use of a missing
        // mirror must not quietly take the user out of the firm's list. Whatever the user wrote
        // for the mode stays too, even one that reads as local here ("shared" with no path yet,
        // or a value the getter cannot take): it is theirs to mend, and it is told.
        if (!store.is_shared() && !prefs.contains(PROJECT_LIST_MODE_PREF_KEY)) {
            prefs[PROJECT_LIST_MODE_PREF_KEY] = "local";
        }
        prefs[PROJECT_LIST_MIGRATED_PREF_KEY] = *taken_from;
        return true;
    });
    return true;
}

std::vector<sm::UnreadableFile> project_list_troubles() {
    std::vector<sm::UnreadableFile> troubles;
    bool made_list = false;
    {
        std::lock_guard lock(g_troubles_mutex);
        troubles = g_troubles;
        made_list = g_troubles_made_list;
    }
    // "No project list" holds only while there is none; a file changed since was not judged.
    if (!made_list && file_exists(sm::PROJECTS_STORE_PATH)) {
        return {};
    }
    std::erase_if(troubles, [](const sm::UnreadableFile& file) {
        return learned_common::stamp_or_none(file.file) != file.stamp;
    });
    return troubles;
}

}  // namespace quillbrook_core::project_data
