// What paged listings share: a page that repeats one read before, the sentences of a partial
// list, account pairs with the default first, billable flags, and the order of project lists.
#include <gtest/gtest.h>

#include "connectors/base/listing.hpp"
#include "connectors_fixture.hpp"

namespace connectors_test {
namespace {

using namespace connectors::base;

TEST(Listing, APageThatRepeatsOneReadBeforeIsTold) {
    SeenPages seen;
    const std::vector<Json> one = {{{"id", 1}}, {{"id", 2}}};
    const std::vector<Json> two = {{{"id", 3}}, {{"id", 4}}};
    EXPECT_FALSE(seen.repeats(one));
    EXPECT_FALSE(seen.repeats(two));
    EXPECT_TRUE(seen.repeats(two)) << "the page just read";
    EXPECT_TRUE(seen.repeats(one)) << "a page read earlier";
    EXPECT_FALSE(seen.repeats({})) << "an empty page ends a listing on its own";
    EXPECT_FALSE(seen.repeats({})) << "and never repeats";
    EXPECT_FALSE(seen.repeats({{{"id", 1}}})) << "part of a page is another page";
    EXPECT_FALSE(seen.repeats({{{"id", 2}}, {{"id", 1}}})) << "the same rows in another order";
}

TEST(Listing, ThePartialSentencesNameTheServiceAndTheRows) {
    EXPECT_EQ(
        over_page_cap("Clockify", "tasks", 20),
        "Clockify has more tasks than the 20 pages Quillbrook reads, so the list is partial.");
    EXPECT_EQ(page_repeated("ClickUp", "tasks"),
              "ClickUp sent the same page of tasks twice, so the list is partial.");
}

TEST(Listing, AccountsWithTheDefaultFirst) {
    std::vector<Account> pairs = account_pairs({{{"id", 1}, {"name", "A"}},
                                                {{"id", "b-2"}, {"name", ""}},
                                                {{"id", 0}, {"name", "zero"}},
                                                {{"name", "no id"}},
                                                {{"id", 3}, {"name", "C"}}});
    EXPECT_EQ(pairs, (std::vector<Account>{{"1", "A"}, {"b-2", "b-2"}, {"3", "C"}}));
    default_first(pairs, "3");
    EXPECT_EQ(pairs, (std::vector<Account>{{"3", "C"}, {"1", "A"}, {"b-2", "b-2"}}));
    for (const char* none : {"", "9"}) {
        std::vector<Account> unchanged = pairs;
        default_first(unchanged, none);
        EXPECT_EQ(unchanged, pairs) << none;
    }
}

TEST(Listing, BillableFlagsByProject) {
    const auto flags = billable_flags({{{"id", 1}, {"billable", true}},
                                       {{"id", "2"}, {"billable", false}},
                                       {{"id", 3}, {"billable", nullptr}},
                                       {{"id", 4}},
                                       {{"id", 5}, {"billable", 0}},
                                       {{"id", 6}, {"billable", "yes"}},
                                       {{"id", 2}, {"billable", true}}});
    const std::map<std::string, std::optional<bool>> wanted = {
        {"1", true},         {"2", true},  {"3", std::nullopt},
        {"4", std::nullopt}, {"5", false}, {"6", true}};
    EXPECT_EQ(flags, wanted);
}

TEST(Listing, ProjectsByNameLowerCasedKeepTheirOrderWhenEqual) {
    std::vector<RemoteProject> projects = {
        {"1", "beta"}, {"2", "Alpha"}, {"3", "alpha"}, {"4", "\u00c9tude"},
        {"5", "zeta"}, {"6", ""},      {"7", "ALPHA"},
    };
    sort_by_name(projects);
    std::vector<std::string> ids;
    for (const RemoteProject& p : projects) {
        ids.push_back(p.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"6", "2", "3", "7", "1", "5", "4"}))
        << "code point order after lower-casing: \u00e9 after z";
}

}  // namespace
}  // namespace connectors_test
