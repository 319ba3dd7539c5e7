// Our stand-in for the five Windows Credential Manager calls the credential store uses (write,
// read, delete, free, enumerate), with the records and error codes those calls have on Windows.
//
// Targets and the other text fields are NUL-terminated UTF-16 (char16_t), as on Windows; the
// blob is opaque bytes. On Linux each credential lives in the Secret Service (libsecret) as one
// item of the schema "com.quillbrook.Credential" whose attributes are the target ("target") and
// the type ("type"); the item's secret is the blob, byte for byte; its label carries the
// last-written time (FILETIME ticks), the persist value and the user name. Target names match
// case-sensitively (Windows ignores case; all our targets are built one way).
//
// Every call sets the calling thread's last error, read with GetLastError(), as Windows does.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::wincred {

using DWORD = std::uint32_t;
using BOOL = int;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;

// Credential types (only generic credentials are used by us; the others can be stored so that
// listings can be seen to skip them).
inline constexpr DWORD CRED_TYPE_GENERIC = 1;
inline constexpr DWORD CRED_TYPE_DOMAIN_PASSWORD = 2;
inline constexpr DWORD CRED_TYPE_MAXIMUM = 7;  // types are 1 up to, not including, this

inline constexpr DWORD CRED_PERSIST_SESSION = 1;
inline constexpr DWORD CRED_PERSIST_LOCAL_MACHINE = 2;
inline constexpr DWORD CRED_PERSIST_ENTERPRISE = 3;

inline constexpr DWORD CRED_MAX_GENERIC_TARGET_NAME_LENGTH = 32767;  // UTF-16 code units

// The Windows error codes these calls report.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;  // the keyring is locked
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;  // the Secret Service cannot be reached
inline constexpr DWORD ERROR_INTERNAL_ERROR = 1359;         // the Secret Service refused otherwise

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct CREDENTIALW {
    DWORD Flags;
    DWORD Type;
    LPWSTR TargetName;
    LPWSTR Comment;
    FILETIME LastWritten;
    DWORD CredentialBlobSize;
    unsigned char* CredentialBlob;
    DWORD Persist;
    DWORD AttributeCount;
    void* Attributes;
    LPWSTR TargetAlias;
    LPWSTR UserName;
};

// Creates the credential, or replaces the one with the same target and type. Flags must be 0.
// Comment, TargetAlias and Attributes are not kept.
BOOL CredWriteW(const CREDENTIALW* credential, DWORD flags);
// Reads the credential of this target and type into one buffer to release with CredFree.
BOOL CredReadW(LPCWSTR target, DWORD type, DWORD flags, CREDENTIALW** credential);
BOOL CredDeleteW(LPCWSTR target, DWORD type, DWORD flags);
// Releases a buffer that CredReadW or CredEnumerateW returned; null is allowed.
void CredFree(void* buffer);
// Every credential whose target matches the filter: "prefix*" matches by prefix, a filter
// without the final asterisk names one target; a null filter with flags 0 is refused, a null
// filter with CRED_ENUMERATE_ALL_CREDENTIALS lists everything. One buffer for CredFree.
inline constexpr DWORD CRED_ENUMERATE_ALL_CREDENTIALS = 1;
BOOL CredEnumerateW(LPCWSTR filter, DWORD flags, DWORD* count, CREDENTIALW*** credentials);

// The calling thread's error code of its last call above.
DWORD GetLastError();
void SetLastError(DWORD code);

// The five calls and the last-error reader as one table, as a program finds them in advapi32.
// Tests hand a table of their own to the backend that uses it.
struct Functions {
    BOOL (*CredWriteW)(const CREDENTIALW*, DWORD) = nullptr;
    BOOL (*CredReadW)(LPCWSTR, DWORD, DWORD, CREDENTIALW**) = nullptr;
    BOOL (*CredDeleteW)(LPCWSTR, DWORD, DWORD) = nullptr;
    void (*CredFree)(void*) = nullptr;
    BOOL (*CredEnumerateW)(LPCWSTR, DWORD, DWORD*, CREDENTIALW***) = nullptr;
    DWORD (*GetLastError)() = nullptr;
};

// The Credential Manager cannot be opened on this machine (no Secret Service answers).
class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether a Secret Service answers on the session bus with an unlocked default keyring. Never
// hangs: without DBUS_SESSION_BUS_ADDRESS it answers false at once, and the bus is asked with
// a time-out of a few seconds.
bool available();

// The table of the calls above, after checking that the Credential Manager can be opened;
// throws LoadError (with the reason) when it cannot.
Functions load();

// FILETIME ticks of seconds since 1970 (rounded to the nearest tick), and back.
std::uint64_t ticks_from_unix(double seconds);
double unix_from_ticks(std::uint64_t ticks);
FILETIME filetime_from_ticks(std::uint64_t ticks);
std::uint64_t ticks_of(const FILETIME& time);

// The category of Windows error codes: message(code) names the code ("Element not found.").
const std::error_category& windows_category();

}  // namespace platform::wincred
