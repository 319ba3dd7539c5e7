// The extension manifest and the bundle: its keys and texts, the entries of the archive, and a
// write that fails leaving the old bundle whole.
#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "agentport/manifest.hpp"
#include "agentport/tools.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "manifest/internal.hpp"
#include "outside/app_version.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"

namespace {

namespace fs = std::filesystem;
namespace manifest = agentport::manifest;
using agentport::protocol::Prompt;
using agentport::protocol::Tool;
using foundation::Json;

struct Entry {
    std::string name;
    std::string bytes;
    zip_uint16_t method;
};

// Every entry of the archive at path, in the archive's order.
std::vector<Entry> entries_of(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        ADD_FAILURE() << "not a zip archive: " << path << " (" << error << ")";
        return {};
    }
    std::vector<Entry> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        Entry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, entry.bytes.data(), stat.size);
        zip_fclose(file);
        out.push_back(std::move(entry));
    }
    zip_close(archive);
    return out;
}

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& entry : entries) {
        out.push_back(entry.name);
    }
    return out;
}

class Bundle : public ::testing::Test {
  protected:
    void SetUp() override { quillbrook_core::init(); }
};

TEST_F(Bundle, TheManifestInFull) {
    const std::string expected = std::string(R"({
  "manifest_version": "0.3",
  "name": "quillbrook",
  "display_name": "Quillbrook",
  "version": ")") + outside::app_version::APP_VERSION +
                                 R"(",
  "description": "Lets Claude read what Quillbrook recorded on this computer, so it can catch up your timesheet: days that need entries, each day's activity, and your projects.",
  "long_description": "Quillbrook keeps your activity on this computer. When you ask Claude about your time, it reads what it needs through this connector, and Anthropic processes it under your own account. Screenshots are shared only if you allow it in Quillbrook Settings. It saves only the time entries you approve, and never changes or deletes the ones already there.",
  "author": {
    "name": "Quillbrook",
    "url": "https://www.quillbrook.com/"
  },
  "homepage": "https://www.quillbrook.com/",
  "support": "https://www.quillbrook.com/support",
  "icon": "icon.png",
  "server": {
    "type": "binary",
    "entry_point": "README.txt",
    "mcp_config": {
      "command": "C:\\Program Files\\Quillbrook\\agentport.exe",
      "args": [
        "--serve"
      ],
      "env": {}
    }
  },
  "tools": [
    {
      "name": "get_day",
      "description": "Read one day"
    },
    {
      "name": "save_entries",
      "description": "Save entries"
    }
  ],
  "prompts": [
    {
      "name": "fill_in_day",
      "description": "Propose time entries for one day.",
      "arguments": [
        "date"
      ],
      "text": "Reconstruct ${arguments.date}, not { date } or {a-b} or {}."
    },
    {
      "name": "catch_up",
      "description": "Start on the oldest day.",
      "arguments": [],
      "text": "Catch me up."
    }
  ],
  "keywords": [
    "timesheet",
    "time tracking",
    "time entries",
    "billing"
  ],
  "privacy_policies": [
    "https://www.quillbrook.com/privacy"
  ],
  "compatibility": {
    "platforms": [
      "win32"
    ]
  }
})";
    const auto run = [](const Json&) { return Json::object(); };
    const std::vector<Tool> tools = {
        Tool{"get_day", "Read one day", "A long description for the model.", Json::object(), run},
        Tool{"save_entries", "Save entries", "Another long one.", Json::object(), run, false}};
    const std::vector<Prompt> prompts = {
        Prompt{"fill_in_day",
               "Fill in a day",
               "Propose time entries for one day.",
               "Reconstruct {date}, not { date } or {a-b} or {}.",
               {{{"name", "date"}, {"description", "The day"}, {"required", true}}}},
        Prompt{"catch_up", "Catch me up", "Start on the oldest day.", "Catch me up."}};
    const Json built = manifest::_manifest_for(R"(C:\Program Files\Quillbrook\agentport.exe)",
                                               std::vector<std::string>{"--serve"}, tools, prompts);
    EXPECT_EQ(foundation::write_json(built, foundation::WriteOptions::indented()), expected);
}

