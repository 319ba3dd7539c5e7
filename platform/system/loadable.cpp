#include "platform/loadable.hpp"

#include <dlfcn.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace platform::loadable {

void* entry(const std::string& path, const char* entry, std::string_view what) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> opened;
    const std::lock_guard lock(mutex);
    auto it = opened.find(path);
    if (it == opened.end()) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            throw std::runtime_error(std::string(what) + " could not be opened: " +
                                     (reason ? std::string(reason) : path));
        }
        it = opened.emplace(path, handle).first;
    }
    ::dlerror();
    void* address = ::dlsym(it->second, entry);
    if (address == nullptr) {
        const std::string file = path.substr(path.rfind('/') + 1);
        throw std::runtime_error(std::string(what) + " " + file + " has no " + entry);
    }
    return address;
}

}  // namespace platform::loadable
