// Files for the project list import's tests: the committed fixture files, hand-made workbooks
// written part by part with libzip, and tables compared as plain values.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "qb_test/support.hpp"

namespace project_data_test {

namespace fs = std::filesystem;
using foundation::Json;

// A committed fixture file of the import.
inline fs::path import_fixture(const std::string& name) {
    return fs::path(QB_TEST_DATA_DIR) / "import" / name;
}

// The parts of a zip archive, by name, in the order written.
using Parts = std::vector<std::pair<std::string, std::string>>;

// Writes the parts into a new zip archive at path (deflated).
inline void write_zip(const fs::path& path, const Parts& parts) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr) << "zip_open failed with " << code;
    for (const auto& [name, bytes] : parts) {
        // libzip reads the buffer when the archive is closed; the parts outlive that.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0)
            << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* REL_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* PACKAGE_REL_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// A worksheet part whose sheetData holds these rows.
inline std::string sheet_xml(const std::string& rows) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + MAIN_NS +
           "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// A shared-string part of these "si" entries (given as XML).
inline std::string shared_strings_xml(const std::string& entries) {
    return std::string("<sst xmlns=\"") + MAIN_NS + "\">" + entries + "</sst>";
}

// A workbook whose sheets are the given worksheet parts, in order, as
// xl/worksheets/sheet<N>.xml, with the shared strings when given.
inline Parts workbook_parts(const std::vector<std::string>& sheets,
                            const std::string& shared_strings = "") {
    std::string workbook =
        std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS + "\"><sheets>";
    std::string rels = std::string("<Relationships xmlns=\"") + PACKAGE_REL_NS + "\">";
    Parts parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i]);
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";
    parts.emplace_back("xl/workbook.xml", workbook);
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
    if (!shared_strings.empty()) {
        parts.emplace_back("xl/sharedStrings.xml", shared_strings);
    }
    return parts;
}

// Replaces the named part's bytes (or adds the part).
inline void put_part(Parts& parts, const std::string& name, const std::string& bytes) {
    for (auto& [part, content] : parts) {
        if (part == name) {
            content = bytes;
            return;
        }
    }
    parts.emplace_back(name, bytes);
}

// A table as plain values: the headers and each row as its JSON text.
inline std::pair<std::vector<std::string>, std::vector<std::string>> plain(
    const std::pair<std::vector<std::string>, std::vector<Json>>& table) {
    std::vector<std::string> rows;
    for (const Json& row : table.second) {
        rows.push_back(row.dump());
    }
    return {table.first, rows};
}

// One row as its JSON text, from header and value pairs in order.
inline std::string row_text(const std::vector<std::pair<std::string, std::string>>& cells) {
    Json row = Json::object();
    for (const auto& [header, value] : cells) {
        row[header] = value;
    }
    return row.dump();
}

}  // namespace project_data_test
