// The project list with 10,000 projects: load_projects and one ProjectStore::save, for a local
// list and for a shared list with its local mirror. Every call reads the whole document (and a
// save writes it); bytes already parsed are not parsed again, so a load of an unchanged list,
// a load after another program changed it and a load after our own save are measured apart.
// Beside them: what the store keeps of the list after a save and a load, and the floor of any
// reader (the file's bytes read, and parsed by simdjson), with simdjson's on-demand and DOM
// readers straight into projects as the reference for a load after a change.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <simdjson.h>
#include <unistd.h>
#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "project_data/store_internal.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Json;

constexpr int PROJECTS = 10'000;

fs::path g_root;

Json project_row(int i) {
    const std::string n = std::to_string(i);
    Json aliases = Json::array();
    if (i % 3 == 0) {
        aliases = {"RL" + n, "Riverside " + n};
    }
    return {{"number", "24-" + std::string(5 - std::min<std::size_t>(5, n.size()), '0') + n},
            {"name", "Riverside Library Renovation " + n},
            {"status", i % 7 == 0 ? "Closed" : "Active"},
            {"aliases", aliases},
            {"client", "Client " + std::to_string(i % 250)},
            {"notes", i % 5 == 0 ? "Phase 2 under separate contract" : ""},
            {"created_at", "2024-01-02T09:15:00"},
            {"updated_at", "2024-03-01T16:40:12"},
            {"updated_by", "jdoe"},
            {"deleted_at", i % 50 == 0 ? Json("2024-02-20T10:00:00") : Json(nullptr)}};
}

Json list_doc() {
    Json rows = Json::array();
    for (int i = 1; i <= PROJECTS; ++i) {
        rows.push_back(project_row(i));
    }
    return {{"format", 1},         {"list_id", "0123456789abcdef0123456789abcdef"},
            {"list_name", "Firm"}, {"updated_at", "2024-03-01T16:40:12"},
            {"source", nullptr},   {"projects", rows}};
}

// One data folder per process with a local list and a shared list of 10,000 projects each.
void prepare() {
    static const bool done = [] {
        g_root = bench::make_profile();
        ::setenv("USERNAME", "bench", 1);
        sm::_fix_constants();
        const Json doc = list_doc();
        pd::_write_doc(sm::PROJECTS_STORE_PATH, doc);
        pd::_write_doc(g_root / "firm" / "projects.json", doc);
        return true;
    }();
    (void)done;
}

void use_mode(bool shared) {
    if (shared) {
        pd::set_project_list_mode("shared", g_root / "firm" / "projects.json");
    } else {
        pd::set_project_list_mode("local");
    }
}

void load(benchmark::State& state, bool shared) {
    prepare();
    use_mode(shared);
    for (auto _ : state) {
        const auto projects = pd::load_projects();
        benchmark::DoNotOptimize(projects);
        if (projects.size() != PROJECTS - PROJECTS / 50) {
            state.SkipWithError("wrong project count");
        }
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
}

// A stamp later than the one before, as every writer leaves.
std::string later_stamp(int round) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-03-02T%02d:%02d:%02d", 10 + round / 3600 % 10,
                  round / 60 % 60, round % 60);
    return stamp;
}

// The floor of a load after a change, once: the file's bytes read and parsed by a parser that
// has parsed them before. Returns the seconds it took.
double floor_once(simdjson::dom::parser& parser, const fs::path& file) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::string> bytes = foundation::files::read_with_retries(file);
    simdjson::dom::element root;
    if (!bytes || parser.parse(*bytes).get(root)) {
        std::abort();
    }
    benchmark::DoNotOptimize(root);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another program changed one project of the list on disk since the last read, so the list
// is parsed and its rows built again. Only the load is timed. Beside it, untimed, the floor of
// that load on the same bytes in each round, so that the load's multiple of the floor
// (x_floor) holds however busy the machine is over the run.
void load_after_a_change(benchmark::State& state, bool shared) {
    prepare();
    use_mode(shared);
    const fs::path file = shared ? g_root / "firm" / "projects.json" : sm::PROJECTS_STORE_PATH;
    Json doc = list_doc();
    simdjson::dom::parser parser;
    floor_once(parser, file);
    double floor_seconds = 0;
    double load_seconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string stamp = later_stamp(++round);
        doc["projects"][1234]["name"] = "Riverside Library Renovation " + std::to_string(round);
        doc["projects"][1234]["updated_at"] = stamp;
        doc["updated_at"] = stamp;
        pd::_write_doc(file, doc);
        floor_seconds += floor_once(parser, file);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto projects = pd::load_projects();
        load_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(projects);
        if (projects.size() != PROJECTS - PROJECTS / 50) {
            state.SkipWithError("wrong project count");
        }
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
    if (floor_seconds > 0) {
        state.counters["floor_ms"] = 1e3 * floor_seconds / static_cast<double>(state.iterations());
        state.counters["x_floor"] = load_seconds / floor_seconds;
    }
}

