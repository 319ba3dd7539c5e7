// The screenshot tools on real pictures: the whole-pixel fit, the contact sheet's layout, one
// screenshot at a readable size, a block's spread of screenshots, and stored paths that lead
// outside the screenshot folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/internal.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

TEST(Images, FitKeepsProportionsInWholePixelsRoundedHalfToEven) {
    struct Case {
        int width, height, box_width, box_height, fit_width, fit_height;
    };
    const Case cases[] = {
        {1920, 1080, 1568, 882, 1568, 882}, {1080, 1920, 867, 1541, 867, 1541},  // 866.8125 wide
        {1733, 1000, 5000, 500, 866, 500},  // exactly 866.5 wide: to the even 866
        {1735, 1000, 5000, 500, 868, 500},  // exactly 867.5 wide: to the even 868
        {1000, 1733, 500, 5000, 500, 866},  // the same down the other side
        {3440, 1440, 781, 624, 781, 327},   {640, 360, 1568, 882, 640, 360},  // never enlarged
        {4000, 1, 100, 100, 100, 1},  // never below one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(images::fit_size(c.width, c.height, c.box_width, c.box_height),
                  std::make_pair(c.fit_width, c.fit_height));
    }
    const images::Image shrunk = images::shrunk_to_fit(images::blank(1733, 1000), 5000, 500);
    EXPECT_EQ(std::make_pair(shrunk.width(), shrunk.height()), std::make_pair(866, 500));
}

// The sheet for pictures of these sizes, written to files first.
images::Image sheet_of(const std::vector<std::pair<int, int>>& sizes, int long_edge = 1568) {
    const fs::path folder = qb_test::make_temp_dir("sheet");
    std::vector<std::pair<fs::path, std::string>> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path file = folder / (std::to_string(i) + ".jpg");
        qb_test::write_file(file, jpeg(sizes[i].first, sizes[i].second));
        files.emplace_back(file, "09:3" + std::to_string(i) + "  ACAD.EXE");
    }
    return tools::contact_sheet(files, long_edge);
}

TEST(Images, ContactSheetLayouts) {
    struct Case {
        std::vector<std::pair<int, int>> sizes;
        int long_edge;
        int width, height;
    };
    const std::pair<int, int> wide{1920, 1080};
    const std::pair<int, int> tall{1080, 1920};
    const std::pair<int, int> four_three{1600, 1200};
    const Case cases[] = {
        {{wide}, 1568, 1568, 908},
        {{wide, wide}, 1568, 1568, 465},
        {{wide, wide, wide}, 1568, 1568, 936},
        {{wide, wide, wide, wide}, 1568, 1568, 936},
        {{tall, tall, tall, tall, tall, tall}, 1568, 560, 1566},
        {{four_three, four_three, four_three, four_three, four_three}, 1568, 1318, 1566},
        {{four_three, four_three, four_three, four_three}, 1568, 1568, 1228},
        {{tall}, 1568, 867, 1567},
        {{{640, 360}}, 1568, 1568, 908},
        {{wide, wide}, 1000, 1000, 305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sizes.size()) + " pictures");
        const images::Image sheet = sheet_of(c.sizes, c.long_edge);
        EXPECT_EQ(std::make_pair(sheet.width(), sheet.height()), std::make_pair(c.width, c.height));
    }
}

// The colour of one pixel, as three numbers.
std::array<int, 3> colour_at(const images::Image& image, int x, int y) {
    const images::Rgb rgb = images::pixel(image, x, y);
    return {rgb.red, rgb.green, rgb.blue};
}

bool near(std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > 12) {
            return false;
        }
    }
    return true;
}

TEST(Images, ContactSheetBarsTilesAndEmptyCells) {
    const images::Image one = sheet_of({{1920, 1080}});
    const std::array<int, 3> bar{19, 42, 66};
    const std::array<int, 3> tile{200, 60, 30};
    const std::array<int, 3> white{255, 255, 255};
    EXPECT_EQ(colour_at(one, 0, 0), bar);
    EXPECT_EQ(colour_at(one, 1567, 25), bar);
    EXPECT_TRUE(near(colour_at(one, 0, 26), tile));
    EXPECT_TRUE(near(colour_at(one, 1567, 907), tile));

    const images::Image three = sheet_of({{1920, 1080}, {1920, 1080}, {1920, 1080}});
    EXPECT_EQ(colour_at(three, 781, 0), white);  // the gap between the columns
    EXPECT_EQ(colour_at(three, 787, 0), bar);
    EXPECT_EQ(colour_at(three, 0, 471), bar);
    EXPECT_TRUE(near(colour_at(three, 0, 497), tile));
    EXPECT_EQ(colour_at(three, 787, 471), white);  // the empty cell beside the third
    EXPECT_EQ(colour_at(three, 1567, 935), white);

    // The wider picture of a row fits the row's height and leaves white below it.
    const images::Image row = sheet_of({{3440, 1440}, {1280, 1024}});
    EXPECT_EQ(std::make_pair(row.width(), row.height()), std::make_pair(1568, 26 + 624));
    EXPECT_TRUE(near(colour_at(row, 0, 26 + 326), tile));
    EXPECT_EQ(colour_at(row, 0, 26 + 330), white);
}

