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
        files = sm::prefs_all_troubles();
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
    std::map<Topic, Told> now;
    for (const sm::UnreadableFile& file : files) {
        Told told{file.stamp, file.sentence};
        const auto before = told_.find({file.file, file.setting});
        // A setting is told again when its value changes, a file when the file does.
        if (before == told_.end() || before->second.first != told.first ||
            (!file.setting.empty() && before->second.second != told.second)) {
            fresh.push_back(file);
        }
        now.insert_or_assign({file.file, file.setting}, std::move(told));
    }
    // What is mended is forgotten, so that it is told again should it come back as it was.
    told_ = std::move(now);
    return fresh;
}

}  // namespace quillbrook_core::notices