// This process saved one project, then loads the list it wrote. Only the load is timed.
void load_after_a_save(benchmark::State& state, bool shared) {
    prepare();
    use_mode(shared);
    pd::ProjectStore store = pd::get_project_store();
    pd::Project project = store.load()[2345];
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        project.name = "Renamed " + std::to_string(++round);
        if (!store.save({project}).saved) {
            state.SkipWithError("save failed");
        }
        state.ResumeTiming();
        const auto projects = pd::load_projects();
        benchmark::DoNotOptimize(projects);
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
}

// One changed project, as the settings screens and the sync save them.
void save_one(benchmark::State& state, bool shared) {
    prepare();
    use_mode(shared);
    pd::ProjectStore store = pd::get_project_store();
    pd::Project project = store.load()[4321];
    int round = 0;
    for (auto _ : state) {
        project.name = "Renamed " + std::to_string(++round);
        const pd::ProjectSaveResult result = store.save({project});
        if (!result.saved) {
            state.SkipWithError("save failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
}

// Another program changed the list, this process loaded it, and now saves one project: the
// save reads the document that the load did not keep.
void BM_SaveOneProjectLocalAfterAChange(benchmark::State& state) {
    prepare();
    use_mode(false);
    Json doc = list_doc();
    pd::ProjectStore store = pd::get_project_store();
    pd::Project project = store.load()[4321];
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string stamp = later_stamp(++round);
        doc["projects"][1234]["name"] = "Riverside Library Renovation " + std::to_string(round);
        doc["updated_at"] = stamp;
        pd::_write_doc(sm::PROJECTS_STORE_PATH, doc);
        benchmark::DoNotOptimize(pd::load_projects());
        project.name = "Renamed " + std::to_string(round);
        state.ResumeTiming();
        if (!store.save({project}).saved) {
            state.SkipWithError("save failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
}

// The heap in use, arenas and mapped blocks alike.
double heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The process's resident memory, in bytes.
double resident_bytes() {
    long pages = 0;
    long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) {
        return 0;
    }
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE))
                     : 0;
}

// What the store keeps of a list of its own after one of its projects was saved and the list
// loaded again: the heap that stays in use once both are done, against the file's size; and how
// much the process grew meanwhile, its resident memory before the heap is trimmed (what the
// user sees of it).
void BM_MemoryKeptAfterASaveAndALoad(benchmark::State& state) {
    prepare();
    // A file of its own for every run, so that nothing of it is remembered yet.
    static int runs = 0;
    const fs::path file = g_root / ("memory-" + std::to_string(++runs)) / "projects.json";
    pd::_write_doc(file, list_doc());
    double kept = 0;
    double grew = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const double before = heap_in_use();
        const double resident_before = resident_bytes();
        {
            pd::ProjectStore store(file);
            pd::Project project = store.load()[2345];
            project.name = "Renamed";
            if (!store.save({project}).saved) {
                state.SkipWithError("save failed");
            }
            benchmark::DoNotOptimize(store.load());
        }
        grew = resident_bytes() - resident_before;
        ::malloc_trim(0);
        kept = heap_in_use() - before;
    }
    const double size = static_cast<double>(fs::file_size(file));
    state.counters["file_mb"] = size / 1e6;
    state.counters["kept_mb"] = kept / 1e6;
    state.counters["kept_per_file_byte"] = kept / size;
    state.counters["grew_untrimmed_mb"] = grew / 1e6;
    state.counters["grew_untrimmed_per_file_byte"] = grew / size;
}
BENCHMARK(BM_MemoryKeptAfterASaveAndALoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor of every load: the list's bytes read.
void BM_ReferenceReadBytes(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(foundation::files::read_with_retries(sm::PROJECTS_STORE_PATH));
    }
}
BENCHMARK(BM_ReferenceReadBytes)->Unit(benchmark::kMillisecond);

// The floor of a load after a change: the bytes read and parsed by simdjson's DOM parser.
void BM_ReferenceReadAndSimdjsonParse(benchmark::State& state) {
    prepare();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        floor_once(parser, sm::PROJECTS_STORE_PATH);
    }
}
BENCHMARK(BM_ReferenceReadAndSimdjsonParse)->Unit(benchmark::kMillisecond);

// One text field of a row as the reference readers below take it; other keys are not kept.
void assign(pd::Project& project, std::string_view key, std::string_view text) {
    if (key == "number") {
        project.number = text;
    } else if (key == "name") {
        project.name = text;
    } else if (key == "status") {
        project.status = text;
    } else if (key == "client") {
        project.client = text;
    } else if (key == "notes") {
        project.notes = text;
    } else if (key == "created_at") {
        project.created_at = text;
    } else if (key == "updated_at") {
        project.updated_at = text;
    } else if (key == "updated_by") {
        project.updated_by = text;
    } else if (key == "deleted_at") {
        project.deleted_at = std::string(text);
    }
}

