// The tool-server program around the server: its own descriptors for the protocol stream, so
// that nothing else the process prints or reads can touch it.
#pragma once

#include <functional>

#include "agentport/protocol.hpp"

namespace agentport::program {

// The descriptors that carry the protocol after take_standard_streams().
struct ProtocolStreams {
    int input = -1;
    int output = -1;
};

// Moves the protocol stream off the standard descriptors: standard input and output are
// duplicated onto close-on-exec descriptors, descriptor 1 then points at standard error (or
// /dev/null when there is none) and descriptor 0 at /dev/null. A stray print lands on standard
// error, and no child process inherits the stream. Throws foundation::files::FileError.
ProtocolStreams take_standard_streams();

// The whole program: takes the streams, starts the core library, builds the server and serves
// until the input ends. Returns the exit status: 0 at the end of the input, 1 after a failure
// (reported on standard error).
int run(const std::function<protocol::Server()>& make_server);

}  // namespace agentport::program
