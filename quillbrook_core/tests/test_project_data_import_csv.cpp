// The CSV table reader and the format dispatch: committed CSV files (a byte-order mark, quoted
// fields, a blank first line, text that is not UTF-8), the table rules, and the choice of
// reader by extension.
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"
#include "project_data_import_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;
using Cells = std::vector<std::pair<std::string, std::string>>;

class CsvReaderTest : public ProjectDataTest {
  protected:
    fs::path write(const std::string& bytes, const std::string& name = "list.csv") {
        const fs::path path = root_ / name;
        qb_test::write_file(path, bytes);
        return path;
    }
};

struct CsvCase {
    const char* name;
    std::string bytes;  // a fixture file's name when it ends in ".csv"
    Names headers;
    std::vector<Cells> rows;
};

TEST_F(CsvReaderTest, ReadsTheDialectIntoATable) {
    const std::vector<CsvCase> cases = {
        {"a byte-order mark before the first header",
         "bom.csv",
         {"Project Number", "Project Name", "Status"},
         {{{"Project Number", "24-001"},
           {"Project Name", "Riverside Library"},
           {"Status", "Active"}}}},
        {"quoted commas, doubled quotes and line breaks of every kind",
         "quoted.csv",
         {"Job No.", "Project Title", "Status"},
         {{{"Job No.", "24-001"}, {"Project Title", "Mill, Weir and Sluice"}, {"Status", "Active"}},
          {{"Job No.", "24-002"}, {"Project Title", "The \"Old\" Granary"}, {"Status", ""}},
          {{"Job No.", "24-003"}, {"Project Title", "North\r\nCampus"}, {"Status", "Closed"}},
          {{"Job No.", "24-004"}, {"Project Title", "Spaced"}, {"Status", "On Hold"}}}},
        {"a blank first line is a header row without fields", "blank_first_line.csv", {}, {{}, {}}},
        {"an empty file", "", {}, {}},
        {"a byte-order mark alone", "\xef\xbb\xbf", {}, {}},
        {"names trimmed; a blank name gets its column's",
         "Number , ,Name\n1,x,A\n",
         {"Number", "Column 2", "Name"},
         {{{"Number", "1"}, {"Column 2", "x"}, {"Name", "A"}}}},
        {"lines of commas or blanks give no record; short and long lines fit the header",
         "A,B\n,,\n , \n\n1\n2,3,4\n",
         {"A", "B"},
         {{{"A", "1"}, {"B", ""}}, {{"A", "2"}, {"B", "3"}}}},
        {"a repeated name keeps one key with the later column's text",
         "Name,Name\nleft,right\n",
         {"Name", "Name (2)"},
         {{{"Name", "left"}, {"Name (2)", "right"}}}},
        {"a repeated name whose later column the line does not reach holds the empty text",
         "A,A,A (2)\n1,2\n",
         {"A", "A (2)", "A (2)"},
         {{{"A", "1"}, {"A (2)", ""}}}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.bytes.ends_with(".csv") ? import_fixture(c.bytes) : write(c.bytes);
        const auto [headers, rows] = plain(pd::_read_csv_table(path));
        EXPECT_EQ(headers, c.headers);
        std::vector<std::string> expected;
        for (const Cells& cells : c.rows) {
            expected.push_back(row_text(cells));
        }
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(CsvReaderTest, TextThatIsNotUtf8IsAnInvalidValue) {
    // Latin-1, and UTF-16 with its byte-order mark: both fail as invalid values, which
    // planning reports as an unsupported format.
    const std::vector<fs::path> files = {
        import_fixture("invalid_utf8.csv"),
        write(std::string("\xff\xfeN\0o\0\n\0", 8), "utf16.csv"),
    };
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        try {
            pd::_read_csv_table(path);
            ADD_FAILURE() << "read";
        } catch (const foundation::ValueError& error) {
            EXPECT_NE(std::string(error.what()).find("can't decode"), std::string::npos);
        }
    }
    // Only ASCII in a single-byte code page reads normally.
    EXPECT_EQ(pd::_read_csv_table(write("Number,Name\n1,A\n")).second.size(), 1u);
}

TEST_F(CsvReaderTest, RefusesATableTooLargeToHold) {
    // A header of many blank names over many short lines would multiply into far more cells
    // than the file has bytes.
    const std::size_t width = 20'000;
    std::string bytes(width - 1, ',');
    bytes += '\n';
    for (std::size_t i = 0; i <= pd::TABLE_CELL_LIMIT / width; ++i) {
        bytes += "x\n";
    }
    EXPECT_THROW(pd::_read_csv_table(write(bytes)), pd::SourceReadError);
}

TEST_F(CsvReaderTest, RefusesAFileLargerThanTheLimitUnread) {
    // Made here, sparse: one byte past the limit, the rest of it never written to the disk.
    const fs::path path = root_ / "huge.csv";
    qb_test::write_file(path, "Number,Name\n1,A\n");
    fs::resize_file(path, pd::CSV_SIZE_LIMIT + 1);
    try {
        pd::_read_table(path);
        ADD_FAILURE() << "read a file past the limit";
    } catch (const pd::SourceReadError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The project list " + foundation::py_repr(path.string()) +
                      " is larger than 64 MiB, far more than a project list needs; it is not "
                      "imported.");
    }
}

TEST_F(CsvReaderTest, FieldsBeyondTheHeadersCostNothing) {
    // A line of a million commas under a short header is read, and only its first fields kept.
    std::string bytes = "Number,Name\n1,A";
    bytes += std::string(1'000'000, ',');
    bytes += "\n2,B,extra\n";
    const pd::Table table = pd::_read_csv_table(write(bytes));
    EXPECT_EQ(table.first, (Names{"Number", "Name"}));
    ASSERT_EQ(table.second.size(), 2u);
    EXPECT_EQ(table.second[0], Json({{"Number", "1"}, {"Name", "A"}}));
    EXPECT_EQ(table.second[1], Json({{"Number", "2"}, {"Name", "B"}}));
}

TEST_F(CsvReaderTest, DispatchPicksTheReaderByExtensionInAnyCase) {
    write("Number,Name\n1,A\n", "upper.CSV");
    write_zip(root_ / "upper.XLSX",
              workbook_parts({sheet_xml("<row><c r=\"A1\" t=\"inlineStr\"><is><t>Number</t></is>"
                                        "</c></row>")}));
    EXPECT_EQ(pd::_read_table(root_ / "upper.CSV").first, (Names{"Number", "Name"}));
    EXPECT_EQ(pd::_read_table(root_ / "upper.XLSX").first, (Names{"Number"}));

    // Other extensions fail before the file is opened: none of these exists.
    for (const char* name : {"list.xls", "list.xlsm", "list.txt", "list", ".csv", "list.", "csv"}) {
        SCOPED_TRACE(name);
        try {
            pd::_read_table(root_ / "absent" / name);
            ADD_FAILURE() << "read";
        } catch (const foundation::ValueError& error) {
            EXPECT_STREQ(error.what(), "Unsupported project source format");
        }
    }
    EXPECT_THROW(pd::_read_table(root_ / "absent.csv"), foundation::files::FileError);
}

}  // namespace
}  // namespace project_data_test
