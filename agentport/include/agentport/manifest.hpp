// The extension bundle with which an AI assistant application installs the tool server: a zip
// archive of the manifest, a README and an optional icon. The program itself stays where it
// was installed; the manifest names it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agentport/protocol.hpp"
#include "foundation/json.hpp"

namespace agentport::manifest {

using foundation::Json;

// The maker's pages, named in the manifest.
inline constexpr const char* HOMEPAGE_URL = "https://www.quillbrook.com/";
inline constexpr const char* SUPPORT_URL = "https://www.quillbrook.com/support";
inline constexpr const char* PRIVACY_URL = "https://www.quillbrook.com/privacy";

// The text of "README.txt".
extern const char* const README;

// The manifest (version "0.3") for a server started as command with args.
Json build_manifest(const std::string& command,
                    const std::optional<std::vector<std::string>>& args = std::nullopt);

// Writes the bundle to out, replacing what is there only once the whole archive is written,
// and returns out. An icon that is none or names no file leaves the icon out. Throws
// foundation::files::FileError, or std::runtime_error for a failure of the zip writer; the file
// at out is then as it was.
std::filesystem::path build_extension(const std::string& command,
                                      const std::vector<std::string>& args,
                                      const std::optional<std::filesystem::path>& icon,
                                      const std::filesystem::path& out);

}  // namespace agentport::manifest
