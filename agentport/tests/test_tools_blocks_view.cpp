// What the assistant is told about one block: the activity rows, the places, the general
// programs and the screenshot advice.
#include <gtest/gtest.h>

#include "tools/internal.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

tb::TimeBlock block_of(double minutes, const std::string& app, std::optional<double> confidence,
                       Json mix = Json::array()) {
    tb::TimeBlock block{.start = at(9, 0),
                        .end = at(9, 0) + Duration::from_seconds(minutes * 60),
                        .app = app,
                        .title = "Site plan.dwg",
                        .is_idle = false};
    if (confidence) {
        block.project = pd::Project{.number = "2107", .name = "Harbor Museum"};
        block.confidence = *confidence;
    }
    block.activity_mix = std::move(mix);
    return block;
}

TEST(BlockAdvice, LooksByLengthMatchConfidenceAndProgram) {
    struct Case {
        double minutes;
        const char* app;
        std::optional<double> confidence;  // none: no project matched
        const char* level;
        int count;  // 0: no look
    };
    const Case cases[] = {
        {2 + 59.0 / 60, "ACAD.EXE", std::nullopt, "thorough", 0},
        {2 + 59.0 / 60, "ACAD.EXE", std::nullopt, "quick", 0},
        {3, "ACAD.EXE", std::nullopt, "quick", 2},
        {3, "ACAD.EXE", std::nullopt, "thorough", 4},
        {10, "ACAD.EXE", 0.85, "thorough", 0},
        {10, "ACAD.EXE", 0.85, "quick", 0},
        {10, "ACAD.EXE", 0.84, "thorough", 4},
        {10, "ACAD.EXE", 0.84, "quick", 0},
        {10, "OUTLOOK.EXE", 0.95, "thorough", 4},
        {10, "OUTLOOK.EXE", 0.95, "quick", 0},
        {10, "ACAD.EXE", 0.6, "quick", 0},
        {10, "ACAD.EXE", 0.59, "quick", 2},
        {10, "ACAD.EXE", std::nullopt, "careful", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " " + c.app + " " + c.level);
        const Json advice =
            tools::screenshot_advice(block_of(c.minutes, c.app, c.confidence), c.level);
        EXPECT_EQ(foundation::write_json(advice),
                  std::string("{\"look\": ") + (c.count ? "true" : "false") +
                      ", \"count\": " + std::to_string(c.count) + "}");
    }
}

TEST(BlockAdvice, GeneralProgramsByContainedName) {
    EXPECT_TRUE(tools::is_general_app("CHROME.EXE"));
    EXPECT_TRUE(tools::is_general_app("ms-teams.exe"));
    EXPECT_TRUE(tools::is_general_app("Notion"));
    EXPECT_FALSE(tools::is_general_app("teXams.exe"));
    EXPECT_FALSE(tools::is_general_app("acad.exe"));
    EXPECT_FALSE(tools::is_general_app("helper.zoom"));  // the name ends at its last dot
    EXPECT_TRUE(tools::is_general_app("zoom.x.exe"));
    EXPECT_FALSE(tools::is_general_app(""));
    EXPECT_FALSE(tools::is_general_app(std::nullopt));
}

TEST(BlockAdvice, PlacesKeepWindowsPathsAndDropQueries) {
    EXPECT_EQ(tools::_where("https://mail.example.com/inbox?id=4#top"),
              "https://mail.example.com/inbox");
    EXPECT_EQ(tools::_where("  C:\\Jobs\\#12 Harbor\\plan?.dwg "),
              "C:\\Jobs\\#12 Harbor\\plan?.dwg");
    EXPECT_EQ(tools::_where("\\\\server\\jobs\\a#b.dwg"), "\\\\server\\jobs\\a#b.dwg");
    EXPECT_EQ(tools::_where("C:/Jobs/a#b.dwg"), "C:/Jobs/a");
    EXPECT_EQ(tools::_where("file://C:\\x?y"), "file://C:\\x");
    EXPECT_EQ(tools::_where(std::string("C:\\") + std::string(250, 'x')).size(), 200u);
    EXPECT_EQ(tools::_where("   "), "");
    EXPECT_EQ(tools::_where(Json()), "");
}

TEST(BlockAdvice, ActivityRowsLeaveOutSmallSharesAndTheBlocksOwnWindow) {
    auto element = [](const char* app, const char* title, const char* path, double percent) {
        return Json{{"app", app},
                    {"title", title},
                    {"file_path", path},
                    {"seconds", 60},
                    {"percent", percent}};
    };
    const Json mix = Json::array({element("ACAD.EXE", "Site plan.dwg", "", 80),
                                  element("EXCEL.EXE", "Budget.xlsx", "C:\\Jobs\\Budget.xlsx", 9.5),
                                  element("chrome.exe", "Maps", "https://maps.example/?q=x", 9.4),
                                  element("OUTLOOK.EXE", "Inbox", "", 10.5)});
    EXPECT_EQ(foundation::write_json(tools::_activity(block_of(10, "ACAD.EXE", 0.9, mix))),
              R"([{"percent": 10, "app": "EXCEL.EXE", "title": "Budget.xlsx", )"
              R"("file": "C:\\Jobs\\Budget.xlsx"}, {"percent": 10, "app": "OUTLOOK.EXE", )"
              R"("title": "Inbox"}])");

    Json with_path = mix;
    with_path[0]["file_path"] = "C:\\Jobs\\Site plan.dwg";
    EXPECT_EQ(tools::_activity(block_of(10, "ACAD.EXE", 0.9, with_path))[0]["file"],
              "C:\\Jobs\\Site plan.dwg");

    Json six = Json::array();
    for (int i = 0; i < 6; ++i) {
        six.push_back(element("EXCEL.EXE", ("Sheet " + std::to_string(i)).c_str(), "", 15));
    }
    EXPECT_EQ(tools::_activity(block_of(10, "ACAD.EXE", 0.9, six)).size(), 4u);
    EXPECT_EQ(tools::_activity(block_of(10, "ACAD.EXE", 0.9)), Json::array());
    Json long_title = Json::array({element("EXCEL.EXE", std::string(300, 't').c_str(), "", 50)});
    EXPECT_EQ(tools::_activity(block_of(10, "ACAD.EXE", 0.9, long_title))[0]["title"],
              std::string(160, 't'));
}

}  // namespace
}  // namespace tools_test
