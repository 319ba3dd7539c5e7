// The connector records: their stored form, the project label and the category in a note.
#include "connectors/base/records.hpp"

#include <utility>

#include "foundation/errors.hpp"
#include "foundation/text.hpp"

namespace connectors::base {
namespace {

// True when absent; otherwise the value's truth (a stored null or false is inactive).
bool active_member(const Json& data) {
    const Json* value = foundation::find(data, "active");
    return value == nullptr || foundation::truthy(*value);
}

}  // namespace

ConnectorError::ConnectorError(std::string kind_, std::string message_,
                               std::optional<double> retry_after_, std::optional<int> status_)
    : std::runtime_error(message_),
      kind(std::move(kind_)),
      message(std::move(message_)),
      retry_after(retry_after_),
      status(status_) {}

Json RemoteTask::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["active"] = active;
    return out;
}

Json RemoteProject::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["code"] = code;
    out["client"] = client;
    out["active"] = active;
    Json list = Json::array();
    for (const RemoteTask& task : tasks) {
        list.push_back(task.to_dict());
    }
    out["tasks"] = std::move(list);
    return out;
}

RemoteProject RemoteProject::from_dict(const Json& data) {
    RemoteProject project;
    project.id = foundation::member_str(data, "id");
    project.name = foundation::member_str(data, "name");
    project.code = foundation::truthy_member_text(data, "code");
    project.client = foundation::truthy_member_text(data, "client");
    project.active = active_member(data);
    const Json* tasks = foundation::find(data, "tasks");
    if (tasks != nullptr && foundation::truthy(*tasks)) {
        if (!tasks->is_array()) {
            throw foundation::ValueError("A stored remote project's tasks are not a list.");
        }
        for (const Json& element : *tasks) {
            if (!element.is_object()) {
                throw foundation::ValueError(
                    "A stored remote project's tasks hold something that is not a task.");
            }
            project.tasks.push_back({foundation::member_str(element, "id"),
                                     foundation::member_str(element, "name"),
                                     active_member(element)});
        }
    }
    return project;
}

std::string RemoteProject::label() const {
    std::vector<std::string_view> parts;
    for (const std::string* part : {&code, &name}) {
        if (!part->empty()) {
            parts.push_back(*part);
        }
    }
    std::string out = parts.empty() ? id : foundation::text::join(parts, " \u00b7 ");
    if (!client.empty()) {
        out += " (" + client + ")";
    }
    return out;
}

std::string collapse(std::string_view text) {
    return foundation::text::collapse_whitespace(text);
}

std::string category_note(std::string_view category, std::string_view note) {
    const std::string collapsed = collapse(note);
    return collapsed.empty() ? std::string(category) : std::string(category) + ": " + collapsed;
}

std::string without_category(std::string_view category, std::string_view note) {
    const std::string trimmed = foundation::text::strip(note);
    if (trimmed == category) {
        return {};
    }
    const std::string prefix = std::string(category) + ": ";
    if (trimmed.starts_with(prefix)) {
        return trimmed.substr(prefix.size());
    }
    return trimmed;
}

}  // namespace connectors::base
