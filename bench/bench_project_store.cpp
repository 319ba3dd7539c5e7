// The project list with 10,000 projects: load_projects and one ProjectStore::save, for a local
// list and for a shared list with its local mirror. Every call reads the whole document (and a
// save writes it); bytes already parsed are not parsed again, so a load of an unchanged list,
// a load after another program changed it and a load after our own save are measured apart.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include "bench_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
        pd::ProjectStore::_write_doc(sm::PROJECTS_STORE_PATH, doc);
        pd::ProjectStore::_write_doc(g_root / "firm" / "projects.json", doc);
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
        std::vector<pd::Project> projects = pd::load_projects();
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

// Another program changed one project of the list on disk since the last read, so the list
// is parsed and its rows built again. Only the load is timed.
void load_after_a_change(benchmark::State& state, bool shared) {
    prepare();
    use_mode(shared);
    const fs::path file = shared ? g_root / "firm" / "projects.json" : sm::PROJECTS_STORE_PATH;
    Json doc = list_doc();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string stamp = later_stamp(++round);
        doc["projects"][1234]["name"] = "Riverside Library Renovation " + std::to_string(round);
        doc["projects"][1234]["updated_at"] = stamp;
        doc["updated_at"] = stamp;
        pd::ProjectStore::_write_doc(file, doc);
        state.ResumeTiming();
        std::vector<pd::Project> projects = pd::load_projects();
        benchmark::DoNotOptimize(projects);
        if (projects.size() != PROJECTS - PROJECTS / 50) {
            state.SkipWithError("wrong project count");
        }
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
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
        std::vector<pd::Project> projects = pd::load_projects();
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
        pd::ProjectStore::_write_doc(sm::PROJECTS_STORE_PATH, doc);
        benchmark::DoNotOptimize(pd::load_projects());
        project.name = "Renamed " + std::to_string(round);
        state.ResumeTiming();
        if (!store.save({project}).saved) {
            state.SkipWithError("save failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * PROJECTS);
}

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
