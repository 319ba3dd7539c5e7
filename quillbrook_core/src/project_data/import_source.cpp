// The linked project spreadsheet: its settings, inspecting a file for the column-mapping
// dialog, importing it through the store, and importing it again when it was modified.
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "store_internal.hpp"
#ifdef _WIN32
#include "foundation/winpath.hpp"
#endif

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace sm = screenshot_memory;
using store_detail::expand_user;

namespace {

// The file's modification time in seconds since 1970, with its fraction. Throws FileError.
double modification_time(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int number = errno;
        throw foundation::files::FileError("Could not examine " + path.string() + ": " +
                                               std::generic_category().message(number) + ".",
                                           number, path);
    }
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
}

// A stamp's "mtime" as a number: 0 when it counts as empty, a text read as a number. Throws
// foundation::ValueError for a text that is no number or a value of another kind.
double stamp_seconds(const Json* value) {
    if (!value || !foundation::truthy(*value)) {
        return 0.0;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1.0 : 0.0;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        const std::string& raw = value->get_ref<const std::string&>();
        if (const std::optional<double> seconds = foundation::parse_float(raw, true)) {
            return *seconds;
        }
        throw foundation::ValueError("could not convert string to float: " +
                                     foundation::py_repr(raw));
    }
    throw foundation::ValueError("the recorded modification time is not a number");
}

// The path as the comparison sees it; nullopt when it cannot be made absolute.
std::optional<std::string> comparable(const fs::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        return std::nullopt;
    }
#ifdef _WIN32
    return foundation::winpath::normcase(foundation::winpath::normpath(absolute.string()));
#else
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
#endif
}

}  // namespace

