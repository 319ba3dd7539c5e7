// Header guessing and column mapping: header texts normalised and made unique, the guessed
// number, name and status columns, a chosen mapping checked against the file, and the import
// rows made from a table.
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;

TEST(ImportHeaders, NormalizeKeepsLowerCaseLettersAndDigitsBetweenSingleBlanks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Job No.", "job no"},
        {"Project #", "project"},
        {"N\u00b0", "n"},
        {"--", ""},
        {"", ""},
        {"  Project\tName\u00a0", "project name"},
        {"Z\u00fcrich 2", "z rich 2"},
        {"PROJECT_CODE", "project code"},
        // Lower-casing comes first: the Kelvin sign lowers to an ASCII k.
        {"\u212am", "km"},
    };
    for (const auto& [header, normalized] : cases) {
        EXPECT_EQ(pd::_normalize_header(header), normalized) << header;
    }
}

TEST(ImportHeaders, DedupeNamesBlankColumnsAndNumbersRepeats) {
    const std::vector<std::pair<Names, Names>> cases = {
        {{"Name", "", "Name", " Name ", "Column 2"},
         {"Name", "Column 2", "Name (2)", "Name (3)", "Column 2 (2)"}},
        // Counts are per base text: a header carrying a suffix may repeat an earlier output.
        {{"A", "A", "A (2)"}, {"A", "A (2)", "A (2)"}},
        {{"Name", "name"}, {"Name", "name"}},
        {{" ", "\u3000", "x"}, {"Column 1", "Column 2", "x"}},
        {{}, {}},
    };
    for (const auto& [headers, expected] : cases) {
        EXPECT_EQ(pd::_dedupe_headers(headers), expected);
    }
}

struct GuessCase {
    Names headers;
    const char* kind;
    std::set<std::string> used;
    std::optional<std::string> expected;
};

TEST(ImportHeaders, GuessPicksTheBestScoringHeaderLeftmostOnTies) {
    const std::vector<GuessCase> cases = {
        // Alias plus word bonuses: Project Number 145 beats Number 130.
        {{"Number", "Project Number"}, "project_number", {}, "Project Number"},
        {{"Project No", "Project Number"}, "project_number", {}, "Project No"},
        {{"Job No.", "Client"}, "project_number", {}, "Job No."},
        {{"Project", "Project #"}, "project_number", {}, "Project #"},
        {{"Postcode"}, "project_number", {}, "Postcode"},
        {{"Project Name"}, "project_number", {}, std::nullopt},
        {{"Client", "Hours"}, "project_number", {}, std::nullopt},
        {{"--", "Number"}, "project_number", {}, "Number"},
        {{"Name", "Project Name"}, "project_name", {}, "Project Name"},
        {{"Description", "Client Name"}, "project_name", {}, "Description"},
        {{"Job No.", "Client Name"}, "project_name", {}, "Client Name"},
        {{"Surname"}, "project_name", {}, "Surname"},
        {{"Project Code"}, "project_name", {}, std::nullopt},
        {{"Active", "Project Status"}, "status", {}, "Project Status"},
        {{"Inactive"}, "status", {}, "Inactive"},
        {{"Status Name"}, "status", {}, "Status Name"},
        // The header comes back exactly as given, not normalised.
        {{"JOB NO."}, "project_number", {}, "JOB NO."},
        // A header already chosen is passed over.
        {{"Project", "Client"}, "project_name", {"Project"}, std::nullopt},
        {{"Project Number", "Job No"}, "project_number", {"Project Number"}, "Job No"},
        {{"Project Number"}, "colour", {}, std::nullopt},
    };
    for (const GuessCase& c : cases) {
        std::set<std::string> used = c.used;
        EXPECT_EQ(pd::_guess_header(c.headers, c.kind, &used), c.expected)
            << c.kind << " among " << testing::PrintToString(c.headers);
        EXPECT_EQ(used, c.used) << "the guess leaves the exclusions as they were";
    }
    EXPECT_EQ(pd::_guess_header({"Project Name"}, "project_name"), "Project Name");
}

struct ResolveCase {
    const char* name;
    Names headers;
    std::optional<Json> columns;
    std::optional<Json> mapping;
    const char* status;
};

