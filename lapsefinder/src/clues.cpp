// Recent-file clues of a stretch.
#include "lapsefinder/clues.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "lapsefinder/shortcuts.hpp"
#include "platform/recent_documents.hpp"
#include "quillbrook_core/project_data/matcher.hpp"

namespace lapsefinder {

namespace {

namespace fs = std::filesystem;
using foundation::Regex;

// Least confidence of a match that names a clue's project.
constexpr double CLUE_CONFIDENCE = 0.6;

const Regex& copy_count() {
    static const Regex pattern(R"( \(\d+\)$)");
    return pattern;
}

const Regex& hashlike() {
    static const Regex pattern("^[0-9a-f]{24,}$", {.caseless = true});
    return pattern;
}

bool is_shortcut_name(const std::string& name) {
    // Shortcut names end in ".lnk" in any letter case, as the system that writes them matches.
    return name.size() >= 4 &&
           foundation::text::ascii_lower(std::string_view(name).substr(name.size() - 4)) == ".lnk";
}

// The local modification time of the file, or none.
std::optional<LocalDateTime> modified_at(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    try {
        return foundation::from_timestamp(static_cast<double>(info.st_mtim.tv_sec)) +
               Duration::from_microseconds(info.st_mtim.tv_nsec / 1000);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The shortcuts of the folder written inside [start, end] that carry a clue's name and a target.
std::vector<RecentClue> shortcut_clues(const fs::path& folder, const LocalDateTime& start,
                                       const LocalDateTime& end) {
    std::vector<RecentClue> clues;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return clues;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return {};
        }
        const fs::path path = it->path();
        const std::string file_name = path.filename().string();
        if (!is_shortcut_name(file_name)) {
            continue;
        }
        const std::optional<LocalDateTime> time = modified_at(path);
        if (!time || *time < start || *time > end) {
            continue;
        }
        const std::optional<std::string> name = _clue_name(path.stem().string());
        if (!name) {
            continue;
        }
        std::string target = lnk_target(path);
        if (target.empty()) {
            continue;
        }
        clues.push_back({*time, *name, std::move(target), std::nullopt});
    }
    if (error) {
        return {};
    }
    return clues;
}

// The desktop's recently-used documents noted inside [start, end].
std::vector<RecentClue> desktop_clues(const LocalDateTime& start, const LocalDateTime& end) {
    std::vector<RecentClue> clues;
    for (platform::recent::RecentDocument& document :
         platform::recent::recent_documents(platform::recent::recently_used_path())) {
        if (document.time < start || document.time > end || document.path.empty()) {
            continue;
        }
        if (const std::optional<std::string> name = _clue_name(document.name)) {
            clues.push_back({document.time, *name, std::move(document.path), std::nullopt});
        }
    }
    return clues;
}

}  // namespace

const fs::path& RECENT_DIR() {
    static const fs::path folder = [] {
        const char* appdata = std::getenv("APPDATA");
        const fs::path recent = fs::path("Microsoft") / "Windows" / "Recent";
        return appdata && *appdata ? fs::path(appdata) / recent : recent;
    }();
    return folder;
}

std::optional<std::string> _clue_name(const std::string& name) {
    std::string kept = foundation::text::to_valid_utf8(name);
    if (const std::optional<foundation::Match> counter = copy_count().search(kept)) {
        kept.erase(counter->start());
    }
    if (kept.empty() || kept.starts_with("~") || hashlike().found_in(kept)) {
        return std::nullopt;
    }
    return kept;
}

std::string clues_lead(const std::optional<fs::path>& folder) {
#ifndef _WIN32
    if (!folder || folder->empty()) {
        return "If you worked then, here's what your desktop's recently-used list saw you open:";
    }
#else
    (void)folder;
#endif
    return "If you worked then, here's what Windows saw you open:";
}

std::vector<RecentClue> file_clues(const LocalDateTime& start, const LocalDateTime& end,
                                   const ProjectList& projects,
                                   const std::optional<fs::path>& folder) {
    std::vector<RecentClue> clues;
    if (folder && !folder->empty()) {
        clues = shortcut_clues(*folder, start, end);
    } else {
#ifdef _WIN32
        clues = shortcut_clues(RECENT_DIR(), start, end);
#else
        clues = desktop_clues(start, end);
#endif
    }
    std::stable_sort(clues.begin(), clues.end(),
                     [](const RecentClue& a, const RecentClue& b) { return a.time < b.time; });
    if (clues.empty()) {
        return clues;
    }
    // Built only when a clue needs it: it reads the preferences and the firm's vocabulary.
    quillbrook_core::project_data::ProjectMatcher matcher(projects);
    for (RecentClue& clue : clues) {
        const quillbrook_core::project_data::MatchResult result =
            matcher.match("", clue.name, clue.path);
        if (result.project && result.confidence >= CLUE_CONFIDENCE) {
            clue.project = result.project;
        }
    }
    return clues;
}

}  // namespace lapsefinder
