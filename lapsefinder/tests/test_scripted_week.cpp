// A scripted week through the pass: four weeks of activity logs before it, the week's own logs
// with their unrecorded stretches, a sleep, a stop of recording, saved entries, power events,
// working hours, a recent document and a meeting; the heads-up questions it asks are the
// fixture's.
#include "run_fixture.hpp"

namespace lapsefinder_test {
namespace {

class ScriptedWeek : public FinderTest {
  protected:
    void SetUp() override {
        FinderTest::SetUp();
        fs::remove(fs::path(std::getenv("HOME")) / ".local" / "share" / "recently-used.xbel");
    }
};

bool weekday(const Date& d) {
    return d.weekday() < 5;
}

// The reader's events: a start at 08:00 and a shutdown at 18:00 on every weekday, a sleep on
// Tuesday from 12:00 to 14:00; today's boot still runs.
std::vector<LogEvent> power_log() {
    std::vector<LogEvent> events;
    for (Date d = Date(2024, 3, 7); d <= TODAY; d += Duration(1)) {
        if (!weekday(d)) {
            continue;
        }
        events.push_back({lf::EL, 6005, at("08:00", d)});
        if (d == Date(2024, 3, 12)) {
            events.push_back({lf::KP, 42, at("12:00", d)});
            events.push_back({lf::PT, 1, at("14:00", d)});
        }
        if (d != TODAY) {
            events.push_back({lf::EL, 6006, at("18:00", d)});
        }
    }
    return events;
}

void write_recent_documents() {
    qb_test::write_file(fs::path(std::getenv("HOME")) / ".local" / "share" / "recently-used.xbel",
                        R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///srv/jobs/2417%20Riverside/Budget.xlsx" added="2024-03-11T11:40:00Z"
            modified="2024-03-11T11:40:00Z" visited="2024-03-11T11:40:00Z"/>
  <bookmark href="file:///home/ada/notes.txt" added="2024-03-15T08:20:00Z"
            modified="2024-03-15T08:20:00Z" visited="2024-03-15T08:20:00Z"/>
</xbel>
)");
}

TEST_F(ScriptedWeek, TheQuestionsOfTheWeek) {
    const Project riverside = project("2417", "Riverside Library");
    const Project harbour = project("3100", "Harbour Bridge");
    const std::vector<Project> projects = {riverside, harbour};
    save_project_list(projects);
    // Four weeks of ordinary days before the week: 08:30 to 17:00.
    for (Date d = Date(2024, 2, 8); d <= Date(2024, 3, 7); d += Duration(1)) {
        if (weekday(d)) {
            write_log(samples("08:30", "17:00", d), d);
        }
    }
    const Date fri(2024, 3, 8), mon(2024, 3, 11), tue(2024, 3, 12), wed(2024, 3, 13),
        thu(2024, 3, 14);
    write_log(samples("08:30", "17:00", fri), fri);
    // Monday: nothing recorded over lunch, while a meeting ran and a budget was opened.
    write_log(joined({samples("08:30", "12:00", mon), samples("14:00", "17:00", mon)}), mon);
    // Tuesday: the computer slept over lunch; recording stopped from 15:00 until 15:45.
    write_log(joined({samples("08:30", "12:00", tue), samples("14:00", "15:00", tue),
                      samples("15:45", "17:00", tue)}),
              tue);
    write_stops({at("15:00:10", tue)});
    // Wednesday: an hour without samples, half of it entered since.
    write_log(joined({samples("08:30", "10:00", wed), samples("11:00", "17:00", wed)}), wed);
    save_entries({entry("10:00", "10:30", {.project = harbour, .phase = "CA", .date = wed}),
                  entry("11:00", "12:00", {.project = riverside, .phase = "CD", .date = wed})},
                 wed);
    // Thursday: twenty minutes without samples, idle before and after.
    write_log(joined({samples("08:30", "15:00", thu), samples("15:20", "17:00", thu, "idle")}),
              thu);
    // Today so far: an hour without samples; nothing since the last one counts yet.
    write_log(joined({samples("08:30", "09:00", TODAY), samples("10:00", "11:00", TODAY)}), TODAY);
    write_recent_documents();
    const auto calendar = [&](const Date& d) -> std::optional<std::vector<lf::CalendarEvent>> {
        if (d != mon) {
            return std::vector<lf::CalendarEvent>{};
        }
        return std::vector<lf::CalendarEvent>{{.subject = "Lunch & learn",
                                               .start = at("12:30", mon),
                                               .end = at("13:00", mon),
                                               .location = "Room 2",
                                               .body = "",
                                               .busy = true}};
    };

    const std::vector<Date> changed =
        lf::run_recent(projects, std::nullopt, calendar, reader(power_log()));
    EXPECT_EQ(changed, (std::vector<Date>{mon, wed, thu, TODAY}));

    Json asked = Json::object();
    for (Date d = TODAY - Duration(7); d <= TODAY; d += Duration(1)) {
        asked[d.isoformat()] = stored(d)["questions"];
    }
    const Json expected = foundation::parse_json(qb_test::read_file(fixture("scripted-week.json")));
    EXPECT_EQ(asked, expected) << foundation::write_json(asked,
                                                         foundation::WriteOptions::indented(false));

    // A second pass an hour later asks nothing new about the past days.
    clock_.advance(3600);
    EXPECT_EQ(lf::run_recent(projects, std::nullopt, calendar, reader(power_log())),
              std::vector<Date>{});
}

}  // namespace
}  // namespace lapsefinder_test
