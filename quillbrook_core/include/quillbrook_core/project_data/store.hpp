// The project list store: the firm's project list as one JSON document, local or shared in a
// firm folder with a local mirror, with the user's private projects laid over it.
//
// So far only the constructor, is_shared, _number_key, the list mode and get_project_store
// have bodies; every other member and operation here is declared for the store's own
// implementation and must not be called before it exists.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/setup.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

// The options of ProjectStore::merge_rows, which are given by name only:
// store.merge_rows(rows, {.update_names = false}).
struct MergeRowsOptions {
    bool update_names = true;
    bool update_status = true;
    bool missing_to_inactive = false;
    std::optional<Json> source{};  // the source stamp to record, a mapping

    bool operator==(const MergeRowsOptions&) const = default;
};

class ProjectStore {
  public:
    // A store on the local document path (PROJECTS_STORE_PATH when nullopt or empty), the
    // shared document and the private overlay (none when nullopt or empty).
    explicit ProjectStore(const std::optional<std::filesystem::path>& path = std::nullopt,
                          const std::optional<std::filesystem::path>& shared_path = std::nullopt,
                          const std::optional<std::filesystem::path>& private_path = std::nullopt);

    std::filesystem::path path;
    std::optional<std::filesystem::path> shared_path;
    std::optional<std::filesystem::path> private_path;
    std::string last_status = "unknown";

    // Whether the store has a shared document.
    bool is_shared() const;
    // The document this store writes to.
    std::filesystem::path target_path() const;
    bool exists() const;

    static Json _empty_doc();
    // The document and a status word; the document is nullopt when it cannot be used.
    static std::pair<std::optional<Json>, std::string> _read_doc(const std::filesystem::path& path);

    static constexpr int _REPLACE_ATTEMPTS = 12;
    static constexpr double _REPLACE_DELAY_S = 0.25;

    // Writes the document in place with _REPLACE_ATTEMPTS tries _REPLACE_DELAY_S apart; throws
    // on failure.
    static void _write_doc(const std::filesystem::path& path, const Json& doc);

    Json load_doc();
    std::vector<Project> load_all();
    std::optional<ProjectStore> _private_store() const;
    std::vector<Project> _private_rows();
    std::vector<Project> load();
    std::vector<Project> load_active();
    std::string sync_status();
    std::pair<std::optional<Json>, std::string> _read_target_for_write();
    void _commit(const Json& doc);
    // Number key of each row to its position in the rows (a JSON array).
    static std::map<std::string, int> _index(const Json& rows);
    ProjectSaveResult save(const std::vector<Project>& dirty,
                           const std::optional<std::vector<std::string>>& deleted = std::nullopt);
    ProjectSaveResult purge(const std::vector<std::string>& numbers);
    std::pair<ProjectMergeCounts, std::string> merge_rows(const std::vector<Json>& source_rows,
                                                          const MergeRowsOptions& options = {});
    // Throws ProjectImportError.
    ImportPlan plan_import(const std::filesystem::path& source_path,
                           const std::optional<Json>& columns = std::nullopt);
    ImportResult apply_import(const ImportPlan& plan,
                              const std::optional<ImportOptions>& options = std::nullopt);
    int export_csv(const std::filesystem::path& path, bool include_inactive = true,
                   bool include_private = true);
    // The rows (a JSON array) that are not deleted.
    static int _count_live(const Json& rows);
};

// ---- Free operations ----------------------------------------------------------------------

std::vector<Project> load_projects(
    const std::optional<std::filesystem::path>& csv_path = std::nullopt);
std::string _now_iso();
std::string _actor_name();

// The key under which project numbers are compared: the number's text (empty for a value that
// counts as empty), trimmed and lower-cased.
std::string _number_key(const Json& number);

// "shared" when the preference says so (any case, blanks around it), else "local".
std::string get_project_list_mode();
// The shared document's path from the preferences, "~" expanded; nullopt when missing, empty
// or not text.
std::optional<std::filesystem::path> get_project_list_shared_path();
void set_project_list_mode(const std::string& mode,
                           const std::optional<std::filesystem::path>& shared_path = std::nullopt);

// A new store for the current list mode, read from the preferences on every call.
ProjectStore get_project_store();

std::set<std::string> private_project_numbers();
bool is_private_number(const Json& number);
void _mirror_shared(const std::filesystem::path& target);
// Whether the list is now shared, a status word, and the shared document's path.
std::tuple<bool, std::string, std::filesystem::path> share_project_list(
    const std::filesystem::path& folder);
std::vector<Project> local_only_projects(const std::filesystem::path& shared_path);
// Whether the list was joined, a status word, and a count.
std::tuple<bool, std::string, int> join_shared_project_list(const std::filesystem::path& path,
                                                            bool merge_current = false);
std::pair<bool, std::string> stop_sharing_project_list();

}  // namespace quillbrook_core::project_data