std::optional<fs::path> get_project_source_path() {
    try {
        const std::optional<Json> value = sm::read_setting(PROJECT_SOURCE_PREF_KEY).usable;
        // Only text names a path.
        if (!value || value->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        return fs::path(store_detail::normal_form(expand_user(value->get<std::string>())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_project_source_path(const std::optional<fs::path>& path) {
    sm::update_prefs([&](Json& prefs) {
        if (path && !path->empty()) {
            prefs[PROJECT_SOURCE_PREF_KEY] = store_detail::normal_form(expand_user(*path));
        } else {
            prefs.erase(PROJECT_SOURCE_PREF_KEY);
        }
        return true;
    });
}

Json get_project_source_columns() {
    return sm::read_setting(PROJECT_SOURCE_COLUMNS_PREF_KEY).usable.value_or(Json::object());
}

void set_project_source_columns(const std::optional<Json>& columns) {
    sm::update_prefs([&](Json& prefs) {
        if (columns && foundation::truthy(*columns)) {
            prefs[PROJECT_SOURCE_COLUMNS_PREF_KEY] = *columns;
        } else {
            prefs.erase(PROJECT_SOURCE_COLUMNS_PREF_KEY);
        }
        return true;
    });
}

std::optional<fs::path> get_effective_project_source_path() {
    return get_project_source_path();
}

Json inspect_project_source(const fs::path& source_path) {
    const fs::path path = expand_user(source_path);
    const std::string suffix = _suffix_lower(path);
    Table table;
    std::string format;
    if (suffix == ".csv") {
        table = _read_csv_table(path);
        format = "csv";
    } else if (suffix == ".xlsx") {
        table = _read_xlsx_table(path);
        format = "xlsx";
    } else {
        throw foundation::ValueError("Unsupported project source format");
    }
    const std::vector<std::string>& headers = table.first;
    // Each guess excludes what the earlier ones chose, so no header is offered twice.
    std::set<std::string> used;
    Json guessed = Json::object();
    for (const char* kind : {"project_number", "project_name", "status"}) {
        const std::optional<std::string> header = _guess_header(headers, kind, &used);
        if (header) {
            used.insert(*header);
            guessed[kind] = *header;
        } else {
            guessed[kind] = nullptr;
        }
    }
    Json result = Json::object();
    result["path"] = path.string();
    result["format"] = format;
    result["headers"] = headers;
    result["row_count"] = table.second.size();
    result["guessed_columns"] = std::move(guessed);
    return result;
}

Json _source_stamp(const fs::path& source) {
    double mtime = 0.0;
    try {
        mtime = modification_time(source);
    } catch (const foundation::files::FileError&) {
        mtime = 0.0;
    }
    Json stamp = Json::object();
    stamp["path"] = source.string();
    stamp["mtime"] = mtime;
    stamp["imported_at"] = _now_iso();
    return stamp;
}

// Two names that differ in letter case are two files here, so only the platform's own
// folding applies: none on Linux, Windows's case and separator rules on Windows.
bool _same_file(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) {
        return false;
    }
    try {
        const std::optional<std::string> left = comparable(*a);
        const std::optional<std::string> right = comparable(*b);
        return left && right && *left == *right;
    } catch (const std::exception&) {
        return false;
    }
}

int _project_count() {
    try {
        return static_cast<int>(load_projects().size());
    } catch (const std::exception&) {
        return 0;
    }
}

std::pair<int, std::string> import_projects_from_source(const fs::path& source_path,
                                                        const std::optional<Json>& columns) {
    ProjectStore store = get_project_store();
    std::optional<ImportPlan> plan;
    try {
        plan = store.plan_import(source_path, columns);
    } catch (const ProjectImportError& error) {
        return {0, error.status};
    }
    const ImportResult result = store.apply_import(*plan, ImportOptions{.update_names = true,
                                                                        .update_status = true,
                                                                        .missing_to_inactive = true,
                                                                        .remember_source = true});
    const int live = static_cast<int>(store.load().size());
    if (!result.ok) {
        return {live, result.status};
    }
    return {live, live > 0 ? "ok" : "no_projects"};
}

std::tuple<bool, std::string, int> sync_projects_from_source(
    const std::optional<fs::path>& source_path, const std::optional<Json>& columns) {
    std::optional<fs::path> source;
    if (source_path && !source_path->empty()) {
        source = expand_user(*source_path);
    } else {
        source = get_effective_project_source_path();
    }
    if (!source) {
        return {false, "no_source", _project_count()};
    }
    std::error_code ec;
    if (!fs::exists(*source, ec)) {
        return {false, "missing_source", _project_count()};
    }
    try {
        ProjectStore store = get_project_store();
        const Json doc = store.load_doc();
        const Json* recorded = foundation::find(doc, "source");
        const Json stamp =
            recorded && foundation::truthy(*recorded) ? *recorded : Json(Json::object());
        if (!stamp.is_object()) {
            throw foundation::ValueError("the recorded source of the project list is no object");
        }
        const double file_mtime = modification_time(*source);
        const Json* rows = foundation::find(doc, "projects");
        const Json* stamp_path = foundation::find(stamp, "path");
        const std::optional<fs::path> stamped =
            stamp_path && stamp_path->is_string()
                ? std::optional<fs::path>(stamp_path->get<std::string>())
                : std::nullopt;
        // The recorded time is read only once the list and the path agree.
        if (rows && foundation::truthy(*rows) && _same_file(stamped, source) &&
            stamp_seconds(foundation::find(stamp, "mtime")) >= file_mtime) {
            return {false, "current", static_cast<int>(store.load().size())};
        }
        std::optional<Json> mapping;
        if (columns && foundation::truthy(*columns)) {
            mapping = *columns;
        } else if (Json saved = get_project_source_columns(); foundation::truthy(saved)) {
            mapping = std::move(saved);
        }
        const auto [count, status] = import_projects_from_source(*source, mapping);
        if (status != "ok") {
            return {false, status, count};
        }
        return {true, "updated", count};
    } catch (const std::exception& error) {
        store_detail::warn("could not sync projects from source '" + source->string() +
                           "': " + error.what());
    }
    return {false, "error", 0};
}

bool sync_projects_from_sharepoint() {
    return std::get<0>(sync_projects_from_source());
}

}  // namespace quillbrook_core::project_data
