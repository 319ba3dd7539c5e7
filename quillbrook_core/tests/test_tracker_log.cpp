// The per-day activity log: where it lies, how it is read back while it is being replaced, how
// it is written, and how the recording step keeps a log that cannot be read.
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "tracker/internal.hpp"

namespace desktop_test {
namespace {

namespace tr = quillbrook_core::tracker;
using foundation::Date;

// The fixture's clock stands at 2024-03-15 11:53:20 local time.
const Date TODAY(2024, 3, 15);

Json sample(const std::string& time, const std::string& title = "Plan - Word") {
    return Json{{"timestamp", "2024-03-15T" + time},
                {"type", "active"},
                {"idle_seconds", 3},
                {"app", "WINWORD.EXE"},
                {"title", title},
                {"file_path", ""}};
}

class LogTest : public DesktopTest {
  protected:
    fs::path today_log() const { return tr::log_path_for_date(TODAY); }
    std::vector<std::string> names_in_logs() const { return names_in(tr::LOG_DIR); }
};

TEST_F(LogTest, OneFilePerDateInTheLogsFolder) {
    EXPECT_EQ(tr::LOG_DIR, sm::LOG_ROOT);
    EXPECT_EQ(tr::log_path_for_date(Date(2025, 3, 7)), sm::LOG_ROOT / "activity_2025-03-07.json");
    EXPECT_FALSE(fs::exists(sm::LOG_ROOT)) << "naming a path touches nothing";
    tr::ensure_log_dir();
    tr::ensure_log_dir();
    EXPECT_TRUE(fs::is_directory(sm::LOG_ROOT));
}

TEST_F(LogTest, AMissingLogIsAnEmptyDayAtOnce) {
    EXPECT_EQ(tr::read_log(TODAY), Json::array());
    EXPECT_EQ(tr::load_today_log(), Json::array());
    EXPECT_EQ(clock_->sleeps(), 0);
}

TEST_F(LogTest, UnreadableLogsAreReadFourTimesAndReported) {
    struct Case {
        const char* label;
        std::string bytes;
        std::optional<std::string> message;  // after the file name and ": "; none: any text
    };
    const Case cases[] = {
        {"empty_file", "", std::nullopt},
        {"not_json", "[{\"timestamp\": ", std::nullopt},
        {"an_object", "{\"timestamp\": \"2024-03-15T10:00:00\"}", "not a list"},
        {"a_number", "17", "not a list"},
        {"byte_order_mark", "\xEF\xBB\xBF[]", std::nullopt},
        {"not_utf8", "[\"\xff\"]", std::nullopt},
        {"not_utf8_outside_a_string", "[1, \xff]", std::nullopt},
        {"not_utf8_after_the_array", "[]\xc3", std::nullopt},
        {"a_surrogate_in_utf8", "[\"\xed\xa0\x80\"]", std::nullopt},
        {"an_overlong_form", "[\"\xc0\xaf\"]", std::nullopt},
    };
    for (const Case& c : cases) {
        write(today_log(), c.bytes);
        const int sleeps_before = clock_->sleeps();
        try {
            tr::read_log(TODAY);
            ADD_FAILURE() << c.label << ": read";
        } catch (const tr::LogUnreadable& error) {
            const std::string what = error.what();
            EXPECT_TRUE(what.starts_with("activity_2024-03-15.json: ")) << c.label << ": " << what;
            EXPECT_GT(what.size(), std::string("activity_2024-03-15.json: ").size()) << c.label;
            if (c.message) {
                EXPECT_EQ(what, "activity_2024-03-15.json: " + *c.message) << c.label;
            }
        }
        EXPECT_EQ(clock_->sleeps() - sleeps_before, 3) << c.label << ": no pause after the last";
        EXPECT_EQ(read(today_log()), c.bytes) << c.label << ": the file is left as it was";
        EXPECT_EQ(tr::load_today_log(), Json::array()) << c.label;
    }
}

// The log is read by simdjson where it reads as our reader does, and by ours elsewhere: either
// way the samples are parse_json's, their types, key order and exact integers included.
TEST_F(LogTest, ALogReadsAsItsDocumentWhateverItHolds) {
    std::string deep = "{\"deep\": ";
    for (int i = 0; i < 40; ++i) {
        deep += "[";
    }
    deep += "1";
    for (int i = 0; i < 40; ++i) {
        deep += "]";
    }
    deep += "}";
    std::string wide = "{";
    for (int i = 0; i < 70; ++i) {
        wide += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    }
    wide += "}";
    const std::string plain = tr::detail::log_text(Json::array({sample("10:00:00")}));
    const std::string texts[] = {
        plain,
        "[]",
        " [ {\"z\": 1, \"a\": 2, \"m\": {\"y\": null, \"b\": [true, false]}} ] ",
        "[{\"i\": 9223372036854775807, \"j\": -9223372036854775808, "
        "\"u\": 18446744073709551615, \"big\": 18446744073709551616, \"neg\": -0, "
        "\"f\": -0.0, \"g\": 1e-400, \"h\": 0.1, \"e\": 1E5, \"x\": 2.50}]",
        "[{\"title\": \"\\u00e9t\\u00e9 \\ud83d\\ude00 \\u0000 \\\" \\\\ \\/ \\t\", "
        "\"raw\": \"\u00c9t\u00e9 \u6771\u4eac\"}]",
        "[{\"title\": \"lone \\ud800 escape\"}]",
        "[{\"title\": \"first\", \"app\": \"x\", \"title\": \"last\"}]",
        "[{\"idle_seconds\": NaN}, {\"idle_seconds\": -Infinity}]",
        "[" + deep + ", " + wide + "]",
    };
    for (const std::string& text : texts) {
        write(today_log(), text);
        const Json expected = foundation::parse_json(text, {.refuse_bom = true});
        const auto exact = [](const Json& value) { return foundation::write_json(value); };
        EXPECT_EQ(exact(tr::read_log(TODAY)), exact(expected)) << text;
        EXPECT_EQ(exact(quillbrook_core::time_blocks::load_raw_log(TODAY)), exact(expected))
            << text;
    }
}

TEST_F(LogTest, OneTryMeansOneReadAndNoPause) {
    write(today_log(), "{}");
    EXPECT_THROW(tr::read_log(TODAY, 1), tr::LogUnreadable);
    EXPECT_EQ(clock_->sleeps(), 0);
}

TEST_F(LogTest, ALogReplacedBetweenTwoReadsIsReadAsItIsThen) {
    write(today_log(), "[");
    clock_->on_sleep([this](int n) {
        if (n == 2) {
            write(today_log(), "[{\"a\": 1}]");
        }
    });
    EXPECT_EQ(tr::read_log(TODAY), Json::parse("[{\"a\": 1}]"));
    EXPECT_EQ(clock_->sleeps(), 2);

    clock_->on_sleep([this](int) { fs::remove(today_log()); });
    write(today_log(), "[");
    EXPECT_EQ(tr::read_log(TODAY), Json::array()) << "a file that disappears is an empty day";
}

TEST_F(LogTest, SaveLogWritesTheWholeDayIndentedWithTextAsItIs) {
    const Json entries = {sample("10:00:00", "\u00dcbersicht \u2013 \u6771\u4eac \U0001F600"),
                          Json{{"timestamp", "2024-03-15T10:00:30"},
                               {"type", "idle"},
                               {"idle_seconds", 750},
                               {"app", nullptr},
                               {"title", nullptr}}};
    tr::save_log(entries);  // today by default
    EXPECT_EQ(read(today_log()),
              "[\n  {\n    \"timestamp\": \"2024-03-15T10:00:00\",\n    \"type\": \"active\",\n"
              "    \"idle_seconds\": 3,\n    \"app\": \"WINWORD.EXE\",\n"
              "    \"title\": \"\u00dcbersicht \u2013 \u6771\u4eac \U0001F600\",\n"
              "    \"file_path\": \"\"\n  },\n  {\n    \"timestamp\": \"2024-03-15T10:00:30\",\n"
              "    \"type\": \"idle\",\n    \"idle_seconds\": 750,\n    \"app\": null,\n"
              "    \"title\": null\n  }\n]");
    EXPECT_EQ(tr::read_log(TODAY), entries);
    EXPECT_EQ(names_in_logs(), (std::vector<std::string>{"activity_2024-03-15.json"}));

    // Text that is not UTF-8 is written with U+FFFD rather than refused.
    tr::save_log(Json::array({sample("10:01:00", "bad \xff byte")}), Date(2024, 3, 14));
    EXPECT_EQ(tr::read_log(Date(2024, 3, 14))[0]["title"], "bad \uFFFD byte");
}

// The log's own writer gives the general writer's bytes for the log's form (indent 2,
// non-ASCII kept) whatever the values hold.
TEST(LogText, IsTheGeneralWritersTextForTheLogsForm) {
    using namespace std::string_view_literals;
    const auto general = [](const Json& value) {
        return foundation::write_json(value, foundation::WriteOptions::indented(false));
    };
    // Escapes placed before, across and after the eight-byte steps of clean text.
    std::vector<std::string> texts = {
        "",
        "plain",
        "\\u00e9 and \\\\ written out: no escapes to the writer",
        "\u00dcbersicht \u2013 \u6771\u4eac \U0001F600 caf\u00e9",
        "\"quoted\" \\ slash / tab\t nl\n cr\r bs\b ff\f",
        std::string("nul \0 one \x01 unit \x1f del \x7f"sv),
        "bad \xff byte",
        "cut \xe2\x80",
        "overlong \xc0\xaf, surrogate \xed\xa0\x80, beyond \xf4\x90\x80\x80",
        "\xef\xbf\xbd is a real U+FFFD",
    };
    for (const std::size_t length : {7, 8, 9, 15, 16, 17}) {
        for (const char special : {'"', '\\', '\n', '\x1f', ' ', '!', '#', '[', '\\'}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = special;
                texts.push_back(text);
            }
        }
    }
    Json strings = Json::array();
    for (const std::string& text : texts) {
        strings.push_back(text);
    }
    const Json values = {nullptr,
                         true,
                         false,
                         0,
                         -1,
                         std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::uint64_t>::max(),
                         0.0,
                         -0.0,
                         0.1,
                         2.5,
                         1e16,
                         1e-05,
                         123456789.125,
                         1.7976931348623157e308,
                         5e-324,
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};
    Json nested = Json::object();
    nested["empty_list"] = Json::array();
    nested["empty_object"] = Json::object();
    nested["deep"] = Json::array({Json::array({Json{{"x", Json::array({1, Json::object()})}}})});
    nested["\u00e9t\u00e9 \"key\"\n"] = "value";
    nested["bad key \xff"] = nullptr;
    nested["strings"] = strings;
    Json day = Json::array();
    for (int i = 0; i < 100; ++i) {
        day.push_back(sample("10:00:00", texts[static_cast<std::size_t>(i) % texts.size()]));
    }
    const Json cases[] = {Json::array(),
                          Json::object(),
                          Json("top"),
                          Json(3),
                          strings,
                          values,
                          nested,
                          day,
                          Json::array({day[0], values, nested})};
    for (const Json& value : cases) {
        EXPECT_EQ(tr::detail::log_text(value), general(value)) << general(value).substr(0, 200);
    }

