// Creates whose outcome is unknown: which failures may have made the record, and which listed
// record a lost create made.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connectors/base/creates.hpp"
#include "connectors_fixture.hpp"

namespace connectors_test {
namespace {

using connectors::base::Found;
using connectors::base::Sighting;

// The records a look lists, the remote ids the ledger holds, and what the look answers.
struct LookCase {
    const char* name;
    std::vector<Sighting> seen;
    std::unordered_set<std::string> taken;
    Found found;
};

// One rule decides whether a listed record is a lost create's: every field the look compares
// agrees, the ledger's records are other entries', and of two or more left none is guessed.
TEST(UnconfirmedOutcome, OneRuleTellsTheLostCreatesRecordFromLookAlikes) {
    using connectors::base::find_ours;
    const Sighting sought{.user = "u1",
                          .project = "p1",
                          .task = "t1",
                          .day = "2025-03-03",
                          .start = "09:00",
                          .end = "10:30",
                          .length = 90,
                          .note = "site visit"};
    const auto record = [&sought](const std::string& id) {
        Sighting seen = sought;
        seen.id = id;
        return seen;
    };

    // A record that differs in one field is not the create's, alone or beside it.
    const std::vector<std::pair<const char*, std::function<void(Sighting&)>>> differing = {
        {"another user", [](Sighting& s) { s.user = "u2"; }},
        {"another project", [](Sighting& s) { s.project = "p2"; }},
        {"another task or activity", [](Sighting& s) { s.task = "t2"; }},
        {"another day", [](Sighting& s) { s.day = "2025-03-04"; }},
        {"another start", [](Sighting& s) { s.start = "09:01"; }},
        {"another end", [](Sighting& s) { s.end = "10:31"; }},
        {"another length", [](Sighting& s) { s.length = 105; }},
        {"another note", [](Sighting& s) { s.note = "site visit 2"; }},
        {"no length kept", [](Sighting& s) { s.length.reset(); }},
    };
    for (const auto& [name, change] : differing) {
        SCOPED_TRACE(name);
        Sighting other = record("8");
        change(other);
        EXPECT_EQ(find_ours(sought, {other}, {}), Found::absent());
        EXPECT_EQ(find_ours(sought, {other, record("7")}, {}), Found::ours("7"));
    }

    Sighting roomy = record("7");  // a record that may hold the create among other time
    roomy.unsure = true;
    const std::vector<LookCase> cases = {
        {"the one alike", {record("7")}, {}, Found::ours("7")},
        {"none", {}, {}, Found::absent()},
        {"two alike", {record("7"), record("8")}, {}, Found::unsure()},
        {"two alike, one the ledger's", {record("7"), record("8")}, {"7"}, Found::ours("8")},
        {"the ledger's alone", {record("7")}, {"7"}, Found::absent()},
        {"one record listed twice", {record("7"), record("7")}, {}, Found::ours("7")},
        {"a record without an id", {record("")}, {}, Found::absent()},
        {"one that may hold other time", {roomy}, {}, Found::unsure()},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_ours(sought, c.seen, c.taken), c.found);
        const std::vector<Sighting> reversed(c.seen.rbegin(), c.seen.rend());
        EXPECT_EQ(find_ours(sought, reversed, c.taken), c.found) << "the order decides nothing";
    }

    // A marker written before its kind kept a field: a record that keeps it may be another
    // length's, so it cannot be told for ours; where none is alike in the rest, none is there.
    Sighting old = sought;
    old.length.reset();
    Sighting other_note = record("8");
    other_note.note = "other";
    EXPECT_EQ(find_ours(old, {record("7")}, {}), Found::unsure());
    EXPECT_EQ(find_ours(old, {other_note}, {}), Found::absent());
    // Why a look is unsure: the records left alike, and whether one may hold other time.
    const Found two = find_ours(sought, {record("8"), record("7")}, {});
    EXPECT_EQ(two.alike, (std::vector<std::string>{"7", "8"}));
    EXPECT_FALSE(two.shared);
    const Found room = find_ours(sought, {roomy}, {});
    EXPECT_EQ(room.alike, (std::vector<std::string>{"7"}));
    EXPECT_TRUE(room.shared);
}

// Where the create writes a mark that names the entry exactly into the record, the mark alone
// decides: a record that carries it is ours whatever the user changed at the service since, and
// a record alike in all else but without it is not.
TEST(UnconfirmedOutcome, AnExactMarkDecidesAlone) {
    using connectors::base::find_ours;
    const Sighting sought{.project = "p1", .length = 90, .mark = "quillbrook:e14"};
    const auto record = [](const std::string& id, std::optional<std::string> mark) {
        return Sighting{.id = id, .project = "p1", .length = 90, .mark = std::move(mark)};
    };
    Sighting edited = record("7", "quillbrook:e14");
    edited.length = 105;
    edited.project = "p2";
    const std::vector<LookCase> cases = {
        {"ours as the user changed it", {edited}, {}, Found::ours("7")},
        {"alike in all else, without the mark", {record("8", std::nullopt)}, {}, Found::absent()},
        {"another entry's mark", {record("8", "quillbrook:e15")}, {}, Found::absent()},
        {"ours beside one alike without the mark",
         {edited, record("8", std::nullopt)},
         {},
         Found::ours("7")},
        {"two that carry it", {edited, record("8", "quillbrook:e14")}, {}, Found::unsure()},
        {"the ledger's", {edited}, {"7"}, Found::absent()},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Found found = find_ours(sought, c.seen, c.taken);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(found.marked, c.found.is == Found::Is::ours);
    }
    // Without a mark the fields are compared, and ours is not told by a mark.
    const Found by_fields = find_ours({.project = "p1"}, {{.id = "9", .project = "p1"}}, {});
    EXPECT_EQ(by_fields, Found::ours("9"));
    EXPECT_FALSE(by_fields.marked);
}

TEST(UnconfirmedOutcome, ANetworkFailureOrAReplyWithoutARecordMayHaveMadeIt) {
    using connectors::base::ConnectorError;
    EXPECT_TRUE(connectors::base::outcome_unknown(ConnectorError("network", "x")));
    for (const char* kind : {"auth", "refused", "not_found", "rate_limited", "locked"}) {
        EXPECT_FALSE(connectors::base::outcome_unknown(ConnectorError(kind, "x"))) << kind;
        ConnectorError no_record(kind, "x");
        no_record.maybe_made = true;
        EXPECT_TRUE(connectors::base::outcome_unknown(no_record)) << kind;
    }
}

}  // namespace
}  // namespace connectors_test
