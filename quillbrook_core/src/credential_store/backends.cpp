// The two credential backends and the process's default one.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <utility>

#include "credential_store_log.hpp"
#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::credential_store {

namespace wc = platform::wincred;

namespace {

std::string render(const std::optional<int>& winerror, const std::string& message) {
    if (!winerror) {
        return message;
    }
    return "[WinError " + std::to_string(*winerror) + "] " + message;
}

// Whether UTF-16LE bytes decode strictly: an even count and every surrogate paired.
bool is_strict_utf16le(std::string_view bytes) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    auto unit = [&bytes](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Releases what the Credential Manager returned, on every path.
class Freed {
  public:
    Freed(void (*free)(void*), void* buffer) : free_(free), buffer_(buffer) {}
    ~Freed() {
        if (buffer_ != nullptr) {
            free_(buffer_);
        }
    }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;

  private:
    void (*free_)(void*);
    void* buffer_;
};

std::mutex g_backend_mutex;
std::shared_ptr<CredentialBackend> g_backend;
std::once_flag g_backend_once;

}  // namespace

OSError::OSError(int winerror, std::string message)
    : std::runtime_error(render(winerror, message)),
      winerror_(winerror),
      message_(std::move(message)) {}

OSError::OSError(std::string message) : std::runtime_error(message), message_(std::move(message)) {}

std::optional<Listing> CredentialBackend::list(const std::string&) {
    return std::nullopt;
}

// ---- WinCredBackend -----------------------------------------------------------------------

WinCredBackend::WinCredBackend() : WinCredBackend(wc::load()) {}

WinCredBackend::WinCredBackend(const wc::Functions& functions) : f_(functions) {
    if (f_.CredWriteW == nullptr || f_.CredReadW == nullptr || f_.CredDeleteW == nullptr ||
        f_.CredFree == nullptr || f_.CredEnumerateW == nullptr || f_.GetLastError == nullptr) {
        throw wc::LoadError("the Credential Manager lacks one of its functions");
    }
}

void WinCredBackend::write(const std::string& target, const std::string& text) {
    if (!foundation::text::is_valid_utf8(text)) {
        throw foundation::ValueError("the text to store has no UTF-16 form");
    }
    // The buffer is never empty, so the blob pointer is never null; the size may be 0.
    std::string blob = foundation::text::to_utf16le_bytes(text);
    const auto size = static_cast<wc::DWORD>(blob.size());
    if (blob.empty()) {
        blob.push_back('\0');
    }
    std::u16string target_name = foundation::text::to_utf16(target);
    std::u16string user_name = foundation::text::to_utf16(screenshot_memory::APP_NAME);

    wc::CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_name.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = size;
    credential.CredentialBlob = reinterpret_cast<unsigned char*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!f_.CredWriteW(&credential, 0)) {
        const auto code = static_cast<int>(f_.GetLastError());
        throw OSError(code, "Credential Manager refused to save " + target);
    }
}

std::optional<std::string> WinCredBackend::read(const std::string& target) {
    const std::u16string target_name = foundation::text::to_utf16(target);
    wc::CREDENTIALW* credential = nullptr;
    if (!f_.CredReadW(target_name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const wc::DWORD code = f_.GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return std::nullopt;
        }
        throw OSError(static_cast<int>(code), "Credential Manager couldn't read " + target);
    }
    std::string bytes;
    {
        Freed freed(f_.CredFree, credential);
        if (credential->CredentialBlobSize > 0) {
            bytes.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
        }
    }
    if (!is_strict_utf16le(bytes)) {
        throw foundation::ValueError("the stored credential " + target + " is not UTF-16 text");
    }
    return foundation::text::from_utf16le_bytes(bytes);
}

void WinCredBackend::delete_(const std::string& target) {
    const std::u16string target_name = foundation::text::to_utf16(target);
    if (!f_.CredDeleteW(target_name.c_str(), CRED_TYPE_GENERIC, 0)) {
        const wc::DWORD code = f_.GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return;
        }
        throw OSError(static_cast<int>(code), "Credential Manager couldn't delete " + target);
    }
}

std::optional<Listing> WinCredBackend::list(const std::string& prefix) {
    const std::u16string filter = foundation::text::to_utf16(prefix + "*");
    wc::DWORD count = 0;
    wc::CREDENTIALW** credentials = nullptr;
    if (!f_.CredEnumerateW(filter.c_str(), 0, &count, &credentials)) {
        const wc::DWORD code = f_.GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return Listing{};
        }
        throw OSError(static_cast<int>(code), "Credential Manager couldn't list " + prefix);
    }
    Freed freed(f_.CredFree, credentials);
    Listing found;
    for (wc::DWORD i = 0; i < count; ++i) {
        const wc::CREDENTIALW* credential = credentials[i];
        if (credential->Type != CRED_TYPE_GENERIC) {
            continue;
        }
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(credential->LastWritten.dwHighDateTime) << 32) |
            credential->LastWritten.dwLowDateTime;
        const double seconds = static_cast<double>(ticks) / 10000000.0 - 11644473600.0;
        found[foundation::text::from_utf16(credential->TargetName)] = seconds;
    }
    return found;
}

// ---- MemoryBackend ------------------------------------------------------------------------

void MemoryBackend::write(const std::string& target, const std::string& text) {
    const double now = foundation::clock::time();
    std::lock_guard lock(mutex_);
    items_[target] = text;
    written_[target] = now;
}

std::optional<std::string> MemoryBackend::read(const std::string& target) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(target);
    if (it == items_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void MemoryBackend::delete_(const std::string& target) {
    std::lock_guard lock(mutex_);
    items_.erase(target);
    written_.erase(target);
}

std::optional<Listing> MemoryBackend::list(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    Listing found;
    for (auto it = items_.lower_bound(prefix);
         it != items_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        auto when = written_.find(it->first);
        found[it->first] = when != written_.end() ? when->second : 0.0;
    }
    return found;
}

std::map<std::string, std::string> MemoryBackend::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::map<std::string, double> MemoryBackend::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

// ---- The default backend ------------------------------------------------------------------

std::unique_ptr<CredentialBackend> _default_backend() {
    try {
        return std::make_unique<WinCredBackend>();
    } catch (const std::exception& e) {
        detail::warn(std::string(e.what()) +
                     "; sign-ins and service credentials are kept in memory and last only for "
                     "this run");
        return std::make_unique<MemoryBackend>();
    }
}

void _init_backend() {
    std::call_once(g_backend_once, [] {
        std::shared_ptr<CredentialBackend> chosen = _default_backend();
        std::lock_guard lock(g_backend_mutex);
        if (!g_backend) {  // a backend put in place before start-up stays
            g_backend = std::move(chosen);
        }
    });
}

std::shared_ptr<CredentialBackend> BACKEND() {
    _init_backend();
    std::lock_guard lock(g_backend_mutex);
    return g_backend;
}

std::shared_ptr<CredentialBackend> _set_backend(std::shared_ptr<CredentialBackend> backend) {
    std::lock_guard lock(g_backend_mutex);
    return std::exchange(g_backend, std::move(backend));
}

}  // namespace quillbrook_core::credential_store