    // Random texts drawn mostly from the bytes that need care.
    const std::string_view alphabet =
        "\0\x01\x1f\"\\\x7f\x80\xbf\xc3\xa9\xe2\x80\x93\xf0\x9f\x98\x80\xed\xff aZ~"sv;
    std::mt19937 random(41);
    Json noisy = Json::array();
    for (int i = 0; i < 2000; ++i) {
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        noisy.push_back(Json{{text, text}});
    }
    EXPECT_EQ(tr::detail::log_text(noisy), general(noisy));

    Json binary = Json::array({Json::binary({1, 2})});
    EXPECT_THROW(tr::detail::log_text(binary), std::invalid_argument);
}

TEST_F(LogTest, ARefusedRenameIsTriedSixTimesThenRaisedWithNothingLeft) {
    tr::save_log(Json::array({sample("10:00:00")}));
    const std::string before = read(today_log());
    {
        appdata_test::RenameSpy refuse_five([](int call) { return call <= 5 ? EACCES : 0; });
        tr::save_log(Json::array({sample("10:00:30")}));
        EXPECT_EQ(refuse_five.calls(), 6);
    }
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("10:00:30")}));
    {
        appdata_test::RenameSpy refuse_all([](int) { return EPERM; });
        EXPECT_THROW(tr::save_log(Json::array({sample("10:01:00")})), foundation::files::FileError);
        EXPECT_EQ(refuse_all.calls(), 6);
    }
    {
        appdata_test::RenameSpy busy([](int) { return EBUSY; });
        EXPECT_THROW(tr::save_log(Json::array({sample("10:01:00")})), foundation::files::FileError);
        EXPECT_EQ(busy.calls(), 1) << "only a permission refusal is worth another try";
    }
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("10:00:30")}));
    EXPECT_EQ(names_in_logs(), (std::vector<std::string>{"activity_2024-03-15.json"}));
}