// One field of a row, from either of simdjson's parsers: the aliases a list of texts, a null
// left out, any other a text.
template <class Value>
void take_field(pd::Project& project, std::string_view key, Value value) {
    if (key == "aliases") {
        for (auto alias : value.get_array()) {
            project.aliases.emplace_back(std::string_view(alias.get_string()));
        }
        return;
    }
    if (!value.is_null()) {
        assign(project, key, value.get_string());
    }
}

// The live projects are kept, as a load keeps them, and their count is checked.
void keep_live(std::vector<pd::Project>& projects, pd::Project project) {
    if (!project.is_deleted()) {
        projects.push_back(std::move(project));
    }
}

void check_count(benchmark::State& state, const std::vector<pd::Project>& projects) {
    if (projects.size() != PROJECTS - PROJECTS / 50) {
        state.SkipWithError("wrong project count");
    }
    benchmark::DoNotOptimize(projects);
}

// A reader straight from the bytes into projects with simdjson's on-demand parser, as fast as
// such a reader can be: texts and nulls of the fields only, no other keys kept, nothing checked
// that it does not touch.
void BM_ReferenceSimdjsonIntoProjects(benchmark::State& state) {
    prepare();
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        const std::optional<std::string> bytes =
            foundation::files::read_with_retries(sm::PROJECTS_STORE_PATH);
        const simdjson::padded_string padded(*bytes);
        std::vector<pd::Project> projects;
        projects.reserve(PROJECTS);
        simdjson::ondemand::document doc = parser.iterate(padded);
        for (auto member : doc.get_object()) {
            if (std::string_view(member.unescaped_key()) != "projects") {
                continue;
            }
            for (auto element : member.value().get_array()) {
                pd::Project project;
                for (auto field : element.get_object()) {
                    const std::string_view key = field.unescaped_key();
                    take_field(project, key, simdjson::ondemand::value(field.value()));
                }
                keep_live(projects, std::move(project));
            }
        }
        check_count(state, projects);
    }
}
BENCHMARK(BM_ReferenceSimdjsonIntoProjects)->Unit(benchmark::kMillisecond);

// The same with simdjson's DOM parser, which runs the fastest code of this processor (the
// on-demand one above runs only what the build's baseline instructions allow).
void BM_ReferenceSimdjsonDomIntoProjects(benchmark::State& state) {
    prepare();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        const std::optional<std::string> bytes =
            foundation::files::read_with_retries(sm::PROJECTS_STORE_PATH);
        std::vector<pd::Project> projects;
        projects.reserve(PROJECTS);
        simdjson::dom::element root;
        if (parser.parse(*bytes).get(root)) {
            state.SkipWithError("simdjson refused the list");
            break;
        }
        for (simdjson::dom::element element : root["projects"].get_array()) {
            pd::Project project;
            for (simdjson::dom::key_value_pair field : element.get_object()) {
                take_field(project, field.key, field.value);
            }
            keep_live(projects, std::move(project));
        }
        check_count(state, projects);
    }
}
BENCHMARK(BM_ReferenceSimdjsonDomIntoProjects)->Unit(benchmark::kMillisecond);

void BM_LoadProjectsLocal(benchmark::State& state) {
    load(state, false);
}
void BM_LoadProjectsShared(benchmark::State& state) {
    load(state, true);
}
void BM_LoadProjectsLocalAfterAChange(benchmark::State& state) {
    load_after_a_change(state, false);
}
void BM_LoadProjectsSharedAfterAChange(benchmark::State& state) {
    load_after_a_change(state, true);
}
void BM_LoadProjectsLocalAfterASave(benchmark::State& state) {
    load_after_a_save(state, false);
}
void BM_LoadProjectsSharedAfterASave(benchmark::State& state) {
    load_after_a_save(state, true);
}
void BM_SaveOneProjectLocal(benchmark::State& state) {
    save_one(state, false);
}
void BM_SaveOneProjectShared(benchmark::State& state) {
    save_one(state, true);
}

// The list as the day's readers take it (get_day, the backlog, a day's status), beside the copy
// into a vector of projects that they made before.
void BM_LoadProjectsAsTheDayReadersTakeIt(benchmark::State& state) {
    prepare();
    use_mode(false);
    for (auto _ : state) {
        const pd::ProjectList projects = pd::load_projects();
        benchmark::DoNotOptimize(projects);
    }
}
void BM_LoadProjectsCopiedIntoAVector(benchmark::State& state) {
    prepare();
    use_mode(false);
    for (auto _ : state) {
        const std::vector<pd::Project> projects = pd::load_projects();
        benchmark::DoNotOptimize(projects);
    }
}

BENCHMARK(BM_LoadProjectsAsTheDayReadersTakeIt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsCopiedIntoAVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsLocal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsLocalAfterAChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsSharedAfterAChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsLocalAfterASave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectsSharedAfterASave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneProjectLocal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneProjectShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneProjectLocalAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
