// The screenshot service: when it takes a picture, and the picture and record it stores.

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "foundation/crypto.hpp"
#include "quillbrook_core/screenshot_capture.hpp"
#include "screenshot_capture/internal.hpp"
#include "screenshot_memory/internal.hpp"

namespace desktop_test {
namespace {

namespace sc = quillbrook_core::screenshot_capture;
using State = sc::ScreenshotCaptureService::State;
using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;

const LocalDateTime T0(2024, 3, 15, 10, 0, 0);

LocalDateTime at(double seconds) {
    return T0 + Duration::from_seconds(seconds);
}

// A picture with a horizontal gradient, so that shrinking and hashing see real content.
pd::Image gradient(int width, int height, int shift = 0) {
    pd::Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
            image.rgb[at] =
                static_cast<std::uint8_t>((x * 255 / std::max(1, width - 1) + shift) % 256);
            image.rgb[at + 1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            image.rgb[at + 2] = 0x40;
        }
    }
    return image;
}

class CaptureTest : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        sm::set_screenshots_enabled(true);
        desktop_->set_state(one_window("C:\\Office\\WINWORD.EXE", "Plan - Word"));
    }

    void window_size(int width, int height) {
        desktop_->update([&](pd::FakeState& s) {
            s.windows[0x101].rect = pd::Rect{10, 20, 10 + width, 20 + height};
        });
    }

    std::vector<sm::ScreenshotRecord> records(const Date& day = T0.date()) {
        sm::_forget_screenshot_records(day);
        return sm::load_screenshot_records(day);
    }

    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const sm::ScreenshotRecord& record : records()) {
            out.push_back(record.capture_type);
        }
        return out;
    }

    sc::ScreenshotCaptureService service_;
};

TEST_F(CaptureTest, DecisionTable) {
    struct Case {
        const char* label;
        std::optional<double> last_capture;  // seconds after T0
        std::optional<std::string> last_app;
        std::optional<std::string> last_title;
        bool last_was_idle;
        double at;
        std::string app;
        std::string title;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"never_captured", std::nullopt, std::nullopt, std::nullopt, false, 0, "a.exe", "t",
         "block_start"},
        {"after_idle", 0, "a.exe", "t", true, 35, "a.exe", "t", "block_start"},
        {"after_idle_in_cooldown", 0, "a.exe", "t", true, 20, "b.exe", "u", std::nullopt},
        {"program_in_other_case", 0, "WINWORD.EXE", "t", false, 60, "winword.exe", "t",
         std::nullopt},
        {"title_in_other_spacing", 0, "a.exe", " Plan   A ", false, 60, "a.exe", "plan a",
         std::nullopt},
        {"title_changed_at_30", 0, "a.exe", "t", false, 30, "a.exe", "u", "event_capture"},
        {"title_changed_at_29_9", 0, "a.exe", "t", false, 29.9, "a.exe", "u", std::nullopt},
        {"program_changed", 0, "a.exe", "t", false, 31, "b.exe", "t", "event_capture"},
        {"unchanged_at_179_9", 0, "a.exe", "t", false, 179.9, "a.exe", "t", std::nullopt},
        {"unchanged_at_180", 0, "a.exe", "t", false, 180, "a.exe", "t", "refresh_capture"},
        {"clock_set_back", 0, "a.exe", "t", false, -100, "b.exe", "u", std::nullopt},
        {"no_active_sample_yet", 0, std::nullopt, std::nullopt, false, 200, "", "",
         "refresh_capture"},
    };
    for (const Case& c : cases) {
        sc::ScreenshotCaptureService service;
        if (c.last_capture) {
            State::of(service)._last_capture_at = at(*c.last_capture);
        }
        State::of(service)._last_active_app = c.last_app;
        State::of(service)._last_active_title = c.last_title;
        State::of(service)._last_was_idle = c.last_was_idle;
        EXPECT_EQ(sc::_decide_capture_type(service, at(c.at), c.app, c.title), c.expected)
            << c.label;
    }
}

