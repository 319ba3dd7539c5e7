// The sync plan of a 62-day window: 2,000 entries over 200 linked projects against a ledger of
// 5,000 records (most of them sent unchanged), and how it grows at 10,000 entries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "connectors/sync/plan.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/init.hpp"

namespace {

namespace sync = connectors::sync;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::time_blocks::TimeEntry;

constexpr int DAYS = 62;
constexpr int LINKS = 200;
constexpr int LEDGER = 5000;

struct Window {
    connectors::store::ConnectionState state{.kind = "acme"};
    sync::EntriesByDate days;
    Date since;
};

// entries spread over the window; every other one sent unchanged, every tenth changed since,
// and the rest of the ledger older entries of the window deleted locally.
Window make_window(int entries) {
    Window w;
    const Date today(2025, 6, 30);
    w.since = today - Duration(DAYS - 1);
    for (int p = 0; p < LINKS; ++p) {
        const std::string id = std::to_string(1000 + p);
        w.state.remote_projects.push_back(
            {.id = id, .name = bench::numbered("Project ", p), .tasks = {{id + "-t", "Design"}}});
        w.state.projects[bench::numbered("P-", p)] = Json{{"project_id", id}};
    }
    int sent = 0;
    for (int i = 0; i < entries; ++i) {
        const Date day = w.since + Duration(i % DAYS);
        const LocalDateTime start(day.year(), day.month(), day.day(), 8 + (i / DAYS) % 10);
        TimeEntry e{.start = start, .end = start + Duration(0, 3000)};
        e.entry_id = bench::numbered("e", i);
        e.note = bench::numbered("Drawings and coordination, sheet ", i);
        e.project = quillbrook_core::project_data::Project{.number = bench::numbered("P-", i % LINKS),
                                                           .name = "Project"};
        e.phase = "Design";
        if (i % 2 == 0 && sent < LEDGER) {
            const std::string pid = std::to_string(1000 + i % LINKS);
            TimeEntry as_sent = e;
            if (i % 10 == 0) {
                as_sent.note += " (draft)";
            }
            w.state.ledger[e.entry_id] = Json{{"remote_id", bench::numbered("r", i)},
                                              {"hash", sync::entry_hash(as_sent, pid, pid + "-t")},
                                              {"date", day.isoformat()},
                                              {"project_id", pid},
                                              {"task_id", pid + "-t"},
                                              {"sent", as_sent.to_dict()}};
            ++sent;
        }
        w.days[day].push_back(std::move(e));
    }
    for (int i = 0; sent < LEDGER; ++i, ++sent) {
        w.state.ledger[bench::numbered("gone", i)] =
            Json{{"remote_id", bench::numbered("g", i)},
                 {"hash", "0000000000000000"},
                 {"date", (w.since + Duration(i % DAYS)).isoformat()}};
    }
    return w;
}

void BM_Plan(benchmark::State& state) {
    const Window w = make_window(static_cast<int>(state.range(0)));
    std::size_t ops = 0;
    for (auto _ : state) {
        const std::vector<sync::Op> planned = sync::plan(w.state, w.days, w.since);
        ops = planned.size();
        benchmark::DoNotOptimize(planned.data());
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_Plan)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ChangeHash(benchmark::State& state) {
    const Window w = make_window(1);
    const TimeEntry& e = w.days.begin()->second.front();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sync::entry_hash(e, "1000", "1000-t"));
    }
}
BENCHMARK(BM_ChangeHash);

}  // namespace

int main(int argc, char** argv) {
    bench::make_profile();
    quillbrook_core::init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
