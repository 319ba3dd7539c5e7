// The XLSX reader: workbooks saved by LibreOffice and written by openpyxl, hand-made workbooks
// for the odd forms (prefixes, rich text, strict form, gaps, targets), and the refusals of
// damaged and hostile workbooks.
#include <fstream>
#include <functional>

#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"
#include "project_data_import_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;
using Cells = std::vector<std::pair<std::string, std::string>>;

class XlsxReaderTest : public ProjectDataTest {
  protected:
    fs::path write_workbook(const Parts& parts, const std::string& name = "list.xlsx") {
        const fs::path path = root_ / name;
        write_zip(path, parts);
        return path;
    }
    pd::Table read(const Parts& parts) { return pd::_read_xlsx_table(write_workbook(parts)); }
};

// An inline-string cell.
std::string istr(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
// A cell of the given type holding a raw value.
std::string vcell(const std::string& ref, const std::string& type, const std::string& raw) {
    const std::string t = type.empty() ? "" : " t=\"" + type + "\"";
    return "<c r=\"" + ref + "\"" + t + "><v>" + raw + "</v></c>";
}
std::string row(const std::string& cells) {
    return "<row>" + cells + "</row>";
}

// ---- Workbooks from real spreadsheet programs -------------------------------------------------

struct FixtureCase {
    const char* file;
    Names headers;
    std::vector<Cells> rows;
};

TEST_F(XlsxReaderTest, ReadsWorkbooksSavedBySpreadsheetPrograms) {
    const std::vector<FixtureCase> cases = {
        // LibreOffice: an empty first sheet, blank rows above the header, shared strings (one
        // made of rich-text runs with blanks at their edges), numbers, formula results and an
        // empty column C.
        {"libreoffice.xlsx",
         {"Job No.", "Project Title", "Column 3", "Status", "Budget"},
         {{{"Job No.", "24-001"},
           {"Project Title", "Riverside Library"},
           {"Column 3", ""},
           {"Status", "Active"},
           {"Budget", "1250.5"}},
          {{"Job No.", "1042"},
           {"Project Title", "Harbour Bridge Survey"},
           {"Column 3", ""},
           {"Status", "On Hold"},
           {"Budget", "3000"}},
          {{"Job No.", "24-003"},
           {"Project Title", "North Campus Hall"},
           {"Column 3", ""},
           {"Status", "Closed"},
           {"Budget", ""}},
          {{"Job No.", "24-004"},
           {"Project Title", "Mill & Co. <Offices> Zürich"},
           {"Column 3", ""},
           {"Status", "Active"},
           {"Budget", "4250.5"}}}},
        // openpyxl: inline strings, a number as the project number, booleans, a date as its
        // serial day, blank rows above the header, an empty column C, and the sheet named by
        // an absolute relationship target.
        {"openpyxl.xlsx",
         {"Project Number", "Project Name", "Column 3", "Active?", "Budget", "Start"},
         {{{"Project Number", "24-101"},
           {"Project Name", "Quay Warehouse"},
           {"Column 3", ""},
           {"Active?", "TRUE"},
           {"Budget", "512"},
           {"Start", "45352"}},
          {{"Project Number", "2417"},
           {"Project Name", "Old Mill Conversion"},
           {"Column 3", ""},
           {"Active?", "FALSE"},
           {"Budget", "12.5"},
           {"Start", ""}},
          {{"Project Number", "24-103"},
           {"Project Name", "Station Square"},
           {"Column 3", ""},
           {"Active?", ""},
           {"Budget", ""},
           {"Start", ""}}}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto [headers, rows] = plain(pd::_read_xlsx_table(import_fixture(c.file)));
        EXPECT_EQ(headers, c.headers);
        std::vector<std::string> expected;
        for (const Cells& cells : c.rows) {
            expected.push_back(row_text(cells));
        }
        EXPECT_EQ(rows, expected);
    }
}

// ---- Hand-made workbooks ------------------------------------------------------------------------

struct SheetCase {
    const char* name;
    Parts parts;
    Names headers;
    std::vector<Cells> rows;
};

Parts prefixed_workbook() {
    // Every element under a prefix of its own, and the relationship id under a prefix other
    // than r: only the namespace names count.
    const std::string sheet =
        std::string("<x:worksheet xmlns:x=\"") + MAIN_NS + "\"><x:sheetData><x:row>" +
        "<x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>Number</x:t></x:is></x:c>" +
        "<x:c r=\"B1\" t=\"s\"><x:v>0</x:v></x:c></x:row><x:row>" +
        "<x:c r=\"A2\"><x:v>7</x:v></x:c>" + "<x:c r=\"B2\" t=\"s\"><x:v>1</x:v></x:c>" +
        "</x:row></x:sheetData></x:worksheet>";
    return {{"xl/workbook.xml", std::string("<s:workbook xmlns:s=\"") + MAIN_NS +
                                    "\" xmlns:rel=\"" + REL_NS +
                                    "\"><s:sheets><s:sheet name=\"A\" rel:id=\"rId9\"/>"
                                    "</s:sheets></s:workbook>"},
            {"xl/_rels/workbook.xml.rels",
             std::string("<p:Relationships xmlns:p=\"") + PACKAGE_REL_NS +
                 "\"><p:Relationship Id=\"rId9\" Target=\"worksheets/list.xml\"/>"
                 "</p:Relationships>"},
            {"xl/sharedStrings.xml", std::string("<q:sst xmlns:q=\"") + MAIN_NS +
                                         "\"><q:si><q:t>Name</q:t></q:si>"
                                         "<q:si><q:t>Weir</q:t></q:si></q:sst>"},
            {"xl/worksheets/list.xml", sheet}};
}

Parts with_target(const std::string& target) {
    Parts parts = workbook_parts({});
    put_part(parts, "xl/workbook.xml",
             std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                 "\"><sheets><sheet r:id=\"rId1\"/></sheets></workbook>");
    put_part(parts, "xl/_rels/workbook.xml.rels",
             std::string("<Relationships xmlns=\"") + PACKAGE_REL_NS +
                 "\"><Relationship Id=\"rId1\" Target=\"" + target + "\"/></Relationships>");
    put_part(parts, "xl/worksheets/sheet1.xml",
             sheet_xml(row(istr("A1", "Number")) + row(istr("A2", "1"))));
    return parts;
}

TEST_F(XlsxReaderTest, ReadsTheOddFormsOfTheFormat) {
    const std::string shared = shared_strings_xml(
        "<si><t xml:space=\"preserve\">  24-002  </t></si>"
        "<si><r><t xml:space=\"preserve\">North </t></r>"
        "<r><rPr><b/></rPr><t>Campus</t></r>"
        "<r><t xml:space=\"preserve\"> </t></r><r><t>Hall</t></r></si>"
        "<si><t>Name</t><rPh sb=\"0\" eb=\"1\"><t>nēmu</t></rPh></si>");
    Parts strict = workbook_parts({sheet_xml(row(istr("A1", "Number")))});
    put_part(strict, "xl/workbook.xml",
             std::string("<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
                         "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\">"
                         "<sheets><sheet r:id=\"rId1\"/></sheets></workbook>"));
    Parts hidden = workbook_parts(
        {sheet_xml(row(istr("A1", "Hidden")) + row(istr("A2", "x"))), sheet_xml("")});
    put_part(hidden, "xl/workbook.xml",
             std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                 "\"><sheets><sheet state=\"hidden\" r:id=\"rId1\"/></sheets></workbook>");

    const std::vector<SheetCase> cases = {
        {"prefixed namespaces",
         prefixed_workbook(),
         {"Number", "Name"},
         {{{"Number", "7"}, {"Name", "Weir"}}}},
        {"rich text runs keep their blanks; phonetic runs join in; shared strings are trimmed",
         workbook_parts({sheet_xml(row(vcell("A1", "s", "2")) + row(vcell("A2", "s", "0")) +
                                   row(vcell("A3", "s", "1")))},
                        shared),
         {"Namenēmu"},
         {{{"Namenēmu", "24-002"}}, {{"Namenēmu", "North Campus Hall"}}}},
        {"strict form: its relationship namespace is not the transitional one", strict, {}, {}},
        {"an empty first sheet gives way to the next",
         workbook_parts({sheet_xml(""), sheet_xml("<row/>" + row("<c r=\"A1\"/>")),
                         sheet_xml(row(istr("A1", "Number")) + row(istr("A2", "9")))}),
         {"Number"},
         {{{"Number", "9"}}}},
        {"a header row without data rows ends the search: the next sheet is never read",
         workbook_parts({sheet_xml(row(istr("A1", "Number"))), "<not xml"}),
         {"Number"},
         {}},
        {"a hidden sheet is read like any other", hidden, {"Hidden"}, {{{"Hidden", "x"}}}},
        {"blank rows above the header are passed over",
         workbook_parts({sheet_xml("<row/>" + row(istr("A1", " ") + "<c r=\"B1\"/>") +
                                   row(istr("A3", "Number")) + row(istr("A4", "5")))}),
         {"Number"},
         {{{"Number", "5"}}}},
        {"a one-cell title row becomes the header",
         workbook_parts({sheet_xml(row(istr("A1", "Projects 2024")) +
                                   row(istr("A2", "Number") + istr("B2", "Name")))}),
         {"Projects 2024"},
         {{{"Projects 2024", "Number"}}}},
        {"a header from column B names column A; data in A lands under it",
         workbook_parts(
             {sheet_xml(row(istr("B1", "Number") + istr("C1", "Name") + istr("D1", "Status")) +
                        row(istr("A2", "stray") + istr("B2", "1")))}),
         {"Column 1", "Number", "Name", "Status"},
         {{{"Column 1", "stray"}, {"Number", "1"}, {"Name", ""}, {"Status", ""}}}},
        {"a trailing empty header cell is a header of its own",
         workbook_parts(
             {sheet_xml(row(istr("A1", "Number") + "<c r=\"B1\"/>") + row(istr("A2", "1")))}),
         {"Number", "Column 2"},
         {{{"Number", "1"}, {"Column 2", ""}}}},
        {"gaps, short rows and cells beyond the header",
         workbook_parts({sheet_xml(
             row(istr("A1", "A") + istr("B1", "B") + istr("C1", "C")) +
             row(istr("A2", "a") + istr("C2", "c")) + row(istr("A3", "short")) +
             row(istr("A4", "x") + istr("E4", "beyond")) + row(istr("F5", "only beyond")))}),
         {"A", "B", "C"},
         {{{"A", "a"}, {"B", ""}, {"C", "c"}},
          {{"A", "short"}, {"B", ""}, {"C", ""}},
          {{"A", "x"}, {"B", ""}, {"C", ""}},
          {{"A", ""}, {"B", ""}, {"C", ""}}}},
        {"rows of empty or blank cells give no record",
         workbook_parts(
             {sheet_xml(row(istr("A1", "Number")) + row("<c r=\"A2\"/>") +
                        row(istr("A3", "   ") + vcell("B3", "", " ")) + row(istr("A4", "4")))}),
         {"Number"},
         {{{"Number", "4"}}}},
        {"cells without a reference all fall into column A; the last wins",
         workbook_parts({sheet_xml(row(istr("A1", "Number") + istr("B1", "Name")) +
                                   row("<c t=\"inlineStr\"><is><t>first</t></is></c>"
                                       "<c t=\"inlineStr\"><is><t>last</t></is></c>"))}),
         {"Number", "Name"},
         {{{"Number", "last"}, {"Name", ""}}}},
        {"values as stored: numbers, booleans, formulas, errors, dates",
         workbook_parts({sheet_xml(
             row(istr("A1", "n") + istr("B1", "f") + istr("C1", "e") + istr("D1", "b1") +
                 istr("E1", "b0") + istr("F1", "bsp") + istr("G1", "exp") + istr("H1", "str") +
                 istr("I1", "inl")) +
             row(vcell("A2", "n", " 512.0 ") + "<c r=\"B2\"><f>A2*2</f><v>1024</v></c>" +
                 vcell("C2", "e", "#DIV/0!") + vcell("D2", "b", "1") + vcell("E2", "b", "0") +
                 vcell("F2", "b", " 1") + vcell("G2", "", "1.5E-7") +
                 "<c r=\"H2\" t=\"str\"><f>\"a\"</f><v> text </v></c>" +
                 "<c r=\"I2\" t=\"inlineStr\"><v>ignored</v><is><t>kept</t></is></c>"))}),
         {"n", "f", "e", "b1", "b0", "bsp", "exp", "str", "inl"},
         {{{"n", "512.0"},
           {"f", "1024"},
           {"e", "#DIV/0!"},
           {"b1", "TRUE"},
           {"b0", "FALSE"},
           {"bsp", "FALSE"},
           {"exp", "1.5E-7"},
           {"str", "text"},
           {"inl", "kept"}}}},
        {"shared-string references that name no entry read as empty",
         workbook_parts(
             {sheet_xml(row(istr("A1", "ok") + istr("B1", "two") + istr("C1", "neg") +
                            istr("D1", "past") + istr("E1", "none") + istr("F1", "blank")) +
                        row(vcell("A2", "s", " 0 ") + vcell("B2", "s", "0.0") +
                            vcell("C2", "s", "-1") + vcell("D2", "s", "1") +
                            "<c r=\"E2\" t=\"s\"/><c r=\"F2\" t=\"s\"><v></v></c>"))},
             shared_strings_xml("<si><t>first</t></si>")),
         {"ok", "two", "neg", "past", "none", "blank"},
         {{{"ok", "first"}, {"two", ""}, {"neg", ""}, {"past", ""}, {"none", ""}, {"blank", ""}}}},
        {"without a shared-string part, shared cells are empty and the rest reads",
         workbook_parts({sheet_xml(row(istr("A1", "Number") + istr("B1", "Name")) +
                                   row(vcell("A2", "", "3") + vcell("B2", "s", "0")))}),
         {"Number", "Name"},
         {{{"Number", "3"}, {"Name", ""}}}},
        {"a repeated header keeps one key with the later column's text",
         workbook_parts(
             {sheet_xml(row(istr("A1", "Name") + istr("B1", "X") + istr("C1", "Name")) +
                        row(istr("A2", "left") + istr("B2", "x") + istr("C2", "right")))}),
         {"Name", "X", "Name (2)"},
         {{{"Name", "left"}, {"X", "x"}, {"Name (2)", "right"}}}},
        {"a relationship target inside the workbook folder",
         with_target("xl/worksheets/sheet1.xml"),
         {"Number"},
         {{{"Number", "1"}}}},
        {"a relationship target relative to the workbook",
         with_target("worksheets/sheet1.xml"),
         {"Number"},
         {{{"Number", "1"}}}},
        {"an absolute relationship target",
         with_target("/xl/worksheets/sheet1.xml"),
         {"Number"},
         {{{"Number", "1"}}}},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [headers, rows] = plain(read(c.parts));
        EXPECT_EQ(headers, c.headers);
        std::vector<std::string> expected;
        for (const Cells& cells : c.rows) {
            expected.push_back(row_text(cells));
        }
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(XlsxReaderTest, ARepeatedHeaderNameHoldsTheLaterColumnsText) {
    // "A", "A" and "A (2)" dedupe to A, A (2), A (2): the record keeps "A (2)" once, first
    // placed, with the third column's text.
    const pd::Table table = read(
        workbook_parts({sheet_xml(row(istr("A1", "A") + istr("B1", "A") + istr("C1", "A (2)")) +
                                  row(istr("A2", "1") + istr("B2", "2") + istr("C2", "3")))}));
    EXPECT_EQ(table.first, (Names{"A", "A (2)", "A (2)"}));
    ASSERT_EQ(table.second.size(), 1u);
    EXPECT_EQ(table.second[0].dump(), R"x({"A":"1","A (2)":"3"})x");
}

TEST(XlsxColumnIndex, ReadsTheLettersOfAReferenceInBase26) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"A1", 0}, {"Z9", 25}, {"AA3", 26}, {"AB12", 27},    {"a1", 0},
        {"", 0},   {"123", 0}, {"1B2", 1},  {"XFD1", 16383}, {"$C$4", 2},
    };
    for (const auto& [ref, index] : cases) {
        EXPECT_EQ(pd::_column_index(ref), index) << ref;
    }
}

// ---- Damaged and hostile workbooks --------------------------------------------------------

TEST_F(XlsxReaderTest, RefusesReferencesBeyondTheLastColumnAndRow) {
    // The last column and row are read; one past either is refused before any row is widened
    // to match it, and so is a reference whose letters would overflow any counter.
    const pd::Table widest = read(workbook_parts(
        {sheet_xml(row(istr("A1", "Number") + istr("XFD1", "Far")) + row(istr("A1048576", "1")))}));
    EXPECT_EQ(widest.first.size(), 16384u);
    EXPECT_EQ(widest.first.back(), "Far");
    ASSERT_EQ(widest.second.size(), 1u);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"XFE1", "beyond column XFD"},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", "beyond column XFD"},
        {"A1048577", "beyond row 1048576"},
        {"A99999999999999999999999", "beyond row 1048576"},
    };
    for (const auto& [ref, words] : refused) {
        SCOPED_TRACE(ref);
        try {
            read(workbook_parts({sheet_xml(row(istr("A1", "Number")) + row(istr(ref, "x")))}));
            ADD_FAILURE() << "read";
        } catch (const pd::SourceReadError& error) {
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("'" + ref + "'"), std::string::npos);
        }
    }
    EXPECT_THROW(pd::_column_index("XFE1"), pd::SourceReadError);
}

