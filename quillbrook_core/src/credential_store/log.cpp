// The unit's logger: warnings to standard error unless a test installs a sink.
#include <cstdio>
#include <mutex>
#include <utility>

#include "credential_store_log.hpp"
#include "internal.hpp"
#include "quillbrook_core/credential_store.hpp"

namespace quillbrook_core::credential_store {
namespace {

std::mutex g_sink_mutex;
LogSink g_sink;

}  // namespace

namespace detail {

void warn(const std::string& message) {
    LogSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(message);
        return;
    }
    const std::string line = std::string(LOGGER_NAME) + ": WARNING: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace detail

LogSink _set_log_sink(LogSink sink) {
    std::lock_guard lock(g_sink_mutex);
    return std::exchange(g_sink, std::move(sink));
}

}  // namespace quillbrook_core::credential_store
