// Message handling: the request checks, the method set and the shapes of tool results.
#include <algorithm>
#include <map>
#include <utility>

#include "agentport/protocol.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace agentport::protocol {

namespace {

using foundation::ValueError;

// A value where the method needs another kind of value; answered as an internal error.
class ShapeFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "an array", "a text" ...: the kind of a value, for the messages of ShapeFailure.
std::string kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

// The member of an object the method reads; nullptr when missing. A value that is no object
// has no members to read.
const Json* member(const Json& object, std::string_view key, std::string_view what) {
    if (!object.is_object()) {
        throw ShapeFailure(std::string(what) + " must be an object, not " + kind_of(object));
    }
    return foundation::find(object, key);
}

// A name as a message shows it: a text as shown_name gives it, anything else as JSON writes it.
std::string name_text(const Json& name) {
    return name.is_string() ? foundation::shown_name(name.get_ref<const std::string&>())
                            : foundation::shown(name);
}

// The record the "name" member of params names, a kind ("tool", "prompt") of the catalogue's.
// Only a text names a record; an array or object cannot be a name at all, and a name left out
// or null is none given.
template <class Record>
const Record& named(const Catalogue<Record>& catalogue, const Json& params,
                    const std::string& kind) {
    const Json* name = member(params, "name", "params");
    if (name && (name->is_array() || name->is_object())) {
        throw ShapeFailure("a name must be a text, not " + kind_of(*name));
    }
    if (!name || name->is_null()) {
        throw LookupFailure("No " + kind + " name was given.");
    }
    const Record* record =
        name->is_string() ? catalogue.find(name->get_ref<const std::string&>()) : nullptr;
    if (!record) {
        throw LookupFailure("Unknown " + kind + ": " + name_text(*name));
    }
    return *record;
}

// {key: the definition of every record, in order}: a whole listing, never paged.
template <class Record>
Json listing(const char* key, const Catalogue<Record>& catalogue) {
    Json list = Json::array();
    for (const Record& record : catalogue) {
        list.push_back(record.definition());
    }
    return {{key, std::move(list)}};
}

// Fills "{name}" placeholders from values; "{{" and "}}" stand for single braces.
std::string fill(std::string_view text, const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            if (i + 1 < text.size() && text[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            const std::size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) {
                throw ValueError("Single '{' encountered in format string");
            }
            const std::string name(text.substr(i + 1, close - i - 1));
            const auto value = values.find(name);
            if (value == values.end()) {
                throw LookupFailure(foundation::py_repr(name));
            }
            out += value->second;
            i = close;
        } else if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw ValueError("Single '}' encountered in format string");
        } else {
            out += c;
        }
    }
    return out;
}

Json failed_result(std::string text) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::move(text);
    Json result = Json::object();
    result["content"] = Json::array({std::move(block)});
    result["isError"] = true;
    return result;
}

bool is_content_list(const Json& value) {
    return value.is_array() && !value.empty() && value.front().is_object() &&
           value.front().contains("type");
}

Json success(const Json& id, Json result) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = std::move(result);
    return reply;
}

}  // namespace

Server::Server(std::string name, std::string title, std::string version, std::string instructions,
               const std::vector<Tool>& tools, const std::vector<Prompt>& prompts, OnCall on_call)
    : name(std::move(name)),
      title(std::move(title)),
      version(std::move(version)),
      instructions(std::move(instructions)),
      tools(tools),
      prompts(prompts),
      on_call(std::move(on_call)) {}

std::optional<Json> Server::handle(const Json& msg) {
    const Json* id_member = msg.is_object() ? foundation::find(msg, "id") : nullptr;
    const Json id = id_member ? *id_member : Json();
    const Json* jsonrpc = msg.is_object() ? foundation::find(msg, "jsonrpc") : nullptr;
    const Json* method = msg.is_object() ? foundation::find(msg, "method") : nullptr;
    if (!jsonrpc || !jsonrpc->is_string() || *jsonrpc != "2.0" || !method || !method->is_string()) {
        return _error(id, INVALID_REQUEST, "Invalid request");
    }
    if (!id_member) {
        return std::nullopt;  // a notification: never dispatched
    }
    const std::string& method_name = method->get_ref<const std::string&>();
    const Json* params_member = foundation::find(msg, "params");
    const Json params =
        params_member && foundation::truthy(*params_member) ? *params_member : Json::object();
    try {
        return success(id, _dispatch(*this, method_name, params));
    } catch (const LookupFailure& failure) {
        const bool by_name = method_name == "tools/call" || method_name == "prompts/get";
        return _error(id, by_name ? INVALID_PARAMS : METHOD_NOT_FOUND, failure.what());
    } catch (const ValueError& failure) {
        return _error(id, INVALID_PARAMS, failure.what());
    } catch (const std::exception& failure) {
        return _error(id, INTERNAL_ERROR, std::string("Internal error: ") + failure.what());
    } catch (...) {
        return _error(id, INTERNAL_ERROR, "Internal error: an unknown failure");
    }
}

