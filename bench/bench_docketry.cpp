// The review inbox's hot paths: one locked update of a day with 200 items (lock, read, change,
// atomic write, unlock), and the open count over the 120 days the review program shows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "docketry/docketry.hpp"
#include "quillbrook_core/init.hpp"

namespace {

namespace dk = docketry;
using foundation::Date;
using foundation::Duration;
using foundation::Json;

constexpr int ITEMS = 200;  // 120 drafts and 80 questions
constexpr int DAYS = 120;

// A day as the planner and the AI assistant leave it: drafts, questions and a log.
Json busy_day(const Date& date, int items) {
    Json doc = dk::_empty(date);
    for (int i = 0; i < items; ++i) {
        const std::string id = "t-" + std::to_string(1000 + i);
        const std::string start = dk::hm(i * 6 % 1434);
        const std::string end = dk::hm(i * 6 % 1434 + 6);
        if (i % 5 < 3) {
            doc["drafts"].push_back({{"id", id},
                                     {"start", start},
                                     {"end", end},
                                     {"project_number", "2417"},
                                     {"non_project_category", nullptr},
                                     {"phase", "Design Development"},
                                     {"note", "Coordination with the structural engineer"},
                                     {"activity", "Design"},
                                     {"why", "Matched from your activity"},
                                     {"source", dk::RULES_SOURCE},
                                     {"status", i % 4 == 0 ? dk::ACCEPTED : dk::PROPOSED},
                                     {"posted_at", "2024-03-15T18:00:00"}});
        } else {
            doc["questions"].push_back(
                {{"id", id},
                 {"start", start},
                 {"end", end},
                 {"prompt", "What was “Riverside Library – site visit” about?"},
                 {"options",
                  {{{"id", "p-2417"},
                    {"label", "2417 Riverside Library"},
                    {"outcome",
                     {{"entries",
                       {{{"start", start},
                         {"end", end},
                         {"project_number", "2417"},
                         {"non_project_category", nullptr},
                         {"phase", nullptr},
                         {"note", ""},
                         {"activity", nullptr}}}}}}},
                   {{"id", "not_work"},
                    {"label", "Not work"},
                    {"outcome", {{"resolve", "not_work"}}}}}},
                 {"allow_text", true},
                 {"context", {"ACAD.EXE: Riverside_L2.dwg", "OUTLOOK.EXE: Re: site visit"}},
                 {"source", dk::RULES_SOURCE},
                 {"status", dk::OPEN},
                 {"posted_at", "2024-03-15T18:00:00"}});
        }
        if (i % 3 == 0) {
            dk::log_answer(doc, id, "accept");
        }
    }
    return doc;
}

void write_day(const Date& date, int items) {
    dk::update(date, [&](Json& doc) { doc = busy_day(date, items); });
}

void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        const Date today = foundation::clock::today();
        for (int back = 0; back <= DAYS; ++back) {
            write_day(today - Duration(back), back == 0 ? ITEMS : 20);
        }
        return true;
    }();
    (void)done;
}

void BM_UpdateOfADayWith200Items(benchmark::State& state) {
    prepare();
    const Date today = foundation::clock::today();
    int n = 0;
    for (auto _ : state) {
        dk::update(today, [&](Json& doc) {
            Json& item = doc["questions"][static_cast<std::size_t>(n++ % 80)];
            item["status"] = item["status"] == dk::OPEN ? dk::WAITING : dk::OPEN;
        });
    }
    state.counters["document_kB"] =
        static_cast<double>(std::filesystem::file_size(dk::path_for(today))) / 1000.0;
}
BENCHMARK(BM_UpdateOfADayWith200Items)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCountOver120Days(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dk::open_count());
    }
}
BENCHMARK(BM_OpenCountOver120Days)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
