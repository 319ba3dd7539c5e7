// The tool server over a pipe, as an AI assistant application sees it: a cold start up to the
// reply to "initialize" (with the shared libraries the server then maps and its resident
// memory), one "tools/list" round trip on a running server, two AI tools on a full day (reading
// the day, and a contact sheet of a block with 12 screenshots), and a call after one huge
// argument reached the call log. QB_AGENTPORT_BASELINE may name another build of the tool
// server, whose cold start is then measured in the same run (BM_ColdStartToInitialize/baseline).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "agentport/images.hpp"
#include "agentport/tools.hpp"
#include "bench_support.hpp"
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

extern char** environ;

namespace {

const std::string INITIALIZE =
    R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-11-25", )"
    R"("capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})"
    "\n";
const std::string TOOLS_LIST = R"({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})"
                               "\n";

// The tool server started with its standard input and output on pipes.
class ToolServer {
  public:
    explicit ToolServer(const char* program = QB_AGENTPORT) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(program), nullptr};
        const int rc = ::posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            throw std::runtime_error("cannot start the tool server");
        }
        in_ = in[1];
        out_ = out[0];
    }
    ~ToolServer() {
        ::close(in_);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }

    // Sends one request line and reads its reply line.
    std::string ask(const std::string& line) {
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("the request cannot be written");
        }
        std::string reply;
        char chunk[65536];
        while (reply.empty() || reply.back() != '\n') {
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                throw std::runtime_error("the tool server ended");
            }
            reply.append(chunk, static_cast<std::size_t>(n));
        }
        return reply;
    }

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

void prepare() {
    static const bool done = [] {
        bench::make_profile();
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// The shared libraries a process maps (each file once).
double libraries_mapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos) {
            files.insert(line.substr(path));
        }
    }
    return static_cast<double>(files.size());
}

// The resident memory of a process, in megabytes (the second figure of statm, in pages).
double resident_mb(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    double size = 0, resident = -1;
    statm >> size >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// From the start of the process to the reply to "initialize", as manual time; the exit after
// the input ends is not counted. The counters are the server's once it has answered: the
// shared libraries it maps and its resident memory, when it has done nothing else.
void cold_start(benchmark::State& state, const char* program) {
    prepare();
    double libraries = 0;
    double resident = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<ToolServer> server(std::in_place, program);
        benchmark::DoNotOptimize(server->ask(INITIALIZE));
        const auto end = std::chrono::steady_clock::now();
        libraries = libraries_mapped(server->pid());
        resident = resident_mb(server->pid());
        server.reset();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["libraries"] = libraries;
    state.counters["rss_mb"] = resident;
}

void BM_ColdStartToInitialize(benchmark::State& state) {
    cold_start(state, QB_AGENTPORT);
}
BENCHMARK(BM_ColdStartToInitialize)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ToolsListRoundTrip(benchmark::State& state) {
    prepare();
    ToolServer server;
    server.ask(INITIALIZE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.ask(TOOLS_LIST));
    }
}
BENCHMARK(BM_ToolsListRoundTrip)->Unit(benchmark::kMicrosecond);

// ---- The AI tools over the pipe ---------------------------------------------------------------

namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

// A full working day yesterday: 08:00 to 18:00, a window change every few minutes over eight
// programs and their documents, 12 kept screenshots of the 09:00 drawing block, and settings
// that let the AI see them. Returns the day.
Date prepare_full_day() {
    static const Date day = [] {
        prepare();
        quillbrook_core::init();
        const Date yesterday = foundation::clock::today() - Duration(1);
        sm::update_prefs([](Json& prefs) {
            prefs["ai_screenshots_allowed"] = true;
            return true;
        });
        (void)pd::get_project_store().save(
            {pd::Project{.number = "2107", .name = "Harbor Museum"},
             pd::Project{.number = "2311", .name = "Civic Library"}});
        const char* windows[][3] = {
            {"ACAD.EXE", "2107 Harbor Museum - Site plan.dwg", "C:\\Jobs\\2107\\Site plan.dwg"},
            {"OUTLOOK.EXE", "Inbox - Outlook", ""},
            {"EXCEL.EXE", "2311 Civic Library fees.xlsx - Excel", "C:\\Jobs\\2311\\fees.xlsx"},
            {"chrome.exe", "Zoning code - Chrome", "https://city.example/zoning?s=4"},
            {"Teams.exe", "Chat | Microsoft Teams", ""},
            {"WINWORD.EXE", "2107 Spec.docx - Word", "C:\\Jobs\\2107\\Spec.docx"},
            {"Revit.exe", "2311 Library.rvt - Revit", "C:\\Jobs\\2311\\Library.rvt"},
            {"explorer.exe", "Jobs", "C:\\Jobs"}};
        Json log = Json::array();
        LocalDateTime t = LocalDateTime::combine(yesterday, foundation::Time(8, 0));
        const LocalDateTime end = LocalDateTime::combine(yesterday, foundation::Time(18, 0));
        for (int n = 0; t < end; ++n, t += Duration::from_seconds(30)) {
            const auto& w = windows[(t.hour() == 9 ? 0 : (n / 9) % 8)];
            log.push_back({{"timestamp", t.isoformat()},
                           {"type", "active"},
                           {"idle_seconds", 1},
                           {"app", w[0]},
                           {"title", w[1]},
                           {"file_path", w[2]}});
        }
        foundation::files::ensure_dir(tb::LOG_DIR);
        foundation::files::replace_atomically(
            tb::LOG_DIR / ("activity_" + yesterday.isoformat() + ".json"),
            foundation::write_json(log));
        std::vector<sm::ScreenshotRecord> records;
        const auto folder = sm::SCREENSHOT_ROOT / yesterday.isoformat();
        foundation::files::ensure_dir(folder);
        for (int i = 0; i < 12; ++i) {
            sm::ScreenshotRecord record;
            record.screenshot_id = "sc_" + std::to_string(i);
            record.timestamp = LocalDateTime::combine(yesterday, foundation::Time(9, 2 + 4 * i));
            record.app = "ACAD.EXE";
            record.title = windows[0][1];
            record.image_path = record.screenshot_id + ".jpg";
            foundation::files::replace_atomically(
                folder / record.image_path,
                agentport::images::encode_jpeg(
                    agentport::images::blank(1920, 1080,
                                             {static_cast<unsigned char>(20 * i), 120, 200}),
                    75));
            records.push_back(record);
        }
        sm::save_screenshot_records(yesterday, records);
        return yesterday;
    }();
    return day;
}

