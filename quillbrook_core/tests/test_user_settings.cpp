// The firm name resolved from the user's own preference while no firm document is read.
#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace appdata_test {
namespace {

using foundation::Json;
namespace us = quillbrook_core::user_settings;

struct FirmNameCase {
    const char* label;
    Json own;  // the stored "firm_name"; null: absent
    std::string resolved;
};

void PrintTo(const FirmNameCase& c, std::ostream* out) {
    *out << c.label;
}

class FirmNameTest : public AppDataTest, public ::testing::WithParamInterface<FirmNameCase> {};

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

TEST_F(AppDataTest, ResolveReadsTheGivenPreferencesInsteadOfTheFile) {
    write(sm::PREFS_PATH, "{unreadable");
    EXPECT_EQ(us::resolve(us::PREF_FIRM_NAME, Json::object(), "builtin"), "builtin");
    EXPECT_EQ(us::resolve(us::PREF_FIRM_NAME, Json({{"firm_name", " Acme "}}), ""), "Acme");
    EXPECT_FALSE(sm::prefs_unreadable());
    // A key the catalogue does not know never takes the user's value.
    EXPECT_EQ(us::resolve("unknown", Json({{"unknown", "x"}}), 6), 6);
    EXPECT_FALSE(us::get(us::PREF_FIRM_NAME));
}

TEST_F(AppDataTest, AnUnreadablePreferencesFileResolvesToTheDefault) {
    write(sm::PREFS_PATH, R"({"firm_name": "Acme")");
    EXPECT_EQ(us::get_firm_name(), "");
    EXPECT_TRUE(sm::prefs_unreadable());
}

}  // namespace
}  // namespace appdata_test
