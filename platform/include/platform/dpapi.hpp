// Our stand-in for Windows data protection of the signed-in user (user scope): seal a byte
// string so that only this user on this computer can open it, and open it again.
//
// Linux has no counterpart, so there sealing and opening always fail: nothing that was meant
// to be sealed is ever written in the clear instead. Tests install a sealer of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::dpapi {

inline constexpr int ERROR_NOT_SUPPORTED = 50;  // the Windows code of the refusal

// A way of sealing. Both operations throw std::system_error when they cannot do their work.
// Implementations are called from any thread that seals or opens a token file.
class Sealer {
  public:
    virtual ~Sealer() = default;
    virtual std::string protect(std::string_view plain) = 0;
    virtual std::string unprotect(std::string_view sealed) = 0;
};

// Seals the bytes with the sealer in use; throws std::system_error (on Linux always, with
// ERROR_NOT_SUPPORTED in platform::wincred::windows_category()).
std::string protect(std::string_view plain);

// Opens sealed bytes with the sealer in use; throws std::system_error when they cannot be opened.
std::string unprotect(std::string_view sealed);

// Installs a sealer for the whole process (nullptr: the system's) and returns the one it
// replaces.
std::shared_ptr<Sealer> set_sealer(std::shared_ptr<Sealer> sealer);

}  // namespace platform::dpapi