TEST_F(CaptureTest, AStretchOfActivityIsPicturedAtItsStartChangesAndRefreshes) {
    struct Step {
        double at;
        bool idle;
        const char* title;
    };
    const Step steps[] = {
        {0, false, "Plan - Word"},     // block_start
        {20, false, "Other - Word"},   // cooldown
        {50, false, "Other - Word"},   // last active title is this one: nothing
        {60, false, "Third - Word"},   // event_capture
        {239, false, "Third - Word"},  // refresh only from 180 s after the last capture
        {240, false, "Third - Word"},  // refresh_capture
        {250, true, ""},               // idle
        {260, false, "Third - Word"},  // cooldown, and the idle mark is cleared all the same
        {300, false, "Third - Word"},  // judged by program and title only: nothing
    };
    for (const Step& step : steps) {
        service_.process_sample(at(step.at), step.idle, step.idle ? "" : "WINWORD.EXE", step.title);
    }
    EXPECT_EQ(types(),
              (std::vector<std::string>{"block_start", "event_capture", "refresh_capture"}));
    EXPECT_EQ(State::of(service_)._last_capture_at, at(240));
    EXPECT_FALSE(State::of(service_)._last_was_idle);
}

TEST_F(CaptureTest, AnIdleOrNeverRecordSampleTakesNoPictureAndTheNextOneStartsABlock) {
    service_.process_sample(at(0), false, "WINWORD.EXE", "Plan - Word");
    // The tracker hands a never-record sample over as idle.
    service_.process_sample(at(40), true, "private", "Not recorded (private)");
    EXPECT_EQ(State::of(service_)._last_active_app, "WINWORD.EXE");
    service_.process_sample(at(80), false, "WINWORD.EXE", "Plan - Word");
    EXPECT_EQ(types(), (std::vector<std::string>{"block_start", "block_start"}));
}

TEST_F(CaptureTest, WithScreenshotsOffOrPausedTheWindowIsStillFollowed) {
    sm::set_screenshots_enabled(false);
    service_.process_sample(at(0), false, "a.exe", "First");
    EXPECT_EQ(State::of(service_)._last_active_app, "a.exe");
    sm::set_screenshots_enabled(true);
    sm::set_screenshots_paused_until(at(100));
    service_.process_sample(at(50), false, "b.exe", "Second");
    EXPECT_EQ(State::of(service_)._last_active_title, "Second");
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(desktop_->calls().size(), 0u) << "nothing asked of the desktop";

    // The pause is over: a service that has never captured begins a block.
    service_.process_sample(at(100), false, "b.exe", "Second");
    EXPECT_EQ(types(), (std::vector<std::string>{"block_start"}));
}

TEST_F(CaptureTest, TheUsualSlipOrAScreenshotsValueOfAnotherKindTakesNoPicture) {
    // Three samples of a changing window in 90 s, from a new service as a new start makes.
    const auto pictures_of_a_new_start = [&] {
        sm::_forget_last_prefs_reading();
        sm::_reset_screenshots_on_by_default();
        sc::ScreenshotCaptureService service;
        for (const double seconds : {0.0, 40.0, 90.0}) {
            service.process_sample(at(seconds), false, "WINWORD.EXE",
                                   "Plan " + std::to_string(static_cast<int>(seconds)) + " - Word");
        }
        return types();
    };
    write(sm::PROJECTS_CSV_PATH, "Project Number,Project Name\n24-001,Riverside\n");
    // Off, as last read; then a comma after the last setting.
    write_prefs({{"screenshots_enabled", false}});
    EXPECT_FALSE(sm::get_screenshots_enabled());
    write(sm::PREFS_PATH, "{\n  \"screenshots_enabled\": false,\n}\n");
    EXPECT_EQ(pictures_of_a_new_start(), std::vector<std::string>{});
    // A first start with that file, no reading ever made, in a data folder already in use.
    fs::remove_all(sm::STATE_ROOT);
    EXPECT_EQ(pictures_of_a_new_start(), std::vector<std::string>{});
    // The word "false" where true or false belongs.
    write(sm::PREFS_PATH, R"({"screenshots_enabled": "false"})");
    EXPECT_EQ(pictures_of_a_new_start(), std::vector<std::string>{});
    EXPECT_EQ(desktop_->calls().size(), 0u) << "nothing asked of the desktop";
    EXPECT_EQ(read(sm::PREFS_PATH), R"({"screenshots_enabled": "false"})");
    // Mended, pictures are taken again.
    write_prefs({{"screenshots_enabled", true}});
    EXPECT_EQ(pictures_of_a_new_start(),
              (std::vector<std::string>{"block_start", "event_capture", "event_capture"}));
}

