// The probes of the window in front: title, program, open document, browser address and
// Explorer folder. None of them fails towards the sampler: each answers "unknown" or empty text.
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "foundation/winpath.hpp"
#include "internal.hpp"

namespace quillbrook_core::tracker {

namespace text = foundation::text;
namespace desktop = platform::desktop;
using foundation::Regex;
using foundation::winpath::PureWindowsPath;

namespace {

// Patterns and caches are made once and never destroyed: the sampling thread may still be in a
// probe while the process exits.

// A drive path in a title, up to its last extension before a character no path may hold.
const Regex& title_path_pattern() {
    static const Regex& pattern = *new Regex(R"re(([A-Za-z]:\\[^\|<>"]+\.\w{2,5}))re");
    return pattern;
}

const Regex& address_pattern() {
    static const Regex& pattern = *new Regex(R"re(^[\w.-]+\.[a-z]{2,}([/:]|$))re",
                                             foundation::RegexOptions{.caseless = true});
    return pattern;
}

const Regex& explorer_suffix_pattern() {
    static const Regex& pattern =
        *new Regex(R"re(\s+-\s+File Explorer$)re", foundation::RegexOptions{.caseless = true});
    return pattern;
}

const Regex& more_tabs_pattern() {
    static const Regex& pattern =
        *new Regex(R"re(\s+and \d+ more tabs?$)re", foundation::RegexOptions{.caseless = true});
    return pattern;
}

using ProcessTitleCache = detail::ProbeCache<std::pair<std::uint32_t, std::string>>;
using WindowTitleCache = detail::ProbeCache<std::pair<WindowHandle, std::string>>;

ProcessTitleCache& open_doc_cache() {
    static ProcessTitleCache& cache = *new ProcessTitleCache();
    return cache;
}

WindowTitleCache& url_cache() {
    static WindowTitleCache& cache = *new WindowTitleCache();
    return cache;
}

WindowTitleCache& folder_cache() {
    static WindowTitleCache& cache = *new WindowTitleCache();
    return cache;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string get_active_window_title(WindowHandle window) {
    return desktop::backend()->window_title(window);
}

std::string get_active_window_title() {
    return get_active_window_title(desktop::backend()->foreground_window());
}

std::string get_active_process_name(WindowHandle window) {
    const std::shared_ptr<desktop::Backend> backend = desktop::backend();
    const std::uint32_t pid = backend->window_process_id(window);
    // The recorder runs in the tray program: a window of this process is one of the product's
    // own (the Today box, a popup), known to the user by the product's name, not the file's.
    if (window != desktop::NO_WINDOW && pid == static_cast<std::uint32_t>(::getpid())) {
        return std::string(OWN_APP);
    }
    return desktop::window_program_name(*backend, window, pid);
}

std::string get_active_process_name() {
    return get_active_process_name(desktop::backend()->foreground_window());
}

std::string get_active_file_path(WindowHandle window, std::string_view title) {
    try {
        const std::shared_ptr<desktop::Backend> backend = desktop::backend();
        const std::uint32_t pid = backend->window_process_id(window);
        if (pid == 0 || title.empty()) {
            return {};
        }
        // A path written in the title, for any program.
        if (const std::optional<foundation::Match> match = title_path_pattern().search(title)) {
            const std::string candidate = match->str(1);
            if (backend->path_exists(candidate)) {
                return PureWindowsPath(candidate).str();
            }
        }
        if (!backend->process_exists(pid)) {
            return {};
        }
        const std::string title_text(title);
        // A document on the command line, the last argument first; a failure skips this source.
        try {
            if (const auto arguments = backend->process_command_line(pid)) {
                std::vector<std::string> kept;
                for (std::size_t i = arguments->size(); i > 1; --i) {
                    const std::string& argument = (*arguments)[i - 1];
                    if (_is_document(argument) && backend->path_exists(argument)) {
                        kept.push_back(argument);
                    }
                }
                std::string chosen = select_document_path(title_text, kept);
                if (!chosen.empty()) {
                    return chosen;
                }
            }
        } catch (const std::exception&) {
        }
        if (detail::is_one_of(DOCUMENT_APPS,
                              text::lower(desktop::process_image_name(*backend, pid)))) {
            return _open_document_path(pid, title_text);
        }
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

std::string get_active_file_path(WindowHandle window) {
    return get_active_file_path(window, get_active_window_title(window));
}

std::string get_active_file_path() {
    return get_active_file_path(desktop::backend()->foreground_window());
}

std::string _norm_words(std::optional<std::string_view> input) {
    if (!input) {
        return {};
    }
    // Lower-casing first: only ASCII letters and digits are word characters, every other byte
    // (those of other letters included) separates words.
    const std::string lowered = text::lower(*input);
    std::string out;
    bool in_word = false;
    for (const char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (!in_word && !out.empty()) {
                out.push_back(' ');
            }
            out.push_back(c);
            in_word = true;
        } else {
            in_word = false;
        }
    }
    return out;
}

bool title_names_file(std::string_view title, std::string_view path) {
    const std::string stem = _norm_words(PureWindowsPath(path).stem());
    if (stem.empty()) {
        return false;
    }
    const auto padded = [](const std::string& words) {
        std::string out(1, ' ');
        out.append(words);
        out.push_back(' ');
        return out;
    };
    return padded(_norm_words(title)).find(padded(stem)) != std::string::npos;
}

bool is_local_path(std::optional<std::string_view> value) {
    if (!value) {
        return false;
    }
    const std::string_view v = *value;
    if (v.size() >= 3 && is_ascii_letter(v[0]) && v[1] == ':' && (v[2] == '\\' || v[2] == '/')) {
        return true;
    }
    return v.size() >= 2 && v[0] == '\\' && v[1] == '\\';
}

bool _is_document(std::string_view path) {
    return detail::is_one_of(DOCUMENT_EXTS, text::lower(PureWindowsPath(path).suffix()));
}

std::string select_document_path(std::string_view title,
                                 const std::vector<std::string>& candidates) {
    std::vector<std::pair<std::string, std::string>> best;  // key, first candidate with it
    std::size_t best_length = 0;
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || !title_names_file(title, candidate)) {
            continue;
        }
        const std::size_t length = _norm_words(PureWindowsPath(candidate).stem()).size();
        std::string key = text::lower(PureWindowsPath(candidate).str());
        if (length > best_length) {
            best.assign(1, {std::move(key), candidate});
            best_length = length;
        } else if (length == best_length &&
                   std::none_of(best.begin(), best.end(),
                                [&key](const auto& entry) { return entry.first == key; })) {
            best.emplace_back(std::move(key), candidate);
        }
    }
    return best.size() == 1 ? best.front().second : std::string();
}

