// The tool server over a pipe, as an AI assistant application sees it: a cold start up to the
// reply to "initialize", and one "tools/list" round trip on a running server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_support.hpp"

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
    ToolServer() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(QB_AGENTPORT), nullptr};
        const int rc = ::posix_spawn(&pid_, QB_AGENTPORT, &actions, nullptr, argv, environ);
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

// From the start of the process to the reply to "initialize", as manual time; the exit after
// the input ends is not counted.
void BM_ColdStartToInitialize(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<ToolServer> server(std::in_place);
        benchmark::DoNotOptimize(server->ask(INITIALIZE));
        const auto end = std::chrono::steady_clock::now();
        server.reset();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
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

}  // namespace

BENCHMARK_MAIN();
