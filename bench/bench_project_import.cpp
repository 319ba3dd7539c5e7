// Reading and planning the import of a 5,000-row project list, as an XLSX workbook (shared
// strings, as spreadsheet programs write it) and as a CSV file, against a list of 5,000
// projects of which half are in the file; and reading a hostile workbook of 130 KB whose shared
// strings and workbook part each unpack to 64 MiB of tiny elements. The XLSX cases report the
// reader's own count of the memory it held at most.
#include <benchmark/benchmark.h>

#include <zip.h>
#include "bench_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "project_data/internal.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Json;

constexpr int ROWS = 5000;

struct Files {
    fs::path xlsx;
    fs::path csv;
    fs::path tiny_elements;
};

std::string number_of(int i) {
    return std::to_string(20 + i / 1000) + "-" + std::to_string(1000 + i % 1000);
}
std::string name_of(int i) {
    return "Riverside Library & Archive, phase " + std::to_string(i % 7) + " (" +
           std::to_string(i) + ")";
}
const char* status_of(int i) {
    return i % 5 == 0 ? "Closed" : "Active";
}

void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& parts) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        std::abort();
    }
    for (const auto& [name, bytes] : parts) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, 0) < 0) {
            std::abort();
        }
    }
    if (zip_close(archive) != 0) {
        std::abort();
    }
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

// Both files and a 5,000-project list, made once per process in a fresh folder.
const Files& prepare() {
    static const Files files = [] {
        const fs::path root = bench::make_profile();
        quillbrook_core::init();

        // The list: the file's second half, and as many projects the file does not name.
        Json rows = Json::array();
        for (int i = ROWS / 2; i < ROWS + ROWS / 2; ++i) {
            rows.push_back(pd::Project{.number = number_of(i), .name = name_of(i)}.to_dict());
        }
        Json doc = pd::_empty_doc();
        doc["projects"] = rows;
        pd::_write_doc(sm::PROJECTS_STORE_PATH, doc);

        std::string csv = "Job No.,Project Title,Client,Status\r\n";
        std::string shared;
        std::string sheet =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
            "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>";
        int strings = 0;
        const auto add_string = [&](const std::string& text) {
            shared += "<si><t xml:space=\"preserve\">" + escaped(text) + "</t></si>";
            return strings++;
        };
        for (const char* header : {"Job No.", "Project Title", "Client", "Status"}) {
            add_string(header);
        }
        const int active = add_string("Active");
        const int closed = add_string("Closed");
        for (int i = 0; i < ROWS; ++i) {
            const std::string r = std::to_string(i + 2);
            const std::string client = "Client " + std::to_string(i % 40);
            csv += number_of(i) + ",\"" + name_of(i) + "\"," + client + "," + status_of(i) + "\r\n";
            sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" +
                     std::to_string(add_string(number_of(i))) + "</v></c><c r=\"B" + r +
                     "\" t=\"s\"><v>" + std::to_string(add_string(name_of(i))) +
                     "</v></c><c r=\"C" + r + "\" t=\"inlineStr\"><is><t>" + client +
                     "</t></is></c><c r=\"D" + r + "\" t=\"s\"><v>" +
                     std::to_string(i % 5 == 0 ? closed : active) + "</v></c></row>";
        }
        sheet += "</sheetData></worksheet>";
        Files made{root / "projects.xlsx", root / "projects.csv", root / "tiny.xlsx"};
        write_zip(made.xlsx,
                  {{"xl/workbook.xml",
                    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships\"><sheets><sheet name=\"Projects\" sheetId=\"1\" "
                    "r:id=\"rId1\"/></sheets></workbook>"},
                   {"xl/_rels/workbook.xml.rels",
                    "<Relationships "
                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                    "</Relationships>"},
                   {"xl/sharedStrings.xml",
                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                        shared + "</sst>"},
                   {"xl/worksheets/sheet1.xml", sheet}});
        foundation::files::replace_atomically(made.csv, csv);

        const auto filled = [](std::string head, const char* unit, const char* tail) {
            while (head.size() + 64 < 64ull * 1024 * 1024) {
                head += unit;
            }
            return head + tail;
        };
        write_zip(made.tiny_elements,
                  {{"xl/workbook.xml",
                    filled("<workbook xmlns:r=\"http://schemas.openxmlformats.org/"
                           "officeDocument/2006/relationships\"><sheets><sheet r:id=\"rId1\"/>"
                           "</sheets>",
                           "<x/>", "</workbook>")},
                   {"xl/_rels/workbook.xml.rels",
                    "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                    "</Relationships>"},
                   {"xl/sharedStrings.xml", filled("<sst>", "<si/>", "</sst>")},
                   {"xl/worksheets/sheet1.xml",
                    "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Number</t></is></c>"
                    "</row><row><c><v>1</v></c></row></sheetData></worksheet>"}});
        return made;
    }();
    return files;
}

void read_table(benchmark::State& state, const fs::path& path, std::size_t rows = ROWS) {
    for (auto _ : state) {
        pd::Table table = pd::_read_table(path);
        if (table.second.size() != rows) {
            state.SkipWithError("wrong row count");
            return;
        }
        benchmark::DoNotOptimize(table);
    }
    if (path.extension() == ".xlsx") {
        pd::XlsxMemory memory;
        pd::_read_xlsx_table(path, memory);
        state.counters["peak_MiB"] = static_cast<double>(memory.peak) / (1024 * 1024);
    }
}

void plan(benchmark::State& state, const fs::path& path) {
    pd::ProjectStore store;
    for (auto _ : state) {
        pd::ImportPlan made = store.plan_import(path);
        if (made.added.size() != ROWS / 2 || made.missing.size() != ROWS / 2) {
            state.SkipWithError("unexpected plan");
            return;
        }
        benchmark::DoNotOptimize(made);
    }
}

void BM_ReadXlsx5000(benchmark::State& state) {
    read_table(state, prepare().xlsx);
}
void BM_ReadCsv5000(benchmark::State& state) {
    read_table(state, prepare().csv);
}
void BM_ReadXlsxTinyElements(benchmark::State& state) {
    read_table(state, prepare().tiny_elements, 1);
}
void BM_PlanXlsx5000(benchmark::State& state) {
    plan(state, prepare().xlsx);
}
void BM_PlanCsv5000(benchmark::State& state) {
    plan(state, prepare().csv);
}

BENCHMARK(BM_ReadXlsx5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXlsxTinyElements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanXlsx5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanCsv5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