TEST_F(XlsxReaderTest, RefusesATableTooLargeToHoldBeforeBuildingIt) {
    // A header stretched to the last column over enough short rows would multiply into
    // millions of cells; the limit is checked before any record is made.
    const std::size_t rows_allowed = pd::TABLE_CELL_LIMIT / 16384;
    std::string rows = row(istr("A1", "Number") + "<c r=\"XFD1\"/>");
    for (std::size_t i = 0; i < rows_allowed + 1; ++i) {
        rows += row(istr("A" + std::to_string(i + 2), "1"));
    }
    EXPECT_THROW(read(workbook_parts({sheet_xml(rows)})), pd::SourceReadError);
}

TEST_F(XlsxReaderTest, DamagedWorkbooksFailWithTheReadersErrors) {
    const Parts good = workbook_parts({sheet_xml(row(istr("A1", "Number")))});
    const auto without = [&good](const std::string& name) {
        Parts parts;
        for (const auto& part : good) {
            if (part.first != name) {
                parts.push_back(part);
            }
        }
        return parts;
    };
    struct MissingCase {
        const char* part;
        Parts parts;
    };
    // A sheet part that its relationship names but the archive lacks is not passed over,
    // even with a readable sheet after it.
    Parts missing_sheet = workbook_parts({sheet_xml(""), sheet_xml(row(istr("A1", "Number")))});
    missing_sheet.erase(missing_sheet.begin());
    const std::vector<MissingCase> missing = {
        {"xl/workbook.xml", without("xl/workbook.xml")},
        {"xl/_rels/workbook.xml.rels", without("xl/_rels/workbook.xml.rels")},
        {"xl/worksheets/sheet1.xml", missing_sheet},
    };
    for (const MissingCase& c : missing) {
        SCOPED_TRACE(c.part);
        try {
            read(c.parts);
            ADD_FAILURE() << "read";
        } catch (const pd::MissingPartError& error) {
            EXPECT_EQ(error.part, c.part);
        }
    }

    struct BadCase {
        const char* name;
        Parts parts;
        const char* words;
    };
    Parts bad_sheet = good;
    put_part(bad_sheet, "xl/worksheets/sheet1.xml", "<worksheet><sheetData>");
    Parts bad_shared = good;
    put_part(bad_shared, "xl/sharedStrings.xml", "<sst><si>");
    Parts bad_utf8 = good;
    put_part(bad_utf8, "xl/worksheets/sheet1.xml", sheet_xml(row(istr("A1", "Z\xfcrich"))));
    Parts unknown_encoding = good;
    put_part(unknown_encoding, "xl/worksheets/sheet1.xml",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?><worksheet/>");
    Parts unknown_encoding_used = good;
    put_part(unknown_encoding_used, "xl/worksheets/sheet1.xml",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
                 sheet_xml(row(istr("A1", "Z\xfcrich"))).substr(38));
    // Declarations a document type could make (entities, attribute defaults) would change
    // what the cells say; no workbook part has any.
    Parts internal_subset = good;
    put_part(internal_subset, "xl/worksheets/sheet1.xml",
             "<!DOCTYPE worksheet [<!ENTITY n \"Number\">]>" +
                 sheet_xml(row(istr("A1", "&n;"))).substr(38));
    Parts undefined_entity = good;
    put_part(undefined_entity, "xl/worksheets/sheet1.xml", sheet_xml(row(istr("A1", "&nbsp;"))));
    const std::vector<BadCase> bad = {
        {"malformed sheet", bad_sheet, "not well-formed XML"},
        {"malformed shared strings that are there", bad_shared, "not well-formed XML"},
        {"bytes that are not UTF-8", bad_utf8, "not valid UTF-8"},
        {"an encoding the parser cannot decode", unknown_encoding, "'windows-1252'"},
        {"the same with bytes of that encoding", unknown_encoding_used, "'windows-1252'"},
        {"a document type with declarations", internal_subset, "document type"},
        {"an entity nothing defines", undefined_entity, "not well-formed XML"},
    };
    for (const BadCase& c : bad) {
        SCOPED_TRACE(c.name);
        try {
            read(c.parts);
            ADD_FAILURE() << "read";
        } catch (const pd::MissingPartError& error) {
            ADD_FAILURE() << error.what();
        } catch (const pd::SourceReadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
    }
}

// The part as its bytes in another encoding: each character of the UTF-8 text as a unit of
// width bytes, little- or big-endian (characters above U+FFFF only in UTF-32).
std::string encoded(const std::string& utf8, int width, bool little) {
    std::string out;
    for (const char32_t c : foundation::text::decode_utf8(utf8)) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (little ? i : width - 1 - i);
            out += static_cast<char>((c >> shift) & 0xFF);
        }
    }
    return out;
}

