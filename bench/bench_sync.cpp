// The sync plan of a 62-day window: 2,000 entries over 200 linked projects against a ledger of
// 5,000 records (most of them sent unchanged), and how it grows at 10,000 entries; one whole
// pass of 200 creates, of 200 updates and of nothing to send against a local fake service over
// TLS, with the time the fake spent answering counted apart.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/pass.hpp"
#include "connectors/sync/plan.hpp"
#include "ledger_service.hpp"
#include "platform/http.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace qb_test {
void set_temp_root(const std::filesystem::path& root);
}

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

// One pass of each kind: 200 entries created, the same 200 changed, then nothing to send.
void BM_Pass(benchmark::State& state) {
    namespace tb = quillbrook_core::time_blocks;
    qb_test::FakeService fake;
    ledger_service::LedgerService service(fake);
    platform::http::ScopedTransport scope(fake.transport());
    ledger_service::LedgerConnector connector(std::make_shared<connectors::http::JsonHttp>());
    connectors::store::save_connection_settings("acme", Json{{"since", "2025-06-01"}});
    const std::vector<quillbrook_core::project_data::Project> projects = {
        {.number = "P1", .name = "Smith"}};
    const Date day(2025, 6, 2);
    auto write_day = [&](const std::string& note) {
        std::vector<TimeEntry> entries;
        std::set<std::string> ids;
        for (int i = 0; i < 200; ++i) {
            const LocalDateTime start(2025, 6, 2, 8, 0, 0);
            TimeEntry e{.start = start + Duration(0, i * 60), .end = start + Duration(0, i * 60 + 50)};
            e.entry_id = bench::numbered("e", i);
            e.note = note;
            e.project = projects[0];
            entries.push_back(e);
            ids.insert(e.entry_id);
        }
        tb::save_entries_for_date(day, entries, ids);
    };
    const int what = static_cast<int>(state.range(0));  // 0 creates, 1 updates, 2 nothing
    double inside = 0;
    for (auto _ : state) {
        state.PauseTiming();
        connectors::store::forget_state("acme");
        write_day("first");
        const connectors::sync::PassOptions options{
            .connector = &connector, .now = LocalDateTime(2025, 6, 2, 18, 0, 0)};
        if (what > 0) {
            connectors::sync::sync_connection("acme", projects, options);
        }
        if (what == 1) {
            write_day("second");
        }
        {
            std::scoped_lock lock(service.mutex);
            service.seconds_inside = 0;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(connectors::sync::sync_connection("acme", projects, options));
        state.PauseTiming();
        {
            std::scoped_lock lock(service.mutex);
            inside += service.seconds_inside;
        }
        state.ResumeTiming();
    }
    state.counters["fake_ms"] = benchmark::Counter(inside * 1000.0 / state.iterations());
}
BENCHMARK(BM_Pass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qb_test::set_temp_root(bench::make_profile());
    quillbrook_core::init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
