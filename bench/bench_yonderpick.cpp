// The away popup's suggestions: choices for a stretch away after a morning of entries, on top of
// a week of entries and a meeting whose subject has a learned answer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "yonderpick/yonderpick.hpp"

namespace {

namespace tb = quillbrook_core::time_blocks;
namespace pd = quillbrook_core::project_data;
using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;

constexpr int PROJECTS = 200;
constexpr int ENTRIES_PER_DAY = 24;  // twenty minutes each, 08:00 to 16:00
constexpr const char* SUBJECT = "Riverside Library coordination meeting";

// Entries of the date from 08:00, every fourth one booked to a category.
void book_day(const Date& date, int entries) {
    std::vector<tb::TimeEntry> day;
    const LocalDateTime eight = LocalDateTime::combine(date, foundation::Time(8));
    for (int e = 0; e < entries; ++e) {
        tb::TimeEntry entry{.start = eight + Duration::from_minutes(e * 20),
                            .end = eight + Duration::from_minutes(e * 20 + 20),
                            .note = "Drawings"};
        if (e % 4 == 3) {
            entry.overhead = e % 8 == 3 ? "Marketing" : "Internal Meetings";
        } else {
            entry.project = pd::Project{.number = bench::numbered("24", 100 + (e * 7) % PROJECTS),
                                        .name = "Riverside Library"};
        }
        day.push_back(entry);
    }
    tb::save_entries_for_date(date, day, {});
}

const Date& prepare() {
    static const Date day = [] {
        bench::make_profile();
        quillbrook_core::init();
        const Date today = foundation::clock::today() - Duration(1);
        std::vector<pd::Project> projects;
        for (int p = 0; p < PROJECTS; ++p) {
            projects.push_back({.number = bench::numbered("24", 100 + p),
                                .name = bench::numbered("Riverside Library wing ", p)});
        }
        if (!pd::get_project_store().save(projects).saved) {
            std::abort();
        }
        quillbrook_core::screenshot_memory::save_prefs(
            {{"overhead_categories", {"Internal Meetings", "Marketing", "Admin"}}});
        for (int back = 1; back <= 7; ++back) {
            book_day(today - Duration(back), ENTRIES_PER_DAY);
            quillbrook_core::learned_answers::get_learned_answers(false).set_meeting(
                SUBJECT, today - Duration(back), "P:24105");
        }
        book_day(today, ENTRIES_PER_DAY / 2);  // the morning, up to noon
        return today;
    }();
    return day;
}

void choices(benchmark::State& state, bool with_meeting) {
    const Date& day = prepare();
    yonderpick::Meeting meeting;
    if (with_meeting) {
        meeting.emplace();
        meeting->subject = SUBJECT;
    }
    const LocalDateTime start = LocalDateTime::combine(day, foundation::Time(12, 10));
    const LocalDateTime end = start + Duration::from_minutes(50);
    for (auto _ : state) {
        const std::vector<foundation::Json> got = yonderpick::choices(start, end, meeting);
        if (got.empty()) {
            state.SkipWithError("no suggestion");
        }
        benchmark::DoNotOptimize(got);
    }
}

void BM_ChoicesForAMeetingAfterAWeekOfEntries(benchmark::State& state) {
    choices(state, true);
}
BENCHMARK(BM_ChoicesForAMeetingAfterAWeekOfEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChoicesForAnAbsenceAfterAWeekOfEntries(benchmark::State& state) {
    choices(state, false);
}
BENCHMARK(BM_ChoicesForAnAbsenceAfterAWeekOfEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