TEST_F(CaptureTest, NoPictureOfAnEmptyOrLostWindowYetTheCaptureCountsForTheWaits) {
    struct Case {
        const char* label;
        std::function<void(pd::FakeState&)> breakage;
    };
    const Case cases[] = {
        {"zero_width",
         [](pd::FakeState& s) {
             s.windows[0x101].rect = pd::Rect{100, 0, 100, 600};
         }},
        {"rectangle_query_fails", [](pd::FakeState& s) { s.windows[0x101].rect.reset(); }},
        {"no_window", [](pd::FakeState& s) { s.foreground = pd::NO_WINDOW; }},
        {"grab_fails", [](pd::FakeState& s) { s.capture_fails = true; }},
    };
    for (const Case& c : cases) {
        sc::ScreenshotCaptureService service;
        desktop_->set_state(one_window("C:\\Office\\WINWORD.EXE", "Plan - Word"));
        desktop_->update(c.breakage);
        service.process_sample(at(0), false, "WINWORD.EXE", "Plan");
        EXPECT_EQ(State::of(service)._last_capture_at, at(0)) << c.label;
        EXPECT_TRUE(records().empty()) << c.label;
        EXPECT_FALSE(fs::exists(sm::SCREENSHOT_ROOT / "2024-03-15") &&
                     !fs::is_empty(sm::SCREENSHOT_ROOT / "2024-03-15"))
            << c.label;

        desktop_->set_state(one_window("C:\\Office\\WINWORD.EXE", "Plan - Word"));
        service.process_sample(at(20), false, "WINWORD.EXE", "Changed");
        EXPECT_TRUE(records().empty()) << c.label << ": within the cooldown";
        service.process_sample(at(30), false, "WINWORD.EXE", "Changed again");
        EXPECT_EQ(types(), (std::vector<std::string>{"event_capture"})) << c.label;
        fs::remove_all(sm::SCREENSHOT_ROOT);
    }
}

TEST_F(CaptureTest, StoredPictureSizes) {
    struct Case {
        int width, height;
        int stored_width, stored_height;
    };
    const Case cases[] = {
        {3840, 1080, 1600, 450},
        {800, 600, 800, 600},
        {1080, 3840, 450, 1600},
        {1601, 1601, 1600, 1600},
        {1600, 1600, 1600, 1600},
        // Never less than one pixel on a side, however thin the window.
        {8000, 1, 1600, 1},
        {1, 8000, 1, 1600},
        {15000, 4, 1600, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sc::_fitted_size(c.width, c.height),
                  std::make_pair(c.stored_width, c.stored_height));
        sc::ScreenshotCaptureService service;
        window_size(c.width, c.height);
        service.process_sample(at(0), false, "WINWORD.EXE", "Plan");
        const std::vector<sm::ScreenshotRecord> stored = records();
        ASSERT_EQ(stored.size(), 1u) << c.width << "x" << c.height;
        const JpegFrame frame = jpeg_frame(read(stored[0].absolute_image_path(T0.date())));
        EXPECT_EQ(frame.width, c.stored_width) << c.width << "x" << c.height;
        EXPECT_EQ(frame.height, c.stored_height) << c.width << "x" << c.height;
        EXPECT_EQ(frame.components, 3) << "a grey screen is stored in colour all the same";
        fs::remove_all(sm::SCREENSHOT_ROOT);
    }
}

TEST_F(CaptureTest, TheRecordDescribesThePictureOfTheSamplesWindow) {
    const LocalDateTime time(2024, 3, 15, 10, 0, 0, 250000);
    // The sample's window, not whatever is in front by the time the picture is taken.
    desktop_->update([](pd::FakeState& s) {
        s.windows[0x202] = s.windows[0x101];
        s.windows[0x202].rect = pd::Rect{0, 0, 300, 200};
        s.foreground = 0x202;
        s.image = gradient(3200, 1600);
    });
    service_.process_sample(time, false, "WINWORD.EXE", "Plan - Word", pd::WindowHandle{0x101});
    ASSERT_EQ(desktop_->calls().size(), 2u);
    EXPECT_EQ(desktop_->calls()[0], (pd::FakeCall{"window_rect", 0x101}));
    EXPECT_EQ(desktop_->calls()[1].probe, "capture");

    const std::vector<sm::ScreenshotRecord> stored = records();
    ASSERT_EQ(stored.size(), 1u);
    const sm::ScreenshotRecord& record = stored[0];
    EXPECT_TRUE(std::regex_match(record.screenshot_id, std::regex("sc_[0-9a-f]{12}")));
    EXPECT_EQ(record.image_path, record.screenshot_id + ".jpg");
    EXPECT_EQ(record.timestamp, time);
    EXPECT_EQ(record.app, "WINWORD.EXE");
    EXPECT_EQ(record.title, "Plan - Word");
    EXPECT_EQ(record.capture_type, "block_start");
    EXPECT_TRUE(record.kept_after_prune);
    EXPECT_EQ(record.hash, sc::_compute_hash(sc::_downscale(gradient(3200, 1600))));
    EXPECT_EQ(jpeg_frame(read(record.absolute_image_path(time.date()))).width, 1600);
}

