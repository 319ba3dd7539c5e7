// The floor every connector call pays: one JsonHttp request and its parsed reply against a
// local fake service over TLS (a new connection each time, as every call has), a small and a
// page-sized reply; and the failure-log line written for each failed call. Then the connection
// setup's matching of a firm's project list against a service's, and a connection state file
// with a large ledger loaded, saved and changed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "connectors/http.hpp"
#include "connectors/registry.hpp"
#include "connectors/setup.hpp"
#include "connectors/store.hpp"
#include "foundation/json.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "services/avaza/avaza.hpp"
#include "services/bigtime/bigtime.hpp"
#include "services/bqe/bqe.hpp"
#include "services/clickup/clickup.hpp"
#include "services/clockify/clockify.hpp"
#include "services/harvest/harvest.hpp"
#include "services/paymo/paymo.hpp"
#include "services/quickbooks/quickbooks.hpp"
#include "services/synergy/synergy.hpp"
#include "services/toggl/toggl.hpp"
#include "services/xero/xero.hpp"
#include "store/internal.hpp"

namespace qb_test {
void set_temp_root(const std::filesystem::path& root);
}

namespace {

using foundation::Json;

// One project listing page as services send it: 100 projects with a few tasks each.
Json page_of_projects() {
    Json projects = Json::array();
    for (int i = 0; i < 100; ++i) {
        Json tasks = Json::array();
        for (int t = 0; t < 4; ++t) {
            tasks.push_back(
                {{"id", 9000 + t}, {"name", "Task " + std::to_string(t)}, {"is_active", true}});
        }
        projects.push_back({{"id", 14307913 + i},
                            {"name", bench::numbered("Project ", i)},
                            {"code", bench::numbered("24-", 100 + i)},
                            {"client", {{"id", 5735774}, {"name", "City of Example"}}},
                            {"is_active", true},
                            {"task_assignments", tasks}});
    }
    return {{"projects", projects}, {"per_page", 100}, {"total_pages", 1}, {"next_page", nullptr}};
}

struct Fake {
    qb_test::FakeService fake;
    platform::http::ScopedTransport scope{fake.transport()};