// A caption is drawn in white on its bar; markup characters in it are drawn as text.
TEST(Images, CaptionTextWithMarkupIsDrawnAsText) {
    images::Image sheet = images::blank(300, 26, {19, 42, 66});
    images::draw_text(sheet, 8, 4, "09:31  <b>&amp; caf\u00e9", images::WHITE);
    EXPECT_EQ(sheet.width(), 300);
    images::draw_text(sheet, 290, 4, "cut off at the edge", images::WHITE);
    const std::string bytes = images::encode_jpeg(sheet);
    EXPECT_EQ(bytes.substr(0, 3), "\xff\xd8\xff");
}

class Screenshots : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        tools::set_screenshots_allowed(true);
    }
};

TEST_F(Screenshots, RefusedWhileTheUserHasNotAllowedThem) {
    tools::set_screenshots_allowed(false);
    EXPECT_EQ(refusal([] { tools::get_screenshot(Json::object()); }), tools::NO_SCREENSHOTS);
    EXPECT_EQ(refusal([] { tools::get_block_screenshots(Json::object()); }), tools::NO_SCREENSHOTS);
}

TEST_F(Screenshots, OneScreenshotAtAReadableSize) {
    std::vector<ScreenshotRecord> records = {
        screenshot("sc_wide", at(9, 31), 1600, 900, "ACAD.EXE", std::string(200, 'T')),
        screenshot("sc_small", at(9, 32), 800, 450, "EXCEL.EXE", ""),
        screenshot("sc_odd", at(9, 33), 640, 361),
        screenshot("sc_exact", at(9, 34), 1280, 720),
        screenshot("sc_gone", at(9, 35)),
        screenshot("it's", at(9, 36)),
    };
    ScreenshotRecord pruned = screenshot("sc_pruned", at(9, 37));
    pruned.kept_after_prune = false;
    records.push_back(pruned);
    sm::save_screenshot_records(DAY, records);
    fs::remove(fs::path(day_folder()) / "sc_gone.jpg");

    struct Case {
        Json args;
        int width, height;
        std::string caption;
    };
    const Case cases[] = {
        {{{"date", "2024-03-15"}, {"screenshot_id", " sc_wide "}},
         1280,
         720,
         "Screenshot at 09:31 on 2024-03-15: ACAD.EXE, " + std::string(160, 'T')},
        {{{"date", "2024-03-15"}, {"screenshot_id", "sc_small"}, {"max_width", 320}},
         320,
         180,
         "Screenshot at 09:32 on 2024-03-15: EXCEL.EXE, "},
        {{{"date", "2024-03-15"}, {"screenshot_id", "sc_odd"}, {"max_width", 100}}, 320, 180, ""},
        {{{"date", "2024-03-15"}, {"screenshot_id", "sc_exact"}}, 1280, 720, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(foundation::write_json(c.args));
        const Json content = tools::get_screenshot(c.args);
        ASSERT_EQ(content.size(), 2u);
        EXPECT_EQ(keys_of(content[0]), (std::vector<std::string>{"type", "data", "mimeType"}));
        EXPECT_EQ(content[0]["mimeType"], "image/jpeg");
        const images::Image picture = picture_of(content[0]);
        EXPECT_EQ(std::make_pair(picture.width(), picture.height()),
                  std::make_pair(c.width, c.height));
        EXPECT_EQ(content[1]["type"], "text");
        if (!c.caption.empty()) {
            EXPECT_EQ(content[1]["text"], c.caption);
        }
    }

    const std::pair<Json, std::string> refusals[] = {
        {{{"date", "2024-03-15"}, {"screenshot_id", "SC_WIDE"}},
         "No screenshot 'SC_WIDE' on 2024-03-15. Use an id that get_block_screenshots listed."},
        {{{"date", "2024-03-15"}},
         "No screenshot '' on 2024-03-15. Use an id that get_block_screenshots listed."},
        {{{"date", "2024-03-15"}, {"screenshot_id", "sc_pruned"}},
         "No screenshot 'sc_pruned' on 2024-03-15. Use an id that get_block_screenshots listed."},
        {{{"date", "2024-03-15"}, {"screenshot_id", "it's"}, {"max_width", "wide"}},
         "max_width must be a whole number."},
        {{{"date", "2024-03-15"}, {"screenshot_id", "sc_gone"}},
         "That screenshot has expired or was deleted."},
        {{{"screenshot_id", "sc_wide"}}, "Give date as YYYY-MM-DD."},
        // Shown as sent; a NUL ends neither the id nor the sentence.
        {{{"date", "2024-03-15"}, {"screenshot_id", true}},
         "No screenshot true on 2024-03-15. Use an id that get_block_screenshots listed."},
        {{{"date", "2024-03-15"}, {"screenshot_id", std::string("sc_wide\0", 8)}},
         "No screenshot 'sc_wide\\x00' on 2024-03-15. Use an id that get_block_screenshots "
         "listed."},
    };
    for (const auto& [args, sentence] : refusals) {
        const Json& given = args;
        EXPECT_EQ(refusal([&] { tools::get_screenshot(given); }), sentence);
    }
    fs::remove(fs::path(day_folder()) / "it's.jpg");
    EXPECT_EQ(refusal([] {
                  tools::get_screenshot({{"date", "2024-03-16"}, {"screenshot_id", "it's"}});
              }),
              "No screenshot \"it's\" on 2024-03-16. Use an id that get_block_screenshots listed.");
}

TEST_F(Screenshots, StoredPathsThatLeaveTheScreenshotFolderAreRefused) {
    const fs::path outside = qb_test::make_temp_dir("outside") / "secret.jpg";
    qb_test::write_file(outside, jpeg(64, 64));
    fs::create_directories(day_folder());
    fs::create_symlink(outside, fs::path(day_folder()) / "link.jpg");
    fs::create_symlink(outside.parent_path(), fs::path(day_folder()) / "linked");

    ScreenshotRecord inside = screenshot("sc_in", at(9, 0));
    std::vector<ScreenshotRecord> records = {inside};
    const std::pair<std::string, std::string> escapes[] = {
        {"sc_abs", outside.string()},
        {"sc_up", "../../" + outside.parent_path().filename().string() + "/secret.jpg"},
        {"sc_dots", "../" + DAY.isoformat() + "/../../outside/secret.jpg"},
        {"sc_link", "link.jpg"},
        {"sc_dir", "linked/secret.jpg"},
        {"sc_folder", ""},
    };
    for (const auto& [id, path] : escapes) {
        ScreenshotRecord record = inside;
        record.screenshot_id = id;
        record.image_path = path;
        records.push_back(record);
    }
    // An absolute path inside the screenshot folder is still followed.
    ScreenshotRecord absolute = inside;
    absolute.screenshot_id = "sc_abs_in";
    absolute.image_path = (fs::path(day_folder()) / "sc_in.jpg").string();
    records.push_back(absolute);
    sm::save_screenshot_records(DAY, records);

    for (const auto& [id, path] : escapes) {
        SCOPED_TRACE(path);
        const Json args = {{"date", "2024-03-15"}, {"screenshot_id", id}};
        EXPECT_EQ(refusal([&] { tools::get_screenshot(args); }),
                  "That screenshot has expired or was deleted.");
    }
    EXPECT_EQ(
        tools::get_screenshot({{"date", "2024-03-15"}, {"screenshot_id", "sc_abs_in"}}).size(), 2u);
    EXPECT_EQ(tools::get_screenshot({{"date", "2024-03-15"}, {"screenshot_id", "sc_in"}}).size(),
              2u);
}

TEST(Spread, PicksEvenlyWithTheFirstAndTheLast) {
    struct Case {
        int count;
        std::size_t n;
        std::vector<int> picked;
    };
    const Case cases[] = {{3, 2, {0, 2}},
                          {5, 4, {0, 1, 3, 4}},
                          {6, 4, {0, 2, 3, 5}},
                          {7, 5, {0, 2, 3, 4, 6}},
                          {10, 4, {0, 3, 6, 9}},
                          {10, 6, {0, 2, 4, 5, 7, 9}},
                          {20, 6, {0, 4, 8, 11, 15, 19}},
                          {3, 6, {0, 1, 2}},
                          {4, 1, {0}}};
    for (const Case& c : cases) {
        std::vector<int> items(static_cast<std::size_t>(c.count));
        std::iota(items.begin(), items.end(), 0);
        EXPECT_EQ(tools::_spread(items, c.n), c.picked) << c.count << " " << c.n;
    }
}

class BlockScreenshots : public Screenshots {
  protected:
    void SetUp() override {
        Screenshots::SetUp();
        // One drawing block 09:30-10:12 between two spreadsheet blocks.
        work(at(9, 0), at(9, 30), EXCEL, BUDGET_TITLE);
        work(at(9, 30), at(10, 12), CAD, HARBOR_TITLE);
        work(at(10, 12), at(10, 30), EXCEL, BUDGET_TITLE);
    }
    static Json call(const Json& extra = Json::object()) {
        Json args = {{"date", "2024-03-15"}, {"start", "09:30"}};
        for (const auto& [key, value] : extra.items()) {
            args[key] = value;
        }
        return tools::get_block_screenshots(args);
    }
};

TEST_F(BlockScreenshots, ShowsAnEvenSpreadOnOneSheet) {
    std::vector<ScreenshotRecord> records;
    const int minutes[] = {31, 35, 40, 44, 48, 52, 58, 62, 66, 71};
    // Stored out of order, one before the block, one at its end, one not kept.
    for (int i = 9; i >= 0; --i) {
        records.push_back(screenshot("sc_" + std::string(1, static_cast<char>('a' + i)),
                                     at(9, 0) + Duration::from_minutes(minutes[i]), 1920, 1080));
    }
    records.push_back(screenshot("sc_before", at(9, 29)));
    records.push_back(screenshot("sc_end", at(10, 12)));
    ScreenshotRecord pruned = screenshot("sc_pruned", at(9, 50));
    pruned.kept_after_prune = false;
    records.push_back(pruned);
    sm::save_screenshot_records(DAY, records);

    const Json content = call();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "image");
    const images::Image sheet = picture_of(content[0]);
    EXPECT_EQ(std::make_pair(sheet.width(), sheet.height()), std::make_pair(1568, 936));
    EXPECT_EQ(content[1]["text"],
              "4 of 10 screenshots from the block at 09:30-10:12 on 2024-03-15, in time order: "
              "09:31 sc_a; 09:44 sc_d; 09:58 sc_g; 10:11 sc_j. If text is too small to read, "
              "open one with get_screenshot.");

    // A picked file that is gone means one picture fewer, never another one.
    fs::remove(fs::path(day_folder()) / "sc_d.jpg");
    EXPECT_EQ(call()[1]["text"],
              "3 of 10 screenshots from the block at 09:30-10:12 on 2024-03-15, in time order: "
              "09:31 sc_a; 09:58 sc_g; 10:11 sc_j. If text is too small to read, open one with "
              "get_screenshot.");
    EXPECT_TRUE(call({{"count", 1}})[1]["text"].get<std::string>().starts_with("1 of 10 "));
    EXPECT_TRUE(call({{"count", 9}})[1]["text"].get<std::string>().starts_with("6 of 10 "));
}