// A part without its XML declaration.
std::string undeclared(const std::string& part) {
    return part.starts_with("<?xml") ? part.substr(part.find("?>") + 2) : part;
}

TEST_F(XlsxReaderTest, ReadsPartsInEveryEncodingItAccepts) {
    // The same workbook with its sheet and shared strings in each encoding: the byte-order
    // mark or the zero bytes around the first characters tell UTF-16 and UTF-32 apart, the
    // declaration Latin-1.
    const std::string sheet =
        undeclared(sheet_xml(row(istr("A1", "Zürich") + vcell("B1", "s", "0")) +
                             row(istr("A2", "Straße") + vcell("B2", "", "7"))));
    const std::string shared = shared_strings_xml("<si><t>Größe</t></si>");
    const auto declared = [](const char* name, const std::string& part) {
        return std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>" + part;
    };
    using Encode = std::function<std::string(const std::string&)>;
    const std::vector<std::pair<const char*, Encode>> cases = {
        {"UTF-8 with a byte-order mark", [](const std::string& p) { return "\xEF\xBB\xBF" + p; }},
        {"UTF-16LE with a byte-order mark",
         [](const std::string& p) { return "\xFF\xFE" + encoded(p, 2, true); }},
        {"UTF-16BE declared, without one",
         [&](const std::string& p) { return encoded(declared("UTF-16", p), 2, false); }},
        {"UTF-32LE with a byte-order mark",
         [](const std::string& p) { return std::string("\xFF\xFE\0\0", 4) + encoded(p, 4, true); }},
        {"UTF-32BE without one", [](const std::string& p) { return encoded(p, 4, false); }},
        {"Latin-1, declared",
         [&](const std::string& p) { return declared("ISO-8859-1", encoded(p, 1, true)); }},
    };
    for (const auto& [name, encode] : cases) {
        SCOPED_TRACE(name);
        const auto [headers, records] =
            plain(read(workbook_parts({encode(sheet)}, encode(shared))));
        EXPECT_EQ(headers, (Names{"Zürich", "Größe"}));
        EXPECT_EQ(records,
                  (std::vector<std::string>{row_text({{"Zürich", "Straße"}, {"Größe", "7"}})}));
    }
}

