// The project list store: the firm's project list as one JSON document, local or shared in a
// firm folder with a local mirror, with the user's private projects laid over it.
//
// Store operations report status words ("ok", "empty", "missing", "error", "unreadable",
// "shared_unavailable", "is_local", "exists") rather than throwing, and print the failures
// they absorb as one "Warning: " line on standard output. A document that exists but cannot be
// read is never written over; only the local mirror is refreshed from a readable shared list
// whatever it holds. plan_import and apply_import come with the import.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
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

// The options of ProjectStore::save, given by name: store.save(rows, {}, {.keep_live = true}).
struct SaveOptions {
    // For adding projects: a row of the list that is live under one of the numbers (written
    // by another program since the caller read the list) stays as it stands, and the project
    // is not written; its number is reported in the result's kept.
    bool keep_live = false;

    bool operator==(const SaveOptions&) const = default;
};

// Projects as the store hands them out: immutable, and shared with the store's memory of the
// file and with every other list made from the same rows, so that handing out an unchanged list
// copies no project. A caller that changes projects copies them into a vector of its own
// (std::vector<Project> mine = store.load();). Immutable, so any number of threads may read
// one list, and its iterators, at once.
class ProjectList {
  public:
    using value_type = Project;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const Project&;
    using const_reference = const Project&;

    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Project;
        using difference_type = std::ptrdiff_t;
        using pointer = const Project*;
        using reference = const Project&;

        const_iterator() = default;
        explicit const_iterator(const Project* const* at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --at_;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }
        friend auto operator<=>(const_iterator a, const_iterator b) { return a.at_ <=> b.at_; }

      private:
        const Project* const* at_ = nullptr;
    };
    using iterator = const_iterator;

    ProjectList() = default;
    // A list owning these projects (implicit: any vector of projects is such a list).
    ProjectList(std::vector<Project> projects);
    ProjectList(std::initializer_list<Project> projects)
        : ProjectList(std::vector<Project>(projects)) {}
    // The projects of these rows, in order, sharing them.
    explicit ProjectList(std::shared_ptr<const std::vector<Project>> rows);

    const_iterator begin() const { return const_iterator(items()); }
    const_iterator end() const { return const_iterator(items() + size()); }
    size_type size() const { return data_ ? data_->items.size() : 0; }
    bool empty() const { return size() == 0; }
    const Project& operator[](size_type i) const { return *data_->items[i]; }
    // Throws std::out_of_range past the end.
    const Project& at(size_type i) const;
    const Project& front() const { return *data_->items.front(); }
    const Project& back() const { return *data_->items.back(); }

    // The projects for the caller to own and change; implicit, so that a list initialises a
    // vector of projects (a copy).
    std::vector<Project> to_vector() const { return {begin(), end()}; }
    operator std::vector<Project>() const { return to_vector(); }

    // The projects of this list that pass keep, in order, sharing their storage with it.
    template <class Keep>
    ProjectList filtered(Keep keep) const {
        ProjectList out;
        auto data = std::make_shared<Data>();
        if (data_) {
            data->owners = data_->owners;
            for (const Project* project : data_->items) {
                if (keep(*project)) {
                    data->items.push_back(project);
                }
            }
        }
        out.data_ = std::move(data);
        return out;
    }
    // The projects of both lists, this one's first, sharing the storage of both.
    ProjectList joined(const ProjectList& more) const;

    // The unit's own steps on a list (project_data/store_internal.hpp).
    struct Steps;

    friend bool operator==(const ProjectList& a, const ProjectList& b);
    friend bool operator==(const ProjectList& a, const std::vector<Project>& b);

  private:
    struct Data {
        // What keeps the projects alive: the row lists they stand in.
        std::vector<std::shared_ptr<const std::vector<Project>>> owners;
        std::vector<const Project*> items;
    };
    const Project* const* items() const { return data_ ? data_->items.data() : nullptr; }

    std::shared_ptr<const Data> data_;
};

