// A day's activity log (2,880 samples, one every 30 seconds) written and read back: our
// Python-compatible writer against nlohmann's own dump of the same value, and our reader
// against nlohmann's and simdjson's, the latter both alone and building the same values; and
// the log's objects copied, walked and looked up in, against nlohmann's ordered_json; and the
// day's log and its block cache as the product reads them, each beside its floor.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <string>

#include "bench_day_log.hpp"
#include "bench_support.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks.hpp"
#include "quillbrook_core/tracker.hpp"
#include "time_blocks/internal.hpp"

namespace {

using foundation::Json;

constexpr int SAMPLES = 2880;

const Json& day_log() {
    static const Json log = [] {
        const std::array<const char*, 5> apps = {"WINWORD.EXE", "EXCEL.EXE", "chrome.exe",
                                                 "OUTLOOK.EXE", "Teams.exe"};
        const std::array<const char*, 5> titles = {
            "Übergabe – Vertrag Müller.docx – Word",
            "Honorarübersicht 2024.xlsx – Excel",
            "Fristen & Termine – Kanzlei Weiß – Google Chrome",
            "Posteingang – anna.schäfer@kanzlei.example – Outlook",
            "Besprechung „Akte 17/24“ | Microsoft Teams",
        };
        const std::array<const char*, 5> paths = {
            "C:\\Users\\anna\\Documents\\Mandate\\Müller\\Vertrag Müller.docx",
            "C:\\Users\\anna\\Documents\\Abrechnung\\Honorarübersicht 2024.xlsx",
            "",
            "",
            "\\\\server\\akten\\2024\\17-24\\Protokoll.docx",
        };
        Json log = Json::array();
        for (int i = 0; i < SAMPLES; ++i) {
            const int seconds = i * 30;
            char timestamp[32];
            std::snprintf(timestamp, sizeof timestamp, "2024-03-15T%02d:%02d:%02d", seconds / 3600,
                          seconds / 60 % 60, seconds % 60);
            const auto k = static_cast<std::size_t>((i * 7 + i / 13) % 5);
            Json sample = Json::object();
            sample["timestamp"] = timestamp;
            sample["type"] = i % 11 == 0 ? "idle" : "sample";
            sample["idle_seconds"] = (i % 17) * 1.25 + (i % 3 == 0 ? 0.1 : 0.0);
            sample["app"] = apps[k];
            sample["title"] = titles[k];
            sample["file_path"] = paths[k];
            log.push_back(std::move(sample));
        }
        return log;
    }();
    return log;
}

void BM_WriteJson(benchmark::State& state) {
    const Json& log = day_log();
    const auto options = foundation::WriteOptions::indented(true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = foundation::write_json(log, options);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMicrosecond);

void BM_NlohmannDump(benchmark::State& state) {
    const Json& log = day_log();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = log.dump(2, ' ', true);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMicrosecond);

void BM_ParseJson(benchmark::State& state) {
    const std::string text =
        foundation::write_json(day_log(), foundation::WriteOptions::indented(true));
    for (auto _ : state) {
        Json value = foundation::parse_json(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string text =
        foundation::write_json(day_log(), foundation::WriteOptions::indented(true));
    for (auto _ : state) {
        Json value = Json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

// The floor of any reader: simdjson's parse alone, into its own tape.
void BM_SimdjsonParse(benchmark::State& state) {
    const std::string text =
        foundation::write_json(day_log(), foundation::WriteOptions::indented(true));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root)) {
            state.SkipWithError("simdjson refused the log");
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMicrosecond);

// simdjson's on-demand reader building the values parse_json builds: what a reader of a whole
// document would gain from it.
void into_json(simdjson::ondemand::value value, Json& out) {
    using simdjson::ondemand::json_type;
    switch (value.type()) {
        case json_type::object: {
            out = Json::object();
            auto& members = out.get_ref<Json::object_t&>();
            for (auto field : value.get_object()) {
                members.emplace_back(std::string(std::string_view(field.unescaped_key())), nullptr);
                into_json(field.value(), members.back().second);
            }
            return;
        }
        case json_type::array: {
            out = Json::array();
            auto& items = out.get_ref<Json::array_t&>();
            for (auto item : value.get_array()) {
                items.emplace_back();
                into_json(item.value(), items.back());
            }
            return;
        }
        case json_type::string:
            out = std::string(std::string_view(value.get_string()));
            return;
        case json_type::number:
            out = double(value.get_double());
            return;
        case json_type::boolean:
            out = bool(value.get_bool());
            return;
        case json_type::null:
            out = nullptr;
            return;
    }
}

void BM_SimdjsonIntoJson(benchmark::State& state) {
    const std::string text =
        foundation::write_json(day_log(), foundation::WriteOptions::indented(true));
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        const simdjson::padded_string padded(text);
        simdjson::ondemand::document doc = parser.iterate(padded);
        Json value = Json::array();
        for (auto item : doc.get_array()) {
            value.get_ref<Json::array_t&>().emplace_back();
            into_json(item.value(), value.back());
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonIntoJson)->Unit(benchmark::kMicrosecond);

// One object of 100,000 keys (1.1 MB), as a hostile project list row might hold: the reader's
// cost must grow with the keys, not with their square.
void BM_ParseWideObject(benchmark::State& state) {
    std::string text = "{";
    for (int i = 0; i < 100'000; ++i) {
        text += (i ? ", \"" : "\"") + std::to_string(i * 7919) + "-key\": " + std::to_string(i);
    }
    text += "}";
    for (auto _ : state) {
        Json value = foundation::parse_json(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWideObject)->Unit(benchmark::kMillisecond);

// The day's log as objects of our Json (members in places that never move) and of nlohmann's
// ordered_json (members in one vector): copied, walked member by member, and looked up by key.
template <class J>
const J& day_log_as() {
    static const J log =
        J::parse(foundation::write_json(day_log(), foundation::WriteOptions::indented(true)));
    return log;
}

template <class J>
void BM_CopyObjects(benchmark::State& state) {
    const J& log = day_log_as<J>();
    for (auto _ : state) {
        J copy = log;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK_TEMPLATE(BM_CopyObjects, Json)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CopyObjects, nlohmann::ordered_json)->Unit(benchmark::kMicrosecond);

template <class J>
void BM_WalkMembers(benchmark::State& state) {
    const J& log = day_log_as<J>();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const J& sample : log) {
            for (const auto& [key, value] :
                 sample.template get_ref<const typename J::object_t&>()) {
                bytes += key.size() + (value.is_string() ? 1 : 0);
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK_TEMPLATE(BM_WalkMembers, Json)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WalkMembers, nlohmann::ordered_json)->Unit(benchmark::kMicrosecond);

template <class J>
void BM_LookUpMembers(benchmark::State& state) {
    const J& log = day_log_as<J>();
    const std::array<std::string, 6> keys = {"timestamp", "type",  "idle_seconds",
                                             "app",       "title", "file_path"};
    for (auto _ : state) {
        std::size_t found = 0;
        for (const J& sample : log) {
            for (const std::string& key : keys) {
                found += sample.find(key) != sample.end() ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK_TEMPLATE(BM_LookUpMembers, Json)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_LookUpMembers, nlohmann::ordered_json)->Unit(benchmark::kMicrosecond);

// ---- The product's reads of a day, beside their floor ------------------------------------------

namespace tb = quillbrook_core::time_blocks;
const foundation::Date DAY(2024, 3, 15);

double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The shared list, as the product's callers hold it: a read is not timed making one.
const quillbrook_core::project_data::ProjectList& firm() {
    static const quillbrook_core::project_data::ProjectList projects(bench::numbered_projects(300));
    return projects;
}

// A data folder of its own with the working day's log (as the recorder writes it) and its
// current block cache.
void prepare_day() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        quillbrook_core::tracker::save_log(
            bench::working_day_log({.first = foundation::LocalDateTime(2024, 3, 15, 0, 0, 0),
                                    .samples = SAMPLES,
                                    .lunch_from = 720,
                                    .lunch_to = 780,
                                    .task_minutes = 10,
                                    .task_offset = 0,
                                    .projects = 300}),
            DAY);
        tb::load_blocks_for_date(DAY, firm());
        return true;
    }();
    (void)done;
}

// The floor of any read of a file: its bytes read and parsed by simdjson's DOM parser, which
// has parsed them before.
void floor_read(simdjson::dom::parser& parser, const std::filesystem::path& file) {
    const std::optional<std::string> bytes = foundation::files::read_with_retries(file);
    simdjson::dom::element root;
    if (!bytes || parser.parse(*bytes).get(root)) {
        std::abort();
    }
    benchmark::DoNotOptimize(root);
}

// The read timed, and beside it in every round, untimed, the floor on the same file, in thread
// CPU time: x_floor, the read's multiple of its floor, holds however busy the machine is.
template <class Read>
void against_floor(benchmark::State& state, const std::filesystem::path& file, Read read) {
    prepare_day();
    simdjson::dom::parser parser;
    floor_read(parser, file);
    read();
    double floor_seconds = 0;
    double read_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double floor_start = thread_seconds();
        floor_read(parser, file);
        floor_seconds += thread_seconds() - floor_start;
        state.ResumeTiming();
        const double start = thread_seconds();
        read();
        read_seconds += thread_seconds() - start;
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["floor_us"] = 1e6 * floor_seconds / rounds;
    state.counters["x_floor"] = read_seconds / floor_seconds;
    state.counters["kb"] = static_cast<double>(std::filesystem::file_size(file)) / 1e3;
}

// The day's log as every reader of it takes it.
void BM_ReadDayLogAgainstFloor(benchmark::State& state) {
    prepare_day();
    against_floor(state, quillbrook_core::tracker::log_path_for_date(DAY),
                  [] { benchmark::DoNotOptimize(quillbrook_core::tracker::read_log(DAY)); });
}
BENCHMARK(BM_ReadDayLogAgainstFloor)->Unit(benchmark::kMicrosecond);

// The day's blocks from its current cache: the log's stamp, the cache's bytes and its blocks.
void BM_LoadDayFromCacheAgainstFloor(benchmark::State& state) {
    prepare_day();
    against_floor(state, tb::_blocks_cache_path(DAY),
                  [] { benchmark::DoNotOptimize(tb::load_blocks_for_date(DAY, firm())); });
}
BENCHMARK(BM_LoadDayFromCacheAgainstFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