TEST_F(XlsxReaderTest, CharactersCutByTheReadersChunksReadWhole) {
    // The part is read 64 KiB at a time: a character of two, three or four bytes may start in
    // one piece and end in the next, and so may a broken one.
    constexpr std::size_t CHUNK = 64 * 1024;
    const std::string sheet =
        undeclared(sheet_xml(row(istr("A1", "Number")) + row(istr("A2", "@"))));
    const std::string head = sheet.substr(0, sheet.find('@'));
    const std::string tail = sheet.substr(sheet.find('@') + 1);
    for (const std::string character : {"é", "€", "𝄞"}) {
        for (std::size_t before = 1; before < character.size(); ++before) {
            SCOPED_TRACE(character + " with " + std::to_string(before) +
                         " byte(s) in the first piece");
            const std::size_t pad = CHUNK - before - head.size();
            const std::string text = std::string(pad, 'x') + character;
            const pd::Table table = read(workbook_parts({head + text + tail}));
            ASSERT_EQ(table.second.size(), 1u);
            EXPECT_EQ(table.second[0]["Number"], text);
        }
    }
    const std::string broken = std::string(CHUNK - 1 - head.size(), 'x') + "\xE2\x28\xA1";
    try {
        read(workbook_parts({head + broken + tail}));
        ADD_FAILURE() << "read";
    } catch (const pd::SourceReadError& error) {
        EXPECT_NE(std::string(error.what()).find("not valid UTF-8"), std::string::npos)
            << error.what();
    }
}

