// The connector records: labels, the stored form of remote projects read back leniently, the
// category carried in a note, and the error type.
#include <gtest/gtest.h>

#include "connectors/base/records.hpp"
#include "foundation/errors.hpp"

namespace {

using connectors::base::ConnectorError;
using connectors::base::RemoteProject;
using connectors::base::RemoteTask;
using foundation::Json;
namespace base = connectors::base;

TEST(RemoteProjectLabel, CodeNameAndClientAsTheyAreSet) {
    struct Case {
        RemoteProject project;
        std::string label;
    };
    const std::vector<Case> cases = {
        {{"p1", "Library", "24-101", "City"}, "24-101 \u00b7 Library (City)"},
        {{"p1", "Library", "", "City"}, "Library (City)"},
        {{"p1", "", "", "City"}, "p1 (City)"},
        {{"p1", "", "", ""}, "p1"},
        {{"p1", "A", "A", ""}, "A \u00b7 A"},  // a code equal to the name is not merged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.project.label(), c.label);
    }
}

TEST(RemoteProjectStoredForm, KeysInOrderAndReadBackEqual) {
    RemoteProject project{"7",  "Tower", "T-1", "Acme", {{"t1", "Design"}, {"t2", "Build", false}},
                          false};
    const Json stored = project.to_dict();
    EXPECT_EQ(foundation::write_json(stored),
              R"({"id": "7", "name": "Tower", "code": "T-1", "client": "Acme", "active": false, )"
              R"("tasks": [{"id": "t1", "name": "Design", "active": true}, )"
              R"({"id": "t2", "name": "Build", "active": false}]})");
    EXPECT_EQ(RemoteProject::from_dict(stored), project);
}

TEST(RemoteProjectStoredForm, MissingAndFalseValuesTakeTheirDefaults) {
    const RemoteProject empty = RemoteProject::from_dict(Json::object());
    EXPECT_EQ(empty, (RemoteProject{"", "", "", "", {}, true}));

    const RemoteProject odd = RemoteProject::from_dict(
        Json::parse(R"({"id": 42, "name": "N", "code": null, "client": false, "active": null,
                        "tasks": [{"id": 5, "name": "T"}, {"id": "6", "active": false}],
                        "other": 1})"));
    EXPECT_EQ(odd.id, "42");
    EXPECT_EQ(odd.code, "");
    EXPECT_EQ(odd.client, "");
    EXPECT_FALSE(odd.active) << "a stored null counts as inactive";
    ASSERT_EQ(odd.tasks.size(), 2u);
    EXPECT_EQ(odd.tasks[0], (RemoteTask{"5", "T", true}));
    EXPECT_EQ(odd.tasks[1], (RemoteTask{"6", "", false}));

    for (const char* no_tasks : {R"({"tasks": null})", R"({"tasks": []})", R"({"tasks": 0})"}) {
        EXPECT_TRUE(RemoteProject::from_dict(Json::parse(no_tasks)).tasks.empty()) << no_tasks;
    }
}

TEST(RemoteProjectStoredForm, TasksThatAreNoListOfMapsAreRefused) {
    for (const char* bad : {R"({"tasks": "t1"})", R"({"tasks": 3})", R"({"tasks": {"id": "t"}})",
                            R"({"tasks": [{"id": "t"}, "t2"]})"}) {
        EXPECT_THROW(RemoteProject::from_dict(Json::parse(bad)), foundation::ValueError) << bad;
    }
}

TEST(CategoryNote, CarriesTheCategoryAndComesOffAgain) {
    EXPECT_EQ(base::category_note("Admin", "  filing\n the  plans "), "Admin: filing the plans");
    EXPECT_EQ(base::category_note("Admin", "   "), "Admin");
    EXPECT_EQ(base::category_note("Admin", ""), "Admin");

    struct Case {
        std::string note;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"  Admin: filing plans  ", "filing plans"},
        {"Admin", ""},
        {"Admin:  filing", " filing"},  // the rest keeps its leading blank
        {"Admin:filing", "Admin:filing"},
        {"admin: filing", "admin: filing"},  // case counts
        {"  other words ", "other words"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::without_category("Admin", c.note), c.result) << c.note;
    }
    for (const char* note : {"a\tb  c", "", "  x  ", "line\u2028break"}) {
        EXPECT_EQ(base::without_category("Admin", base::category_note("Admin", note)),
                  base::collapse(note));
    }
}

TEST(ConnectorErrorRecord, AKindAndAMessageAlone) {
    const ConnectorError error("refused", "Harvest refused it.");
    EXPECT_EQ(error.kind, "refused");
    EXPECT_EQ(std::string(error.what()), "Harvest refused it.");
    EXPECT_FALSE(error.retry_after.has_value());
    EXPECT_FALSE(error.status.has_value());
    const ConnectorError waited("rate_limited", "Slow down.", 2.5, 429);
    EXPECT_EQ(waited.retry_after, 2.5);
    EXPECT_EQ(waited.status, 429);
}

}  // namespace
