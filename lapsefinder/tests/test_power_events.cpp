// The event-log query, the parse of the reader's XML (the ten event kinds, malformed elements),
// running the reader, this machine's journal, and the awake spans the events make.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "lapsefinder/power_events.hpp"
#include "platform/launch.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"

namespace {

namespace fs = std::filesystem;
namespace lf = lapsefinder;
using foundation::LocalDateTime;
using platform::power::PowerEvent;

// One element as the reader writes it.
std::string element(const std::string& provider, const std::string& id, const std::string& time) {
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
           "<Provider Name='" +
           provider +
           "' Guid='{331c3b3a-2005-44c2-ac5e-77220c37d6b4}'/>"
           "<EventID>" +
           id +
           "</EventID><Version>0</Version><Level>4</Level>"
           "<TimeCreated SystemTime='" +
           time +
           "'/><Channel>System</Channel>"
           "</System><EventData><Data Name='Reason'>1</Data></EventData></Event>\n";
}

lf::EventReader reader_of(const std::string& text) {
    return [text](const LocalDateTime&, const LocalDateTime&) { return text; };
}

const LocalDateTime START(2024, 3, 4);
const LocalDateTime END(2024, 3, 11, 9, 30, 15, 800000);

TEST(PowerEvents, QueryNamesTheTenKindsInOrderAndTheWindowInUtc) {
    // Berlin is UTC+01:00 in March; the fraction of the end is dropped.
    EXPECT_EQ(lf::_query(START, END),
              "*[System[((Provider[@Name='EventLog'] and EventID=6005) or "
              "(Provider[@Name='EventLog'] and EventID=6006) or "
              "(Provider[@Name='Microsoft-Windows-Kernel-General'] and EventID=12) or "
              "(Provider[@Name='Microsoft-Windows-Kernel-General'] and EventID=13) or "
              "(Provider[@Name='Microsoft-Windows-Kernel-Power'] and EventID=42) or "
              "(Provider[@Name='Microsoft-Windows-Kernel-Power'] and EventID=506) or "
              "(Provider[@Name='Microsoft-Windows-Kernel-Power'] and EventID=507) or "
              "(Provider[@Name='Microsoft-Windows-Power-Troubleshooter'] and EventID=1) or "
              "(Provider[@Name='Microsoft-Windows-Winlogon'] and EventID=7001) or "
              "(Provider[@Name='Microsoft-Windows-Winlogon'] and EventID=7002)) and "
              "TimeCreated[@SystemTime>='2024-03-03T23:00:00.000Z' and "
              "@SystemTime<='2024-03-11T08:30:15.000Z']]]");
}

TEST(PowerEvents, TheTenPairsGiveTheirKinds) {
    struct Case {
        const char* provider;
        int id;
        const char* kind;
    };
    const Case cases[] = {
        {lf::EL, 6005, "up"}, {lf::EL, 6006, "down"}, {lf::KG, 12, "up"},  {lf::KG, 13, "down"},
        {lf::KP, 42, "down"}, {lf::KP, 506, "down"},  {lf::KP, 507, "up"}, {lf::PT, 1, "up"},
        {lf::WL, 7001, "up"}, {lf::WL, 7002, "down"},
    };
    std::string text = "<Events>\n";
    std::vector<PowerEvent> expected;
    int minute = 0;
    for (const Case& c : cases) {
        text += element(c.provider, std::to_string(c.id),
                        "2024-03-04T07:" + std::string(minute < 10 ? "0" : "") +
                            std::to_string(minute) + ":00.0000000Z");
        expected.push_back({LocalDateTime(2024, 3, 4, 8, minute), c.kind});
        ++minute;
    }
    text += "</Events>";
    EXPECT_EQ(lf::power_events(START, END, reader_of(text)), expected);
}

TEST(PowerEvents, TimesAndOddElements) {
    const std::string text =
        // Seven fraction digits are cut, never rounded up to the next second.
        element(lf::KP, "42", "2024-03-04T06:59:59.9999999Z") +
        // Attributes in the id's opening tag.
        "<Event><System><Provider Name='Microsoft-Windows-Winlogon'/>"
        "<EventID Qualifiers='0'>7001</EventID>"
        "<TimeCreated SystemTime='2024-03-04T08:00:00Z'/></System></Event>" +
        element(lf::KP, "41", "2024-03-04T08:01:00.000Z") +                        // no such pair
        element("microsoft-windows-kernel-power", "42", "2024-03-04T08:02:00Z") +  // letter case
        "<Event><System><Provider Name='EventLog'/><EventID>6005</EventID></System></Event>" +
        element(lf::EL, "6006", "yesterday") +                 // no date-time
        element(lf::EL, "6005", "2024-03-04T08:03:00.123Z") +  // three digits
        element(lf::EL, "6005", "2024-03-04T08:03:00.123Z") +  // kept twice
        element(lf::EL, "6006", "2024-03-04T07:00:00Z") +      // out of order, kept
        "<Eventual><Provider Name='EventLog'/><EventID>6005</EventID>"
        "<TimeCreated SystemTime='2024-03-04T09:00:00Z'/></Eventual>";
    const std::vector<PowerEvent> expected = {
        {LocalDateTime(2024, 3, 4, 7, 59, 59), "down"}, {LocalDateTime(2024, 3, 4, 9, 0, 0), "up"},
        {LocalDateTime(2024, 3, 4, 9, 3, 0), "up"},     {LocalDateTime(2024, 3, 4, 9, 3, 0), "up"},
        {LocalDateTime(2024, 3, 4, 8, 0, 0), "down"},
    };
    EXPECT_EQ(lf::power_events(START, END, reader_of(text)), expected);
    EXPECT_TRUE(lf::power_events(START, END, reader_of("")).empty());
    EXPECT_TRUE(lf::power_events(START, END, reader_of("\xFF\xFE<Event")).empty());
}

TEST(PowerEvents, TheReaderGetsTheWindowItWasAskedFor) {
    std::vector<std::pair<LocalDateTime, LocalDateTime>> calls;
    lf::power_events(START, END, [&](const LocalDateTime& s, const LocalDateTime& e) {
        calls.emplace_back(s, e);
        return std::string();
    });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, START);
    EXPECT_EQ(calls[0].second, END);
}