// ---- The recording step --------------------------------------------------------------------

class RecordTest : public LogTest {
  protected:
    quillbrook_core::tracker::ActivityTracker tracker_;
};

TEST_F(RecordTest, AppendsToAMissingOrValidLog) {
    tr::_record(tracker_, sample("10:00:00"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("10:00:00")}));
    write(today_log(), foundation::write_json(Json::array({sample("09:00:00", "Other")})));
    tr::_record(tracker_, sample("10:00:30"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("09:00:00", "Other"), sample("10:00:30")}))
        << "the file wins over the tracker's own copy while it can be read";
    EXPECT_TRUE(tracker_log_texts().empty());
}

TEST_F(RecordTest, ASampleTheRewriteCouldNotStoreGoesOutWithTheNextOne) {
    tr::_record(tracker_, sample("10:00:00"), TODAY);
    {
        appdata_test::RenameSpy refuse([](int) { return EACCES; });
        EXPECT_THROW(tr::_record(tracker_, sample("10:00:30"), TODAY),
                     foundation::files::FileError);
    }
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("10:00:00")}));
    tr::_record(tracker_, sample("10:01:00"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY),
              Json::array({sample("10:00:00"), sample("10:00:30"), sample("10:01:00")}));
}

TEST_F(RecordTest, AWriterThatReplacesTheLogRightAfterTheRewriteIsReadNotOverwritten) {
    tr::_record(tracker_, sample("10:00:00"), TODAY);
    {
        // Another program replaces the log the moment the tracker's rewrite lands, before the
        // tracker could look at the file again.
        foundation::files::set_rename_hook([&](const fs::path& from, const fs::path& to) {
            const int moved = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            write(today_log(), foundation::write_json(Json::array({sample("09:00:00", "Other")})));
            return moved;
        });
        tr::_record(tracker_, sample("10:00:30"), TODAY);
        foundation::files::set_rename_hook({});
    }
    tr::_record(tracker_, sample("10:01:00"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("09:00:00", "Other"), sample("10:01:00")}))
        << "the other program's content was written over";
}