// One object belongs to one thread at a time (a read sets last_status); objects in several
// threads or processes may work on one list.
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
    // The document this store writes to: the shared one when set, else path.
    std::filesystem::path target_path() const;
    // Whether a file exists at target_path().
    bool exists() const;

    // How often, and how far apart, a write of the document tries to put it in place.
    static constexpr int _REPLACE_ATTEMPTS = 12;
    static constexpr double _REPLACE_DELAY_S = 0.25;

    // The list's document, never unreadable: the shared one (refreshing the mirror), else the
    // mirror or the local one, else an empty one. Sets last_status.
    Json load_doc();
    // The readable rows as projects, tombstones included, with the private overlay laid over.
    ProjectList load_all();
    // The projects of load_all() that are not deleted.
    ProjectList load();
    // The projects of load_all() that are live and of an active status.
    ProjectList load_active();
    // last_status, after one load_doc() while it is "unknown".
    std::string sync_status();
    // Writes changed and new projects and deletions (as tombstones), private ones to the
    // overlay; reports rows that somebody else wrote after the caller loaded them.
    ProjectSaveResult save(const std::vector<Project>& dirty,
                           const std::optional<std::vector<std::string>>& deleted = std::nullopt,
                           const SaveOptions& options = {});
    // Removes the rows of these numbers from the target outright.
    ProjectSaveResult purge(const std::vector<std::string>& numbers);
    // Folds imported rows ("number", "name", "status") into the target document.
    std::pair<ProjectMergeCounts, std::string> merge_rows(const std::vector<Json>& source_rows,
                                                          const MergeRowsOptions& options = {});
    // Throws ProjectImportError.
    ImportPlan plan_import(const std::filesystem::path& source_path,
                           const std::optional<Json>& columns = std::nullopt);
    ImportResult apply_import(const ImportPlan& plan,
                              const std::optional<ImportOptions>& options = std::nullopt);
    // Writes the live projects as a spreadsheet-safe CSV file; returns the rows written.
    // Throws when the file cannot be written.
    int export_csv(const std::filesystem::path& path, bool include_inactive = true,
                   bool include_private = true);
};

// ---- Free operations ----------------------------------------------------------------------

// The live projects of the list in use; never throws (a warning line and an empty list). With
// a path: that ".json" document alone, or an older CSV list.
ProjectList load_projects(const std::optional<std::filesystem::path>& csv_path = std::nullopt);

// The key under which project numbers are compared: the number's text (empty for a value that
// counts as empty), trimmed and lower-cased.
std::string _number_key(const Json& number);

// "shared" when the preference says so (any case, blanks around it), else "local".
std::string get_project_list_mode();
// The shared document's path from the preferences, "~" expanded; nullopt when missing, empty
// or not text.
std::optional<std::filesystem::path> get_project_list_shared_path();
// Stores "shared" with the path (only for exactly "shared" and a non-empty path), else "local"
// without a path. Throws when the preferences do not take the change.
void set_project_list_mode(const std::string& mode,
                           const std::optional<std::filesystem::path>& shared_path = std::nullopt);

// A new store for the current list mode, read from the preferences on every call.
ProjectStore get_project_store();

// The numbers of the private overlay as stored, tombstones included.
std::set<std::string> private_project_numbers();
// Whether the number's key is one of the private overlay's.
bool is_private_number(const Json& number);
// Whether the list is now shared, a status word, and the shared document's path.
std::tuple<bool, std::string, std::filesystem::path> share_project_list(
    const std::filesystem::path& folder);
// The live, not private projects of the current list whose numbers the shared document lacks.
std::vector<Project> local_only_projects(const std::filesystem::path& shared_path);
// Whether the list was joined, a status word, and a count.
std::tuple<bool, std::string, int> join_shared_project_list(const std::filesystem::path& path,
                                                            bool merge_current = false);
// Takes a local copy of the shared list and returns to local mode.
std::pair<bool, std::string> stop_sharing_project_list();

}  // namespace quillbrook_core::project_data