std::string call_line(const std::string& tool, const Json& args) {
    return foundation::write_json(Json{{"jsonrpc", "2.0"},
                                       {"id", 3},
                                       {"method", "tools/call"},
                                       {"params", {{"name", tool}, {"arguments", args}}}}) +
           "\n";
}

// Starts a server and makes the call once untimed (it may build a cache), then times it. The
// first reply, or "" when the call failed and the benchmark was skipped.
std::string timed_calls(benchmark::State& state, const std::string& line) {
    ToolServer server;
    server.ask(INITIALIZE);
    const std::string first = server.ask(line);
    if (first.find("\"isError\": false") == std::string::npos) {
        state.SkipWithError(first.substr(0, 300).c_str());
        return "";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.ask(line));
    }
    return first;
}

// get_day of the full day, the block cache warm (the first call builds it).
void BM_GetDayFullDay(benchmark::State& state) {
    const Date day = prepare_full_day();
    const std::string first = timed_calls(state, call_line("get_day", {{"date", day.isoformat()}}));
    state.counters["reply_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_GetDayFullDay)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The contact sheet of a block with 12 kept screenshots, six of them shown.
void BM_BlockSheetOfTwelve(benchmark::State& state) {
    const Date day = prepare_full_day();
    timed_calls(state, call_line("get_block_screenshots",
                                 {{"date", day.isoformat()}, {"start", "09:00"}, {"count", 6}}));
}
BENCHMARK(BM_BlockSheetOfTwelve)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// ---- A call after a huge argument ------------------------------------------------------------

// The call log a server starts on: 400 ordinary calls ("ordinary"); the same after a call whose
// argument held a 10 MB text, made on a server that then ended ("after_huge"); or the ordinary
// log with such a call written whole into it, as an older version wrote it ("older_line").
enum class LogBefore { ORDINARY, AFTER_HUGE, OLDER_LINE };

void prepare_log(LogBefore before, const Date& day) {
    namespace tools = agentport::tools;
    std::error_code ignored;
    std::filesystem::remove(tools::ACTIVITY_LOG(), ignored);
    for (int i = 0; i < 400; ++i) {
        tools::log_call("bench 1", i % 2 ? "get_day" : "get_setup", {{"date", day.isoformat()}});
    }
    const std::string huge(10'000'000, 'x');
    if (before == LogBefore::AFTER_HUGE) {
        ToolServer server;
        server.ask(INITIALIZE);
        server.ask(call_line("get_setup", {{"note", huge}}));
    } else if (before == LogBefore::OLDER_LINE) {
        foundation::files::append_line(tools::ACTIVITY_LOG(),
                                       foundation::write_json(Json{{"at", "2025-01-01T10:00:00"},
                                                                   {"client", "bench 1"},
                                                                   {"tool", "get_setup"},
                                                                   {"args", {{"note", huge}}},
                                                                   {"ok", true}}));
    }
}

// One call of get_day (tool 0) or get_setup (tool 1) on a server started on that log; the first
// call, which builds the day's block cache (and writes an older line again cut), is not timed.
void BM_CallAfterHugeArgument(benchmark::State& state) {
    const Date day = prepare_full_day();
    const auto before = static_cast<LogBefore>(state.range(1));
    prepare_log(before, day);
    timed_calls(state, state.range(0) == 0 ? call_line("get_day", {{"date", day.isoformat()}})
                                           : call_line("get_setup", Json::object()));
    const char* tools[] = {"get_day", "get_setup"};
    const char* logs[] = {"ordinary log", "after a 10 MB argument", "older 10 MB line"};
    state.SetLabel(std::string(tools[state.range(0)]) + ", " + logs[state.range(1)]);
}
BENCHMARK(BM_CallAfterHugeArgument)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"tool", "log"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (const char* baseline = std::getenv("QB_AGENTPORT_BASELINE")) {
        benchmark::RegisterBenchmark(
            "BM_ColdStartToInitialize/baseline",
            [baseline](benchmark::State& state) { cold_start(state, baseline); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
