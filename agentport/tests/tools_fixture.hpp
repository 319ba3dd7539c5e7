// A prepared data folder for the AI tools' tests: the review decisions' known firm (projects
// 2107 and 2311, the closed 1999, the categories "Internal Meetings" and "Marketing", the
// 6-minute grid) on 2024-03-15, a fake clock at that day's noon, and builders of the user's AI
// settings, screenshots and pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agentport/images.hpp"
#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "foundation/encoding.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "verdicta_fixture.hpp"

namespace tools_test {

using namespace verdicta_test;
namespace tools = agentport::tools;
namespace images = agentport::images;
using agentport::protocol::ToolError;
using sm::ScreenshotRecord;

// 2024-03-15 12:53:20 in Berlin, a Friday.
constexpr double NOON = 1'710'503'600.0;

// The refusal sentence of a tool call, or "" when it did not refuse.
inline std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const ToolError& refused) {
        return refused.what();
    }
    return "";
}

// Sets one of the user's own preferences.
inline void set_pref(const std::string& key, const Json& value) {
    sm::update_prefs([&](Json& prefs) {
        prefs[key] = value;
        return true;
    });
}

inline std::string day_folder(const Date& date = DAY) {
    return (sm::SCREENSHOT_ROOT / date.isoformat()).string();
}

// A JPEG picture of that size and colour.
inline std::string jpeg(int width, int height, images::Rgb colour = {200, 60, 30}) {
    return images::encode_jpeg(images::blank(width, height, colour), 90);
}

// A kept screenshot at the time with its picture in the day's folder.
inline ScreenshotRecord screenshot(
    const std::string& id, const LocalDateTime& at, int width = 320, int height = 180,
    const std::string& app = "ACAD.EXE",
    const std::string& title = "2107 Harbor Museum - Site plan.dwg") {
    ScreenshotRecord record;
    record.screenshot_id = id;
    record.timestamp = at;
    record.app = app;
    record.title = title;
    record.image_path = id + ".jpg";
    record.capture_type = "event_capture";
    qb_test::write_file(fs::path(day_folder(at.date())) / record.image_path, jpeg(width, height));
    return record;
}

// The picture of an image content block.
inline images::Image picture_of(const Json& block) {
    // Standard base64 read by the url alphabet's decoder, which differs only in "+/" for "-_".
    std::string data = block.at("data").get<std::string>();
    std::replace(data.begin(), data.end(), '+', '-');
    std::replace(data.begin(), data.end(), '/', '_');
    const auto bytes = foundation::encoding::base64url_decode(data);
    EXPECT_TRUE(bytes.has_value());
    const fs::path file = qb_test::make_temp_dir("picture") / "block.jpg";
    qb_test::write_file(file, bytes.value_or(""));
    return images::open_rgb(file);
}

class ToolsTest : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        std::error_code ignored;
        fs::remove_all(sm::SCREENSHOT_ROOT, ignored);
        fs::remove_all(tools::ACTIVITY_LOG().parent_path(), ignored);
        // Copies of unreadable preferences that an earlier test left, which get_setup tells of.
        for (const auto& entry : fs::directory_iterator(sm::CONFIG_ROOT, ignored)) {
            if (entry.path().filename().string().starts_with("prefs.unreadable-")) {
                fs::remove(entry.path(), ignored);
            }
        }
    }
    qb_test::FakeClockScope clock_{NOON};
};

}  // namespace tools_test