TEST_F(Bundle, ArgumentsAndTheCommandAsWritten) {
    for (const auto& args : {std::optional<std::vector<std::string>>(),
                             std::optional<std::vector<std::string>>(std::vector<std::string>{})}) {
        const Json built = manifest::build_manifest("/opt/quillbrook/agentport", args);
        EXPECT_EQ(built["server"]["mcp_config"]["args"], Json::array());
        EXPECT_EQ(built["server"]["mcp_config"]["env"], Json::object());
    }
    const Json built = manifest::build_manifest("C:\\Users\\J\u00f6rg\\agentport.exe");
    EXPECT_NE(foundation::write_json(built, foundation::WriteOptions::indented())
                  .find(R"("command": "C:\\Users\\J\u00f6rg\\agentport.exe")"),
              std::string::npos);
    // The server's own tables: every tool and prompt it serves, in order.
    EXPECT_EQ(built["tools"].size(), agentport::tools::TOOLS().size());
    EXPECT_EQ(built["prompts"].size(), agentport::tools::PROMPTS().size());
}

TEST_F(Bundle, TheArchiveHoldsTheManifestTheReadmeAndTheIcon) {
    const fs::path dir = qb_test::make_temp_dir("bundle");
    const fs::path out = dir / "new" / "folder" / "quillbrook.mcpb";
    EXPECT_EQ(manifest::build_extension("/opt/agentport", {"--a", "b"}, std::nullopt, out), out);
    std::vector<Entry> entries = entries_of(out);
    ASSERT_EQ(names_of(entries), (std::vector<std::string>{"manifest.json", "README.txt"}));
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    }
    const Json written = foundation::parse_json(entries[0].bytes);
    EXPECT_FALSE(written.contains("icon"));
    EXPECT_EQ(written["server"]["mcp_config"]["args"], Json::array({"--a", "b"}));
    EXPECT_EQ(entries[0].bytes.back(), '}') << "no line break after the closing brace";
    Json expected =
        manifest::build_manifest("/opt/agentport", std::vector<std::string>{"--a", "b"});
    expected.erase("icon");
    EXPECT_EQ(entries[0].bytes,
              foundation::write_json(expected, foundation::WriteOptions::indented()));
    EXPECT_EQ(entries[1].bytes,
              "This Claude extension starts the Quillbrook connector that Quillbrook installed on "
              "this computer. Remove it in Claude (Settings, Extensions), or from Quillbrook "
              "Settings, Use with AI.\n");

    // An icon path that names nothing is left out as well; a real icon is packed last.
    manifest::build_extension("/opt/agentport", {}, dir / "missing.png", out);
    EXPECT_EQ(names_of(entries_of(out)), (std::vector<std::string>{"manifest.json", "README.txt"}));
    const std::string png("\x89PNG\r\n\x1a\n and the rest", 21);
    qb_test::write_file(dir / "icon.png", png);
    manifest::build_extension("/opt/agentport", {}, dir / "icon.png", out);
    entries = entries_of(out);
    ASSERT_EQ(names_of(entries),
              (std::vector<std::string>{"manifest.json", "README.txt", "icon.png"}));
    EXPECT_EQ(entries[2].bytes, png);
    EXPECT_EQ(foundation::parse_json(entries[0].bytes)["icon"], "icon.png");
}

TEST_F(Bundle, AFailedWriteLeavesTheOldBundleWhole) {
    const fs::path dir = qb_test::make_temp_dir("bundle");
    const fs::path out = dir / "quillbrook.mcpb";
    qb_test::write_file(out, "not a zip archive at all");
    manifest::build_extension("/opt/old", {}, std::nullopt, out);
    const std::string old_bundle = qb_test::read_file(out);
    ASSERT_EQ(names_of(entries_of(out)).size(), 2u) << "a file already there is replaced";

    const auto previous =
        foundation::files::set_rename_hook([](const fs::path&, const fs::path&) { return ENOSPC; });
    EXPECT_THROW(manifest::build_extension("/opt/new", {}, std::nullopt, out),
                 foundation::files::FileError);
    foundation::files::set_rename_hook(previous);
    EXPECT_EQ(qb_test::read_file(out), old_bundle);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"quillbrook.mcpb"}) << "no temporary file stays";
}

}  // namespace