TEST(ImportHeaders, ResolveTakesTheChosenColumnsAndGuessesTheRest) {
    const Json null;
    const std::vector<ResolveCase> cases = {
        {"nothing chosen: guessed",
         {"Job No.", "Project Title", "Status"},
         std::nullopt,
         Json{{"project_number", "Job No."},
              {"project_name", "Project Title"},
              {"status", "Status"}},
         "ok"},
        {"the guesses are independent: one column may be both",
         {"Project", "Client"},
         Json::object(),
         Json{{"project_number", "Project"}, {"project_name", "Project"}, {"status", null}},
         "ok"},
        {"no number column", {"Client", "Hours"}, std::nullopt, std::nullopt, "mapping_required"},
        {"a chosen number column no longer in the file, though a guess would do",
         {"Project Number", "Project Name"},
         Json{{"project_number", "Job"}},
         std::nullopt,
         "mapping_invalid"},
        {"a chosen status column no longer in the file is dropped",
         {"Project Number", "Project Name", "Status"},
         Json{{"status", "State"}},
         Json{{"project_number", "Project Number"},
              {"project_name", "Project Name"},
              {"status", null}},
         "ok"},
        {"part chosen, the rest guessed; other keys not carried over",
         {"Job No.", "Title", "Description"},
         Json{{"project_name", "Description"}, {"client", "Title"}},
         Json{{"project_number", "Job No."}, {"project_name", "Description"}, {"status", null}},
         "ok"},
        {"empty values count as not chosen",
         {"Number", "Name"},
         Json{{"project_number", ""}, {"project_name", nullptr}, {"status", ""}},
         Json{{"project_number", "Number"}, {"project_name", "Name"}, {"status", null}},
         "ok"},
        {"a chosen value that is no text names no header",
         {"Number", "Name"},
         Json{{"project_number", 5}},
         std::nullopt,
         "mapping_invalid"},
        {"an empty list counts as no mapping",
         {"Number", "Name"},
         Json::array(),
         Json{{"project_number", "Number"}, {"project_name", "Name"}, {"status", null}},
         "ok"},
        {"a mapping that is no object names no column",
         {"Number", "Name"},
         Json::array({"Number", "Name"}),
         std::nullopt,
         "mapping_invalid"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [mapping, status] = pd::_resolve_source_columns(c.headers, c.columns);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(mapping.has_value(), c.mapping.has_value());
        if (mapping) {
            // Key order is part of the result.
            EXPECT_EQ(mapping->dump(), c.mapping->dump());
        }
    }
}

TEST(ImportHeaders, RowsFromSourceKeepRowsWithNumberAndName) {
    const std::vector<Json> records = {
        {{"No", " 24-001 "}, {"Title", " Library "}, {"State", " Closed "}},
        {{"No", "24-002"}, {"Title", ""}, {"State", "Active"}},
        {{"No", ""}, {"Title", "Orphan"}, {"State", ""}},
        {{"No", "24-003"}, {"Title", "Annex"}, {"State", ""}},
        {{"No", "24-001"}, {"Title", "Repeat"}, {"State", nullptr}},
        {{"Title", "No number key"}},
        {{"No", 42}, {"Title", "Numeric"}},
    };
    const Json with_status = {
        {"project_number", "No"}, {"project_name", "Title"}, {"status", "State"}};
    std::vector<std::string> rows;
    for (const Json& row : pd::_rows_from_source(records, with_status)) {
        rows.push_back(row.dump());
    }
    // A blank status cell is an empty text when a status column is mapped; repeated numbers
    // all come through.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        R"({"number":"24-001","name":"Library","status":"Closed"})",
                        R"({"number":"24-003","name":"Annex","status":""})",
                        R"({"number":"24-001","name":"Repeat","status":""})",
                        R"({"number":"42","name":"Numeric","status":""})",
                    }));

    const Json without_status = {
        {"project_number", "No"}, {"project_name", "Title"}, {"status", nullptr}};
    const std::vector<Json> plain = pd::_rows_from_source(records, without_status);
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_TRUE(plain[0]["status"].is_null());
    const Json no_status_key = {{"project_number", "No"}, {"project_name", "Title"}};
    EXPECT_TRUE(pd::_rows_from_source(records, no_status_key)[1]["status"].is_null());
}

}  // namespace
}  // namespace project_data_test
