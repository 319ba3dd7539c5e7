// The firm name in force: the firm's locked name, the user's own valid name, the firm's
// suggested name, else empty.
#include "foundation/json.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "shared_folder_fixture.hpp"

namespace appdata_test {
namespace {

struct FirmNameCase {
    const char* label;
    Json own;  // the stored "firm_name"; null: absent
    std::string resolved;
};

void PrintTo(const FirmNameCase& c, std::ostream* out) {
    *out << c.label;
}

class FirmNameTest : public SharedFolderTest, public ::testing::WithParamInterface<FirmNameCase> {};

TEST_P(FirmNameTest, TheOwnNameCountsWhenItIsValidText) {
    Json prefs = {{"other", 1}};
    if (!GetParam().own.is_null()) {
        prefs[us::PREF_FIRM_NAME] = GetParam().own;
    }
    write(sm::PREFS_PATH, foundation::write_json(prefs));
    EXPECT_EQ(us::get_firm_name(), GetParam().resolved);
}

const std::string NAME_120 = std::string(120, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmNameTest,
    ::testing::Values(FirmNameCase{"absent", nullptr, ""},
                      FirmNameCase{"trimmed", "  Smith & Partners \t", "Smith & Partners"},
                      FirmNameCase{"blanks_only", "   ", ""}, FirmNameCase{"empty", "", ""},
                      FirmNameCase{"longest", "  " + NAME_120 + "  ", NAME_120},
                      FirmNameCase{"too_long", NAME_120 + "n", ""},
                      FirmNameCase{"number", 1042, ""},
                      FirmNameCase{"list", Json::array({"Acme"}), ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SharedFolderTest, ResolveReadsTheGivenPreferencesInsteadOfTheFile) {
    write(sm::PREFS_PATH, "{unreadable");
    EXPECT_EQ(us::resolve(us::PREF_FIRM_NAME, Json::object(), "builtin"), "builtin");
    EXPECT_EQ(us::resolve(us::PREF_FIRM_NAME, Json({{"firm_name", " Acme "}}), ""), "Acme");
    // The file is still read to learn the list mode, and left as it is.
    EXPECT_EQ(read(sm::PREFS_PATH), "{unreadable");
    // A key the catalogue does not know never takes the user's value.
    EXPECT_EQ(us::resolve("unknown", Json({{"unknown", "x"}}), 6), 6);
    EXPECT_FALSE(us::get(us::PREF_FIRM_NAME));
}

TEST_F(SharedFolderTest, AnUnreadablePreferencesFileResolvesToTheDefault) {
    write(sm::PREFS_PATH, R"({"firm_name": "Acme")");
    EXPECT_EQ(us::get_firm_name(), "");
    EXPECT_TRUE(sm::prefs_unreadable());
}

TEST_F(SharedFolderTest, TheFirmsNameCountsAsLockedOrSuggested) {
    struct Case {
        const char* label;
        Json entry;  // the firm's "firm_name" entry; null: none
        Json own;    // the user's "firm_name"; null: absent
        std::string resolved;
    };
    const std::vector<Case> cases = {
        {"locked beats own", {{"value", " Acme "}, {"locked", true}}, "Own Firm", "Acme"},
        {"own beats suggested", {{"value", "Acme"}}, " Own Firm ", "Own Firm"},
        {"suggested beats blank own", {{"value", "Acme"}}, "  ", "Acme"},
        {"suggested beats too long own", {{"value", "Acme"}}, NAME_120 + "n", "Acme"},
        {"blank firm name dropped", {{"value", "   "}, {"locked", true}}, nullptr, ""},
        {"firm name of wrong kind dropped", {{"value", 7}, {"locked", true}}, "Own", "Own"},
    };
    share();
    for (const Case& c : cases) {
        write_team(team_doc({{us::PREF_FIRM_NAME, c.entry}}));
        write_prefs(c.own.is_null() ? Json::object() : Json{{us::PREF_FIRM_NAME, c.own}});
        us::reset_cache();
        EXPECT_EQ(us::get_firm_name(), c.resolved) << c.label;
        EXPECT_EQ(sm::get_firm_name(), c.resolved) << c.label;
    }
}

}  // namespace
}  // namespace appdata_test