TEST_F(CaptureTest, APictureThatFitsIsStoredAndHashedAsGrabbed) {
    const pd::Image source = gradient(800, 600, 40);
    desktop_->update([&](pd::FakeState& s) { s.image = source; });
    service_.process_sample(at(0), false, "WINWORD.EXE", "Plan - Word");
    const std::vector<sm::ScreenshotRecord> stored = records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].hash, sc::_compute_hash(source));
    const JpegFrame frame = jpeg_frame(read(stored[0].absolute_image_path(T0.date())));
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
}

// The JPEG segments of one kind (0xDB quantisation tables, 0xC4 Huffman tables), bodies only.
std::vector<std::string> jpeg_segments(const std::string& jpeg, unsigned char kind) {
    std::vector<std::string> out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256u +
                                   static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == kind) {
            out.push_back(jpeg.substr(at + 4, length - 2));
        }
        if (marker == 0xDA) {
            break;  // the coded picture follows
        }
        at += 2 + length;
    }
    return out;
}

// The quantisation values a JPEG encoder of the usual 0 to 100 scale derives at that quality
// from the standard tables, in ascending order.
std::vector<int> scaled_table(const std::vector<int>& standard, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> out;
    for (int value : standard) {
        out.push_back(std::clamp((value * scale + 50) / 100, 1, 255));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(CaptureTest, TheStoredJpegIsTheShrunkPictureInColourAtQuality75WithOptimisedTables) {
    const pd::Image source = gradient(3200, 1600);
    desktop_->update([&](pd::FakeState& s) { s.image = source; });
    service_.process_sample(at(0), false, "WINWORD.EXE", "Plan - Word");
    const std::vector<sm::ScreenshotRecord> stored = records();
    ASSERT_EQ(stored.size(), 1u);
    const std::string jpeg = read(stored[0].absolute_image_path(T0.date()));

    // Decoded by the JPEG library, it shows the source's colours where the source had them.
    VipsImage* decoded = nullptr;
    ASSERT_EQ(vips_jpegload_buffer(const_cast<char*>(jpeg.data()), jpeg.size(), &decoded, nullptr),
              0)
        << vips_error_buffer();
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(decoded, &size);
    const int width = vips_image_get_width(decoded);
    const int height = vips_image_get_height(decoded);
    const int bands = vips_image_get_bands(decoded);
    g_object_unref(decoded);
    ASSERT_NE(memory, nullptr);
    const std::string pixels(static_cast<const char*>(memory), size);
    g_free(memory);
    ASSERT_EQ(width, 1600);
    ASSERT_EQ(height, 800);
    ASSERT_EQ(bands, 3);
    const pd::Image expected = sc::_downscale(source);
    ASSERT_EQ(expected.rgb.size(), pixels.size());
    long total = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        total += std::abs(static_cast<unsigned char>(pixels[i]) - expected.rgb[i]);
    }
    EXPECT_LT(static_cast<double>(total) / static_cast<double>(pixels.size()), 2.0)
        << "the picture decodes to what was shrunk, channels in order";
    EXPECT_EQ(stored[0].hash, sc::_compute_hash(expected));

    // Quality 75: both tables are the standard ones at half scale.
    const std::vector<int> luminance = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const std::vector<int> chrominance = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    std::vector<std::vector<int>> tables;
    for (const std::string& segment : jpeg_segments(jpeg, 0xDB)) {
        for (std::size_t at = 0; at + 65 <= segment.size(); at += 65) {
            ASSERT_EQ(segment[at] & 0xF0, 0) << "8-bit tables";
            std::vector<int> table;
            for (std::size_t k = 1; k <= 64; ++k) {
                table.push_back(static_cast<unsigned char>(segment[at + k]));
            }
            std::sort(table.begin(), table.end());
            tables.push_back(table);
        }
    }
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], scaled_table(luminance, sc::JPEG_QUALITY));
    EXPECT_EQ(tables[1], scaled_table(chrominance, sc::JPEG_QUALITY));

    // Optimised Huffman tables list only the codes the picture uses; the standard AC tables
    // list all 162.
    int ac_tables = 0;
    for (const std::string& segment : jpeg_segments(jpeg, 0xC4)) {
        std::size_t at = 0;
        while (at + 17 <= segment.size()) {
            int symbols = 0;
            for (std::size_t k = 1; k <= 16; ++k) {
                symbols += static_cast<unsigned char>(segment[at + k]);
            }
            if ((segment[at] >> 4) == 1) {
                ++ac_tables;
                EXPECT_LT(symbols, 162);
            }
            at += 17 + static_cast<std::size_t>(symbols);
        }
    }
    EXPECT_EQ(ac_tables, 2);
}