    Fake() {
        fake.on("GET", "api.harvestapp.com/v2/users/me",
                qb_test::Reply::json({{"id", 1782959}, {"first_name", "Kim"}}));
        fake.on("GET", "api.harvestapp.com/v2/projects", qb_test::Reply::json(page_of_projects()));
    }
};

// Data folders of the benchmark's own, once.
void profile() {
    static const bool ready = [] {
        qb_test::set_temp_root(bench::make_profile());
        quillbrook_core::init();
        return true;
    }();
    (void)ready;
}

Fake& fake() {
    static Fake* running = [] {
        profile();
        return new Fake();
    }();
    return *running;
}

void request(benchmark::State& state, const std::string& url) {
    fake();
    connectors::http::JsonHttp http;
    for (auto _ : state) {
        const Json reply = http.request(
            "GET", url, {.headers = connectors::http::Headers{{"Authorization", "Bearer t"}}});
        benchmark::DoNotOptimize(reply);
    }
}

void BM_JsonHttpSmallReply(benchmark::State& state) {
    request(state, "https://api.harvestapp.com/v2/users/me");
}
BENCHMARK(BM_JsonHttpSmallReply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonHttpProjectPage(benchmark::State& state) {
    request(state, "https://api.harvestapp.com/v2/projects?page=1");
}
BENCHMARK(BM_JsonHttpProjectPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line: redaction, the time, the folder and size checks, open, append, close.
void BM_FailureLogLine(benchmark::State& state) {
    fake();
    const std::filesystem::path log =
        quillbrook_core::screenshot_memory::DATA_ROOT / connectors::http::ERROR_LOG;
    const connectors::http::Headers headers = {{"Content-Type", "application/json"},
                                               {"X-Request-Id", "6c3e0b1a-7f"}};
    long n = 0;
    for (auto _ : state) {
        connectors::http::log_failure(
            "POST",
            "https://quickbooks.api.intuit.com/v3/company/4620816365/timeactivity/"
            "1234567?minorversion=75",
            422, "Business Validation Error: The hours of this time activity are not valid.",
            headers);
        if (++n % 2000 == 0) {
            state.PauseTiming();
            std::filesystem::remove(log);  // keep the file below its size limit
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FailureLogLine)->Unit(benchmark::kMicrosecond);

// The same line when it finds the log over its size: set aside first, then a new file.
void BM_FailureLogLineSettingAside(benchmark::State& state) {
    fake();
    const std::filesystem::path log =
        quillbrook_core::screenshot_memory::DATA_ROOT / connectors::http::ERROR_LOG;
    const std::string full(connectors::http::ERROR_LOG_MAX + 1, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::FILE* f = std::fopen(log.c_str(), "wb");
            std::fwrite(full.data(), 1, full.size(), f);
            std::fclose(f);
        }
        state.ResumeTiming();
        connectors::http::log_failure("GET", "https://api.harvestapp.com/v2/projects", 500,
                                      "HTTP 500");
    }
}
BENCHMARK(BM_FailureLogLineSettingAside)->Unit(benchmark::kMicrosecond);

// ---- The workspace time trackers: one pass of 200 entries each ------------------------------
//
// A pass as the sync engine runs it for 200 confirmed entries: 200 creates, then 200 updates,
// then 200 deletes, on one connector against the local fake over TLS (a new connection per
// request). Time is the whole pass; CPU is this thread's own (the connector, JSON and the TLS
// client): what is spent outside the fake, whose server threads are not counted.

// The fake's answers for the four services, added once to the shared fake.
void tracker_routes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qb_test::FakeService& f = fake().fake;
        static std::atomic<long> next{1000};
        const auto made = [](const std::function<Json(long)>& reply) {
            return
                [reply](const qb_test::Received&) { return qb_test::Reply::json(reply(++next)); };
        };
        const qb_test::Reply done = qb_test::Reply::json(Json::object());
        const Json flags = {{{"id", 1}, {"billable", true}}, {{"id", 2}, {"billable", false}}};
        f.on("GET", "api.track.toggl.com/api/v9/workspaces/123/projects",
             qb_test::Reply::json(flags));
        f.on("POST", "api.track.toggl.com/api/v9/workspaces/123/time_entries", made([](long id) {
                 return Json{{"id", id}};
             }));
        f.on("*", "api.track.toggl.com/api/v9/workspaces/123/time_entries/{id}", done);
        f.on("GET", "api.clockify.me/api/v1/workspaces/w1/projects", qb_test::Reply::json(flags));
        f.on("POST", "api.clockify.me/api/v1/workspaces/w1/time-entries", made([](long id) {
                 return Json{{"id", "e" + std::to_string(id)}};
             }));
        f.on("*", "api.clockify.me/api/v1/workspaces/w1/time-entries/{id}", done);
        f.on("POST", "api.clickup.com/api/v2/team/9001/time_entries", made([](long id) {
                 return Json{{"data", {{"id", std::to_string(id)}}}};
             }));
        f.on("*", "api.clickup.com/api/v2/team/9001/time_entries/{id}", done);
        f.on("POST", "app.paymoapp.com/api/entries", made([](long id) {
                 return Json{{"entries", {{{"id", id}}}}};
             }));
        f.on("*", "app.paymoapp.com/api/entries/{id}", done);
    });
}

// The 200 entries of a pass: an hour each, on weekdays across ten weeks of 2024.
std::vector<connectors::base::PushEntry> pass_entries() {
    std::vector<connectors::base::PushEntry> entries;
    const foundation::LocalDateTime first(2024, 1, 8, 8);
    for (int i = 0; i < 200; ++i) {
        connectors::base::PushEntry e;
        e.start = first + foundation::Duration::from_days(i / 4 + 2 * (i / 20)) +
                  foundation::Duration::from_hours(2 * (i % 4));
        e.end = e.start + foundation::Duration::from_minutes(90);
        e.date = e.start.date();
        e.hours = 1.5;
        e.notes = bench::numbered("Design review ", i);
        e.project_id = i % 2 == 0 ? "1" : "2";
        e.task_id = bench::numbered("", 500 + i % 7);
        e.entry_id = bench::numbered("local-", i);
        entries.push_back(e);
    }
    return entries;
}

template <class C>
void one_pass(benchmark::State& state, const Json& credentials) {
    tracker_routes();
    const std::vector<connectors::base::PushEntry> entries = pass_entries();
    for (auto _ : state) {
        C connector(credentials, std::make_shared<connectors::http::JsonHttp>());
        std::vector<std::string> ids;
        for (const connectors::base::PushEntry& e : entries) {
            ids.push_back(connector.create_entry(e));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            connector.update_entry(ids[i], entries[i]);
        }
        for (const std::string& id : ids) {
            connector.delete_entry(id);
        }
        benchmark::DoNotOptimize(ids);
    }
    state.counters["requests_per_pass"] = 3.0 * static_cast<double>(entries.size());
}

void BM_TogglPass200(benchmark::State& state) {
    one_pass<connectors::toggl::TogglConnector>(state, {{"token", "t"}, {"workspace_id", "123"}});
}
BENCHMARK(BM_TogglPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClockifyPass200(benchmark::State& state) {
    one_pass<connectors::clockify::ClockifyConnector>(state,
                                                      {{"token", "k"}, {"workspace_id", "w1"}});
}
BENCHMARK(BM_ClockifyPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClickUpPass200(benchmark::State& state) {
    one_pass<connectors::clickup::ClickUpConnector>(state,
                                                    {{"token", "pk_1"}, {"team_id", "9001"}});
}
BENCHMARK(BM_ClickUpPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PaymoPass200(benchmark::State& state) {
    one_pass<connectors::paymo::PaymoConnector>(state, {{"token", "k"}});
}
BENCHMARK(BM_PaymoPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- end of the workspace time trackers ------------------------------------------------------
// ---- Setup matching ----------------------------------------------------------------------------

namespace pd = quillbrook_core::project_data;
using connectors::base::RemoteProject;

const std::vector<std::string> PLACES = {
    "Harbour", "Maple",   "Oak",      "Riverside", "Civic",     "Cedar",  "Summit",  "Granite",
    "Willow",  "Bayview", "Kingsley", "Elm",       "Northgate", "Quarry", "Lakeside"};
const std::vector<std::string> KINDS = {"Museum",    "School",  "Clinic",    "Library",
                                        "Residence", "Tower",   "Depot",     "Community Centre",
                                        "Offices",   "Station", "Warehouse", "Hall"};
const std::vector<std::string> CLIENTS = {"City of Example", "Smith & Co",     "Northwind Health",
                                          "Harbour Trust",   "County Schools", ""};

std::string project_name(std::mt19937& random) {
    return PLACES[random() % PLACES.size()] + " " + KINDS[random() % KINDS.size()] + " " +
           std::to_string(random() % 90 + 10);
}

// A firm's list of n projects and a service's list of n: about six in ten the same project
// with its code written another way, one in ten renamed a little, one in ten by client only,
// the rest without a partner on either side.
struct Lists {
    std::vector<pd::Project> local;
    std::vector<RemoteProject> remote;
};

Lists realistic_lists(int n) {
    std::mt19937 random(20250302);
    Lists lists;
    for (int i = 0; i < n; ++i) {
        const std::string year = std::to_string(18 + i % 7);
        const std::string seq = std::to_string(1000 + i);
        std::string name = project_name(random);
        const std::string client = CLIENTS[random() % CLIENTS.size()];
        pd::Project project{.number = year + "-" + seq, .name = name};
        project.client = client;
        if (i % 9 == 0) {
            project.status = "Closed";
        }
        lists.local.push_back(project);
        RemoteProject rp{.id = std::to_string(14300000 + i), .name = name};
        const int kind = static_cast<int>(random() % 10);
        if (kind < 6) {
            rp.code = year + seq;  // "24-1017" written "241017"
        } else if (kind == 6) {
            std::swap(name[1], name[2]);  // a typing slip
            rp.name = name + " Phase 2";
        } else if (kind == 7) {
            rp.name = "Job " + std::to_string(i);
            rp.client = name;
        } else {
            rp.name = project_name(random) + " Annex";
            rp.code = "X" + std::to_string(i);
        }
        rp.active = random() % 8 != 0;
        rp.tasks = {{"t1", "Design"}, {"t2", "Construction Administration"}};
        lists.remote.push_back(std::move(rp));
    }
    return lists;
}

// No sure or looser match anywhere: every local project goes to the close name match against
// the whole pool, the rule's quadratic worst case.
Lists unmatched_lists(int n) {
    std::mt19937 random(7);
    Lists lists;
    for (int i = 0; i < n; ++i) {
        lists.local.push_back(pd::Project{.number = "", .name = project_name(random)});
        lists.remote.push_back(
            RemoteProject{.id = std::to_string(i), .name = project_name(random) + " West"});
    }
    return lists;
}

void BM_SetupMatching(benchmark::State& state) {
    const Lists lists = realistic_lists(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(connectors::setup::match_projects(lists.local, lists.remote));
    }
}
BENCHMARK(BM_SetupMatching)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SetupMatchingNothingSure(benchmark::State& state) {
    const Lists lists = unmatched_lists(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(connectors::setup::match_projects(lists.local, lists.remote));
    }
}
BENCHMARK(BM_SetupMatchingNothingSure)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- The connection state file ------------------------------------------------------------------

// A connection after months of use: 300 remote projects, 200 links, 5,000 ledger records.
connectors::store::ConnectionState big_state() {
    connectors::store::ConnectionState state{.kind = "harvest"};
    for (int i = 0; i < 300; ++i) {
        state.remote_projects.push_back(
            RemoteProject{.id = std::to_string(14307913 + i),
                          .name = bench::numbered("Harbour Museum ", i),
                          .code = bench::numbered("24-", 100 + i),
                          .client = "City of Example",
                          .tasks = {{"9001", "Design"}, {"9002", "Construction Administration"}}});
    }
    for (int i = 0; i < 200; ++i) {
        state.projects[bench::numbered("24-", 100 + i)] =
            Json{{"project_id", std::to_string(14307913 + i)}, {"default_task_id", "9001"}};
    }
    for (int i = 0; i < 5000; ++i) {
        const std::string id = bench::numbered("e", 10000000 + i);
        const std::string day = "2025-0" + std::to_string(1 + i % 3) + "-1" + std::to_string(i % 9);
        state.ledger[id] =
            Json{{"remote_id", std::to_string(2200000000LL + i)},
                 {"hash", "0123456789abcdef"},
                 {"date", day},
                 {"project_id", std::to_string(14307913 + i % 200)},
                 {"task_id", "9001"},
                 {"activity_id", ""},
                 {"synced_at", day + "T17:30:00"},
                 {"sent",
                  {{"entry_id", id},
                   {"start", day + "T09:00:00"},
                   {"end", day + "T10:30:00"},
                   {"note", "Coordination with the structural engineer about the atrium"},
                   {"project_number", bench::numbered("24-", 100 + i % 200)},
                   {"project_name", bench::numbered("Harbour Museum ", i % 200)},
                   {"project_status", "Active"},
                   {"phase", "Design"},
                   {"overhead", nullptr},
                   {"is_manual", false}}}};
    }
    return state;
}

void saved_big_state() {
    profile();
    static const bool saved = [] {
        connectors::store::save_state(big_state());
        return true;
    }();
    (void)saved;
}

void BM_StateLoad(benchmark::State& state) {
    saved_big_state();
    for (auto _ : state) {
        benchmark::DoNotOptimize(connectors::store::load_state("harvest"));
    }
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(connectors::store::_state_path("harvest")));
}
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond);

// A save on its own: the file on disk is read first, since it must not be unreadable.
void BM_StateSave(benchmark::State& state) {
    saved_big_state();
    connectors::store::ConnectionState loaded = connectors::store::load_state("harvest");
    for (auto _ : state) {
        connectors::store::save_state(loaded);
    }
}
BENCHMARK(BM_StateSave)->Unit(benchmark::kMillisecond);

// One read-change-write under the lock, as a pass or a link edit makes it.
void BM_StateUpdate(benchmark::State& state) {
    saved_big_state();
    long n = 0;
    for (auto _ : state) {
        connectors::store::update_state("harvest", [&](connectors::store::ConnectionState& s) {
            s.last_summary = bench::numbered("Sent ", ++n);
            return true;
        });
    }
}
BENCHMARK(BM_StateUpdate)->Unit(benchmark::kMillisecond);
// ---- One pass of 200 entries through each task-log connector and the webhook ---------------
//
// Each pass creates, then updates, then deletes 200 entries against the local fake over TLS (a
// new connection per request, as every call has). The fake answers as the service does (an
// Everhour day's records, ids for new logs); "fake_ms" is the time its handlers took, so
// "outside_fake_ms" is the connector, the client and the transport.

constexpr int PASS_ENTRIES = 200;

// The time the fake spends answering, summed over its threads.
std::atomic<long long> fake_nanoseconds{0};

qb_test::FakeService::Handler timed(qb_test::FakeService::Handler handler) {
    return [handler = std::move(handler)](const qb_test::Received& r) {
        const auto start = std::chrono::steady_clock::now();
        qb_test::Reply reply = handler(r);
        fake_nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        return reply;
    };
}

// Everhour's records of one user, kept as the service keeps them.
struct EverhourRecords {
    std::mutex mutex;
    std::vector<Json> records;
    long long next = 1;
};

void task_log_routes(qb_test::FakeService& fake) {
    static EverhourRecords everhour;
    static std::atomic<long long> ids{1};
    using qb_test::Reply;
    fake.on("GET", "api.everhour.com/users/{user}/time", timed([](const qb_test::Received& r) {
                std::lock_guard lock(everhour.mutex);
                Json day = Json::array();
                for (const Json& record : everhour.records) {
                    if (record["date"] == r.query_value("from")) {
                        day.push_back(record);
                    }
                }
                return Reply::json(day);
            }));
    fake.on("POST", "api.everhour.com/time", timed([](const qb_test::Received& r) {
                std::lock_guard lock(everhour.mutex);
                Json record = r.json();
                record["id"] = everhour.next++;
                record["task"] = {{"id", record["task"]}};
                everhour.records.push_back(record);
                return Reply::json(record, 201);
            }));
    fake.on("PUT", "api.everhour.com/time/{id}", timed([](const qb_test::Received& r) {
                std::lock_guard lock(everhour.mutex);
                const Json body = r.json();
                for (Json& record : everhour.records) {
                    if (std::to_string(record["id"].get<long long>()) == *r.param("id")) {
                        record["time"] = body["time"];
                        record["comment"] = body["comment"];
                        return Reply::json(record);
                    }
                }
                return Reply::json({{"message", "gone"}}, 404);
            }));
    fake.on("DELETE", "api.everhour.com/time/{id}", timed([](const qb_test::Received& r) {
                std::lock_guard lock(everhour.mutex);
                std::erase_if(everhour.records, [&](const Json& record) {
                    return std::to_string(record["id"].get<long long>()) == *r.param("id");
                });
                return Reply::empty();
            }));

    fake.on("POST", "api.productive.io/api/v2/time_entries", timed([](const qb_test::Received&) {
                return Reply::json({{"data", {{"id", ids++}, {"type", "time_entries"}}}}, 201);
            }));
    fake.on("POST", "yourfirm.teamwork.com/projects/api/v3/tasks/{task}/time.json",
            timed([](const qb_test::Received&) {
                return Reply::json({{"timelog", {{"id", ids++}}}}, 201);
            }));
    fake.on("POST", "www.wrike.com/api/v4/tasks/{task}/timelogs",
            timed([](const qb_test::Received&) {
                return Reply::json({{"data", {{{"id", bench::numbered("L", ids++)}}}}});
            }));
    for (const char* pattern : {"api.productive.io/api/v2/time_entries/{id}",
                                "yourfirm.teamwork.com/projects/api/v3/time/{log}",
                                "www.wrike.com/api/v4/timelogs/{log}"}) {
        fake.on("*", pattern, timed([](const qb_test::Received&) {
                    return Reply::json({{"data", Json::array()}});
                }));
    }
    fake.on("POST", "hooks.example.com/**",
            timed([](const qb_test::Received&) { return Reply::text(200, "Accepted"); }));
}

// Entry i: 30 minutes on one of ten tasks, on one of twenty days.
connectors::base::PushEntry pass_entry(int i, const std::string& note) {
    connectors::base::PushEntry e;
    e.date = foundation::Date(2024, 3, 1) + foundation::Duration::from_days(i % 20);
    e.start = foundation::LocalDateTime::combine(e.date, foundation::Time(9 + i / 20 % 8, 0));
    e.end = e.start + foundation::Duration::from_minutes(30);
    e.hours = 0.5;
    e.notes = note + " " + std::to_string(i);
    e.project_id = "12";
    e.task_id = std::to_string(100 + i % 10);
    e.entry_id = bench::numbered("entry-", i);
    e.project_number = "24-101";
    e.project_name = "Harbour Library";
    e.phase = "Design";
    return e;
}

void BM_TaskLogPass(benchmark::State& state, const std::string& kind, const Json& credentials) {
    static std::once_flag routes;
    std::call_once(routes, [] { task_log_routes(fake().fake); });
    long long requests = 0;
    double fake_ms = 0;
    double total_ms = 0;
    for (auto _ : state) {
        const std::size_t before = fake().fake.requests().size();
        fake_nanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto connector = connectors::registry::make_connector(kind, credentials);
        std::vector<std::string> remote(PASS_ENTRIES);
        for (int i = 0; i < PASS_ENTRIES; ++i) {
            remote[i] = connector->create_entry(pass_entry(i, "Drawings"));
        }
        for (int i = 0; i < PASS_ENTRIES; ++i) {
            if (std::optional<std::string> changed =
                    connector->update_entry(remote[i], pass_entry(i, "Drawings, checked"));
                changed && !changed->empty()) {
                remote[i] = *changed;
            }
        }
        for (int i = 0; i < PASS_ENTRIES; ++i) {
            connector->delete_entry(remote[i]);
        }
        total_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        fake_ms += static_cast<double>(fake_nanoseconds.load()) / 1e6;
        requests += static_cast<long long>(fake().fake.requests().size() - before);
        state.PauseTiming();
        fake().fake.clear();
        state.ResumeTiming();
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(requests) / passes;
    state.counters["fake_ms"] = fake_ms / passes;
    state.counters["outside_fake_ms"] = (total_ms - fake_ms) / passes;
}
BENCHMARK_CAPTURE(BM_TaskLogPass, everhour, "everhour", Json{{"token", "key"}, {"user_id", "77"}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_TaskLogPass, productive, "productive",
                  Json{{"organisation", "12345"}, {"token", "tok"}, {"person_id", "7"}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_TaskLogPass, teamwork, "teamwork",
                  Json{{"site", "yourfirm.teamwork.com"}, {"token", "key"}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_TaskLogPass, wrike, "wrike",
                  Json{{"token", "perm"}, {"host", "https://www.wrike.com"}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_TaskLogPass, webhook, "webhook",
                  Json{{"url", "https://hooks.example.com/catch/4411/abc"}, {"secret", "s3cret"}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// ---- End of the task-log connectors' block ---------------------------------------------------

// ---- The staff-timesheet connectors: one pass of 200 entries each ---------------------------
//
// Avaza, BigTime and Harvest as the workspace time trackers above, one request per entry;
// Synergy sends the 200 creates and then the 200 updates in one request each and deletes
// nothing (the service keeps what was sent).

// The fake's answers for the four services, added once to the shared fake.
void staff_routes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qb_test::FakeService& f = fake().fake;
        static std::atomic<long> next{1000};
        const auto made = [](const char* key) {
            return [key](const qb_test::Received&) {
                return qb_test::Reply::json(Json{{key, ++next}});
            };
        };
        // One success per row sent, in order.
        const auto batch = [](const qb_test::Received& request) {
            const std::size_t sent = request.json().size();
            Json rows = Json::array();
            for (std::size_t i = 0; i < sent; ++i) {
                rows.push_back({{"success", true}, {"entity", {{"id", ++next}}}});
            }
            return qb_test::Reply::json(rows);
        };
        const qb_test::Reply done = qb_test::Reply::json(Json::object());
        f.on("POST", "api.avaza.com/api/Timesheet", made("TimesheetEntryID"));
        f.on("PUT", "api.avaza.com/api/Timesheet", done);
        f.on("DELETE", "api.avaza.com/api/Timesheet/{id}", done);
        f.on("POST", "iq.bigtime.net/BigtimeData/api/v2/time", made("SID"));
        f.on("*", "iq.bigtime.net/BigtimeData/api/v2/time/{id}", done);
        f.on("GET", "api.harvestapp.com/v2/company",
             qb_test::Reply::json({{"wants_timestamp_timers", false}}));
        f.on("POST", "api.harvestapp.com/v2/time_entries", made("id"));
        f.on("*", "api.harvestapp.com/v2/time_entries/{id}", done);
        const std::string synergy = "api.synergycloud.com/api/v2/organisation/abc/Transactions/";
        f.on("POST", synergy + "CreateTimesheetEntry", batch);
        f.on("PUT", synergy + "UpdateTimesheetEntry", batch);
    });
}

template <class C>
void staff_pass(benchmark::State& state, const Json& credentials) {
    staff_routes();
    one_pass<C>(state, credentials);
}

void BM_AvazaPass200(benchmark::State& state) {
    staff_pass<connectors::avaza::AvazaConnector>(state, {{"token", "t"}, {"user_id", 9}});
}
BENCHMARK(BM_AvazaPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BigTimePass200(benchmark::State& state) {
    staff_pass<connectors::bigtime::BigTimeConnector>(
        state,
        {{"user", "u"}, {"password", "p"}, {"token", "t"}, {"firm", "F"}, {"staff_id", "42"}});
}
BENCHMARK(BM_BigTimePass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HarvestPass200(benchmark::State& state) {
    staff_pass<connectors::harvest::HarvestConnector>(state, {{"account_id", "1"}, {"token", "t"}});
}
BENCHMARK(BM_HarvestPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SynergyPass200(benchmark::State& state) {
    staff_routes();
    const std::vector<connectors::base::PushEntry> entries = pass_entries();
    for (auto _ : state) {
        connectors::synergy::SynergyConnector connector(
            {{"token", "t"}, {"organisation", "abc"}, {"staff_id", 314}},
            std::make_shared<connectors::http::JsonHttp>());
        std::vector<std::pair<std::string, connectors::base::PushEntry>> changes;
        const auto made = connector.create_entries(entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            changes.emplace_back(std::get<std::string>(made[i]), entries[i]);
        }
        benchmark::DoNotOptimize(connector.update_entries(changes));
    }
    state.counters["requests_per_pass"] = 2.0;
}
BENCHMARK(BM_SynergyPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- end of the staff-timesheet connectors ---------------------------------------------------

// ---- The accounting suites: one pass of 200 entries each -------------------------------------
//
// As above. QuickBooks and BQE CORE read the stored entry before each update and delete (two
// requests each), and look up a rate or an activity once per connector.

void accounting_routes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qb_test::FakeService& f = fake().fake;
        static std::atomic<long> next{5000};
        const std::string qbo = "quickbooks.api.intuit.com/v3/company/123";
        f.on("POST", qbo + "/timeactivity", [](const qb_test::Received&) {
            return qb_test::Reply::json({{"TimeActivity", {{"Id", std::to_string(++next)}}}});
        });
        f.on("GET", qbo + "/timeactivity/{id}", [](const qb_test::Received& r) {
            const std::string id = r.path.substr(r.path.rfind('/') + 1);
            return qb_test::Reply::json(
                {{"TimeActivity",
                  {{"Id", id}, {"SyncToken", "0"}, {"BillableStatus", "Billable"}}}});
        });
        f.on("GET", qbo + "/item/{id}", qb_test::Reply::json({{"Item", {{"UnitPrice", 95}}}}));
        const std::string bqe = "api.bqecore.com/api";
        f.on("GET", bqe + "/activity", qb_test::Reply::json({{{"id", "a1"}, {"name", "Design"}}}));
        f.on("GET", bqe + "/project/{id}/activities", qb_test::Reply::json({{{"itemId", "a1"}}}));
        f.on("POST", bqe + "/timeentry", [](const qb_test::Received&) {
            return qb_test::Reply::json({{"id", "te-" + std::to_string(++next)}});
        });
        f.on("PUT", bqe + "/timeentry/{id}", qb_test::Reply::json(Json::object()));
        f.on("DELETE", bqe + "/timeentry/{id}", qb_test::Reply::json(Json::object()));
        f.on("GET", bqe + "/timeentry/{id}", [](const qb_test::Received& r) {
            return qb_test::Reply::json(
                {{"id", r.path.substr(r.path.rfind('/') + 1)}, {"activityId", "a1"}});
        });
        const std::string xero = "api.xero.com/projects.xro/2.0/projects/{id}/time";
        f.on("POST", xero, [](const qb_test::Received&) {
            return qb_test::Reply::json({{"timeEntryId", "e-" + std::to_string(++next)}});
        });
        f.on("*", xero + "/{id}", qb_test::Reply::json(Json::object()));
    });
}

// The signed-in credentials of a suite: a token valid for long past the run.
Json signed_in(Json more) {
    more["access_token"] = "at";
    more["refresh_token"] = "rt";
    more["expires_at"] = 4'000'000'000.0;
    return more;
}

void BM_QuickBooksPass200(benchmark::State& state) {
    accounting_routes();
    one_pass<connectors::quickbooks::QuickBooksConnector>(
        state, signed_in({{"realm_id", "123"}, {"employee_id", "55"}}));
    state.counters["requests_per_pass"] = 5.0 * 200 + 7;  // and one price per service item
}
BENCHMARK(BM_QuickBooksPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BqePass200(benchmark::State& state) {
    accounting_routes();
    one_pass<connectors::bqe::BQEConnector>(
        state, signed_in({{"endpoint", "https://api.bqecore.com/api"}, {"employee_id", "emp-1"}}));
    state.counters["requests_per_pass"] = 5.0 * 200 + 8;  // and the activities, once a target
}
BENCHMARK(BM_BqePass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_XeroPass200(benchmark::State& state) {
    accounting_routes();
    one_pass<connectors::xero::XeroConnector>(state,
                                              signed_in({{"tenant_id", "t1"}, {"user_id", "u1"}}));
}
BENCHMARK(BM_XeroPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