Json _dispatch(Server& server, const std::string& method, const Json& params) {
    if (method == "initialize") {
        const Json* asked = member(params, "protocolVersion", "params");
        const Json* info_member = member(params, "clientInfo", "params");
        const Json info =
            info_member && foundation::truthy(*info_member) ? *info_member : Json::object();
        const Json* client_name = member(info, "name", "clientInfo");
        const Json* client_version = member(info, "version", "clientInfo");
        server.client =
            foundation::text::strip((client_name ? foundation::to_text(*client_name) : "") + " " +
                                    (client_version ? foundation::to_text(*client_version) : ""));
        detail::set_current_client(server.client);

        std::string agreed(SUPPORTED_VERSIONS.front());
        if (asked && asked->is_string() &&
            std::find(SUPPORTED_VERSIONS.begin(), SUPPORTED_VERSIONS.end(),
                      asked->get_ref<const std::string&>()) != SUPPORTED_VERSIONS.end()) {
            agreed = asked->get<std::string>();
        }
        Json result = Json::object();
        result["protocolVersion"] = agreed;
        result["capabilities"] = {{"tools", {{"listChanged", false}}},
                                  {"prompts", {{"listChanged", false}}}};
        result["serverInfo"] = {
            {"name", server.name}, {"title", server.title}, {"version", server.version}};
        result["instructions"] = server.instructions;
        return result;
    }
    if (method == "ping") {
        return Json::object();
    }
    if (method == "tools/list") {
        return listing("tools", server.tools);
    }
    if (method == "tools/call") {
        return _call_tool(server, params);
    }
    if (method == "prompts/list") {
        return listing("prompts", server.prompts);
    }
    if (method == "prompts/get") {
        const Prompt& prompt = named(server.prompts, params, "prompt");
        std::map<std::string, std::string> values;
        for (const Json& argument : prompt.arguments) {
            if (const Json* argument_name = foundation::find(argument, "name")) {
                values[foundation::to_text(*argument_name)] = "";
            }
        }
        const Json* arguments = member(params, "arguments", "params");
        if (arguments && foundation::truthy(*arguments)) {
            if (!arguments->is_object()) {
                throw ShapeFailure("the prompt's arguments must be an object, not " +
                                   kind_of(*arguments));
            }
            // A value that is no text goes into the prompt as JSON writes it (true, not True).
            for (const auto& [key, value] : arguments->items()) {
                values[key] = foundation::json_text(value);
            }
        }
        Json message = Json::object();
        message["role"] = "user";
        message["content"] = {{"type", "text"}, {"text", fill(prompt.text, values)}};
        Json result = Json::object();
        result["description"] = prompt.description;
        result["messages"] = Json::array({std::move(message)});
        return result;
    }
    throw LookupFailure("Method not found: " + foundation::shown_name(method));
}

Json _call_tool(const Server& server, const Json& params) {
    const Tool& tool = named(server.tools, params, "tool");
    // Left out or null, the arguments are none; any value but an object (an empty array, a
    // text, false) is refused rather than run as none.
    const Json* args_member = member(params, "arguments", "params");
    const Json args = args_member && !args_member->is_null() ? *args_member : Json::object();
    if (!args.is_object()) {
        throw ValueError("Tool arguments must be an object");
    }

    Json value;
    try {
        value = tool.run(args);
    } catch (const ToolError& refusal) {
        _logged(server, tool, args, false);
        return failed_result(refusal.what());
    } catch (const std::exception& failure) {
        _logged(server, tool, args, false);
        return failed_result("Quillbrook couldn't do that: " + foundation::type_name(failure) +
                             ": " + failure.what());
    } catch (...) {
        _logged(server, tool, args, false);
        return failed_result("Quillbrook couldn't do that: unknown failure: no message");
    }
    _logged(server, tool, args, true);

    Json result = Json::object();
    if (is_content_list(value)) {
        result["content"] = std::move(value);
        result["isError"] = false;
        return result;
    }
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = foundation::write_json(value, foundation::WriteOptions::compact(true));
    result["content"] = Json::array({std::move(block)});
    result["structuredContent"] = value.is_object() ? value : Json{{"result", value}};
    result["isError"] = false;
    return result;
}

void _logged(const Server& server, const Tool& tool, const Json& args, bool ok) {
    if (!server.on_call) {
        return;
    }
    try {
        server.on_call(server.client, tool.name, args, ok);
    } catch (...) {
        // The call log never changes a reply.
    }
}

}  // namespace agentport::protocol
