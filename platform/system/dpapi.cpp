// Data protection on Linux: refused, since no store here can bind bytes to the user's log-on
// the way Windows does.
#include "platform/dpapi.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "platform/wincred.hpp"

namespace platform::dpapi {
namespace {

class Unsupported : public Sealer {
  public:
    std::string protect(std::string_view) override {
        throw std::system_error(ERROR_NOT_SUPPORTED, wincred::windows_category(),
                                "Windows data protection is not available on this system");
    }
    std::string unprotect(std::string_view) override {
        throw std::system_error(ERROR_NOT_SUPPORTED, wincred::windows_category(),
                                "Windows data protection is not available on this system");
    }
};

std::mutex g_mutex;
std::shared_ptr<Sealer> g_sealer;

std::shared_ptr<Sealer> current() {
    std::lock_guard lock(g_mutex);
    if (!g_sealer) {
        g_sealer = std::make_shared<Unsupported>();
    }
    return g_sealer;
}

}  // namespace

std::string protect(std::string_view plain) {
    return current()->protect(plain);
}

std::string unprotect(std::string_view sealed) {
    return current()->unprotect(sealed);
}

std::shared_ptr<Sealer> set_sealer(std::shared_ptr<Sealer> sealer) {
    std::lock_guard lock(g_mutex);
    auto previous = std::exchange(g_sealer, std::move(sealer));
    return previous ? previous : std::make_shared<Unsupported>();
}

}  // namespace platform::dpapi
