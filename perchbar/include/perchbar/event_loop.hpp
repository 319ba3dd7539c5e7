// The away popup's own event loop, on the popup's thread: the window's presses are posted to it
// from the window's thread, one-shot timers are kept on it, and every handler runs on it, one
// after another. Due times come from the monotonic clock (foundation::clock).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace perchbar {

class EventLoop {
  public:
    // Queues an action; any thread.
    void post(std::function<void()> action);
    // Runs the action once, milliseconds from now (loop thread).
    void after(int milliseconds, std::function<void()> action);
    // Ends run() once the running action returns; nothing queued or pending runs after it.
    void quit();
    // Runs actions and due timers until quit(). An action's error is dropped and the loop goes
    // on, as a window toolkit reports a failed callback and carries on.
    void run();

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::multimap<double, std::function<void()>> timers_;
    bool quit_ = false;
};

}  // namespace perchbar