// A picture of blocks of one colour each, block (x, y) coloured by colour(x, y).
template <typename Colour>
pd::Image blocks(int columns, int rows, int block_width, int block_height, Colour colour) {
    pd::Image image;
    image.width = columns * block_width;
    image.height = rows * block_height;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::array<std::uint8_t, 3> rgb = colour(x / block_width, y / block_height);
            std::copy(rgb.begin(), rgb.end(),
                      image.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 3);
        }
    }
    return image;
}

// Colours whose grey level (ITU-R 601 luma, rounded) is plainly 76, 150, 29, 255, 0 and 128.
const std::array<std::array<std::uint8_t, 3>, 6> PALETTE = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};
const std::array<char, 6> PALETTE_GREYS = {76, static_cast<char>(150), 29, static_cast<char>(255),
                                           0,  static_cast<char>(128)};

std::array<std::uint8_t, 3> palette_at(int x, int y) {
    return PALETTE[static_cast<std::size_t>(x * 5 + y * 3) % PALETTE.size()];
}

TEST(PictureHelpers, TheHashIsThatOfSixteenBySixteenGreyBytes) {
    for (const std::uint8_t level : {0, 255, 77}) {
        pd::Image flat{1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 3, level)};
        EXPECT_EQ(sc::_compute_hash(flat),
                  foundation::crypto::md5_hex(std::string(256, static_cast<char>(level))))
            << int(level);
    }
    // A 16 by 16 picture is hashed as its own grey bytes, row by row from the top left.
    std::string greys;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            greys += PALETTE_GREYS[static_cast<std::size_t>(x * 5 + y * 3) % PALETTE.size()];
        }
    }
    EXPECT_EQ(sc::_compute_hash(blocks(16, 16, 1, 1, palette_at)),
              foundation::crypto::md5_hex(greys));
    // A big picture is averaged in boxes first: blocks the size of the boxes hash as the
    // picture of one pixel per block does.
    EXPECT_EQ(sc::_compute_hash(blocks(64, 64, 25, 14, palette_at)),
              sc::_compute_hash(blocks(64, 64, 1, 1, palette_at)));
    // Thin pictures are stretched to 16 by 16 as well.
    for (const auto& [width, height] : {std::pair{1600, 1}, std::pair{1, 1600}, std::pair{3, 5}}) {
        EXPECT_EQ(sc::_compute_hash(gradient(width, height)).size(), 32u);
    }
}

TEST(PictureHelpers, EqualPicturesHashEquallyAndAVisibleChangeAnywhereChangesTheHash) {
    struct Case {
        const char* label;
        int width, height;
        int left, top, right, bottom;  // the part painted over in black
    };
    const Case cases[] = {
        {"a dialog in the middle", 1600, 900, 600, 300, 900, 500},
        {"the last rows", 1600, 900, 0, 896, 1600, 900},
        {"the last columns", 1600, 900, 1596, 0, 1600, 900},
        {"a line of text", 1600, 900, 200, 100, 700, 112},
        {"a small picture", 300, 200, 100, 50, 140, 80},
    };
    for (const Case& c : cases) {
        const std::string hash = sc::_compute_hash(gradient(c.width, c.height));
        EXPECT_EQ(sc::_compute_hash(gradient(c.width, c.height)), hash) << c.label;
        pd::Image changed = gradient(c.width, c.height);
        for (int y = c.top; y < c.bottom; ++y) {
            std::fill_n(
                changed.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * c.width + c.left) * 3,
                (c.right - c.left) * 3, 0);
        }
        EXPECT_NE(sc::_compute_hash(changed), hash) << c.label;
    }
}

