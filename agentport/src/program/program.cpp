#include "agentport/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/files.hpp"
#include "quillbrook_core/init.hpp"

namespace agentport::program {

namespace {

[[noreturn]] void fail(const std::string& what) {
    const int error = errno;
    throw foundation::files::FileError("The tool server cannot set up its streams: " + what + ".",
                                       error, {});
}

// A close-on-exec copy of fd, above the standard descriptors.
int keep(int fd, const char* what) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        fail(what);
    }
    return copy;
}

void point(int target, int source, const char* what) {
    while (::dup2(source, target) < 0) {
        if (errno != EINTR) {
            fail(what);
        }
    }
}

}  // namespace

ProtocolStreams take_standard_streams() {
    std::fflush(stdout);
    ProtocolStreams streams;
    streams.input = keep(STDIN_FILENO, "standard input is not open");
    streams.output = keep(STDOUT_FILENO, "standard output is not open");

    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        fail("/dev/null cannot be opened");
    }
    if (::fcntl(STDERR_FILENO, F_GETFD) >= 0) {
        point(STDOUT_FILENO, STDERR_FILENO, "standard output cannot be pointed at standard error");
    } else {
        point(STDOUT_FILENO, null, "standard output cannot be pointed at /dev/null");
    }
    point(STDIN_FILENO, null, "standard input cannot be pointed at /dev/null");
    ::close(null);
    return streams;
}

int run(const std::function<protocol::Server()>& make_server) {
    try {
        const ProtocolStreams streams = take_standard_streams();
        // A client that goes away is a failed write, not a signal that kills the process.
        std::signal(SIGPIPE, SIG_IGN);
        quillbrook_core::init();
        protocol::Server server = make_server();
        protocol::FdInput input(streams.input);
        protocol::FdOutput output(streams.output);
        server.serve(input, output);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "agentport: %s\n", failure.what());
        return 1;
    }
}

}  // namespace agentport::program