TEST_F(RecordTest, EachRewriteIsByteForByteAWholeRewriteOfTheDay) {
    Json expected = Json::array();
    const auto whole = [&expected] {
        return foundation::write_json(expected, foundation::WriteOptions::indented(false));
    };
    const auto record = [&](const Json& entry, const char* label) {
        tr::_record(tracker_, entry, TODAY);
        expected.push_back(entry);
        EXPECT_EQ(read(today_log()), whole()) << label;
    };
    record(sample("10:00:00"), "the first sample of a day");
    record(sample("10:00:30", "\u00dcbersicht \u2013 \u6771\u4eac \U0001F600 \"quoted\" \\ tab\t"),
           "text as it is, escapes where JSON needs them");
    record(Json{{"timestamp", "2024-03-15T10:01:00"},
                {"type", "idle"},
                {"idle_seconds", 750},
                {"app", nullptr},
                {"title", nullptr}},
           "an idle sample");
    record(sample("10:01:30", "bad \xff byte"), "text that is not UTF-8");
    record(Json{{"timestamp", "2024-03-15T10:02:00"},
                {"nested", Json{{"empty_list", Json::array()},
                                {"empty_object", Json::object()},
                                {"list", Json::array({1, 2.5, true, Json::array({"x"})})}}}},
           "nested values");

    // Another writer's rewrite in another layout: the next rewrite is whole, in this one.
    expected.push_back(sample("10:02:30", "Other"));
    write(today_log(), foundation::write_json(expected));
    record(sample("10:03:00"), "after another writer");

    // A sample whose rewrite failed goes out with the next one, in its place.
    {
        appdata_test::RenameSpy refuse([](int) { return EACCES; });
        EXPECT_THROW(tr::_record(tracker_, sample("10:03:30"), TODAY),
                     foundation::files::FileError);
    }
    expected.push_back(sample("10:03:30"));
    record(sample("10:04:00"), "after a failed rewrite");

    // Another day in between, then this day again.
    tr::_record(tracker_, sample("10:04:30"), Date(2024, 3, 16));
    record(sample("10:05:00"), "after another day");
}

