// The assembled server, and the programs over real pipes: the stream discipline that keeps
// everything but replies off the protocol's output, and the exit at the end of the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "agentport/agentport.hpp"
#include "agentport/tools.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "outside/app_version.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using agentport::protocol::current_client;
using foundation::Json;

// A program started with its three standard streams on pipes.
class Program {
  public:
    explicit Program(const std::string& path) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) {
            throw std::runtime_error("cannot start " + path);
        }
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    pid_t pid() const { return pid_; }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_input() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
    }
    void close_output() {
        ::close(out_);
        out_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    // The next line of standard output with its line feed, or "" at its end or after 30 s.
    std::string line() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (out_buffer_.find('\n') == std::string::npos) {
            if (!fill(out_, out_buffer_, deadline)) {
                return "";
            }
        }
        const std::size_t feed = out_buffer_.find('\n');
        std::string line = out_buffer_.substr(0, feed + 1);
        out_buffer_.erase(0, feed + 1);
        return line;
    }

    // The rest of standard output and all of standard error, then the exit status.
    int wait(std::string* rest_out = nullptr, std::string* all_err = nullptr) {
        close_input();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fill(out_, out_buffer_, deadline)) {
        }
        while (fill(err_, err_buffer_, deadline)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (rest_out) {
            *rest_out = out_buffer_;
        }
        if (all_err) {
            *all_err = err_buffer_;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    static bool fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
};

std::string request(int id, const std::string& method, const std::string& params = "{}") {
    return R"({"jsonrpc": "2.0", "id": )" + std::to_string(id) + R"(, "method": ")" + method +
           R"(", "params": )" + params + "}\n";
}

const std::string INITIALIZE = request(
    1, "initialize",
    R"({"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "claude-ai", "version": "0.14"}})");

TEST(BuildServer, NamesItselfAndServesTheCatalogue) {
    quillbrook_core::init();
    agentport::protocol::Server server = agentport::build_server();
    const Json reply = *server.handle(foundation::parse_json(INITIALIZE));
    EXPECT_EQ(reply["result"]["serverInfo"],
              Json({{"name", "quillbrook"},
                    {"title", "Quillbrook"},
                    {"version", outside::app_version::APP_VERSION}}));
    EXPECT_EQ(reply["result"]["instructions"], agentport::tools::instructions());
    EXPECT_EQ(server.tools.size(), agentport::tools::TOOLS().size());
    EXPECT_EQ(server.prompts.size(), agentport::tools::PROMPTS().size());

    // A second server keeps its own client text; the process's is the latest.
    agentport::protocol::Server other = agentport::build_server();
    EXPECT_EQ(other.client, "");
    other.handle({{"jsonrpc", "2.0"},
                  {"id", 2},
                  {"method", "initialize"},
                  {"params", {{"clientInfo", {{"name", "cursor"}}}}}});
    EXPECT_EQ(server.client, "claude-ai 0.14");
    EXPECT_EQ(current_client(), "cursor");

    // Its call log is the AI call log.
    ASSERT_TRUE(server.on_call);
    fs::remove(agentport::tools::ACTIVITY_LOG());
    server.on_call(server.client, "get_day", {{"date", "2025-03-04"}}, true);
    const std::vector<Json> logged = agentport::tools::recent_activity();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["client"], "claude-ai 0.14");
    EXPECT_EQ(logged[0]["tool"], "get_day");
}

