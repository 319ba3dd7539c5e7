// Where the Credential Manager stand-in keeps its credentials: the Secret Service. Private to
// the platform library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wincred.hpp"

namespace platform::wincred::store {

// One credential as kept; texts are UTF-8.
struct Item {
    std::string target;
    DWORD type = CRED_TYPE_GENERIC;
    std::uint64_t ticks = 0;  // last written, FILETIME ticks
    DWORD persist = CRED_PERSIST_LOCAL_MACHINE;
    std::string user;
    std::string blob;
    bool locked = false;  // its keyring is locked: the blob could not be read
};

// Each returns ERROR_SUCCESS or the Windows error code of the failure.
DWORD write(const Item& item);
DWORD read(const std::string& target, DWORD type, Item& out);
DWORD remove(const std::string& target, DWORD type);
// Every credential kept, in no particular order; locked ones are marked, without their blob.
DWORD enumerate(std::vector<Item>& out);

// Why the Secret Service cannot serve (no session bus, nothing answers, no default keyring, a
// locked one), or nullopt when it can.
std::optional<std::string> unavailable_reason();

}  // namespace platform::wincred::store
