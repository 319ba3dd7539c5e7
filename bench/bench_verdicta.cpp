// The review decisions' hot path: accepting 50 drafts at once on a day whose inbox holds 200
// items, with ten entries already saved and a full day of activity to teach from.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "docketry/docketry.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "verdicta/verdicta.hpp"

namespace {

namespace dk = docketry;
namespace tb = quillbrook_core::time_blocks;
namespace pd = quillbrook_core::project_data;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

constexpr int ITEMS = 200;  // 120 drafts, 80 questions; six minutes each, end to end
constexpr int DRAFTS = 120;
constexpr int ACCEPTED = 50;
constexpr int SAVED = 10;

struct Day {
    Date date;
    std::vector<std::string> ids{};
    std::string document{};
    std::string entries{};
};

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json busy_day(const Date& date, std::vector<std::string>& ids) {
    Json doc = dk::_empty(date);
    for (int i = 0; i < ITEMS; ++i) {
        const std::string id = bench::numbered("t-", 1000 + i);
        const std::string start = dk::hm(i * 6);
        const std::string end = dk::hm(i * 6 + 6);
        if (i < DRAFTS) {
            const bool open = i % 2 == 0 && static_cast<int>(ids.size()) < ACCEPTED;
            if (open) {
                ids.push_back(id);
            }
            doc["drafts"].push_back({{"id", id},
                                     {"start", start},
                                     {"end", end},
                                     {"project_number", bench::numbered("24", 10 + i % 20)},
                                     {"non_project_category", nullptr},
                                     {"phase", "Design Development"},
                                     {"note", "Coordination with the structural engineer"},
                                     {"activity", nullptr},
                                     {"why", "Matched from your activity"},
                                     {"source", dk::RULES_SOURCE},
                                     {"status", open ? dk::PROPOSED : dk::ACCEPTED},
                                     {"posted_at", "2024-03-15T18:00:00"}});
        } else {
            doc["questions"].push_back({{"id", id},
                                        {"start", start},
                                        {"end", end},
                                        {"prompt", "What was this time?"},
                                        {"options",
                                         {{{"id", "not_work"},
                                           {"label", "Not work"},
                                           {"outcome", {{"resolve", "not_work"}}}}}},
                                        {"allow_text", true},
                                        {"source", dk::RULES_SOURCE},
                                        {"status", dk::OPEN},
                                        {"posted_at", "2024-03-15T18:00:00"}});
        }
    }
    return doc;
}

const Day& prepare() {
    static const Day day = [] {
        bench::make_profile();
        quillbrook_core::init();
        Day d{.date = foundation::clock::today() - Duration(1)};
        std::vector<pd::Project> projects;
        for (int p = 10; p < 30; ++p) {
            projects.push_back({.number = bench::numbered("24", p), .name = "Riverside Library"});
        }
        if (!pd::get_project_store().save(projects).saved) {
            std::abort();
        }
        pd::get_learned_matches();
        quillbrook_core::learned_answers::get_learned_answers();

        foundation::files::ensure_dir(tb::LOG_DIR);
        // A whole day of samples every 30 s, a window per quarter hour.
        Json log = Json::array();
        const LocalDateTime midnight = LocalDateTime::combine(d.date, foundation::Time());
        for (int s = 0; s < 2880; ++s) {
            log.push_back({{"timestamp", (midnight + Duration::from_seconds(30 * s)).isoformat()},
                           {"type", "active"},
                           {"idle_seconds", 2},
                           {"app", "ACAD.EXE"},
                           {"title", bench::numbered("Riverside_L", s / 30) + ".dwg - AutoCAD"},
                           {"file_path", ""}});
        }
        foundation::files::replace_atomically(
            tb::LOG_DIR / ("activity_" + d.date.isoformat() + ".json"), foundation::write_json(log),
            {});

        std::vector<tb::TimeEntry> saved;
        for (int e = 0; e < SAVED; ++e) {
            const LocalDateTime start = midnight + Duration::from_minutes(ITEMS * 6 + e * 12);
            saved.push_back({.start = start,
                             .end = start + Duration::from_minutes(12),
                             .note = "Site visit",
                             .overhead = "Internal Meetings"});
        }
        tb::save_entries_for_date(d.date, saved, {});
        d.entries = read(tb::LOG_DIR / ("entries_" + d.date.isoformat() + ".json"));
        Json doc = busy_day(d.date, d.ids);
        dk::update(d.date, [&](Json& stored) { stored = doc; });
        d.document = read(dk::path_for(d.date));
        return d;
    }();
    return day;
}

void restore(const Day& day) {
    foundation::files::replace_atomically(dk::path_for(day.date), day.document, {});
    foundation::files::replace_atomically(
        tb::LOG_DIR / ("entries_" + day.date.isoformat() + ".json"), day.entries, {});
}

void accept_fifty(benchmark::State& state, bool learn) {
    const Day& day = prepare();
    for (auto _ : state) {
        state.PauseTiming();
        restore(day);
        state.ResumeTiming();
        const verdicta::AcceptedDrafts result = verdicta::accept_drafts(day.date, day.ids, learn);
        if (result.saved.size() != ACCEPTED) {
            state.SkipWithError("not every draft was accepted");
        }
    }
    state.counters["document_kB"] =
        static_cast<double>(std::filesystem::file_size(dk::path_for(day.date))) / 1000.0;
}

void BM_Accept50DraftsOfADayWith200Items(benchmark::State& state) {
    accept_fifty(state, false);
}
BENCHMARK(BM_Accept50DraftsOfADayWith200Items)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Accept50DraftsOfADayWith200ItemsAndTeach(benchmark::State& state) {
    accept_fifty(state, true);
}
BENCHMARK(BM_Accept50DraftsOfADayWith200ItemsAndTeach)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