TEST(Program, AnswersUntilTheInputEnds) {
    Program program(QB_AGENTPORT);
    program.send(INITIALIZE);
    const Json initialized = foundation::parse_json(program.line());
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "quillbrook");
    program.send(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})"
                 "\n");
    program.send(request(2, "tools/list"));
    EXPECT_EQ(foundation::parse_json(program.line())["id"], 2);
    program.send(request(3, "ping"));
    EXPECT_EQ(program.line(), R"({"jsonrpc": "2.0", "id": 3, "result": {}})"
                              "\n");

    // The protocol is on descriptors of its own: 0 and 1 point elsewhere.
    const std::string fd_dir = "/proc/" + std::to_string(program.pid()) + "/fd/";
    EXPECT_EQ(fs::read_symlink(fd_dir + "0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(fd_dir + "1"), fs::read_symlink(fd_dir + "2"));

    std::string rest, errors;
    EXPECT_EQ(program.wait(&rest, &errors), 0);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(errors.find("agentport:"), std::string::npos) << errors;
}

// The image libraries are opened by the first tool that makes a picture, and libcurl by the
// first request sent: a server that has only answered "initialize" and listed its tools has
// mapped none of them.
TEST(Program, MapsNoImageOrHttpsLibraryBeforeItsFirstUse) {
    Program program(QB_AGENTPORT);
    program.send(INITIALIZE);
    ASSERT_NE(program.line(), "");
    program.send(request(2, "tools/list"));
    ASSERT_NE(program.line(), "");
    const std::string maps = qb_test::read_file("/proc/" + std::to_string(program.pid()) + "/maps");
    for (const char* library : {"libvips", "libjpeg", "libpng", "libquillbrook_pictures",
                                "libagentport_images", "libcurl", "libplatform_http"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    }
    EXPECT_EQ(program.wait(), 0);
}

// A tool that prints on standard output, as libraries do: the client still reads nothing but
// reply lines, and the text lands on standard error.
TEST(Program, TextPrintedDuringACallNeverReachesTheClient) {
    Program program(QB_AGENTPORT_TEST_SERVER);
    program.send(INITIALIZE);
    program.send(request(2, "tools/call", R"({"name": "noisy"})"));
    program.send(request(3, "ping"));
    std::vector<Json> replies;
    for (int i = 0; i < 3; ++i) {
        const std::string line = program.line();
        ASSERT_FALSE(line.empty()) << "reply " << i;
        replies.push_back(foundation::parse_json(line));  // every line is a reply
    }
    EXPECT_EQ(replies[1]["id"], 2);
    EXPECT_EQ(replies[1]["result"]["isError"], false) << replies[1];
    EXPECT_EQ(replies[1]["result"]["structuredContent"], Json({{"projects", 0}}));
    EXPECT_EQ(replies[2]["id"], 3);

    std::string rest, errors;
    EXPECT_EQ(program.wait(&rest, &errors), 0);
    EXPECT_EQ(rest, "");
    for (const char* printed :
         {"printf text on standard output", "iostream text on standard output",
          "raw write to descriptor 1", "Warning: "}) {
        EXPECT_NE(errors.find(printed), std::string::npos) << printed << " in:\n" << errors;
    }
}

// Arguments that are no object, an empty list among them, are refused by the program itself,
// before any tool runs; an object, empty or not, runs the tool.
TEST(Program, ToolArgumentsMustBeAnObject) {
    Program program(QB_AGENTPORT);
    program.send(INITIALIZE);
    ASSERT_NE(program.line(), "");
    const std::string refused =
        R"(, "error": {"code": -32602, "message": "Tool arguments must be an object"}})"
        "\n";
    int id = 2;
    for (const char* args : {"[]", "[{}]", "\"\"", "false"}) {
        program.send(request(id, "tools/call",
                             std::string(R"({"name": "get_inbox", "arguments": )") + args + "}"));
        EXPECT_EQ(program.line(), R"({"jsonrpc": "2.0", "id": )" + std::to_string(id) + refused)
            << args;
        ++id;
    }
    for (const char* args : {"{}", R"({"days_back": 3})", "null"}) {
        program.send(request(id, "tools/call",
                             std::string(R"({"name": "get_inbox", "arguments": )") + args + "}"));
        const Json reply = foundation::parse_json(program.line());
        EXPECT_EQ(reply["result"]["isError"], false) << args << " " << reply;
        EXPECT_TRUE(reply["result"]["structuredContent"].contains("days")) << args;
        ++id;
    }
    EXPECT_EQ(program.wait(), 0);
}

TEST(Program, AClientThatStopsReadingEndsTheServerWithAFailure) {
    Program program(QB_AGENTPORT);
    program.close_output();
    program.send(request(1, "ping"));
    std::string errors;
    EXPECT_EQ(program.wait(nullptr, &errors), 1);
    EXPECT_NE(errors.find("cannot be written"), std::string::npos) << errors;
}

}  // namespace
