// The scripted window services for tests: answers from a current state that tests set, queue
// sample by sample, and watch through the record of probes.
#include <utility>

#include "platform/desktop.hpp"

namespace platform::desktop {

namespace {

const FakeWindow* find_window(const FakeState& state, WindowHandle window) {
    const auto it = state.windows.find(window);
    return it == state.windows.end() ? nullptr : &it->second;
}

const FakeProcess* find_process(const FakeState& state, std::uint32_t pid) {
    const auto it = state.processes.find(pid);
    return it == state.processes.end() ? nullptr : &it->second;
}

}  // namespace

FakeBackend::FakeBackend(FakeState initial) : current_(std::move(initial)) {}

void FakeBackend::set_state(FakeState state) {
    std::lock_guard lock(mutex_);
    current_ = std::move(state);
    queue_.clear();
}

void FakeBackend::queue_state(FakeState state) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(state));
}

void FakeBackend::update(const std::function<void(FakeState&)>& change) {
    std::lock_guard lock(mutex_);
    change(current_);
}

FakeState FakeBackend::state() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::size_t FakeBackend::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<FakeCall> FakeBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeBackend::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakeBackend::set_hook(std::function<void(const FakeCall&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

template <typename Answer>
Answer FakeBackend::probe(const char* name, std::uint64_t argument,
                          const std::function<Answer(FakeState&)>& answer) {
    std::function<void(const FakeCall&)> hook;
    FakeCall call{name, argument};
    std::optional<Answer> result;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        result.emplace(answer(current_));
        hook = hook_;
    }
    if (hook) {
        hook(call);
    }
    return std::move(*result);
}

WindowHandle FakeBackend::foreground_window() {
    return probe<WindowHandle>("foreground_window", 0, [](FakeState& s) { return s.foreground; });
}

std::string FakeBackend::window_title(WindowHandle window) {
    return probe<std::string>("window_title", window, [window](FakeState& s) {
        const FakeWindow* w = find_window(s, window);
        if (w == nullptr) {
            return std::string();
        }
        // A title reads up to its first NUL, as the system call does.
        return w->title.substr(0, w->title.find('\0'));
    });
}

std::string FakeBackend::window_class(WindowHandle window) {
    return probe<std::string>("window_class", window, [window](FakeState& s) {
        const FakeWindow* w = find_window(s, window);
        return w == nullptr ? std::string() : w->window_class;
    });
}

std::string FakeBackend::window_instance(WindowHandle window) {
    return probe<std::string>("window_instance", window, [window](FakeState& s) {
        const FakeWindow* w = find_window(s, window);
        return w == nullptr ? std::string() : w->window_instance;
    });
}

std::optional<Rect> FakeBackend::window_rect(WindowHandle window) {
    return probe<std::optional<Rect>>("window_rect", window, [window](FakeState& s) {
        const FakeWindow* w = find_window(s, window);
        return w == nullptr ? std::nullopt : w->rect;
    });
}

std::uint32_t FakeBackend::window_process_id(WindowHandle window) {
    return probe<std::uint32_t>("window_process_id", window, [window](FakeState& s) {
        const FakeWindow* w = find_window(s, window);
        return w == nullptr ? 0u : w->pid;
    });
}

std::optional<Rect> FakeBackend::monitor_bounds(WindowHandle window) {
    return probe<std::optional<Rect>>("monitor_bounds", window, [window](FakeState& s) {
        return find_window(s, window) == nullptr ? std::nullopt : std::optional(s.monitor);
    });
}

std::optional<Rect> FakeBackend::work_area() {
    return probe<std::optional<Rect>>("work_area", 0, [](FakeState& s) { return s.work_area; });
}

bool FakeBackend::process_exists(std::uint32_t pid) {
    return probe<bool>("process_exists", pid,
                       [pid](FakeState& s) { return find_process(s, pid) != nullptr; });
}

std::optional<std::string> FakeBackend::process_image_path(std::uint32_t pid) {
    return probe<std::optional<std::string>>("process_image_path", pid, [pid](FakeState& s) {
        const FakeProcess* p = find_process(s, pid);
        return p == nullptr ? std::nullopt : p->image_path;
    });
}

std::optional<std::vector<std::string>> FakeBackend::process_command_line(std::uint32_t pid) {
    return probe<std::optional<std::vector<std::string>>>(
        "process_command_line", pid, [pid](FakeState& s) {
            const FakeProcess* p = find_process(s, pid);
            return p == nullptr ? std::nullopt : p->command_line;
        });
}

std::optional<std::vector<std::string>> FakeBackend::process_open_files(std::uint32_t pid) {
    return probe<std::optional<std::vector<std::string>>>(
        "process_open_files", pid, [pid](FakeState& s) {
            const FakeProcess* p = find_process(s, pid);
            return p == nullptr ? std::nullopt : p->open_files;
        });
}

bool FakeBackend::path_exists(const std::string& path) {
    return probe<bool>("path_exists", 0,
                       [&path](FakeState& s) { return s.existing_paths.count(path) != 0; });
}

std::uint32_t FakeBackend::last_input_tick() {
    const auto last = probe<std::optional<std::uint32_t>>(
        "last_input_tick", 0, [this](FakeState& s) -> std::optional<std::uint32_t> {
            // A new sample begins here.
            if (!queue_.empty()) {
                s = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!s.idle_millis) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(s.tick - *s.idle_millis);
        });
    if (!last) {
        throw DesktopError("the time of the last input cannot be read");
    }
    return *last;
}

std::uint32_t FakeBackend::tick_count() {
    return probe<std::uint32_t>("tick_count", 0, [](FakeState& s) { return s.tick; });
}

std::optional<std::string> FakeBackend::browser_address(WindowHandle window) {
    return probe<std::optional<std::string>>("browser_address", window, [window](FakeState& s) {
        const FakeWindow* w = find_window(s, window);
        return w == nullptr ? std::nullopt : w->browser_address;
    });
}

std::optional<std::vector<std::string>> FakeBackend::explorer_folders(WindowHandle window) {
    return probe<std::optional<std::vector<std::string>>>(
        "explorer_folders", window, [window](FakeState& s) {
            const FakeWindow* w = find_window(s, window);
            return w == nullptr ? std::nullopt : w->explorer_folders;
        });
}

std::optional<Image> FakeBackend::capture(const Rect& area) {
    return probe<std::optional<Image>>("capture", 0, [&area](FakeState& s) -> std::optional<Image> {
        if (s.capture_fails || area.right <= area.left || area.bottom <= area.top ||
            area.width() > MAX_CAPTURE_SIDE || area.height() > MAX_CAPTURE_SIDE) {
            return std::nullopt;
        }
        if (s.image) {
            return s.image;
        }
        Image image;
        image.width = area.width();
        image.height = area.height();
        image.rgb.assign(
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3,
            0x80);
        return image;
    });
}

}  // namespace platform::desktop
