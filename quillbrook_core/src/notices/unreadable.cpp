// The files the user must hear about, gathered from their owners, and the memory of what a
// program has told of them.
#include <utility>

#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::notices {

namespace sm = screenshot_memory;

std::vector<sm::UnreadableFile> unreadable_files() {
    std::vector<sm::UnreadableFile> files;
    try {
        if (std::optional<sm::UnreadableFile> prefs = sm::prefs_trouble()) {
            files.push_back(std::move(*prefs));
        }
        for (sm::UnreadableFile& copy : sm::prefs_set_aside()) {
            files.push_back(std::move(copy));
        }
        for (sm::UnreadableFile& list : project_data::project_list_troubles()) {
            files.push_back(std::move(list));
        }
    } catch (const std::exception&) {
        // What was gathered is told; the rest at the next look.
    }
    return files;
}

std::vector<sm::UnreadableFile> ToldOnce::untold() {
    std::vector<sm::UnreadableFile> fresh;
    const std::vector<sm::UnreadableFile> files = unreadable_files();
    std::lock_guard lock(mutex_);
    for (const sm::UnreadableFile& file : files) {
        const auto [it, first] = told_.try_emplace(file.file, file.stamp);
        if (first || it->second != file.stamp) {
            it->second = file.stamp;
            fresh.push_back(file);
        }
    }
    return fresh;
}

}  // namespace quillbrook_core::notices
