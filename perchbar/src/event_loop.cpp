// The popup's loop: queued actions first, then timers that are due, else a wait.
#include "perchbar/event_loop.hpp"

#include <algorithm>
#include <chrono>

#include "foundation/clock.hpp"

namespace perchbar {

void EventLoop::post(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(action));
    }
    wake_.notify_all();
}

void EventLoop::after(int milliseconds, std::function<void()> action) {
    const double due = foundation::clock::monotonic() + milliseconds / 1000.0;
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(due, std::move(action));
    }
    wake_.notify_all();
}

void EventLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        queue_.clear();
        timers_.clear();
    }
    wake_.notify_all();
}

void EventLoop::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        std::function<void()> action;
        if (!queue_.empty()) {
            action = std::move(queue_.front());
            queue_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first <= foundation::clock::monotonic()) {
            action = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
        } else {
            // The next timer's due time, at most a second ahead: a clock that is moved by hand
            // (tests) is looked at again soon enough.
            double wait = 1.0;
            if (!timers_.empty()) {
                wait =
                    std::clamp(timers_.begin()->first - foundation::clock::monotonic(), 0.0, 1.0);
            }
            wake_.wait_for(lock, std::chrono::duration<double>(wait));
            continue;
        }
        lock.unlock();
        try {
            action();
        } catch (...) {
            // A failed handler leaves the popup as it is; the loop goes on.
        }
        lock.lock();
    }
}

}  // namespace perchbar
