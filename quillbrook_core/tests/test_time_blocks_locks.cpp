// The day's entries lock: concurrent writers in several processes and threads lose nothing,
// a stale lock is taken over, a fresh one is waited for and then refused as busy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

constexpr int WRITERS = 6;
constexpr int SAVES_EACH = 5;

// One writer's work: load the day, add one entry of its own, save with the ids it read; again.
bool add_entries(int writer) {
    try {
        for (int k = 0; k < SAVES_EACH; ++k) {
            std::vector<tb::TimeEntry> day = tb::load_entries_for_date(DAY);
            std::set<std::string> base;
            for (const tb::TimeEntry& e : day) {
                base.insert(e.entry_id);
            }
            day.push_back(entry("w" + std::to_string(writer) + "-" + std::to_string(k),
                                at(8 + writer, k * 10), at(8 + writer, k * 10 + 5)));
            tb::save_entries_for_date(DAY, day, base);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void expect_every_entry_once() {
    const Json rows = stored_rows();
    std::multiset<std::string> ids;
    for (const Json& r : rows) {
        EXPECT_FALSE(r.contains("is_deleted")) << r.dump();
        EXPECT_EQ(r["revision"], 1) << r.dump();
        ids.insert(r["entry_id"].get<std::string>());
    }
    std::multiset<std::string> expected;
    for (int w = 0; w < WRITERS; ++w) {
        for (int k = 0; k < SAVES_EACH; ++k) {
            expected.insert("w" + std::to_string(w) + "-" + std::to_string(k));
        }
    }
    EXPECT_EQ(ids, expected);
    EXPECT_FALSE(fs::exists(lock_file()));
    for (const auto& item : fs::directory_iterator(tb::LOG_DIR)) {
        EXPECT_NE(item.path().extension(), ".tmp") << item.path();
    }
}

class EntriesLock : public TimeBlocksTest {};

TEST_F(EntriesLock, WritersInSeveralProcessesLoseNoEntry) {
    const std::vector<int> codes =
        qb_test::run_in_children(WRITERS, [](int w) { return add_entries(w) ? 0 : 1; });
    EXPECT_EQ(codes, std::vector<int>(WRITERS, 0));
    expect_every_entry_once();
}

TEST_F(EntriesLock, WritersInSeveralThreadsLoseNoEntry) {
    std::vector<std::thread> threads;
    std::vector<int> ok(WRITERS, 0);
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([w, &ok] { ok[w] = add_entries(w) ? 1 : 0; });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(ok, std::vector<int>(WRITERS, 1));
    expect_every_entry_once();
}

// A lock file left by another writer, its mtime set `age` seconds before the clock's now.
void plant_lock(double age) {
    qb_test::write_file(lock_file(), "4242 2024-03-15T12:00:00");
    const double when = foundation::clock::time() - age;
    const timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock_file().c_str(), times, 0), 0);
}

TEST_F(EntriesLock, AStaleLockIsTakenOverAndAFreshOneRefusedAsBusy) {
    struct Case {
        const char* name;
        double age;
        bool saved;
    };
    for (const Case& c : std::vector<Case>{{"older than 60 s", 61, true},
                                           {"fresh", 1, false},
                                           {"under 60 s for the whole wait", 45, false}}) {
        qb_test::FakeClockScope clock;
        fs::remove(entries_file());
        plant_lock(c.age);
        const double waited_from = foundation::clock::monotonic();
        const auto save = [] {
            tb::save_entries_for_date(DAY, {entry("a", at(9, 0), at(10, 0))}, {});
        };
        if (c.saved) {
            save();
            EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"a"}))
                << c.name;
            EXPECT_FALSE(fs::exists(lock_file())) << c.name;
            continue;
        }
        try {
            save();
            ADD_FAILURE() << c.name << ": saved while the lock was held";
        } catch (const tb::EntriesBusy& busy) {
            EXPECT_STREQ(busy.what(), "The day's time entries are busy; try again in a moment.");
        }
        EXPECT_GE(foundation::clock::monotonic() - waited_from, tb::ENTRIES_LOCK_WAIT_SECONDS)
            << c.name;
        plant_lock(c.age);  // the wait has aged it
        EXPECT_THROW(tb::mark_removed(DAY, {"a"}, "Harvest"), tb::EntriesBusy) << c.name;
        EXPECT_FALSE(fs::exists(entries_file())) << c.name;
        EXPECT_TRUE(fs::exists(lock_file())) << c.name;  // someone else's: left alone
        fs::remove(lock_file());
    }
}

// A fake clock that calls back at each sleep, so the test can free the lock during the wait.
class CallbackClock : public foundation::clock::FakeClock {
  public:
    explicit CallbackClock(std::function<void(int)> on_sleep) : on_sleep_(std::move(on_sleep)) {}
    void sleep(double seconds) override {
        int n = 0;
        {
            std::lock_guard lock(mutex_);
            n = ++sleeps_;
        }
        on_sleep_(n);
        FakeClock::sleep(seconds);
    }
    int sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

  private:
    std::function<void(int)> on_sleep_;
    std::mutex mutex_;
    int sleeps_ = 0;
};

TEST_F(EntriesLock, AFreshLockIsWaitedForUntilItsHolderLetsGo) {
    const auto clock = std::make_shared<CallbackClock>([](int n) {
        if (n == 40) {  // two seconds into the wait
            fs::remove(lock_file());
        }
    });
    const auto previous = foundation::clock::current_source();
    foundation::clock::set_source(clock);
    plant_lock(0);
    tb::save_entries_for_date(DAY, {entry("a", at(9, 0), at(10, 0))}, {});
    foundation::clock::set_source(previous);

    EXPECT_EQ(clock->sleeps(), 40);
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(fs::exists(lock_file()));
}

}  // namespace
}  // namespace time_blocks_test
