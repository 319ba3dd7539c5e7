// The names the project list store and the import share.
#include "quillbrook_core/project_data/setup.hpp"

#include <utility>

#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::project_data {

const std::filesystem::path& DEFAULT_CSV_PATH = screenshot_memory::PROJECTS_CSV_PATH;

ProjectImportError::ProjectImportError(std::string status_word,
                                       std::optional<std::filesystem::path> file)
    : std::runtime_error(status_word), status(std::move(status_word)), path(std::move(file)) {}

}  // namespace quillbrook_core::project_data
