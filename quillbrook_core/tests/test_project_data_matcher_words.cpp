// The word lists the matcher and the learned matches share: ignore words and site words in the
// preferences, firm labels, and the words naming the signed-in user.
#include "learned_fixture.hpp"
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using learned_test::UserScope;
using Words = std::vector<std::string>;

class MatcherWords : public ProjectDataTest {};

TEST_F(MatcherWords, IgnoreWordsAreReadCleanedInStoredOrderAndWrittenSortedWithoutRepeats) {
    EXPECT_EQ(pd::get_matcher_ignore_words(), Words{});
    write_prefs(
        {{"matcher_ignore_words", {" Smith ", "", "ACME", 12, 1.5, "smith", "\u00c9TUDE"}}});
    // Members that are no text are not taken (and are told).
    EXPECT_EQ(pd::get_matcher_ignore_words(), (Words{"smith", "acme", "smith", "\u00e9tude"}));

    write_prefs({{"matcher_ignore_words", "smith"}, {"other", 1}});
    EXPECT_EQ(pd::get_matcher_ignore_words(), Words{});

    pd::set_matcher_ignore_words(Words{"b", "A", "a ", " ", "\u00c9"});
    EXPECT_EQ(read_prefs(), Json({{"matcher_ignore_words", {"a", "b", "\u00e9"}}, {"other", 1}}));
    for (const std::optional<Words>& nothing :
         {std::optional<Words>(), std::optional<Words>(Words{})}) {
        pd::set_matcher_ignore_words(Words{"x"});
        pd::set_matcher_ignore_words(nothing);
        EXPECT_EQ(read_prefs(), Json({{"other", 1}}));
    }
}

TEST_F(MatcherWords, SiteWordsDefaultUntilAListIsStoredAndAnEmptyListSwitchesThemOff) {
    const Words defaults{"monograph", "quickbooks", "qbo", "slack", "gmail", "google"};
    EXPECT_EQ(pd::get_overhead_site_words(), defaults);
    Words mine = pd::get_overhead_site_words();
    mine.clear();  // a new list each time: changing it changes nothing stored
    EXPECT_EQ(pd::get_overhead_site_words(), defaults);

    pd::set_overhead_site_words(Words{});
    EXPECT_EQ(read_prefs(), Json({{"overhead_site_words", Json::array()}}));
    EXPECT_EQ(pd::get_overhead_site_words(), Words{});

    pd::set_overhead_site_words(Words{" Slack", "asana", "slack"});
    EXPECT_EQ(pd::get_overhead_site_words(), (Words{"asana", "slack"}));

    pd::set_overhead_site_words(std::nullopt);
    EXPECT_EQ(read_prefs(), Json::object());
    EXPECT_EQ(pd::get_overhead_site_words(), defaults);

    write_prefs({{"overhead_site_words", {"Zeta", " ", "alpha"}}});  // stored order kept
    EXPECT_EQ(pd::get_overhead_site_words(), (Words{"zeta", "alpha"}));
}

TEST_F(MatcherWords, FirmLabelsComeFromTheFirmNameElseFromTheSignInDomains) {
    EXPECT_EQ(pd::_firm_labels(), Words{});
    write_prefs({{"user_firm_labels", {"harborworks", ""}}});
    EXPECT_EQ(pd::_firm_labels(), Words{"harborworks"});
    EXPECT_EQ(pd::_domain_firm_labels(), Words{"harborworks"});

    sm::set_firm_name("Smith & Jones Architects, LLC");
    EXPECT_EQ(pd::_firm_labels(), (Words{"smithjonesarchitects", "smithjonesarchitectsllc"}));
    EXPECT_EQ(pd::_domain_firm_labels(), Words{});  // a firm name is set

    sm::set_firm_name("&");  // set, but gives no labels: the domains are not used either
    EXPECT_EQ(pd::_firm_labels(), Words{});
}

TEST_F(MatcherWords, IdentityWordsFromTheDisplayNameLoginHomeFolderStoredWordsAndDomains) {
    struct Case {
        std::optional<std::string> display;
        const char* login;
        std::string home;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"Smith, John", "jsmith", "jsmith", {"smith", "john", "jsmith"}},
        {"Li Jo", nullptr, "lj", {}},  // runs shorter than 3 letters
        {"Jos\u00e9 Ortega", "john2", "x", {"jos", "ortega", "john"}},  // letters a to z only
        {std::nullopt, nullptr, "Ann.Lee", {"ann", "lee"}},
        {"", "", "bob", {"bob"}},
    };
    for (const Case& c : cases) {
        const UserScope user(root_, c.display, c.login, c.home);
        EXPECT_EQ(pd::_windows_identity_words(), c.expected) << c.home;
    }

    write_prefs(
        {{"user_identity_words", {"Van Dijk", "jo"}}, {"user_firm_labels", {"harborworks"}}});
    const UserScope user(root_, std::nullopt, nullptr, "zz");
    EXPECT_EQ(pd::_windows_identity_words(), (std::set<std::string>{"van dijk", "harborworks"}));
}

}  // namespace
}  // namespace project_data_test
