#include "qb_test/prism.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "qb_test/support.hpp"

extern char** environ;

#ifndef QB_NODE
#error "QB_NODE (the node program) is not set"
#endif
#ifndef QB_PRISM
#error "QB_PRISM (Prism's command-line script) is not set"
#endif
#ifndef QB_API_DIR
#error "QB_API_DIR (the copies of the API descriptions) is not set"
#endif

namespace qb_test {
namespace {

// A port nothing listens on right now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port for Prism");
    }
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string file_text(const std::filesystem::path& path) {
    try {
        return read_file(path);
    } catch (const std::exception&) {
        return {};
    }
}

// The request violations of Prism's sl-violations header.
std::vector<std::string> request_violations(const std::string& header) {
    std::vector<std::string> out;
    if (header.empty()) {
        return out;
    }
    foundation::Json list;
    try {
        list = foundation::parse_json(header);
    } catch (const std::exception&) {
        return {"sl-violations that do not read: " + header};
    }
    for (const foundation::Json& violation : list) {
        const foundation::Json* location = foundation::find(violation, "location");
        if (location == nullptr || !location->is_array() || location->empty() ||
            location->front() != "request") {
            continue;  // about Prism's own example reply
        }
        std::string where;
        for (const foundation::Json& part : *location) {
            where += (where.empty() ? "" : ".") + foundation::to_text(part);
        }
        const foundation::Json* message = foundation::find(violation, "message");
        out.push_back(where + ": " + (message ? foundation::to_text(*message) : std::string()));
    }
    return out;
}

}  // namespace

std::filesystem::path api_description(const std::string& relative) {
    return std::filesystem::path(QB_API_DIR) / relative;
}

bool PrismCheck::ok() const {
    return status != 400 && status != 422 && violations.empty();
}

std::string PrismCheck::describe() const {
    std::string text = method + " " + path + " -> " + std::to_string(status);
    for (const std::string& violation : violations) {
        text += "\n    " + violation;
    }
    return text;
}

Prism::Prism(std::filesystem::path description, std::string base_path)
    : Prism(std::move(description), std::move(base_path), Deferred{}) {
    wait_until_listening();
}

Prism::Prism(std::filesystem::path description, std::string base_path, Deferred)
    : description_(std::move(description)), base_path_(std::move(base_path)) {
    if (!std::filesystem::exists(QB_PRISM)) {
        throw std::runtime_error(std::string("Prism is not installed at ") + QB_PRISM +
                                 ": run scripts/install-test-tools");
    }
    if (!std::filesystem::exists(description_)) {
        throw std::runtime_error("no API description at " + description_.string());
    }
    log_ = make_temp_dir("prism") / "prism.log";
    launch();
}

// The port is free when chosen but may be taken before Prism binds it: a test beside this one
// can be given the same port. wait_until_listening() then launches again on another.
void Prism::launch() {
    port_ = free_port();
    std::vector<std::string> args = {QB_NODE, QB_PRISM,    "mock", description_.string(),
                                     "-h",    "127.0.0.1", "-p",   std::to_string(port_)};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Prism ends with this process, also when a test crashes: it must never stay behind
    // listening. Everything the child needs is made before the fork.
    const pid_t parent = ::getpid();
    const std::string log = log_.string();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("cannot start Prism: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
}

std::vector<std::unique_ptr<Prism>> Prism::start_together(
    const std::vector<std::pair<std::filesystem::path, std::string>>& descriptions) {
    std::vector<std::unique_ptr<Prism>> started;
    for (const auto& [description, base_path] : descriptions) {
        started.push_back(std::unique_ptr<Prism>(new Prism(description, base_path, Deferred{})));
    }
    for (const auto& prism : started) {
        prism->wait_until_listening();
    }
    return started;
}

void Prism::wait_until_listening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (true) {
        const int fd = connect_loopback(static_cast<std::uint16_t>(port_));
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string output = file_text(log_);
            if (output.find("EADDRINUSE") != std::string::npos && ++port_taken_ < 5) {
                launch();
                continue;
            }
            throw std::runtime_error("Prism ended before it listened:\n" + output);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error("Prism did not listen within two minutes:\n" +
                                     file_text(log_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Prism::~Prism() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

Reply Prism::forward(const Received& request) {
    std::string target = request.target;
    if (target.starts_with(base_path_)) {
        target.erase(0, base_path_.size());
    }
    if (target.empty() || target.front() != '/') {
        target.insert(target.begin(), '/');
    }
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    httplib::Request out;
    out.method = request.method;
    out.path = target;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower != "host" && lower != "content-length" && lower != "connection") {
            out.headers.emplace(name, value);
        }
    }
    out.body = request.body;
    const httplib::Result result = client.send(out);

    PrismCheck check{request.method, target, 0, {}};
    Reply reply;
    if (!result) {
        check.violations.push_back("Prism did not answer: " + httplib::to_string(result.error()));
        reply = faults::status(502, "Prism did not answer");
    } else {
        check.status = result->status;
        check.violations = request_violations(result->get_header_value("sl-violations"));
        reply.status = result->status;
        reply.body = result->body;
        if (result->has_header("Content-Type")) {
            reply.headers.emplace_back("Content-Type", result->get_header_value("Content-Type"));
        }
    }
    std::lock_guard lock(mutex_);
    checks_.push_back(std::move(check));
    return reply;
}

void Prism::serve(FakeService& fake, const std::string& host) {
    fake.on("*", host + base_path_ + "/**",
            [this](const Received& request) { return forward(request); });
}

std::vector<PrismCheck> Prism::checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

void Prism::clear() {
    std::lock_guard lock(mutex_);
    checks_.clear();
}

bool Prism::all_ok() const {
    for (const PrismCheck& check : checks()) {
        if (!check.ok()) {
            return false;
        }
    }
    return true;
}

std::string Prism::report() const {
    std::string text;
    for (const PrismCheck& check : checks()) {
        if (!check.ok()) {
            text += check.describe() + "\n";
        }
    }
    return text;
}

}  // namespace qb_test