TEST_F(XlsxReaderTest, FilesThatAreNoArchiveFailWithoutBeingTakenForAnotherFormat) {
    qb_test::write_file(root_ / "text.xlsx", "Project Number,Project Name\n1,A\n");
    qb_test::write_file(root_ / "empty.xlsx", "");
    for (const char* name : {"text.xlsx", "empty.xlsx"}) {
        SCOPED_TRACE(name);
        try {
            pd::_read_xlsx_table(root_ / name);
            ADD_FAILURE() << "read";
        } catch (const foundation::ValueError& error) {
            ADD_FAILURE() << "taken for an unsupported format: " << error.what();
        } catch (const pd::SourceReadError& error) {
            EXPECT_NE(std::string(error.what()).find("not an XLSX workbook"), std::string::npos);
        }
    }
    try {
        pd::_read_xlsx_table(root_ / "absent.xlsx");
        ADD_FAILURE() << "read";
    } catch (const foundation::files::FileError& error) {
        EXPECT_EQ(error.error_number(), ENOENT);
    }
}

// A workbook whose workbook part unpacks to one byte past the limit; its archive is small.
Parts bomb_parts() {
    Parts parts = workbook_parts({sheet_xml(row(istr("A1", "Number")))});
    put_part(parts, "xl/workbook.xml", std::string(pd::XLSX_PART_LIMIT + 1, ' '));
    return parts;
}

