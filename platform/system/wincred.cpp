// The Credential Manager calls over the store: argument checks as Windows makes them, the
// thread's last error, and the single buffers that CredFree releases.
#include "platform/wincred.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/text.hpp"
#include "wincred_store.hpp"

namespace platform::wincred {
namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

constexpr std::int64_t kEpochDifferenceTicks = 116444736000000000;  // 1601-01-01 to 1970-01-01
constexpr double kTicksPerSecond = 10000000.0;

BOOL fail(DWORD code) {
    t_last_error = code;
    return 0;
}

BOOL succeed() {
    t_last_error = ERROR_SUCCESS;
    return 1;
}

// A NUL-terminated UTF-16 text of at most max_units code units, as UTF-8; nullopt when it is
// longer, or holds an unpaired surrogate (such a name has no UTF-8 form to keep it under).
std::optional<std::string> utf8_of(LPCWSTR text, std::size_t max_units) {
    std::size_t n = 0;
    while (text[n] != 0) {
        if (++n > max_units) {
            return std::nullopt;
        }
    }
    const std::u16string_view units(text, n);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return foundation::text::from_utf16(units);
}

// A target name as Windows accepts it: present, not empty, not too long, valid UTF-16.
std::optional<std::string> target_of(LPCWSTR target) {
    if (target == nullptr || target[0] == 0) {
        return std::nullopt;
    }
    return utf8_of(target, CRED_MAX_GENERIC_TARGET_NAME_LENGTH);
}

std::size_t align_up(std::size_t n, std::size_t alignment) {
    return (n + alignment - 1) / alignment * alignment;
}

// Lays the credentials out in one malloc'd block that CredFree releases: the pointer array
// (when wanted), the records, then their texts and blobs.
class Block {
  public:
    Block(const std::vector<store::Item>& items, bool with_array) : with_array_(with_array) {
        for (const auto& item : items) {
            Texts t;
            t.target = foundation::text::to_utf16(item.target);
            t.user = foundation::text::to_utf16(item.user);
            texts_.push_back(std::move(t));
        }
        std::size_t size = with_array ? items.size() * sizeof(CREDENTIALW*) : 0;
        size = align_up(size, alignof(CREDENTIALW));
        records_offset_ = size;
        size += items.size() * sizeof(CREDENTIALW);
        size = align_up(size, alignof(char16_t));
        texts_offset_ = size;
        for (const auto& t : texts_) {
            size += (t.target.size() + 1 + t.user.size() + 1) * sizeof(char16_t);
        }
        blobs_offset_ = size;
        for (const auto& item : items) {
            size += item.blob.size();
        }
        size_ = std::max<std::size_t>(size, 1);
        items_ = &items;
    }

    // The filled block, or nullptr when memory runs out.
    void* fill() const {
        auto* base = static_cast<unsigned char*>(std::calloc(1, size_));
        if (base == nullptr) {
            return nullptr;
        }
        auto* records = reinterpret_cast<CREDENTIALW*>(base + records_offset_);
        auto* text_cursor = reinterpret_cast<char16_t*>(base + texts_offset_);
        unsigned char* blob_cursor = base + blobs_offset_;
        const auto& items = *items_;
        for (std::size_t i = 0; i < items.size(); ++i) {
            CREDENTIALW& c = records[i];
            const store::Item& item = items[i];
            c.Type = item.type;
            c.Persist = item.persist;
            c.LastWritten = filetime_from_ticks(item.ticks);
            c.TargetName = copy_text(text_cursor, texts_[i].target);
            c.UserName = copy_text(text_cursor, texts_[i].user);
            c.CredentialBlobSize = static_cast<DWORD>(item.blob.size());
            if (!item.blob.empty()) {
                std::memcpy(blob_cursor, item.blob.data(), item.blob.size());
                c.CredentialBlob = blob_cursor;
                blob_cursor += item.blob.size();
            }
            if (with_array_) {
                reinterpret_cast<CREDENTIALW**>(base)[i] = &c;
            }
        }
        return base;
    }

  private:
    struct Texts {
        std::u16string target;
        std::u16string user;
    };

    static char16_t* copy_text(char16_t*& cursor, const std::u16string& text) {
        char16_t* start = cursor;
        std::copy(text.begin(), text.end(), cursor);
        cursor += text.size();
        *cursor++ = 0;
        return start;
    }

    bool with_array_;
    std::vector<Texts> texts_;
    const std::vector<store::Item>* items_ = nullptr;
    std::size_t records_offset_ = 0;
    std::size_t texts_offset_ = 0;
    std::size_t blobs_offset_ = 0;
    std::size_t size_ = 0;
};

// The filter's meaning: a prefix ("name*") or one exact name.
struct Filter {
    std::string text;
    bool prefix = false;
    bool all = false;

    bool matches(const std::string& target) const {
        if (all) {
            return true;
        }
        if (prefix) {
            return target.compare(0, text.size(), text) == 0;
        }
        return target == text;
    }
};

class WindowsCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        switch (code) {
            case ERROR_SUCCESS:
                return "The operation completed successfully.";
            case ERROR_ACCESS_DENIED:
                return "Access is denied.";
            case 50:
                return "The request is not supported.";
            case ERROR_NOT_ENOUGH_MEMORY:
                return "Not enough memory resources are available to process this command.";
            case ERROR_INVALID_PARAMETER:
                return "The parameter is incorrect.";
            case ERROR_INVALID_FLAGS:
                return "Invalid flags.";
            case ERROR_NOT_FOUND:
                return "Element not found.";
            case ERROR_NO_SUCH_LOGON_SESSION:
                return "A specified logon session does not exist.";
            case ERROR_INTERNAL_ERROR:
                return "An internal error occurred.";
            default:
                return "Windows error " + std::to_string(code) + ".";
        }
    }
};

}  // namespace

