// The credential store: named secret texts in the Credential Manager (or in memory where it
// cannot be opened), texts of any length split into a head and parts, and the calendar and
// account sign-ins with the older token files they replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "platform/wincred.hpp"

namespace quillbrook_core::credential_store {

using foundation::Json;

// ---- Backends -----------------------------------------------------------------------------

// A Credential Manager call that failed: the Windows error code and a sentence naming the
// operation and the target (never the stored text). Also raised, without a code, for a stored
// sign-in that does not read back the same. what() is "[WinError <code>] <message>", or the
// message alone when there is no code.
class OSError : public std::runtime_error {
  public:
    OSError(int winerror, std::string message);
    explicit OSError(std::string message);

    std::optional<int> winerror() const noexcept { return winerror_; }
    const std::string& message() const noexcept { return message_; }

  private:
    std::optional<int> winerror_;
    std::string message_;
};

// Target -> last-written time in seconds since 1970 (the wall clock's scale, fractions kept).
using Listing = std::map<std::string, double>;

// The store of named secret texts under the credential store.
// Implementations are called from any thread; the process-wide BACKEND is shared by all.
class CredentialBackend {
  public:
    virtual ~CredentialBackend() = default;
    // Afterwards the target holds the text.
    virtual void write(const std::string& target, const std::string& text) = 0;
    // The stored text, or nullopt when the target does not exist.
    virtual std::optional<std::string> read(const std::string& target) = 0;
    // Removes the target; one that does not exist is no error. ("delete" is a C++ keyword.)
    virtual void delete_(const std::string& target) = 0;
    // Every stored target that begins with the prefix, with its written time; nullopt when this
    // backend offers no listing (the default).
    virtual std::optional<Listing> list(const std::string& prefix);
};

// Each text a generic credential of the signed-in user in the Credential Manager: the blob is
// the text's UTF-16LE code units. Text that is not valid UTF-8 has no UTF-16 form and is refused
// with foundation::ValueError before anything is stored; a blob that is not UTF-16LE fails
// reading with foundation::ValueError.
// Safe to share between threads: it keeps only the table of calls; the last error is kept per
// thread, as Windows keeps it.
class WinCredBackend : public CredentialBackend {
  public:
    static constexpr platform::wincred::DWORD CRED_TYPE_GENERIC = 1;
    static constexpr platform::wincred::DWORD CRED_PERSIST_LOCAL_MACHINE = 2;
    static constexpr platform::wincred::DWORD ERROR_NOT_FOUND = 1168;

    // Resolves the Credential Manager's calls; throws platform::wincred::LoadError when it
    // cannot be opened.
    WinCredBackend();
    // Over a table of calls of the caller's (tests); a missing call throws LoadError.
    explicit WinCredBackend(const platform::wincred::Functions& functions);

    void write(const std::string& target, const std::string& text) override;
    std::optional<std::string> read(const std::string& target) override;
    void delete_(const std::string& target) override;
    std::optional<Listing> list(const std::string& prefix) override;

  private:
    platform::wincred::Functions f_;
};

// The texts in the memory of this object; nothing goes to disk. Safe to share between threads.
class MemoryBackend : public CredentialBackend {
  public:
    void write(const std::string& target, const std::string& text) override;
    std::optional<std::string> read(const std::string& target) override;
    void delete_(const std::string& target) override;
    std::optional<Listing> list(const std::string& prefix) override;

    // Copies of the two stores: target -> text, and target -> last-written time.
    std::map<std::string, std::string> items() const;
    std::map<std::string, double> written() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    std::map<std::string, double> written_;
};

// The process's default backend, chosen once by start-up (or here, if start-up has not chosen
// it yet).
std::shared_ptr<CredentialBackend> BACKEND();

// ---- Chunked secret texts -----------------------------------------------------------------

// The most characters (code points) kept in one entry.
inline constexpr std::size_t CHUNK = 1200;
// A part that no head names may be removed once it is older than this.
inline constexpr double STALE_SECONDS = 60.0;

// Stores the text under the target, whole or as a head and parts; backend null means BACKEND.
// Text that is not valid UTF-8, or longer than MAX_PARTS * CHUNK characters, is refused with
// foundation::ValueError before anything is written.
void save_text(const std::string& target, const std::string& text,
               CredentialBackend* backend = nullptr);

// The stored text, or nullopt when there is none or its parts stay incomplete.
std::optional<std::string> load_text(const std::string& target,
                                     CredentialBackend* backend = nullptr);

// Removes the target and the parts its head names.
void delete_text(const std::string& target, CredentialBackend* backend = nullptr);

// Removes stale parts of the target that neither keep nor the current head names; the number
// removed.
int sweep(const std::string& target, const std::optional<std::string>& keep = std::nullopt,
          CredentialBackend* backend = nullptr);

// ---- Sign-in secrets ----------------------------------------------------------------------

// The name of the unit's logger; its warnings never carry any part of a sign-in.
inline constexpr const char* LOGGER_NAME = "quillbrook_core.credential_store";

// APP_NAME + "/calendar/" + provider.
std::string calendar_target(const std::string& provider);
// APP_NAME + "/account/" + provider.
std::string account_target(const std::string& provider);

// The sign-in record stored under the target (a JSON object), moving in the token file at
// legacy_path first; nullopt when nothing readable is stored or found.
std::optional<Json> load_json(const std::string& target,
                              const std::optional<std::filesystem::path>& legacy_path = {});

// Stores the record; false when the Credential Manager refused it, and the record then goes to
// the token file, sealed (a failure of that write is thrown).
bool save_json(const std::string& target, const Json& data,
               const std::optional<std::filesystem::path>& legacy_path = {});

// Removes the stored record and the token file; never reports a failure of either.
void delete_json(const std::string& target,
                 const std::optional<std::filesystem::path>& legacy_path = {});

}  // namespace quillbrook_core::credential_store
