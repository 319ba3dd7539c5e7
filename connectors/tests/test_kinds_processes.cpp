// Passes of one connection in several programs at once, and passes killed at random moments,
// for each service kind: every entry reaches the service once, and every record the service
// holds is one the ledger knows. The other programs are fresh copies of this test program (a
// fork of a process whose server threads run could copy a lock one of them holds).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "connectors/registry.hpp"
#include "connectors/sync/pass.hpp"
#include "file_credentials.hpp"
#include "kinds_fixture.hpp"
#include "qb_test/https_server.hpp"
#include "qb_test/support.hpp"
#include "secrets/internal.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;

const std::vector<Date> DAYS = {Date(2025, 3, 3), Date(2025, 3, 4), Date(2025, 3, 5)};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QB_UNDER_TSAN 1
#endif
#endif
#ifdef QB_UNDER_TSAN
constexpr int KILLS = 10;  // a whole program runs its cases one after another there
#else
constexpr int KILLS = 100;
#endif

// What a child copy of this program is told: the kind to pass, and the parent's folders,
// fake service and credentials.
constexpr const char* CHILD_KIND = "QB_KINDS_CHILD_KIND";
constexpr const char* CHILD_PORT = "QB_KINDS_CHILD_PORT";
constexpr const char* CHILD_CA = "QB_KINDS_CHILD_CA";
constexpr const char* CHILD_CREDENTIALS = "QB_KINDS_CHILD_CREDENTIALS";
constexpr const char* CHILD_GO = "QB_KINDS_CHILD_GO";        // start once this file exists
constexpr const char* CHILD_READY = "QB_KINDS_CHILD_READY";  // made before waiting for go
constexpr const char* FOLDERS[] = {"APPDATA", "LOCALAPPDATA", "HOME", "USERNAME"};

std::vector<pd::Project> projects() {
    pd::Project p{.number = PROJECT_NUMBER, .name = PROJECT_NAME};
    p.client = CLIENT_NAME;
    return {p};
}