TEST_F(RecordTest, AnUnreadableLogIsMovedAsideAndTheDayStartsAfresh) {
    write(today_log(), "[{\"broken\": ");
    tr::_record(tracker_, sample("11:53:20"), TODAY);
    const fs::path kept = tr::LOG_DIR / "unreadable-activity_2024-03-15-115320.json";
    EXPECT_EQ(read(kept), "[{\"broken\": ");
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("11:53:20")}));
    const std::vector<std::string> lines = tracker_log_texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "activity file unreadable, kept as unreadable-activity_2024-03-15-115320.json: "
        "activity_2024-03-15.json: "))
        << lines[0];

    // Within the same second another damaged log never replaces the first copy.
    write(today_log(), "{}");
    tr::_record(tracker_, sample("11:53:21"), TODAY);
    EXPECT_EQ(read(kept), "[{\"broken\": ");
    EXPECT_EQ(read(tr::LOG_DIR / "unreadable-activity_2024-03-15-115320-2.json"), "{}");
}

TEST_F(RecordTest, TheTrackersOwnCopyOfTheDayCarriesOnPastADamagedFile) {
    tr::_record(tracker_, sample("10:00:00"), TODAY);
    tr::_record(tracker_, sample("10:00:30"), TODAY);
    write(today_log(), "garbage");
    tr::_record(tracker_, sample("10:01:00"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY),
              Json::array({sample("10:00:00"), sample("10:00:30"), sample("10:01:00")}));
    EXPECT_EQ(read(tr::LOG_DIR / "unreadable-activity_2024-03-15-115320.json"), "garbage")
        << "the damaged file is kept, not written over";

    // Another day's copy does not stand in for this one.
    tr::_record(tracker_, sample("10:00:00"), Date(2024, 3, 16));
    write(today_log(), "garbage again");
    tr::_record(tracker_, sample("10:02:00"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("10:02:00")}));
}

TEST_F(RecordTest, ALogThatCannotBeMovedAsideDropsTheSampleAndStaysAsItIs) {
    tr::_record(tracker_, sample("10:00:00"), TODAY);
    write(today_log(), "garbage");
    const tr::MoveAside previous =
        tr::_set_move_aside([](const fs::path& from, const fs::path& to) {
            throw fs::filesystem_error("cannot move", from, to,
                                       std::make_error_code(std::errc::device_or_resource_busy));
        });
    tr::_record(tracker_, sample("10:00:30"), TODAY);
    tr::_set_move_aside(previous);
    EXPECT_EQ(read(today_log()), "garbage");
    EXPECT_EQ(names_in_logs(), (std::vector<std::string>{"activity_2024-03-15.json"}));
    const std::vector<std::string> lines = tracker_log_texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("activity file unreadable and in use, sample skipped: "))
        << lines[0];

    // Once the file can be moved, the day goes on from the tracker's copy.
    tr::_record(tracker_, sample("10:01:00"), TODAY);
    EXPECT_EQ(tr::read_log(TODAY), Json::array({sample("10:00:00"), sample("10:01:00")}));
}

}  // namespace
}  // namespace desktop_test
