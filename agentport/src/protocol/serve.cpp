// The serving loop: one message a line in, one reply a line out, each flushed at once.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "agentport/protocol.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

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

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string token that starts at the quote at text[at].
std::size_t string_end(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The end of the value token that starts at text[at].
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return at;
    }
    if (text[at] == '"') {
        return string_end(text, at);
    }
    if (text[at] == '{' || text[at] == '[') {
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = string_end(text, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    std::size_t i = at;
    while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' &&
           text[i] != ']') {
        ++i;
    }
    return i;
}

// The text of the last "id" member of the top-level object, as the line wrote it. The text has
// already parsed as a JSON object, so its tokens need no further checks.
std::optional<std::string_view> raw_id(std::string_view text) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
    };
    if (text.starts_with("\xEF\xBB\xBF")) {
        i = 3;  // a byte-order mark, which the reader skipped
    }
    skip_space();
    if (i >= text.size() || text[i] != '{') {
        return std::nullopt;
    }
    ++i;
    std::optional<std::string_view> found;
    for (;;) {
        skip_space();
        if (i >= text.size() || text[i] != '"') {
            return found;  // the closing brace
        }
        const std::size_t key_end = string_end(text, i);
        const std::string_view key = text.substr(i, key_end - i);
        // An escape may spell the key another way; only then is it decoded.
        const bool is_id = key.find('\\') == std::string_view::npos
                               ? key == "\"id\""
                               : foundation::parse_json(key) == "id";
        i = key_end;
        skip_space();
        ++i;  // the colon
        skip_space();
        const std::size_t end = value_end(text, i);
        if (is_id) {
            found = text.substr(i, end - i);
        }
        i = end;
        skip_space();
        if (i >= text.size() || text[i] != ',') {
            return found;
        }
        ++i;
    }
}

// The reply line with its "id" member written as raw rather than from its value.
std::string reply_line(const Json& reply, std::string_view raw) {
    std::string line = "{";
    for (const auto& [key, value] : reply.items()) {
        if (line.size() > 1) {
            line += ", ";
        }
        line += foundation::write_json(Json(key));
        line += ": ";
        line += key == "id" ? std::string(raw) : foundation::write_json(value);
    }
    line += "}\n";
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

std::optional<std::string> _reply_to_line(Server& server, std::string_view line) {
    const std::string text = foundation::text::strip(foundation::text::to_valid_utf8(line));
    if (text.empty()) {
        return std::nullopt;
    }
    std::optional<Json> reply;
    std::optional<std::string_view> raw;
    try {
        const Json msg = foundation::parse_json(text, {.max_depth = MAX_MESSAGE_DEPTH});
        // A number id goes back as the request wrote it: read back as a double it may lose
        // digits (a 30-digit id) or become no JSON at all (1e400 would be Infinity).
        if (const Json* id = foundation::find(msg, "id"); id && id->is_number()) {
            raw = raw_id(text);
        }
        reply = server.handle(msg);
    } catch (const foundation::JsonError&) {
        reply = parse_error();
    }
    if (!reply) {
        return std::nullopt;
    }
    return raw ? reply_line(*reply, *raw) : reply_line(*reply);
}

void Server::serve(InputStream& in, OutputStream& out) {
    std::string pending;    // the start of a line whose line feed has not come yet
    bool skipping = false;  // inside a line already refused as too long
    std::string chunk(READ_CHUNK, '\0');

    const auto answer = [&](std::string_view line) {
        if (std::optional<std::string> reply = _reply_to_line(*this, line)) {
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