sync::SyncResult pass_of(const std::string& kind) {
    return sync::sync_connection(kind, projects(),
                                 {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
}

std::string parent_name(const char* name) {
    return std::string("QB_KINDS_PARENT_") + name;
}

std::string env_or_empty(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? "" : value;
}

// In a child copy: one pass of the kind against the parent's fake service.
int run_child_pass(const std::string& kind) {
    for (const char* name : FOLDERS) {
        ::setenv(name, env_or_empty(parent_name(name)).c_str(), 1);
    }
    quillbrook_core::init();
    sm::_fix_constants();
    connectors::secrets::_set_backend(
        std::make_shared<FileBackend>(env_or_empty(CHILD_CREDENTIALS)));
    platform::http::CurlOptions options;
    options.connect_to = {":443:127.0.0.1:" + env_or_empty(CHILD_PORT)};
    options.ca_file = env_or_empty(CHILD_CA);
    platform::http::ScopedTransport scope(
        std::make_shared<platform::http::CurlTransport>(std::move(options)));
    if (const std::string ready = env_or_empty(CHILD_READY); !ready.empty()) {
        qb_test::write_file(ready, "");
    }
    const std::filesystem::path go = env_or_empty(CHILD_GO);
    while (!go.empty() && !std::filesystem::exists(go)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const sync::SyncResult res = pass_of(kind);
    if (!res.error.empty()) {
        std::fprintf(stderr, "child pass: %s\n", res.error.c_str());
        return 4;
    }
    return 0;
}

[[maybe_unused]] const bool g_child_pass = qb_test::child_mode(CHILD_KIND, run_child_pass);

// A note no other entry's note holds as a part: "n007d2z".
std::string note_of_entry(int round, std::size_t day) {
    std::string number = std::to_string(round);
    number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
    return "n" + number + "d" + std::to_string(day) + "z";
}

// Adds one entry a day for the round, from 07:00 plus the round's hours, for 45 minutes.
std::vector<std::string> add_round(int round) {
    std::vector<std::string> notes;
    for (std::size_t d = 0; d < DAYS.size(); ++d) {
        const std::string day = DAYS[d].isoformat();
        char from[8], to[8];
        std::snprintf(from, sizeof from, "T%02d:00", 7 + round);
        std::snprintf(to, sizeof to, "T%02d:45", 7 + round);
        std::vector<TimeEntry> entries = tb::load_entries_for_date(DAYS[d], projects());
        std::set<std::string> ids;
        for (const TimeEntry& e : entries) {
            ids.insert(e.entry_id);
        }
        notes.push_back(note_of_entry(round, d));
        entries.push_back(
            entry({"r" + std::to_string(round) + "d" + std::to_string(d), day + from, day + to,
                   PROJECT_NUMBER, std::nullopt, std::nullopt, notes.back()}));
        tb::save_entries_for_date(DAYS[d], entries, ids);
    }
    return notes;
}

// What the service holds against the entries and the ledger.
struct Tally {
    int duplicates = 0;  // copies of an entry beyond its first
    int missing = 0;     // entries the service holds nowhere
    int orphans = 0;     // records no ledger record names
    int held_back = 0;   // entries held back because a create of them may be there already
};

Tally tally(const KindCase& c, ServiceSide& side, const std::vector<std::string>& notes) {
    const ConnectionState state = store::load_state(c.kind);
    std::set<std::string> named;
    for (const auto& item : state.ledger.items()) {
        const std::string remote = store::link_value(item.value(), "remote_id");
        named.insert(c.held_id ? c.held_id(remote) : remote);
    }
    Tally t;
    for (const auto& item : state.problems.items()) {
        t.held_back += store::link_value(item.value(), "code") == "maybe_sent" ? 1 : 0;
    }
    std::scoped_lock lock(side.mutex);
    for (const std::string& note : notes) {
        int copies = 0;
        for (const auto& [id, record] : side.held) {
            const std::string held = side.note_of(record);
            for (std::size_t at = held.find(note); at != std::string::npos;
                 at = held.find(note, at + 1)) {
                ++copies;
            }
        }
        t.duplicates += copies > 1 ? copies - 1 : 0;
        t.missing += copies == 0 ? 1 : 0;
    }
    for (const auto& [id, record] : side.held) {
        t.orphans += named.contains(id) ? 0 : 1;
    }
    return t;
}

// The passes of these tests run in programs of their own, which share the credentials through
// files.
class KindPrograms {
  public:
    explicit KindPrograms(const KindCase& c, const FakeService& fake)
        : kind_(c.kind),
          credentials_(std::make_shared<FileBackend>(qb_test::make_temp_dir("credentials"))),
          previous_(connectors::secrets::_set_backend(credentials_)),
          signals_(qb_test::make_temp_dir("signals")),
          port_(fake.port()) {
        connectors::secrets::save_credentials(c.kind, c.credentials);
    }
    ~KindPrograms() { connectors::secrets::_set_backend(previous_); }

    // Starts a pass of the kind in a program of its own; with go, it waits for that file.
    pid_t start(const std::filesystem::path& go = {}, const std::filesystem::path& ready = {}) {
        std::vector<std::string> env = {
            std::string(CHILD_KIND) + "=" + kind_,
            std::string(CHILD_PORT) + "=" + std::to_string(port_),
            std::string(CHILD_CA) + "=" + qb_test::test_certificates().ca_file.string(),
            std::string(CHILD_CREDENTIALS) + "=" + credentials_->folder().string(),
            std::string(CHILD_GO) + "=" + go.string(),
            std::string(CHILD_READY) + "=" + ready.string()};
        for (const char* name : FOLDERS) {
            env.push_back(parent_name(name) + "=" + env_or_empty(name));
        }
        return qb_test::spawn({qb_test::self_path().string()}, env);
    }
    std::filesystem::path signal(const std::string& name) const { return signals_ / name; }

  private:
    std::string kind_;
    std::shared_ptr<FileBackend> credentials_;
    std::shared_ptr<connectors::secrets::CredentialBackend> previous_;
    std::filesystem::path signals_;
    int port_;
};

// Two programs start a pass of one connection at the same moment, ten rounds of three new
// entries: the second waits for the first and then plans from what it saved.
TEST_P(KindPass, TwoProgramsAtOnceSendEachEntryOnce) {
    const KindCase& c = GetParam();
    KindPrograms programs(c, fake);
    std::vector<std::string> notes;
    for (int round = 0; round < 10; ++round) {
        const std::vector<std::string> added = add_round(round);
        notes.insert(notes.end(), added.begin(), added.end());
        const std::filesystem::path go = programs.signal("go-" + std::to_string(round));
        const pid_t first = programs.start(go);
        const pid_t second = programs.start(go);
        qb_test::write_file(go, "");
        EXPECT_EQ(qb_test::wait_child(first), 0) << "round " << round;
        EXPECT_EQ(qb_test::wait_child(second), 0) << "round " << round;
        const Tally t = tally(c, *side, notes);
        EXPECT_EQ(t.duplicates, 0) << "round " << round;
        EXPECT_EQ(t.orphans, 0) << "round " << round;
        EXPECT_EQ(t.missing, 0) << "round " << round;
    }
}

// Passes killed with SIGKILL at random moments of a pass of three creates, each followed by
// a pass that runs to its end: no entry is at the service twice, and every entry is either
// there under the ledger's record or, where the service gives no way to look for a create whose
// answer was lost, held back with a sentence for the user. A kind that sends such a create
// again (the webhook, whose events carry the entry's id) holds nothing back; its receiver takes
// a repeated event of one entry id as that entry, so a repeat is no duplicate, while two
// records of one entry under different ids would be.
TEST_P(KindPass, KilledPassesSendNoEntryTwice) {
    const KindCase& c = GetParam();
    const connectors::base::Traits& traits =
        connectors::registry::AVAILABLE().find(c.kind)->traits();
    const bool can_find = traits.can_find_created || traits.at_least_once;
    KindPrograms programs(c, fake);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto fresh_round = [&](int round) -> std::vector<std::string> {
        EXPECT_TRUE(store::forget_state(c.kind));
        if (c.prepare) {
            c.prepare();  // the links a pass cannot make itself
        }
        {
            std::scoped_lock lock(side->mutex);
            side->held.clear();
        }
        for (const Date& day : DAYS) {
            std::set<std::string> ids;
            for (const TimeEntry& e : tb::load_entries_for_date(day, projects())) {
                ids.insert(e.entry_id);
            }
            tb::save_entries_for_date(day, {}, ids);
        }
        return add_round(round % 10);
    };
    auto clean_pass = [&] {
        const sync::SyncResult res = pass_of(c.kind);
        EXPECT_TRUE(res.error.empty()) << res.error;
    };

    // How long a whole pass takes here: the kills fall within it.
    std::vector<std::string> notes = fresh_round(0);
    const auto from = std::chrono::steady_clock::now();
    clean_pass();
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - from);
    ASSERT_EQ(tally(c, *side, notes).duplicates, 0);

    int kills = 0;
    for (int round = 1; kills < KILLS && round < 4 * KILLS; ++round) {
        notes = fresh_round(round);
        // The child polls for go far more often than this side polls for ready, so the time
        // counts from go.
        const std::filesystem::path ready = programs.signal("ready-" + std::to_string(round));
        const std::filesystem::path go = programs.signal("go-" + std::to_string(round));
        const pid_t child = programs.start(go, ready);
        ASSERT_TRUE(qb_test::eventually([&] { return std::filesystem::exists(ready); }));
        const std::chrono::microseconds at(
            std::uniform_int_distribution<long long>(0, whole.count())(random));
        qb_test::write_file(go, "");
        std::this_thread::sleep_for(at);
        ::kill(child, SIGKILL);
        if (qb_test::wait_child(child) == 128 + SIGKILL) {
            ++kills;
        } else {
            // A pass here can be quicker than the timed one on a busy machine: aim earlier.
            whole = std::max(whole * 3 / 4, std::chrono::microseconds(1000));
        }
        clean_pass();
        const Tally t = tally(c, *side, notes);
        ASSERT_EQ(t.duplicates, 0)
            << "round " << round << ", killed after " << at.count() << " us of " << whole.count();
        // Held back: at the service under no ledger record, or not there at all.
        ASSERT_EQ(t.orphans + t.missing, t.held_back) << "round " << round;
        if (can_find) {
            ASSERT_EQ(t.held_back, 0) << "round " << round;
        }
    }
    EXPECT_EQ(kills, KILLS);
}

}  // namespace
}  // namespace connectors_test