std::string _open_document_path(std::uint32_t pid, const std::string& title) {
    const std::pair<std::uint32_t, std::string> key{pid, title};
    if (std::optional<std::string> cached = open_doc_cache().find(key)) {
        return *cached;
    }
    std::string result;
    try {
        if (const auto files = desktop::backend()->process_open_files(pid)) {
            std::vector<std::string> documents;
            for (const std::string& file : *files) {
                if (_is_document(file)) {
                    documents.push_back(file);
                }
            }
            result = select_document_path(title, documents);
        }
    } catch (const std::exception&) {
        result.clear();
    }
    open_doc_cache().store(key, result);
    return result;
}

std::string get_browser_url(WindowHandle hwnd, const std::string& title) {
    const std::pair<WindowHandle, std::string> key{hwnd, title};
    if (std::optional<std::string> cached = url_cache().find(key)) {
        return *cached;
    }
    std::string result;
    try {
        if (const std::optional<std::string> value = desktop::backend()->browser_address(hwnd)) {
            const std::string address = text::strip(*value);
            // A blank means a search typed into the bar, not an address.
            if (address.find(' ') == std::string::npos &&
                (address.find("://") != std::string::npos ||
                 address_pattern().match(address).has_value())) {
                result = address;
            }
        }
    } catch (const std::exception&) {
        result.clear();
    }
    url_cache().store(key, result);
    return result;
}

std::string explorer_folder_name(std::optional<std::string_view> title) {
    std::string name = text::strip(title.value_or(""));
    name = explorer_suffix_pattern().sub(name, "");
    name = more_tabs_pattern().sub(name, "");
    return text::strip(name);
}

std::string select_explorer_folder(std::string_view title, const std::vector<std::string>& paths) {
    std::vector<std::string> candidates;
    for (const std::string& path : paths) {
        if (is_local_path(path) &&
            std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(path);
        }
    }
    const std::string name = text::lower(explorer_folder_name(title));
    std::vector<std::string> matches;
    for (const std::string& candidate : candidates) {
        if (text::lower(PureWindowsPath(candidate).name()) == name) {
            matches.push_back(candidate);
        }
    }
    if (matches.size() == 1) {
        return matches.front();
    }
    return candidates.size() == 1 ? candidates.front() : std::string();
}

std::string get_explorer_folder(WindowHandle hwnd, const std::string& title) {
    const std::pair<WindowHandle, std::string> key{hwnd, title};
    if (std::optional<std::string> cached = folder_cache().find(key)) {
        return *cached;
    }
    std::string result;
    try {
        if (const auto folders = desktop::backend()->explorer_folders(hwnd)) {
            result = select_explorer_folder(title, *folders);
        }
    } catch (const std::exception&) {
        result.clear();
    }
    folder_cache().store(key, result);
    return result;
}

std::size_t _open_doc_cache_size() {
    return open_doc_cache().size();
}

std::size_t _url_cache_size() {
    return url_cache().size();
}

std::size_t _folder_cache_size() {
    return folder_cache().size();
}

void _clear_probe_caches() {
    open_doc_cache().clear();
    url_cache().clear();
    folder_cache().clear();
}

}  // namespace quillbrook_core::tracker
