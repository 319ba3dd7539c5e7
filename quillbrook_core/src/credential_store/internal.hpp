// The credential store's hooks for its own tests, and the steps only its own sources and the
// library's start-up use; nobody else sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "quillbrook_core/credential_store.hpp"

namespace quillbrook_core::credential_store {

// Where new generations come from; an empty function restores the random source. Returns the
// one it replaces.
std::function<std::string()> _set_generation_source(std::function<std::string()> source);

// Where the unit's warnings go; an empty function restores the default, a line on standard
// error. Returns the one it replaces.
using LogSink = std::function<void(const std::string& message)>;
LogSink _set_log_sink(LogSink sink);

// A new backend: the Credential Manager when it can be opened, else memory, with one warning
// that secrets then last only for this run.
std::unique_ptr<CredentialBackend> _default_backend();

// Chooses BACKEND with _default_backend(), once per process; quillbrook_core::init() calls it.
void _init_backend();

// Puts another default backend in place (tests) and returns the one it replaces.
std::shared_ptr<CredentialBackend> _set_backend(std::shared_ptr<CredentialBackend> backend);

// Every head begins with this mark.
inline constexpr std::string_view _PARTS = "#parts:";

// The most parts a head may name: a longer text is refused on saving, and a head naming more
// is treated as damaged (it reads as none and is cleared without counting up to its number).
inline constexpr std::int64_t MAX_PARTS = 1000;

// What a head names: its part count and generation (none for the older form).
struct PartsHead {
    std::int64_t count = 0;
    std::optional<std::string> generation;

    bool operator==(const PartsHead&) const = default;
};

// Reads an entry as a head: (0, none) for none, a whole text, or a count that is not a number.
PartsHead _parts(const std::optional<std::string>& head);

// The entry name of part index: target/generation/index, or target/index without generation.
std::string _part_name(const std::string& target, const std::optional<std::string>& generation,
                       std::int64_t index);

// The token file's JSON object, plain or sealed; nullopt for anything else.
std::optional<Json> _read_file(const std::filesystem::path& path);
// Writes the record to the token file, sealed; throws when sealing or writing fails.
void _write_file(const std::filesystem::path& path, const Json& data);
// Moves the token file into the Credential Manager when it is at least as new.
void _migrate(const std::string& target, const std::optional<std::filesystem::path>& legacy_path);
// Whether the token file's record counts as newer than the stored text.
bool _newer(const Json& data, const std::string& current_text);
// Removes the token file; a failure is a warning.
void _remove(const std::filesystem::path& path);

}  // namespace quillbrook_core::credential_store