TEST_F(XlsxReaderTest, AZipBombFailsWithTheReadersErrorInsteadOfFillingMemory) {
    const fs::path honest = write_workbook(bomb_parts(), "bomb.xlsx");
    ASSERT_LT(fs::file_size(honest), 1024u * 1024u);
    try {
        pd::_read_xlsx_table(honest);
        ADD_FAILURE() << "read";
    } catch (const pd::SourceReadError& error) {
        EXPECT_NE(std::string(error.what()).find("'xl/workbook.xml' unpacks to more than 64 MiB"),
                  std::string::npos)
            << error.what();
    }

    // The same archive claiming a small size in both of its headers: the inflated bytes are
    // counted, so the lie gains nothing.
    std::string bytes = qb_test::read_file(honest);
    const auto patch_size = [&bytes](std::size_t at) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = i == 0 ? '\x10' : '\0';
        }
    };
    const std::string name = "xl/workbook.xml";
    for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4) {
        if (bytes.compare(at + 30, name.size(), name) == 0) {
            patch_size(at + 22);
        }
    }
    for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4) {
        if (bytes.compare(at + 46, name.size(), name) == 0) {
            patch_size(at + 24);
        }
    }
    const fs::path liar = root_ / "liar.xlsx";
    qb_test::write_file(liar, bytes);
    try {
        pd::_read_xlsx_table(liar);
        ADD_FAILURE() << "read";
    } catch (const pd::SourceReadError& error) {
        EXPECT_NE(std::string(error.what()).find("unpacks to more than"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace project_data_test
