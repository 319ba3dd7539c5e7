#include "support.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "foundation/clock.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace qb_fuzz {

namespace fs = std::filesystem;

namespace {

fs::path g_root;
fs::path g_scratch;

void remove_root() {
    if (!g_root.empty() && !std::getenv("QB_KEEP_FUZZ_ROOT")) {
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    }
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
    std::abort();
}

}  // namespace

void start() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillbrook-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        fail("cannot make a temporary folder under " + pattern);
    }
    g_root = fs::canonical(pattern);
    const fs::path roaming = g_root / "AppData" / "Roaming";
    const fs::path local = g_root / "AppData" / "Local";
    const fs::path home = g_root / "home";
    for (const fs::path& dir : {roaming, local, home, g_root / "tmp"}) {
        fs::create_directories(dir);
    }
    setenv("APPDATA", roaming.c_str(), 1);
    setenv("LOCALAPPDATA", local.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("QUILLBROOK_APP_NAME", "QuillbrookFuzz", 1);
    setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
    // No desktop, keyring or session bus: the programs' stand-ins answer instead.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::atexit(remove_root);
    // 2024-03-15 11:53:20 UTC, a Friday; sleeping only moves it on.
    foundation::clock::set_source(std::make_shared<foundation::clock::FakeClock>());
    quillbrook_core::init();
}

const fs::path& scratch() {
    if (g_scratch.empty()) {
        g_scratch = g_root / "scratch";
        fs::create_directories(g_scratch);
    }
    return g_scratch;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        fail("cannot write " + path.string());
    }
    // Every write gets a modification time of its own, later than the one before, so that a
    // reader that keys a cache on the file's stamp sees each input as the change it is, even
    // when two writes of the same size fall within one tick of the file system's clock.
    static std::int64_t last_ns = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    last_ns = std::max(last_ns + 1, std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
    const timespec times[2] = {{last_ns / 1'000'000'000, last_ns % 1'000'000'000},
                               {last_ns / 1'000'000'000, last_ns % 1'000'000'000}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        fail("cannot set the modification time of " + path.string());
    }
}

void refused(const std::exception& error) {
    static const bool verbose = std::getenv("QB_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "refused: %s\n", error.what());
    }
}

void remove_all(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

foundation::Date today() {
    return foundation::clock::now().date();
}

foundation::LocalDateTime at(int hour, int minute) {
    return foundation::LocalDateTime::combine(today(), foundation::Time(hour, minute, 0));
}

fs::path entries_file() {
    return quillbrook_core::time_blocks::LOG_DIR / ("entries_" + today().isoformat() + ".json");
}

std::vector<std::string> ids_in(const foundation::Json& doc, const char* key) {
    std::vector<std::string> ids;
    const foundation::Json* items = foundation::find(doc, key);
    if (items && items->is_array()) {
        for (const foundation::Json& item : *items) {
            const foundation::Json* id = item.is_object() ? foundation::find(item, "id") : nullptr;
            if (id && id->is_string()) {
                ids.push_back(id->get<std::string>());
            }
        }
    }
    return ids;
}

void use_projects() {
    namespace pd = quillbrook_core::project_data;
    const std::vector<pd::Project> projects = {
        {.number = "2107", .name = "Library Extension", .aliases = {"library"}},
        {.number = "3001", .name = "Harbour Offices", .client = "Port Authority"},
        {.number = "1999", .name = "Old School Hall", .status = "Inactive"},
    };
    if (!pd::get_project_store().save(projects).saved) {
        fail("cannot save the project list");
    }
    quillbrook_core::screenshot_memory::save_prefs(
        {{"firm_activities", {"Design", "Site visit", "Meetings"}}, {"ai_permission", "save"}});
}

}  // namespace qb_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qb_fuzz::start();
    qb_fuzz::prepare();
    return 0;
}
