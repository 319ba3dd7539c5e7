// The day's entries under real processes: writers that add, edit and delete at once never undo
// one another (a stale copy is refused as a conflict), and a writer killed while it holds the
// day's lock does not stall the next one.
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "foundation/files.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

namespace files = foundation::files;

constexpr int PROCESSES = 8;
constexpr int OPERATIONS_EACH = 25;

std::set<std::string> ids_in(const std::vector<tb::TimeEntry>& entries) {
    std::set<std::string> ids;
    for (const tb::TimeEntry& e : entries) {
        ids.insert(e.entry_id);
    }
    return ids;
}

// One writer: load the day, add an entry, edit one or delete one, save with the ids loaded. A
// conflict is retried once on a fresh load, as the system's own callers do. Every save that
// returned is journalled: "add <id>", "edit <id> <note> <revision written>", "delete <id>";
// conflicts as "conflict" and "gave-up".
int writer(int process, const fs::path& journal) {
    std::mt19937 random(static_cast<unsigned>(process) * 7919u + 17u);
    for (int op = 0; op < OPERATIONS_EACH; ++op) {
        const int kind = static_cast<int>(random() % 100);
        for (int attempt = 0;; ++attempt) {
            std::vector<tb::TimeEntry> day = tb::load_entries_for_date(DAY);
            const std::set<std::string> base = ids_in(day);
            std::string line;
            if (kind < 40 || day.empty()) {
                const std::string id = "p" + std::to_string(process) + "-" + std::to_string(op);
                day.push_back(entry(id, at(8, op % 60), at(9, op % 60)));
                line = "add " + id;
            } else {
                const std::size_t pick = random() % day.size();
                if (kind < 75) {
                    tb::TimeEntry& edited = day[pick];
                    edited.note = "p" + std::to_string(process) + "-" + std::to_string(op);
                    const std::int64_t loaded = edited.extra.value("revision", std::int64_t{0});
                    line = "edit " + edited.entry_id + " " + edited.note + " " +
                           std::to_string(loaded + 1);
                } else {
                    line = "delete " + day[pick].entry_id;
                    day.erase(day.begin() + static_cast<std::ptrdiff_t>(pick));
                }
            }
            ::usleep(static_cast<useconds_t>(random() % 2000));  // the user thinks
            try {
                tb::save_entries_for_date(DAY, day, base);
                files::append_line(journal, line);
                break;
            } catch (const tb::EntriesConflict&) {
                files::append_line(journal, attempt == 0 ? "conflict" : "gave-up");
                if (attempt > 0) {
                    break;
                }
            }
        }
    }
    return 0;
}

TEST_F(TimeBlocksTest, WritersInEightProcessesNeverUndoEachOthersEditsOrDeletes) {
    const fs::path journal = qb_test::make_temp_dir("journal") / "journal.log";
    const std::vector<int> codes =
        qb_test::run_in_children(PROCESSES, [&](int process) { return writer(process, journal); });
    EXPECT_EQ(codes, std::vector<int>(PROCESSES, 0));

    std::set<std::string> added;
    std::set<std::string> deleted;
    // Per entry, the revision each acknowledged edit wrote and its note.
    std::map<std::string, std::map<std::int64_t, std::string>> edits;
    int operations = 0;
    int conflicts = 0;
    int gave_up = 0;
    int clashing_edits = 0;
    std::istringstream lines(qb_test::read_file(journal));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, id, note;
        std::int64_t revision = 0;
        words >> kind >> id >> note >> revision;
        if (kind == "conflict") {
            ++conflicts;
            continue;
        }
        if (kind == "gave-up") {
            ++gave_up;
            continue;
        }
        ++operations;
        if (kind == "add") {
            added.insert(id);
        } else if (kind == "delete") {
            deleted.insert(id);
        } else {
            // Two acknowledged edits that wrote the same revision: one overwrote the other.
            clashing_edits += edits[id].emplace(revision, note).second ? 0 : 1;
        }
    }

    std::map<std::string, Json> final_rows;
    for (const Json& r : stored_rows()) {
        final_rows[r["entry_id"].get<std::string>()] = r;
    }
    int lost_adds = 0;
    int undone_deletes = 0;
    int reverted_edits = 0;
    for (const std::string& id : added) {
        lost_adds += final_rows.contains(id) ? 0 : 1;
    }
    for (const std::string& id : deleted) {
        undone_deletes += final_rows[id].value("is_deleted", false) ? 0 : 1;
    }
    for (const auto& [id, by_revision] : edits) {
        // The latest acknowledged edit is what the row still says.
        reverted_edits += final_rows[id].value("note", "") == by_revision.rbegin()->second ? 0 : 1;
    }
    std::cout << "entries hammer: " << PROCESSES << " processes, " << operations
              << " saves acknowledged (" << added.size() << " adds, " << deleted.size()
              << " deletes, " << edits.size() << " entries edited), " << conflicts
              << " conflicts reported (" << gave_up
              << " still in conflict on the retry); lost: " << lost_adds << " adds, "
              << undone_deletes << " deletes undone, " << reverted_edits + clashing_edits
              << " edits reverted\n";
    EXPECT_EQ(operations + gave_up, PROCESSES * OPERATIONS_EACH);
    EXPECT_EQ(lost_adds, 0);
    EXPECT_EQ(undone_deletes, 0);
    EXPECT_EQ(reverted_edits, 0);
    EXPECT_EQ(clashing_edits, 0);
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(TimeBlocksTest, AWriterKilledWhileHoldingTheDaysLockDoesNotStallTheNext) {
    ASSERT_TRUE(qb_test::run_child_until_killed([](const std::function<void()>& stop) {
        // Stopped inside the save, between writing its temporary and moving it into place.
        files::set_rename_hook([&](const fs::path&, const fs::path&) -> int {
            stop();
            return 0;
        });
        tb::save_entries_for_date(DAY, {entry("lost", at(9, 0), at(10, 0))}, {});
    }));
    ASSERT_TRUE(fs::exists(lock_file()));

    qb_test::FakeClockScope clock(foundation::clock::time());
    const double from = foundation::clock::monotonic();
    tb::save_entries_for_date(DAY, {entry("next", at(10, 0), at(11, 0))}, {});
    EXPECT_LT(foundation::clock::monotonic() - from, 1.0);  // on the lock's clock, not the wall's
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"next"}));
    EXPECT_FALSE(fs::exists(lock_file()));
    for (const auto& item : fs::directory_iterator(tb::LOG_DIR)) {
        EXPECT_NE(item.path().extension(), ".tmp") << item.path();  // the killed one's is gone
    }
}

}  // namespace
}  // namespace time_blocks_test
