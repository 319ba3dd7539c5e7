// Draft notes and application names.
#include "tallywright/notes.hpp"

#include <algorithm>

#include "foundation/text.hpp"
#include "foundation/winpath.hpp"
#include "internal.hpp"

namespace tallywright {

namespace {

namespace text = foundation::text;

// The process name cut before its last dot, then trimmed.
std::string executable_stem(std::string_view app) {
    const std::size_t dot = app.rfind('.');
    return text::strip(dot == std::string_view::npos ? app : app.substr(0, dot));
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool _real_file(std::string_view path) {
    if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/')) {
        return true;
    }
    return path.substr(0, 2) == "\\\\";
}

bool _no_note(std::string_view app) {
    const std::string stem = text::lower(executable_stem(app));
    return std::binary_search(NO_NOTE_APPS.begin(), NO_NOTE_APPS.end(), stem);
}

std::string app_name(std::string_view app) {
    const std::string stem = executable_stem(app);
    const std::string key = text::lower(stem);
    for (const auto& [name, display] : APP_NAMES) {
        if (name == key) {
            return std::string(display);
        }
    }
    if (stem.empty()) {
        return stem;
    }
    const std::size_t first = text::byte_offset(stem, 1);
    return text::upper(stem.substr(0, first)) + stem.substr(first);
}

std::string _what(const TimeBlock& block) {
    if (block.activity_mix.is_array()) {
        for (const Json& entry : block.activity_mix) {
            const Json* path = foundation::find(entry, "file_path");
            const Json* app = foundation::find(entry, "app");
            if (!path || !path->is_string() || !app || !app->is_string()) {
                continue;
            }
            const std::string& file = path->get_ref<const std::string&>();
            if (_real_file(file) && app->get_ref<const std::string&>() == block.app) {
                return text::cut(foundation::winpath::PureWindowsPath(file).stem(), 80);
            }
        }
    }
    if (_no_note(block.app)) {
        return "";
    }
    const std::string detail = _detail(block.app, block.title);
    const std::size_t bar = detail.find(" | ");
    std::string note = bar == std::string::npos ? detail : detail.substr(0, bar);
    return note.empty() ? app_name(block.app) : note;
}

}  // namespace tallywright
