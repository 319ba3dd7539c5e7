// The serving loop: one message a line in, one reply a line out, each flushed at once.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "agentport/protocol.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"

namespace agentport::protocol {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

Json parse_error() {
    return _error(Json(), PARSE_ERROR, "Parse error");
}

std::string reply_line(const Json& reply) {
    // json.dumps's defaults: ", " and ": ", every character outside ASCII escaped.
    std::string line = foundation::write_json(reply);
    line += '\n';
    return line;
}

void send(OutputStream& out, const Json& reply) {
    out.write(reply_line(reply));
    out.flush();
}

}  // namespace

std::size_t FdInput::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            const int error = errno;
            throw foundation::files::FileError("The tool server's input cannot be read.", error,
                                               {});
        }
    }
}

void FdOutput::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            const int error = errno;
            throw foundation::files::FileError("The tool server's output cannot be written.", error,
                                               {});
        }
    }
}

std::optional<std::string> Server::_reply_to_line(std::string_view line) {
    const std::string text = foundation::text::strip(foundation::text::to_valid_utf8(line));
    if (text.empty()) {
        return std::nullopt;
    }
    std::optional<Json> reply;
    try {
        reply = handle(foundation::parse_json(text, {.max_depth = MAX_MESSAGE_DEPTH}));
    } catch (const foundation::JsonError&) {
        reply = parse_error();
    }
    if (!reply) {
        return std::nullopt;
    }
    return reply_line(*reply);
}

void Server::serve(InputStream& in, OutputStream& out) {
    std::string pending;    // the start of a line whose line feed has not come yet
    bool skipping = false;  // inside a line already refused as too long
    std::string chunk(READ_CHUNK, '\0');

    const auto answer = [&](std::string_view line) {
        if (std::optional<std::string> reply = _reply_to_line(line)) {
            out.write(*reply);
            out.flush();
        }
    };

    for (;;) {
        const std::size_t n = in.read(chunk.data(), chunk.size());
        if (n == 0) {
            break;
        }
        std::string_view data(chunk.data(), n);
        while (!data.empty()) {
            const std::size_t feed = data.find('\n');
            const std::string_view piece = data.substr(0, feed);
            if (skipping) {
                // The rest of a refused line is read and dropped, never kept.
            } else if (pending.size() + piece.size() > MAX_LINE_BYTES) {
                pending.clear();
                skipping = true;
                send(out, parse_error());
            } else if (feed != std::string_view::npos && pending.empty()) {
                answer(piece);  // the common case: a whole line inside one read
            } else {
                pending.append(piece);
            }
            if (feed == std::string_view::npos) {
                break;
            }
            if (!skipping && !pending.empty()) {
                answer(pending);
            }
            pending.clear();
            skipping = false;
            data.remove_prefix(feed + 1);
        }
    }
    if (!skipping && !pending.empty()) {
        answer(pending);  // a last line without its line feed
    }
}

}  // namespace agentport::protocol
