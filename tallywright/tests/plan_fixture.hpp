// A firm with three projects (one closed) for the day plan's tests, and undone settlements.
#pragma once

#include "planner_fixture.hpp"

namespace tallywright_test {

class DayPlanTest : public PlannerTest {
  protected:
    const Project P1 = project("24-017", "Harbor Library");
    const Project P2 = project("24-018", "Pier Hall");
    const Project CLOSED = project("23-001", "Old Barn", "Closed");
    std::vector<Project> projects = {P1, P2, CLOSED};

    void projects_with(const std::vector<Project>& more) {
        projects.insert(projects.end(), more.begin(), more.end());
    }

    tw::DayPlan plan_day(const tw::DayEvents& events = std::nullopt) {
        return tw::plan_day(DAY, projects, events);
    }

    // A settlement of the span that the user undid.
    static void undo(const std::string& from, const std::string& to) {
        const std::string id =
            dk::record_auto(DAY, from, to, "settled", Json::array(), {{"kind", "tail"}});
        dk::mark_undone(DAY, id);
    }

    static std::vector<std::string> option_ids(const Json& question) {
        std::vector<std::string> ids;
        for (const Json& option : question["options"]) {
            ids.push_back(option["id"].get<std::string>());
        }
        return ids;
    }
};

}  // namespace tallywright_test
