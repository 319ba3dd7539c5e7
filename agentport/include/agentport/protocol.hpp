// The tool server's protocol: the records of the tools and prompts it serves, the refusal a tool
// raises, the protocol versions and error codes, the connected client's name, and the server
// that answers JSON-RPC 2.0 messages of the Model Context Protocol, one message a line.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

namespace agentport::protocol {

using foundation::Json;

// One tool an AI assistant can call.
struct Tool {
    std::string name;
    std::string title;
    std::string description;  // written for the AI model
    Json input_schema;        // a JSON Schema of the arguments, sent unchanged
    // Does the work on the arguments object; refuses a call by throwing ToolError.
    std::function<Json(const Json& args)> run;
    bool read_only = true;  // false for a tool that changes stored data

    // The tool as a tool listing describes it.
    Json definition() const;
};

// One prompt template an AI assistant can offer the user.
struct Prompt {
    std::string name;
    std::string title;
    std::string description;
    std::string text;  // "{name}" stands for that argument's value; "{{" and "}}" for braces
    // Objects with "name", "description" and "required", kept and sent unchanged.
    std::vector<Json> arguments = {};

    // The prompt as a prompt listing describes it; the text is not part of it.
    Json definition() const;
};

// A tool's refusal of a call: what() is one sentence for the AI assistant and the user.
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Model Context Protocol revisions this server agrees to, newest first.
inline constexpr std::array<std::string_view, 4> SUPPORTED_VERSIONS = {"2025-11-25", "2025-06-18",
                                                                       "2025-03-26", "2024-11-05"};

// JSON-RPC 2.0 error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

// The longest message line the server reads, and the deepest nesting of arrays and objects it
// accepts in one; beyond either the line is answered with a parse error.
inline constexpr std::size_t MAX_LINE_BYTES = 16u << 20;
inline constexpr int MAX_MESSAGE_DEPTH = 256;

// The AI assistant application connected to this process: the name and version of the latest
// "initialize", joined by a blank and trimmed; "" before the first. A copy, read at the moment.
std::string current_client();

// A name that names nothing (a method, tool, prompt or placeholder); what() is the message.
class LookupFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Records by name in the order of their first appearance; a later record of the same name
// replaces the earlier one in its place.
template <class Record>
class Catalogue {
  public:
    Catalogue() = default;
    explicit Catalogue(const std::vector<Record>& records) {
        for (const Record& record : records) {
            if (Record* existing = find_mutable(record.name)) {
                *existing = record;
            } else {
                records_.push_back(record);
            }
        }
    }
    const Record* find(std::string_view name) const {
        for (const Record& record : records_) {
            if (record.name == name) {
                return &record;
            }
        }
        return nullptr;
    }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }
    std::size_t size() const { return records_.size(); }

  private:
    Record* find_mutable(std::string_view name) {
        return const_cast<Record*>(static_cast<const Catalogue*>(this)->find(name));
    }
    std::vector<Record> records_;
};

// A readable byte stream: fills up to size bytes and returns how many, 0 at the end. Throws
// when the stream cannot be read.
class InputStream {
  public:
    virtual ~InputStream() = default;
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// A writable byte stream. Throws when the stream cannot be written or flushed.
class OutputStream {
  public:
    virtual ~OutputStream() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

// File descriptors as the two streams; reads and writes retried when a signal interrupts them,
// failures thrown as foundation::files::FileError. The descriptors stay open.
class FdInput : public InputStream {
  public:
    explicit FdInput(int fd) : fd_(fd) {}
    std::size_t read(char* buffer, std::size_t size) override;

  private:
    int fd_;
};
class FdOutput : public OutputStream {
  public:
    explicit FdOutput(int fd) : fd_(fd) {}
    void write(std::string_view bytes) override;
    void flush() override {}

  private:
    int fd_;
};

// The call-log callback: client text, tool name, arguments object, success.
using OnCall = std::function<void(const std::string& client, const std::string& tool,
                                  const Json& args, bool ok)>;

// The tool server: one decoded message in, its reply out. Used from one thread.
class Server {
  public:
    Server(std::string name, std::string title, std::string version, std::string instructions,
           const std::vector<Tool>& tools, const std::vector<Prompt>& prompts, OnCall on_call = {});

    std::string name;
    std::string title;
    std::string version;
    std::string instructions;  // sent at "initialize"; fixed for the life of the server
    Catalogue<Tool> tools;
    Catalogue<Prompt> prompts;
    OnCall on_call;
    std::string client;  // the connected client's name and version; "" until "initialize"

    // The reply to one message, or nullopt for a notification. Never throws for a message.
    std::optional<Json> handle(const Json& msg);

    // Reads messages a line at a time from in and writes each reply as one line to out, flushed
    // at once, until the input ends. A failure to read or write ends it with that failure.
    void serve(InputStream& in, OutputStream& out);
};

}  // namespace agentport::protocol
