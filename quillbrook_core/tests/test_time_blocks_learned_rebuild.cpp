// The rebuild of the learned matches from a folder of entries files and activity logs, with
// the logged rejections replayed around each day.
#include "foundation/files.hpp"
#include "learned_fixture.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

namespace pd = quillbrook_core::project_data;
using learned_test::drop_learned_store;
using learned_test::UserScope;

const Date DAY_ONE(2024, 3, 14);
const Date DAY_TWO(2024, 3, 16);
const std::string PLAN_TITLE = "2291 Harbor View - A-101.dwg";
const std::string PLAN_KEY = "acad.exe|2291 harbor view - a-101.dwg";

// A stored row of the project over [start, end] on the day.
Json project_row(const std::string& id, const Date& day, const std::string& from,
                 const std::string& to, const std::string& number = "24-015") {
    Json r = row(id, day.isoformat() + "T" + from, day.isoformat() + "T" + to);
    r["project_number"] = number;
    r["project_name"] = "Harbor View";
    return r;
}

// Samples every 30 s in one window from hour:00 for the given minutes.
Json window_log(const Date& day, int hour, int minutes, const std::string& title) {
    Json log = Json::array();
    const LocalDateTime from(day.year(), day.month(), day.day(), hour, 0, 0);
    for (int i = 0; i < minutes * 2; ++i) {
        log.push_back(
            {{"timestamp", (from + foundation::Duration::from_seconds(30 * i)).isoformat()},
             {"type", "active"},
             {"app", "ACAD.EXE"},
             {"title", title},
             {"file_path", ""}});
    }
    return log;
}

void write_log(const Date& day, const Json& log) {
    qb_test::write_file(activity_file(day), foundation::write_json(log));
}

class LearnedRebuild : public TimeBlocksTest {
  protected:
    void SetUp() override {
        TimeBlocksTest::SetUp();
        user_ = std::make_unique<UserScope>(qb_test::make_temp_dir("user"), std::nullopt, nullptr,
                                            "jsmith");
        drop_learned_store();
        path_ = pd::LEARNED_MATCHES_PATH();
        fs::remove(path_);
        tb::set_entry_actor("me");
    }
    void TearDown() override {
        tb::set_entry_actor(nullptr);
        drop_learned_store();
        user_.reset();
        TimeBlocksTest::TearDown();
    }

    // Two days of one window taught to 24-015, and rows the rebuild must pass over.
    static void write_two_days() {
        Json other_person = project_row("o1", DAY_ONE, "09:00:00", "10:00:00", "24-099");
        other_person["person_id"] = "Someone Else";
        Json mine_by_case = project_row("m1", DAY_TWO, "15:00:00", "15:30:00", "24-777");
        mine_by_case["person_id"] = "ME";  // the actor, case-folded
        Json deleted = project_row("d1", DAY_ONE, "09:00:00", "10:00:00", "24-098");
        deleted["is_deleted"] = true;
        Json bad_time = project_row("b1", DAY_ONE, "09:00:00", "10:00:00", "24-097");
        bad_time["start"] = "yesterday";
        write_rows(Json::array({project_row("e1", DAY_ONE, "09:00:00", "10:00:00"),
                                row("n1", "2024-03-14T09:00:00", "2024-03-14T10:00:00"),
                                other_person, deleted, bad_time, "not a row"}),
                   DAY_ONE);
        write_log(DAY_ONE, window_log(DAY_ONE, 9, 60, PLAN_TITLE));
        write_rows(Json::array({project_row("e2", DAY_TWO, "14:00:00", "14:30:00"), mine_by_case}),
                   DAY_TWO);
        Json log = window_log(DAY_TWO, 14, 30, PLAN_TITLE);
        for (Json& sample : window_log(DAY_TWO, 15, 30, "Pier Study.dwg")) {
            log.push_back(std::move(sample));
        }
        write_log(DAY_TWO, log);

        // Days that do not count: an unreadable file, names that are not exactly a day's.
        qb_test::write_file(entries_file(DAY), "[{\"entry_id\": ");
        for (const char* name : {"entries_2024-03-17.json.bak", "entries_2024-3-18.json",
                                 "entries_2024-02-30.json", "entries_20240319.json"}) {
            qb_test::write_file(tb::LOG_DIR / name,
                                foundation::write_json(Json::array({project_row(
                                    "x", DAY_ONE, "09:00:00", "10:00:00", "24-666")})));
        }
    }

    std::unique_ptr<UserScope> user_;
    fs::path path_;
};