// A small program standing in for the reader.
fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = qb_test::make_temp_dir("reader") / name;
    qb_test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(PowerEvents, RunningTheReader) {
    // Its arguments: the query is one argument whatever blanks and quotes it holds.
    const fs::path echo = script("echo-args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    EXPECT_EQ(lf::_run_reader(echo.string(), START, END),
              "qe\nSystem\n/q:" + lf::_query(START, END) + "\n/f:xml\n");

    const fs::path denied = script("denied", "printf '  Access is denied.\\r\\n ' >&2\nexit 5\n");
    try {
        lf::_run_reader(denied.string(), START, END);
        ADD_FAILURE() << "no failure";
    } catch (const lf::EventLogError& error) {
        EXPECT_STREQ(error.what(), "Access is denied.");
    }
    const fs::path silent = script("silent", "exit 1\n");
    try {
        lf::_run_reader(silent.string(), START, END);
        ADD_FAILURE() << "no failure";
    } catch (const lf::EventLogError& error) {
        EXPECT_STREQ(error.what(), "wevtutil failed");
    }
    const fs::path slow = script("slow", "sleep 30\n");
    try {
        lf::_run_reader(slow.string(), START, END, 0.3);
        ADD_FAILURE() << "no failure";
    } catch (const platform::launch::RunError& error) {
        EXPECT_EQ(error.kind(), platform::launch::RunError::Kind::timed_out);
    }
    // Never a bare name looked up on the search path.
    try {
        lf::_run_reader("sh", START, END);
        ADD_FAILURE() << "no failure";
    } catch (const platform::launch::RunError& error) {
        EXPECT_EQ(error.kind(), platform::launch::RunError::Kind::not_started);
    }
    const fs::path bytes = script("bytes", "printf '<Event>\\377</Event>'\n");
    EXPECT_EQ(lf::_run_reader(bytes.string(), START, END), "<Event>\ufffd</Event>");
}

