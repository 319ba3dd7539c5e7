// CSV: the record reader and the strict decoding, the table reader, the older CSV project list,
// and the export read back.

#include "foundation/errors.hpp"
#include "project_data/csv.hpp"
#include "project_data/internal.hpp"
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

using Records = std::vector<std::vector<std::string>>;

class CsvTest : public ProjectStoreTest {};

// ---- Records ----------------------------------------------------------------------------------

TEST(CsvRecords, SplitsAtEveryKindOfLineBreakAndHonoursQuotes) {
    struct Case {
        const char* label;
        std::string text;
        Records records;
    };
    const std::vector<Case> cases = {
        {"nothing", "", {}},
        {"CR LF, LF and CR", "a,b\r\nc\nd\re", {{"a", "b"}, {"c"}, {"d"}, {"e"}}},
        {"an empty line is a record without fields", "a\r\n\r\nb\n", {{"a"}, {}, {"b"}}},
        {"commas only", ",,\n", {{"", "", ""}}},
        {"a trailing comma opens an empty field", "a,", {{"a", ""}}},
        {"quoted comma, doubled quote and line breaks",
         "\"Smith, J\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"x\ny\"\n",
         {{"Smith, J", "say \"hi\"", "two\r\nlines", "x\ny"}}},
        {"blanks around a quoted field stay", " \"a\" ,b", {{" \"a\" ", "b"}}},
        {"a quote inside an unquoted field is kept", "ab\"c,d", {{"ab\"c", "d"}}},
        {"text after a closing quote joins the field", "\"ab\"cd,e", {{"abcd", "e"}}},
        {"an open quote runs to the end", "\"ab,\ncd", {{"ab,\ncd"}}},
        {"an empty quoted field", "\"\",x", {{"", "x"}}},
        {"non-ASCII text", "Zürich,Ærø\n", {{"Zürich", "Ærø"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::_csv_records(c.text), c.records) << c.label;
    }
}

TEST(CsvDecoding, DropsOneByteOrderMarkAndRefusesWhatIsNotUtf8) {
    EXPECT_EQ(pd::_decode_utf8_sig("\xEF\xBB\xBFNumber"), "Number");
    EXPECT_EQ(pd::_decode_utf8_sig("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
    EXPECT_EQ(pd::_decode_utf8_sig(""), "");
    struct Case {
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"Caf\xE9,1",
         "'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte"},
        {"\xFF\xFEN\x00", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"ab\xE2\x82", "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data"},
        {"\xED\xA0\x80",
         "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xC0\xAF", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
    };
    for (const Case& c : cases) {
        try {
            pd::_decode_utf8_sig(c.bytes);
            ADD_FAILURE() << c.message;
        } catch (const foundation::ValueError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(CsvFields, QuotedOnlyWhenNeeded) {
    EXPECT_EQ(pd::_csv_field("plain"), "plain");
    EXPECT_EQ(pd::_csv_field(""), "");
    EXPECT_EQ(pd::_csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(pd::_csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(pd::_csv_field("a\rb"), "\"a\rb\"");
    EXPECT_EQ(pd::_csv_field("a\nb"), "\"a\nb\"");
    EXPECT_EQ(pd::_csv_field(" lead"), " lead");
}

TEST_F(CsvTest, TableHasTrimmedHeadersAndSkipsBlankRecords) {
    const fs::path file = root_ / "list.CSV";
    qb_test::write_file(file,
                        "\xEF\xBB\xBFNumber , Name,Status\r\n"
                        "24-015,\" Smith, J \",Active,extra\r\n"
                        ", ,\r\n"
                        "\r\n"
                        "24-016,Jones\r\n");
    const auto [headers, rows] = pd::_read_csv_table(file);
    EXPECT_EQ(headers, (std::vector<std::string>{"Number", "Name", "Status"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Json{{"Number", "24-015"}, {"Name", "Smith, J"}, {"Status", "Active"}}));
    EXPECT_EQ(rows[1], (Json{{"Number", "24-016"}, {"Name", "Jones"}, {"Status", ""}}));

    qb_test::write_file(file, "");
    EXPECT_EQ(pd::_read_csv_table(file), pd::Table{});
    qb_test::write_file(file, "\nA,B\n");  // a blank first line: no headers, a row of no keys
    const pd::Table blank_first = pd::_read_csv_table(file);
    EXPECT_TRUE(blank_first.first.empty());
    EXPECT_EQ(blank_first.second, std::vector<Json>{Json::object()});
    qb_test::write_file(file, "A\n\xFF\n");
    EXPECT_THROW(pd::_read_csv_table(file), foundation::ValueError);
    EXPECT_THROW(pd::_read_csv_table(root_ / "none.csv"), foundation::files::FileError);
}

// ---- The older CSV project list --------------------------------------------------------------

TEST_F(CsvTest, LegacyListReadsByExactColumnNames) {
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<std::vector<std::string>> projects;  // number, name, status
    };
    const std::vector<Case> cases = {
        {"columns in any order, a mark, blanks trimmed",
         "\xEF\xBB\xBFStatus,Project Name,Project Number\r\n"
         " closed , Smith ,24-015\r\n,Jones,24-016\r\n",
         {{"24-015", "Smith", "closed"}, {"24-016", "Jones", "Active"}}},
        {"no Status column",
         "Project Number,Project Name\n1,One\n1,One again\n",
         {{"1", "One", "Active"}, {"1", "One again", "Active"}}},
        {"a number without a name and a short record",
         "Project Number,Project Name,Status\n2,,Active\n3\n\n4,Four\n",
         {{"4", "Four", "Active"}}},
        {"other letter case finds nothing", "project number,project name\n1,One\n", {}},
        {"quoted fields",
         "Project Number,Project Name\n\"5\",\"Smith, \"\"J\"\"\"\n",
         {{"5", "Smith, \"J\"", "Active"}}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        const fs::path file = qb_test::make_temp_dir("legacy") / "projects.csv";
        qb_test::write_file(file, c.bytes);
        std::vector<std::vector<std::string>> got;
        for (const pd::Project& p : pd::_load_projects_from_legacy_csv(file)) {
            got.push_back({p.number, p.name, p.status});
            EXPECT_EQ(p.created_at, "") << c.label;
        }
        EXPECT_EQ(got, c.projects) << c.label;
    }
}

TEST_F(CsvTest, LegacyListThatCannotBeReadWarnsAndGivesNothing) {
    const fs::path file = root_ / "projects.csv";
    EXPECT_TRUE(pd::_load_projects_from_legacy_csv(file).empty());  // missing: silent

    qb_test::write_file(file, "Project Number,Project Name\n1,One\n2,Caf\xE9\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pd::_load_projects_from_legacy_csv(file).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Could not load CSV: 'utf-8' codec can't decode byte 0xe9 in position 39: "
              "invalid continuation byte\n");

    fs::remove(file);
    fs::create_directories(file);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pd::_load_projects_from_legacy_csv(file).empty());
    EXPECT_TRUE(
        testing::internal::GetCapturedStdout().starts_with("Warning: Could not load CSV: "));
}

// ---- Export ---------------------------------------------------------------------------------

class ExportTest : public ProjectStoreTest {
  protected:
    void SetUp() override {
        ProjectStoreTest::SetUp();
        const auto make = [](const std::string& number, const std::string& name,
                             const std::string& status, const std::string& client,
                             const Json& aliases) {
            Json r = row(number, name);
            r["status"] = status;
            r["client"] = client;
            r["aliases"] = aliases;
            return r;
        };
        put_doc(sm::PROJECTS_STORE_PATH,
                doc_with(Json::array(
                    {make("B-2", "Smith, \"Main\" House", "Active", "Smith", {"SMH", "Main"}),
                     make("a-10", "Line\nBreak", "closed", "", Json::array()),
                     make("A-1", "=HYPERLINK(\"http://x\")", "ON HOLD", "+cmd", {"-1", "@SUM"}),
                     make("Z-9", "Gone", "Active", "", Json::array())})));
        Json doc = get_doc(sm::PROJECTS_STORE_PATH);
        doc["projects"][3]["deleted_at"] = "2024-02-01T08:00:00";
        put_doc(sm::PROJECTS_STORE_PATH, doc);
        put_doc(sm::PRIVATE_PROJECTS_PATH,
                doc_with(Json::array({make("P-1", "Mine", "Active", "", Json::array())})));
    }
};

TEST_F(ExportTest, WritesSortedSafeRowsWithAMarkAndCrLf) {
    const fs::path out = root_ / "exports" / "list.csv";
    EXPECT_EQ(pd::get_project_store().export_csv(out), 4);
    // A cell that would run as a formula gets an apostrophe first, and is then quoted as any
    // other cell would be.
    EXPECT_EQ(qb_test::read_file(out),
              "\xEF\xBB\xBFProject Number,Project Name,Status,Client,Aliases\r\n"
              "A-1,\"'=HYPERLINK(\"\"http://x\"\")\",ON HOLD,'+cmd,'-1; @SUM\r\n"
              "a-10,\"Line\nBreak\",closed,,\r\n"
              "B-2,\"Smith, \"\"Main\"\" House\",Active,Smith,SMH; Main\r\n"
              "P-1,Mine,Active,,\r\n");

    // Read back: every cell as it was, a dangerous one behind its apostrophe.
    const Records records = pd::_csv_records(pd::_decode_utf8_sig(qb_test::read_file(out)));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1], (std::vector<std::string>{"A-1", "'=HYPERLINK(\"http://x\")", "ON HOLD",
                                                    "'+cmd", "'-1; @SUM"}));
    EXPECT_EQ(records[2][1], "Line\nBreak");
    EXPECT_EQ(records[3][1], "Smith, \"Main\" House");
    const std::vector<pd::Project> back = pd::load_projects(out);
    EXPECT_EQ(numbers_of(back), (std::vector<std::string>{"A-1", "a-10", "B-2", "P-1"}));
    EXPECT_EQ(back[1].status, "closed");
}

TEST_F(ExportTest, LeavesOutInactiveAndPrivateProjectsWhenAsked) {
    struct Case {
        bool include_inactive;
        bool include_private;
        std::vector<std::string> numbers;
    };
    const std::vector<Case> cases = {
        {true, true, {"A-1", "a-10", "B-2", "P-1"}},
        {false, true, {"B-2", "P-1"}},
        {true, false, {"A-1", "a-10", "B-2"}},
        {false, false, {"B-2"}},
    };
    for (const Case& c : cases) {
        const fs::path out = root_ / "list.csv";
        EXPECT_EQ(pd::get_project_store().export_csv(out, c.include_inactive, c.include_private),
                  static_cast<int>(c.numbers.size()));
        EXPECT_EQ(numbers_of(pd::load_projects(out)), c.numbers);
    }
}

TEST_F(ExportTest, NumbersEqualInLowerCaseKeepTheirListOrder) {
    const fs::path list = root_ / "dups.json";
    put_doc(list, doc_with(Json::array(
                      {row("b", "B"), row("X", "Upper"), row("x", "Lower"), row("a", "A")})));
    const fs::path out = root_ / "dups.csv";
    EXPECT_EQ(pd::ProjectStore(list).export_csv(out), 4);
    std::vector<std::string> names;
    for (const pd::Project& p : pd::load_projects(out)) {
        names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Upper", "Lower"}));
}

TEST_F(ExportTest, AnExportThatCannotBePutInPlaceLeavesTheEarlierFileWhole) {
    const fs::path out = root_ / "exports" / "list.csv";
    qb_test::write_file(out, "the export of last week\r\n");
    refuse_renames();
    EXPECT_THROW(pd::get_project_store().export_csv(out), foundation::files::FileError);
    EXPECT_EQ(qb_test::read_file(out), "the export of last week\r\n");
    EXPECT_EQ(files_in(out.parent_path()), std::vector<std::string>{"list.csv"});
}

TEST_F(ExportTest, EmptyListHeaderOnlyAndHomeExpanded) {
    pd::ProjectStore empty(root_ / "none.json");
    EXPECT_EQ(empty.export_csv("~/out/empty.csv"), 0);
    EXPECT_EQ(qb_test::read_file(home_ / "out" / "empty.csv"),
              "\xEF\xBB\xBFProject Number,Project Name,Status,Client,Aliases\r\n");
    EXPECT_ANY_THROW(empty.export_csv(root_));  // a folder cannot be written as a file
}

}  // namespace
}  // namespace project_data_test
