// What the sync planning tests share: time entries built in one line, and a connection state
// with links of every kind.
#pragma once

#include <optional>
#include <string>

#include "connectors/store.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "state_fixture.hpp"

namespace connectors_test {

using foundation::Date;
using foundation::LocalDateTime;
using quillbrook_core::time_blocks::TimeEntry;

inline LocalDateTime at(const std::string& iso) {
    return LocalDateTime::fromisoformat(iso);
}

// An entry of the project (number "" for overhead time) from start to end ("YYYY-MM-DDTHH:MM").
struct EntrySpec {
    std::string id;
    std::string start;
    std::string end;
    std::string number{};
    std::optional<std::string> phase{};
    std::optional<std::string> overhead{};
    std::string note = "work";
    std::string activity{};
    bool private_project = false;
};

inline TimeEntry entry(const EntrySpec& s) {
    TimeEntry e{.start = at(s.start), .end = at(s.end)};
    e.entry_id = s.id;
    e.note = s.note;
    if (!s.number.empty()) {
        pd::Project project{.number = s.number, .name = "Project " + s.number};
        project.client = "Client of " + s.number;
        project.private_ = s.private_project;
        e.project = project;
    }
    e.phase = s.phase;
    e.overhead = s.overhead;
    if (!s.activity.empty()) {
        e.extra["activity"] = s.activity;
    }
    return e;
}

}  // namespace connectors_test