TEST_F(BlockScreenshots, Refusals) {
    sm::save_screenshot_records(DAY, {screenshot("sc_a", at(9, 40))});
    fs::remove(fs::path(day_folder()) / "sc_a.jpg");
    const std::pair<Json, std::string> cases[] = {
        {{{"start", "9:30"}},
         "No active block starts at '9:30' on 2024-03-15. Use a block start time from get_day."},
        {{{"start", "09:31"}},
         "No active block starts at '09:31' on 2024-03-15. Use a block start time from get_day."},
        {{{"count", "four"}}, "count must be a whole number."},
        {{{"start", true}},
         "No active block starts at true on 2024-03-15. Use a block start time from get_day."},
        {{{"start", std::string("09:30\0", 6)}},
         "No active block starts at '09:30\\x00' on 2024-03-15. Use a block start time from "
         "get_day."},
        {Json::object(),
         "No screenshots survive for the block at 09:30 on 2024-03-15. Work from its titles and "
         "file names."},
    };
    for (const auto& [extra, sentence] : cases) {
        const Json& given = extra;
        EXPECT_EQ(refusal([&] { call(given); }), sentence);
    }
    EXPECT_EQ(refusal([] {
                  tools::get_block_screenshots({{"start", "09:30"}});
              }),
              "Give date as YYYY-MM-DD.");
    EXPECT_EQ(refusal([] {
                  tools::get_block_screenshots({{"date", "2024-03-15"}});
              }),
              "No active block starts at '' on 2024-03-15. Use a block start time from get_day.");
}

}  // namespace
}  // namespace tools_test