TEST_F(CaptureTest, ASampleJustAfterMidnightGoesToTheNewDay) {
    service_.process_sample(LocalDateTime(2024, 3, 15, 23, 59, 50), false, "a.exe", "One");
    service_.process_sample(LocalDateTime(2024, 3, 16, 0, 0, 25), false, "a.exe", "Two");
    ASSERT_EQ(records(Date(2024, 3, 15)).size(), 1u);
    const std::vector<sm::ScreenshotRecord> next = records(Date(2024, 3, 16));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].capture_type, "event_capture");
    EXPECT_TRUE(fs::exists(sm::SCREENSHOT_ROOT / "2024-03-16" / next[0].image_path));
}

TEST_F(CaptureTest, ABrokenPictureReachesTheCallerWithTheCaptureTimeUnchanged) {
    desktop_->update([](pd::FakeState& s) { s.image = pd::Image{10, 10, {}}; });
    EXPECT_THROW(service_.process_sample(at(0), false, "a.exe", "One"), std::invalid_argument);
    EXPECT_EQ(State::of(service_)._last_active_app, "a.exe");
    EXPECT_FALSE(State::of(service_)._last_capture_at.has_value());
    EXPECT_TRUE(records().empty());
}

TEST_F(CaptureTest, APictureBeyondTheImageLibrarysLimitsIsAnErrorNotACrash) {
    window_size(pd::MAX_CAPTURE_SIDE, 2);
    try {
        service_.process_sample(at(0), false, "a.exe", "One");
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(jpeg_frame(read(records()[0].absolute_image_path(T0.date()))).width, 1600);
    } catch (const std::exception& error) {
        EXPECT_TRUE(records().empty()) << error.what();
    }
}

TEST_F(CaptureTest, AnUnreadableRecordListKeepsThePictureAndIsNotWrittenOver) {
    const fs::path list = sm::_screenshot_metadata_path(T0.date());
    write(list, "[{broken");
    EXPECT_THROW(service_.process_sample(at(0), false, "a.exe", "One"),
                 sm::ScreenshotRecordsNotSaved);  // the recorder logs the sentence
    EXPECT_EQ(read(list), "[{broken");
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(list.parent_path())) {
        pictures += entry.path().extension() == ".jpg";
    }
    EXPECT_EQ(pictures, 1u);
}

TEST_F(CaptureTest, ARecordWithAMemberOfAnotherKindDoesNotCostTheNextCapture) {
    const fs::path list = sm::_screenshot_metadata_path(T0.date());
    write(list,
          R"([{"screenshot_id": "old", "timestamp": "2024-03-15T09:00:00", "title": ["a"]}])");
    service_.process_sample(at(0), false, "a.exe", "One");
    const std::vector<sm::ScreenshotRecord> stored = records();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].screenshot_id, "old");
    EXPECT_EQ(stored[1].title, "One");
}

TEST(PictureHelpers, HashesCompareContentAndTitlesNormalise) {
    const std::string hash = sc::_compute_hash(gradient(640, 480));
    EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(sc::_compute_hash(gradient(640, 480)), hash);
    EXPECT_NE(sc::_compute_hash(gradient(640, 480, 128)), hash);
    EXPECT_EQ(sc::_downscale(gradient(800, 600)), gradient(800, 600));
    EXPECT_THROW(sc::_downscale(pd::Image{}), std::invalid_argument);

    EXPECT_EQ(sc::_normalize_title("  Plan\t\u00a0 A  "), "plan a");
    EXPECT_EQ(sc::_normalize_title(std::nullopt), "");
    EXPECT_EQ(sc::_image_name("sc_0123456789ab"), "sc_0123456789ab.jpg");
    EXPECT_NE(sc::_screenshot_id(), sc::_screenshot_id());
}

}  // namespace
}  // namespace desktop_test