TEST(PowerEvents, ThisMachinesJournal) {
    quillbrook_core::init();
    // A real journal file, made from the export-format fixture.
    const fs::path folder = qb_test::make_temp_dir("journal");
    const pid_t pid = qb_test::spawn({"/lib/systemd/systemd-journal-remote",
                                      "--output=" + (folder / "fixture.journal").string(),
                                      std::string(QB_PLATFORM_DATA_DIR) + "/power.export"});
    ASSERT_EQ(qb_test::wait_child(pid), 0);
    lf::set_journal_source(
        {.folder = folder, .current_boot = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", .user = 1000});
    const std::vector<PowerEvent> events =
        lf::machine_events(LocalDateTime(2024, 3, 4, 12), LocalDateTime(2024, 3, 4, 18));
    EXPECT_EQ(events, (std::vector<PowerEvent>{{LocalDateTime(2024, 3, 4, 8), "up"},
                                               {LocalDateTime(2024, 3, 4, 12), "down"},
                                               {LocalDateTime(2024, 3, 4, 13), "up"},
                                               {LocalDateTime(2024, 3, 4, 17), "down"},
                                               {LocalDateTime(2024, 3, 4, 17, 5), "down"},
                                               {LocalDateTime(2024, 3, 4, 17, 5, 30), "down"}}));
    EXPECT_EQ(lf::awake_spans(events, LocalDateTime(2024, 3, 4, 12), LocalDateTime(2024, 3, 4, 18)),
              (std::vector<lf::TimeSpan>{
                  {LocalDateTime(2024, 3, 4, 13), LocalDateTime(2024, 3, 4, 17)}}));

    // No journal at all: no events, said once in the finder's log.
    std::error_code ignored;
    fs::remove(lf::_log_path(), ignored);
    lf::set_journal_source({.folder = qb_test::make_temp_dir("no-journal")});
    EXPECT_TRUE(lf::machine_events(START, END).empty());
    EXPECT_TRUE(lf::machine_events(START, END).empty());
    const std::vector<std::string> lines =
        foundation::text::splitlines(qb_test::read_file(lf::_log_path()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with("No system journal to read on this computer, so no awake time "
                           "is known and no recording gaps are asked about."));
    lf::set_journal_source({});
}

PowerEvent up(int h, int m = 0) {
    return {LocalDateTime(2024, 3, 4, h, m), "up"};
}
PowerEvent down(int h, int m = 0) {
    return {LocalDateTime(2024, 3, 4, h, m), "down"};
}
lf::TimeSpan span(int h1, int m1, int h2, int m2) {
    return {LocalDateTime(2024, 3, 4, h1, m1), LocalDateTime(2024, 3, 4, h2, m2)};
}

TEST(AwakeSpans, FromTheEventsClippedToTheWindow) {
    const LocalDateTime from(2024, 3, 4);
    const LocalDateTime to(2024, 3, 4, 17);
    struct Case {
        std::vector<PowerEvent> events;
        std::vector<lf::TimeSpan> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{up(8)}, {span(8, 0, 17, 0)}},
        {{down(9)}, {span(0, 0, 9, 0)}},
        {{up(8), up(9), down(12)}, {span(8, 0, 12, 0)}},
        {{down(10), down(11)}, {span(0, 0, 10, 0)}},
        {{up(8), down(8)}, {}},   // zero length, and not awake afterwards
        {{down(0)}, {}},          // at the window's start
        {{up(17)}, {}},           // at its end
        {{up(10), down(9)}, {}},  // out of order
        {{{LocalDateTime(2024, 3, 3, 22), "up"}, down(7)}, {span(0, 0, 7, 0)}},
        {{{LocalDateTime(2024, 3, 3, 22), "up"},
          {LocalDateTime(2024, 3, 3, 23), "down"},
          up(8),
          {LocalDateTime(2024, 3, 4, 18), "down"}},
         {span(8, 0, 17, 0)}},
        {{up(8), {LocalDateTime(2024, 3, 4, 9), "sideways"}, down(10)}, {span(8, 0, 10, 0)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lf::awake_spans(c.events, from, to), c.expected);
    }
}

}  // namespace