TEST_F(LearnedRebuild, TeachesEverySavedEntryOfTheUserFromItsDaysLogAndWritesOnce) {
    write_two_days();
    learned_test::write_json(path_, {{"version", 2},
                                     {"generation", 5},
                                     {"titles", {{"stale|window", {{"votes", Json::object()}}}}},
                                     {"tokens", {{"stale", Json::object()}}},
                                     {"rejections", Json::array()}});
    pd::LearnedMatches store(path_);

    int writes = 0;
    const auto previous =
        foundation::files::set_rename_hook([&writes](const fs::path& from, const fs::path& to) {
            writes += to.filename() == "learned_matches.json";
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        });
    const Json counts = tb::rebuild_learned_matches(&store);
    foundation::files::set_rename_hook(previous);

    EXPECT_EQ(counts, Json({{"days", 2}, {"entries", 3}, {"evidence", 3}}));
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(store._defer_save());
    const Json written = learned_test::read_json(path_);
    EXPECT_EQ(written["titles"],
              Json({{PLAN_KEY,
                     {{"votes", {{"24-015", {{"yes", 2}, {"no", 0}, {"last", "2024-03-16"}}}}}}},
                    {"acad.exe|pier study.dwg",
                     {{"votes", {{"24-777", {{"yes", 1}, {"no", 0}, {"last", "2024-03-16"}}}}}}}}));
    EXPECT_EQ(written["tokens"]["harbor"]["24-015"], Json({{"count", 2}, {"last", "2024-03-16"}}));
    EXPECT_FALSE(written["tokens"].contains("stale"));
    EXPECT_EQ(written["generation"], 5 + 3 + 1);  // one per entry taught, one at the end
}

TEST_F(LearnedRebuild, RejectionsAreReplayedAroundTheDaysByTheirDate) {
    write_two_days();
    struct Case {
        const char* date;
        int yes;  // for 24-015 on the window after the rebuild
        int no;
    };
    // Day one teaches a yes vote, day two another; a rejection in between undoes the first.
    const std::vector<Case> cases = {
        {"", 2, 1},                                  // no date: before every day
        {"2024-03-01", 2, 1},                        // before day one
        {"2024-03-14", 1, 1},                        // made on day one: after its entries
        {"2024-03-15", 1, 1}, {"2024-03-16", 0, 1},  // on day two: after its entries
        {"2024-04-01", 0, 1},                        // after the last day
    };
    for (const Case& c : cases) {
        const Json rejections = Json::array({{{"date", "2024-03-02"},
                                              {"project", "24-777"},
                                              {"app", "acad.exe"},
                                              {"title", "Elsewhere Pier"},
                                              {"file_path", ""}},
                                             {{"date", c.date},
                                              {"project", "24-015"},
                                              {"app", "ACAD.EXE"},
                                              {"title", PLAN_TITLE},
                                              {"file_path", ""}}});
        learned_test::write_json(path_, {{"version", 2}, {"rejections", rejections}});
        pd::LearnedMatches store(path_);
        tb::rebuild_learned_matches(&store);
        const Json data = store.data();
        const Json vote = data["titles"][PLAN_KEY]["votes"]["24-015"];
        EXPECT_EQ(vote["yes"], c.yes) << c.date;
        EXPECT_EQ(vote["no"], c.no) << c.date;
        EXPECT_EQ(data["rejections"], rejections) << "replayed, never logged again";
        EXPECT_EQ(data["titles"]["acad.exe|elsewhere pier"]["votes"]["24-777"]["no"], 1);
    }
}

TEST_F(LearnedRebuild, TheFirstUseOfTheStoreRebuildsFromTheEntries) {
    write_two_days();
    pd::LearnedMatches& store = pd::get_learned_matches();
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_EQ(store.data()["titles"][PLAN_KEY]["votes"]["24-015"]["yes"], 2);
    const auto [project, score, reason] =
        store.score("acad.exe", "2291 harbor view - a-101.dwg", "");
    EXPECT_EQ(project, "24-015");
    EXPECT_EQ(score, 0.9);
    EXPECT_TRUE(fs::exists(path_));

    // With no entries at all the rebuild still writes an empty current document.
    drop_learned_store();
    fs::remove_all(tb::LOG_DIR);
    fs::remove(path_);
    EXPECT_EQ(pd::get_learned_matches().data()["titles"], Json::object());
    EXPECT_EQ(learned_test::read_json(path_)["version"], 2);
}

}  // namespace
}  // namespace time_blocks_test
