// The tool and prompt records as listings describe them, the error reply, and the process-wide
// client text.
#include <mutex>
#include <utility>

#include "agentport/protocol.hpp"
#include "internal.hpp"

namespace agentport::protocol {

namespace {

// The client text is read by tools on the serving thread, but a process may hold several
// servers (tests do), so it is guarded all the same.
struct ClientText {
    std::mutex mutex;
    std::string text;
};

ClientText& client_text() {
    static ClientText& state = *new ClientText();
    return state;
}

}  // namespace

Json Tool::definition() const {
    Json out = Json::object();
    out["name"] = name;
    out["title"] = title;
    out["description"] = description;
    out["inputSchema"] = input_schema;
    Json annotations = Json::object();
    annotations["title"] = title;
    annotations["readOnlyHint"] = read_only;
    annotations["destructiveHint"] = false;
    annotations["idempotentHint"] = read_only;
    annotations["openWorldHint"] = false;
    out["annotations"] = std::move(annotations);
    return out;
}

Json Prompt::definition() const {
    Json out = Json::object();
    out["name"] = name;
    out["title"] = title;
    out["description"] = description;
    if (!arguments.empty()) {
        out["arguments"] = Json(arguments);
    }
    return out;
}

std::string current_client() {
    ClientText& state = client_text();
    std::lock_guard lock(state.mutex);
    return state.text;
}

namespace detail {

void set_current_client(std::string client) {
    ClientText& state = client_text();
    std::lock_guard lock(state.mutex);
    state.text = std::move(client);
}

}  // namespace detail

Json _error(const Json& id, int code, std::string_view message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = std::move(error);
    return reply;
}

}  // namespace agentport::protocol