BOOL CredWriteW(const CREDENTIALW* credential, DWORD flags) {
    if (flags != 0) {
        return fail(ERROR_INVALID_FLAGS);
    }
    if (credential == nullptr || credential->Type < CRED_TYPE_GENERIC ||
        credential->Type >= CRED_TYPE_MAXIMUM || credential->Persist < CRED_PERSIST_SESSION ||
        credential->Persist > CRED_PERSIST_ENTERPRISE ||
        (credential->CredentialBlobSize > 0 && credential->CredentialBlob == nullptr)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    store::Item item;
    auto target = target_of(credential->TargetName);
    if (!target) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    item.target = std::move(*target);
    if (credential->UserName != nullptr) {
        auto user = utf8_of(credential->UserName, CRED_MAX_GENERIC_TARGET_NAME_LENGTH);
        if (!user) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        item.user = std::move(*user);
    }
    item.type = credential->Type;
    item.persist = credential->Persist;
    item.ticks = ticks_from_unix(foundation::clock::time());
    if (credential->CredentialBlobSize > 0) {
        item.blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
    }
    const DWORD rc = store::write(item);
    return rc == ERROR_SUCCESS ? succeed() : fail(rc);
}

BOOL CredReadW(LPCWSTR target, DWORD type, DWORD flags, CREDENTIALW** credential) {
    if (flags != 0) {
        return fail(ERROR_INVALID_FLAGS);
    }
    auto name = target_of(target);
    if (!name || credential == nullptr || type < CRED_TYPE_GENERIC || type >= CRED_TYPE_MAXIMUM) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    std::vector<store::Item> found(1);
    const DWORD rc = store::read(*name, type, found[0]);
    if (rc != ERROR_SUCCESS) {
        return fail(rc);
    }
    void* block = Block(found, false).fill();
    if (block == nullptr) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    *credential = static_cast<CREDENTIALW*>(block);
    return succeed();
}

BOOL CredDeleteW(LPCWSTR target, DWORD type, DWORD flags) {
    if (flags != 0) {
        return fail(ERROR_INVALID_FLAGS);
    }
    auto name = target_of(target);
    if (!name || type < CRED_TYPE_GENERIC || type >= CRED_TYPE_MAXIMUM) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD rc = store::remove(*name, type);
    return rc == ERROR_SUCCESS ? succeed() : fail(rc);
}

void CredFree(void* buffer) {
    std::free(buffer);
}

BOOL CredEnumerateW(LPCWSTR filter, DWORD flags, DWORD* count, CREDENTIALW*** credentials) {
    if (flags != 0 && flags != CRED_ENUMERATE_ALL_CREDENTIALS) {
        return fail(ERROR_INVALID_FLAGS);
    }
    if (count == nullptr || credentials == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    Filter wanted;
    if (flags == CRED_ENUMERATE_ALL_CREDENTIALS) {
        if (filter != nullptr) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        wanted.all = true;
    } else {
        if (filter == nullptr) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        auto text = utf8_of(filter, CRED_MAX_GENERIC_TARGET_NAME_LENGTH + 1);
        if (!text || text->empty()) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        wanted.prefix = text->back() == '*';
        if (wanted.prefix) {
            text->pop_back();
        }
        wanted.text = std::move(*text);
    }
    std::vector<store::Item> all;
    const DWORD rc = store::enumerate(all);
    if (rc != ERROR_SUCCESS) {
        return fail(rc);
    }
    std::vector<store::Item> matching;
    for (auto& item : all) {
        if (wanted.matches(item.target)) {
            matching.push_back(std::move(item));
        }
    }
    if (matching.empty()) {
        return fail(ERROR_NOT_FOUND);
    }
    for (const auto& item : matching) {
        if (item.locked) {
            return fail(ERROR_ACCESS_DENIED);
        }
    }
    std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) {
        return a.target != b.target ? a.target < b.target : a.type < b.type;
    });
    void* block = Block(matching, true).fill();
    if (block == nullptr) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    *count = static_cast<DWORD>(matching.size());
    *credentials = static_cast<CREDENTIALW**>(block);
    return succeed();
}

DWORD GetLastError() {
    return t_last_error;
}

void SetLastError(DWORD code) {
    t_last_error = code;
}

bool available() {
    return !store::unavailable_reason().has_value();
}

Functions load() {
    if (auto reason = store::unavailable_reason()) {
        throw LoadError("the Secret Service cannot be opened: " + *reason);
    }
    Functions f;
    f.CredWriteW = &CredWriteW;
    f.CredReadW = &CredReadW;
    f.CredDeleteW = &CredDeleteW;
    f.CredFree = &CredFree;
    f.CredEnumerateW = &CredEnumerateW;
    f.GetLastError = &GetLastError;
    return f;
}

std::uint64_t ticks_from_unix(double seconds) {
    const double since_1970 = std::nearbyint(seconds * kTicksPerSecond);
    if (!(since_1970 > -static_cast<double>(kEpochDifferenceTicks))) {
        return 0;  // before 1601, or not a number
    }
    if (since_1970 >= 9.0e18) {
        return static_cast<std::uint64_t>(9.0e18);
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(since_1970) +
                                      kEpochDifferenceTicks);
}

double unix_from_ticks(std::uint64_t ticks) {
    const auto since_1970 =
        static_cast<double>(static_cast<std::int64_t>(ticks) - kEpochDifferenceTicks);
    return since_1970 / kTicksPerSecond;
}

FILETIME filetime_from_ticks(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t ticks_of(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

const std::error_category& windows_category() {
    static const WindowsCategory category;
    return category;
}

}  // namespace platform::wincred
