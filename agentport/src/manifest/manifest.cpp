// The extension manifest from the server's own tables, and the bundle written in memory and
// moved into place whole.
#include "agentport/manifest.hpp"

#include <zip.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "agentport/agentport.hpp"
#include "agentport/tools.hpp"
#include "foundation/files.hpp"
#include "foundation/regex.hpp"
#include "internal.hpp"
#include "outside/app_version.hpp"

namespace agentport::manifest {

const char* const README =
    "This Claude extension starts the Quillbrook connector that Quillbrook installed on this "
    "computer. Remove it in Claude (Settings, Extensions), or from Quillbrook Settings, Use with "
    "AI.\n";

namespace {

namespace fs = std::filesystem;

constexpr const char* DESCRIPTION =
    "Lets Claude read what Quillbrook recorded on this computer, so it can catch up your "
    "timesheet: days that need entries, each day's activity, and your projects.";
constexpr const char* LONG_DESCRIPTION =
    "Quillbrook keeps your activity on this computer. When you ask Claude about your time, it "
    "reads what it needs through this connector, and Anthropic processes it under your own "
    "account. Screenshots are shared only if you allow it in Quillbrook Settings. It saves only "
    "the time entries you approve, and never changes or deletes the ones already there.";

// "{date}" becomes "${arguments.date}", the bundle's form of a prompt argument.
std::string bundle_placeholders(const std::string& text) {
    static const foundation::Regex& placeholder = *new foundation::Regex(R"(\{(\w+)\})");
    return placeholder.sub_template(text, R"(${arguments.\1})");
}

std::string zip_message(const std::string& what, zip_error_t* error) {
    return "The extension bundle cannot be written: " + what + ": " + zip_error_strerror(error) +
           ".";
}

[[noreturn]] void zip_failure(const std::string& what, zip_error_t* error) {
    throw std::runtime_error(zip_message(what, error));
}

// The archive, built in memory entry by entry, every entry deflated.
class MemoryZip {
  public:
    MemoryZip() {
        zip_error_init(&error_);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
        if (source_) {
            archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error_);
        }
        if (!archive_) {
            const std::string message = zip_message("the archive cannot be started", &error_);
            zip_source_free(source_);
            zip_error_fini(&error_);
            throw std::runtime_error(message);
        }
        zip_source_keep(source_);  // kept past zip_close to read the bytes back
    }
    ~MemoryZip() {
        if (archive_) {
            zip_discard(archive_);
        }
        zip_source_free(source_);
        zip_error_fini(&error_);
    }
    MemoryZip(const MemoryZip&) = delete;
    MemoryZip& operator=(const MemoryZip&) = delete;

    void add(const std::string& name, std::string bytes) {
        contents_.push_back(std::make_unique<std::string>(std::move(bytes)));
        const std::string& data = *contents_.back();
        zip_source_t* entry = zip_source_buffer(archive_, data.data(), data.size(), 0);
        if (!entry) {
            zip_failure(name, zip_get_error(archive_));
        }
        const zip_int64_t index =
            zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(entry);
            zip_failure(name, zip_get_error(archive_));
        }
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0) != 0) {
            zip_failure(name, zip_get_error(archive_));
        }
    }

    // Closes the archive and gives its bytes.
    std::string finish() {
        if (zip_close(archive_) != 0) {
            zip_failure("the archive cannot be closed", zip_get_error(archive_));
        }
        archive_ = nullptr;
        zip_stat_t stat;
        if (zip_source_stat(source_, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
            zip_failure("its size is unknown", zip_source_error(source_));
        }
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        if (zip_source_open(source_) != 0) {
            zip_failure("it cannot be read back", zip_source_error(source_));
        }
        const zip_int64_t n = zip_source_read(source_, bytes.data(), stat.size);
        zip_source_close(source_);
        if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) {
            zip_failure("it cannot be read back", zip_source_error(source_));
        }
        return bytes;
    }

  private:
    zip_error_t error_;
    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    std::vector<std::unique_ptr<std::string>> contents_;  // alive until the archive is closed
};

}  // namespace

Json build_manifest(const std::string& command,
                    const std::optional<std::vector<std::string>>& args) {
    return _manifest_for(command, args, tools::TOOLS(), tools::PROMPTS());
}

Json _manifest_for(const std::string& command, const std::optional<std::vector<std::string>>& args,
                   const std::vector<protocol::Tool>& tool_list,
                   const std::vector<protocol::Prompt>& prompt_list) {
    Json tools = Json::array();
    for (const protocol::Tool& tool : tool_list) {
        tools.push_back({{"name", tool.name}, {"description", tool.title}});
    }
    Json prompts = Json::array();
    for (const protocol::Prompt& prompt : prompt_list) {
        Json names = Json::array();
        for (const Json& argument : prompt.arguments) {
            names.push_back(argument.at("name"));
        }
        Json entry = Json::object();
        entry["name"] = prompt.name;
        entry["description"] = prompt.description;
        entry["arguments"] = std::move(names);
        entry["text"] = bundle_placeholders(prompt.text);
        prompts.push_back(std::move(entry));
    }

    Json mcp_config = Json::object();
    mcp_config["command"] = command;
    mcp_config["args"] = args ? Json(*args) : Json::array();
    mcp_config["env"] = Json::object();

    Json manifest = Json::object();
    manifest["manifest_version"] = "0.3";
    manifest["name"] = NAME;
    manifest["display_name"] = TITLE;
    manifest["version"] = outside::app_version::APP_VERSION;
    manifest["description"] = DESCRIPTION;
    manifest["long_description"] = LONG_DESCRIPTION;
    manifest["author"] = {{"name", outside::app_version::PUBLISHER}, {"url", HOMEPAGE_URL}};
    manifest["homepage"] = HOMEPAGE_URL;
    manifest["support"] = SUPPORT_URL;
    manifest["icon"] = "icon.png";
    manifest["server"] = {
        {"type", "binary"}, {"entry_point", "README.txt"}, {"mcp_config", std::move(mcp_config)}};
    manifest["tools"] = std::move(tools);
    manifest["prompts"] = std::move(prompts);
    manifest["keywords"] = {"timesheet", "time tracking", "time entries", "billing"};
    manifest["privacy_policies"] = Json::array({PRIVACY_URL});
    manifest["compatibility"] = {{"platforms", Json::array({"win32"})}};
    return manifest;
}

fs::path build_extension(const std::string& command, const std::vector<std::string>& args,
                         const std::optional<fs::path>& icon, const fs::path& out) {
    Json manifest = build_manifest(command, args);
    const bool with_icon = icon && fs::is_regular_file(*icon);
    if (!with_icon) {
        manifest.erase("icon");
    }
    // Everything is read and packed before anything is written, so a failure leaves out as it
    // was.
    std::optional<std::string> icon_bytes;
    if (with_icon) {
        icon_bytes = foundation::files::read_with_retries(*icon, 1);
        if (!icon_bytes) {
            throw foundation::files::FileError(
                "The icon " + icon->string() + " is gone; the extension bundle was not written.",
                ENOENT, *icon);
        }
    }
    MemoryZip zip;
    zip.add("manifest.json",
            foundation::write_json(manifest, foundation::WriteOptions::indented()));
    zip.add("README.txt", README);
    if (icon_bytes) {
        zip.add("icon.png", std::move(*icon_bytes));
    }
    const std::string bytes = zip.finish();

    if (out.has_parent_path()) {
        foundation::files::ensure_dir(out.parent_path());
    }
    foundation::files::replace_atomically(out, bytes);
    return out;
}

}  // namespace agentport::manifest
