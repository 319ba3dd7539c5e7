// The in-process writers' mutex per document path.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "files_internal.hpp"
#include "foundation/files.hpp"

namespace foundation::files {

// A slot lives in the table while users > 0; users counts the holders and the waiters, so a
// slot is never destroyed under a thread about to lock it.
struct PathLock::Slot {
    std::recursive_mutex mutex;
    std::size_t users = 0;
    std::map<std::string, Slot>::iterator self;
};

namespace {

std::mutex g_table_mutex;
// std::map: a slot's address stays put while others come and go.
std::map<std::string, PathLock::Slot> g_table;

}  // namespace

PathLock::PathLock(const std::filesystem::path& path) {
    {
        std::lock_guard lock(g_table_mutex);
        const auto [it, fresh] = g_table.try_emplace(path.lexically_normal().string());
        if (fresh) {
            it->second.self = it;
        }
        slot_ = &it->second;
        ++slot_->users;
    }
    slot_->mutex.lock();
}

PathLock::~PathLock() {
    slot_->mutex.unlock();
    std::lock_guard lock(g_table_mutex);
    if (--slot_->users == 0) {
        g_table.erase(slot_->self);
    }
}

namespace internal {

std::size_t path_locks_in_table() {
    std::lock_guard lock(g_table_mutex);
    return g_table.size();
}

}  // namespace internal

}  // namespace foundation::files
