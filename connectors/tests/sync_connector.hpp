// A connector of the sync tests: each call is recorded, and answered by a script the test sets.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "connectors/base.hpp"

namespace connectors_test {

namespace base = connectors::base;

// With can_find, a create whose answer was lost can be looked for (find_created is the base
// class's: these tests never call it).
inline const base::Traits& scripted_traits(bool batch, bool can_delete, bool can_find = false) {
    static const std::map<std::tuple<bool, bool, bool>, base::Traits> made = [] {
        std::map<std::tuple<bool, bool, bool>, base::Traits> all;
        for (const bool b : {false, true}) {
            for (const bool d : {false, true}) {
                for (const bool f : {false, true}) {
                    base::Traits& t = all[{b, d, f}];
                    t.kind = "acme";
                    t.label = "Acme";
                    t.batch = b;
                    t.can_delete = d;
                    t.can_find_created = f;
                }
            }
        }
        return all;
    }();
    return made.at({batch, can_delete, can_find});
}

class ScriptedConnector : public base::Connector {
  public:
    explicit ScriptedConnector(bool batch = false, bool can_delete = true, bool can_find = false)
        : Connector(scripted_traits(batch, can_delete, can_find), foundation::Json::object()) {}

    // "create <entry id>", "update <remote id>", "delete <remote id>", "create_entries <n>",
    // "update_entries <n>".
    std::vector<std::string> calls;
    std::function<std::string(const base::PushEntry&)> on_create = [](const base::PushEntry& e) {
        return "r-" + e.entry_id;
    };
    std::function<std::optional<std::string>(const std::string&, const base::PushEntry&)>
        on_update = [](const std::string&, const base::PushEntry&) { return std::nullopt; };
    std::function<void(const std::string&)> on_delete = [](const std::string&) {};
    std::function<std::vector<base::Created>(const std::vector<base::PushEntry>&)> on_create_all =
        [](const std::vector<base::PushEntry>& entries) {
            std::vector<base::Created> out;
            for (const base::PushEntry& e : entries) {
                out.emplace_back("r-" + e.entry_id);
            }
            return out;
        };
    std::function<std::vector<std::optional<base::ConnectorError>>(
        const std::vector<std::pair<std::string, base::PushEntry>>&)>
        on_update_all = [](const std::vector<std::pair<std::string, base::PushEntry>>& pairs) {
            return std::vector<std::optional<base::ConnectorError>>(pairs.size());
        };

    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override {
        calls.push_back("update " + remote_id);
        return on_update(remote_id, entry);
    }
    void delete_entry(const std::string& remote_id) override {
        calls.push_back("delete " + remote_id);
        on_delete(remote_id);
    }
    std::vector<std::optional<base::ConnectorError>> update_entries(
        const std::vector<std::pair<std::string, base::PushEntry>>& pairs) override {
        calls.push_back("update_entries " + std::to_string(pairs.size()));
        return on_update_all(pairs);
    }

  protected:
    std::string make_entry(const base::PushEntry& entry) override {
        calls.push_back("create " + entry.entry_id);
        return on_create(entry);
    }
    std::vector<base::Created> make_entries(const std::vector<base::PushEntry>& entries) override {
        calls.push_back("create_entries " + std::to_string(entries.size()));
        return on_create_all(entries);
    }
};

}  // namespace connectors_test
