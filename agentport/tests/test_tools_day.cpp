// Reading one day, finding the backlog, settling time as not work and handling a typed note,
// through the tools on prepared days.
#include <gtest/gtest.h>

#include "agentport/agentport.hpp"
#include "docketry/notes.hpp"
#include "quillbrook_core/day_status.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

// Idle samples every 30 s from `from` until before `to`.
void idle(const LocalDateTime& from, const LocalDateTime& to) {
    Json log = tb::load_raw_log(from.date());
    for (LocalDateTime t = from; t < to; t += Duration::from_seconds(30)) {
        log.push_back({{"timestamp", t.isoformat()},
                       {"type", "idle"},
                       {"idle_seconds", 600},
                       {"app", Json()},
                       {"title", Json()}});
    }
    qb_test::write_file(log_file(from.date()), foundation::write_json(log));
}

Json block_at(const Json& day, const std::string& start) {
    for (const Json& block : day["blocks"]) {
        if (block["start"] == start) {
            return block;
        }
    }
    return Json();
}

class Day : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // Drawing 09:00-09:30, the budget 09:30-10:00, away 10:00-10:20, nothing 10:20-11:00,
        // then drawing again 11:00-11:30.
        work(at(9, 0), at(9, 30), CAD, HARBOR_TITLE);
        work(at(9, 30), at(10, 0), EXCEL, BUDGET_TITLE);
        idle(at(10, 0), at(10, 20));
        work(at(11, 0), at(11, 30), CAD, std::string(300, 'W'));
    }
    static Json read() { return tools::get_day({{"date", "2024-03-15"}}); }
};

TEST_F(Day, RefusalsComeFirst) {
    fs::remove_all(sm::LOG_ROOT);
    EXPECT_EQ(refusal([] { tools::get_day(Json::object()); }), "Give date as YYYY-MM-DD.");
    EXPECT_EQ(refusal([] {
                  tools::get_day({{"date", "2024-13-01"}});
              }),
              "date must be a date like 2026-10-05, not '2024-13-01'.");
    EXPECT_TRUE(refusal([] {
                    tools::get_day({{"date", "2024-03-15"}, {"days_back", 3}});
                }).starts_with("Quillbrook hasn't recorded anything"));
}

TEST_F(Day, EntriesBlocksHoursAndTheRest) {
    add_entries({{"09:30", "10:00"}});  // "Marketing", note "saved"
    const Json day = read();
    EXPECT_EQ(keys_of(day),
              (std::vector<std::string>{"date", "weekday", "thoroughness", "entries", "blocks",
                                        "hours", "calendar", "inbox", "screenshots"}));
    EXPECT_EQ(day["weekday"], "Friday");
    EXPECT_EQ(day["thoroughness"], "thorough");
    EXPECT_EQ(foundation::write_json(day["entries"]),
              R"([{"start": "09:30", "end": "10:00", "hours": 0.5, "project_number": null, )"
              R"("project_name": null, "phase": null, "non_project_category": "Marketing", )"
              R"("note": "saved"}])");

    const Json drawing = block_at(day, "09:00");
    EXPECT_EQ(keys_of(drawing),
              (std::vector<std::string>{"start", "end", "minutes", "kind", "status",
                                        "engagement_percent", "app", "title", "suggestion"}));
    EXPECT_EQ(drawing["kind"], "active");
    EXPECT_EQ(drawing["status"], "uncovered");
    EXPECT_EQ(drawing["minutes"], 30);
    EXPECT_EQ(drawing["app"], CAD);
    EXPECT_EQ(drawing["suggestion"]["project_number"], "2107");
    EXPECT_EQ(drawing["suggestion"]["project_name"], "Harbor Museum");
    EXPECT_EQ(block_at(day, "09:30")["status"], "covered");
    EXPECT_EQ(block_at(day, "11:00")["title"], std::string(160, 'W'));

    bool away = false, gap = false;
    for (const Json& block : day["blocks"]) {
        if (block["kind"] != "active") {
            EXPECT_EQ(keys_of(block),
                      (std::vector<std::string>{"start", "end", "minutes", "kind"}));
            away = away || block["kind"] == "away";
            gap = gap || block["kind"] == "gap";
        }
    }
    EXPECT_TRUE(away);
    EXPECT_TRUE(gap);

    EXPECT_EQ(day["hours"]["tracked"], 1.5);
    EXPECT_EQ(day["hours"]["entered"], 0.5);
    EXPECT_EQ(day["hours"]["uncovered"], 1.0);
    EXPECT_EQ(day["calendar"],
              (Json{{"connected", false}, {"error", Json()}, {"events", Json::array()}}));
    EXPECT_EQ(day["inbox"], Json::array());
    EXPECT_EQ(day["screenshots"],
              "off: the user hasn't allowed AI to see screenshots (Quillbrook Settings)");
}

TEST_F(Day, EntryPresentationInTheDay) {
    tb::TimeEntry entry{.start = at(12, 0),
                        .end = at(13, 15),
                        .note = " two\n   words ",
                        .project = pd::Project{.number = "2107", .name = "Harbor Museum"},
                        .overhead = "Marketing"};
    tb::TimeEntry bare{.start = at(14, 0), .end = at(16, 30)};
    tb::save_entries_for_date(DAY, {entry, bare}, {});
    const Json day = read();
    EXPECT_EQ(foundation::write_json(day["entries"]),
              R"([{"start": "12:00", "end": "13:15", "hours": 1.25, "project_number": "2107", )"
              R"("project_name": "Harbor Museum", "phase": null, "non_project_category": null, )"
              R"("note": "two words"}, {"start": "14:00", "end": "16:30", "hours": 2.5, )"
              R"("project_number": null, "project_name": null, "phase": null, )"
              R"("non_project_category": null, "note": ""}])");
    EXPECT_EQ(day["hours"]["entered"], 3.75);
}

TEST_F(Day, ScreenshotCountsAndAdvice) {
    tools::set_screenshots_allowed(true);
    ScreenshotRecord pruned = screenshot("sc_p", at(9, 10));
    pruned.kept_after_prune = false;
    sm::save_screenshot_records(
        DAY, {screenshot("sc_start", at(9, 0)), screenshot("sc_mid", at(9, 20)), pruned,
              screenshot("sc_end", at(9, 30))});
    const Json day = read();
    EXPECT_EQ(
        day["screenshots"],
        "allowed: get_block_screenshots shows a block's screenshots; get_screenshot opens one");
    const Json drawing = block_at(day, "09:00");
    EXPECT_EQ(drawing["screenshots"], 2);
    EXPECT_TRUE(drawing.contains("screenshot_advice"));
    EXPECT_EQ(keys_of(drawing["screenshot_advice"]), (std::vector<std::string>{"look", "count"}));
    EXPECT_EQ(block_at(day, "09:30")["screenshots"], 1);
    EXPECT_EQ(block_at(day, "11:00")["screenshots"], 0);
    EXPECT_FALSE(block_at(day, "11:00").contains("screenshot_advice"));
}

TEST_F(Day, InboxItemsAndAnUnreadableInbox) {
    store(day_with(Json::array({draft("d-1", "09:00", "09:30", "2107", dk::ACCEPTED)}),
                   Json::array({question("q-1", "11:00", "11:30")})));
    Json inbox = read()["inbox"];
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["kind"], "draft");
    EXPECT_EQ(inbox[0]["status"], "accepted");
    EXPECT_EQ(inbox[1]["kind"], "question");
    qb_test::write_file(dk::path_for(DAY), "[1, 2");
    inbox = read()["inbox"];
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_TRUE(inbox[0].contains("error"));
}

TEST_F(Day, ReadingLeavesTheUsersDocumentsAlone) {
    store(day_with(Json::array({draft("d-1", "09:00", "09:30")})));
    add_entries({{"09:30", "10:00"}});
    const std::string review = qb_test::read_file(dk::path_for(DAY));
    const std::string entries = qb_test::read_file(entries_file());
    const std::string prefs = qb_test::read_file(sm::PREFS_PATH);
    read();
    tools::get_inbox(Json::object());
    tools::get_setup(Json::object());
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), review);
    EXPECT_EQ(qb_test::read_file(entries_file()), entries);
    EXPECT_EQ(qb_test::read_file(sm::PREFS_PATH), prefs);
}

// The day's entries file as it stands on disk, in forms that cannot be read.
const char* const UNREADABLE_ENTRIES[] = {"[1, 2", "{\"rows\": []}",
                                          R"([{"entry_id": "e1", "start": "noon"}])"};

TEST_F(Day, AnUnreadableEntriesFileHidesOnlyTheEntries) {
    tools::set_screenshots_allowed(true);
    sm::save_screenshot_records(DAY, {screenshot("sc_1", at(9, 10))});
    set_pref("ai_permission", "save");
    store(day_with(Json::array({draft("d-1", "09:00", "09:30")})));
    docketry::send_to_ai(DAY, "d-1", "That was lunch");
    const size_t block_count = read()["blocks"].size();
    for (const char* bad : UNREADABLE_ENTRIES) {
        qb_test::write_file(entries_file(), bad);
        const Json day = read();
        ASSERT_EQ(day["entries"].size(), 1u) << bad;
        const std::string unreadable =
            "The time entries for 2024-03-15 can't be read, so nothing will be saved on this day "
            "until the file is repaired: entries_2024-03-15.json ";
        const std::string sentence = day["entries"][0].value("error", "");
        EXPECT_TRUE(sentence.starts_with(unreadable)) << sentence;
        EXPECT_EQ(day["blocks"].size(), block_count);
        for (const Json& block : day["blocks"]) {
            if (block["kind"] == "active") {
                EXPECT_EQ(block["status"], "unknown") << bad;
            }
        }
        EXPECT_EQ(block_at(day, "09:00")["screenshots"], 1);
        EXPECT_EQ(day["hours"],
                  (Json{{"tracked", 1.5}, {"entered", Json()}, {"uncovered", Json()}}));

        // The other reading tools read on; the writing ones still refuse, and the file stays.
        EXPECT_NO_THROW(tools::get_setup(Json::object()));
        EXPECT_NO_THROW(tools::get_inbox(Json::object()));
        EXPECT_NO_THROW(tools::get_screenshot({{"date", "2024-03-15"}, {"screenshot_id", "sc_1"}}));
        EXPECT_NO_THROW(tools::get_block_screenshots({{"date", "2024-03-15"}, {"start", "09:00"}}));
        EXPECT_TRUE(refusal([] {
                        tools::save_entries({{"date", "2024-03-15"},
                                             {"entries", Json::array({row("11:00", "11:30")})}});
                    }).starts_with("Nothing was saved. "));
        EXPECT_TRUE(
            refusal([] {
                tools::post_drafts_and_questions(
                    {{"date", "2024-03-15"}, {"drafts", Json::array({row("11:00", "11:30")})}});
            }).starts_with("The time entries for 2024-03-15 can't be read: "));
        EXPECT_TRUE(refusal([] {
                        tools::mark_not_work(
                            {{"date", "2024-03-15"}, {"start", "09:00"}, {"end", "12:00"}});
                    }).starts_with(unreadable));
        EXPECT_TRUE(refusal([] {
                        tools::resolve_typed_answer(
                            {{"date", "2024-03-15"}, {"item_id", "d-1"}, {"not_work", true}});
                    }).starts_with("Nothing changed. " + unreadable));
        EXPECT_EQ(qb_test::read_file(entries_file()), bad);
    }
}

// A refusal names a bad value by its first characters only, never by the whole of a huge one.
// An hour of drawing sampled every 30 s from 01:30 on 29 March 2026, when Berlin's clock skips
// from 02:00 to 03:00: no sample was missed, so the skipped hour is neither a gap nor a block.
TEST_F(Day, TheHourTheClockSkipsIsLeftOutOfTheDay) {
    qb_test::TzScope tz("Europe/Berlin");
    const Date spring(2026, 3, 29);
    const double first = foundation::to_timestamp(LocalDateTime(2026, 3, 29, 1, 30));
    Json log = Json::array();
    for (int s = 0; s < 3600; s += 30) {
        log.push_back({{"timestamp", foundation::from_timestamp(first + s).isoformat()},
                       {"type", "active"},
                       {"idle_seconds", 2},
                       {"app", CAD},
                       {"title", HARBOR_TITLE}});
    }
    qb_test::write_file(log_file(spring), foundation::write_json(log));
    const Json day = tools::get_day({{"date", "2026-03-29"}});
    std::vector<std::string> blocks;
    for (const Json& block : day["blocks"]) {
        blocks.push_back(block["start"].get<std::string>() + "-" + block["end"].get<std::string>() +
                         " " + block["kind"].get<std::string>() + " " + block["minutes"].dump());
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"01:30-02:00 active 30", "03:00-03:30 active 30"}));
    EXPECT_EQ(day["hours"]["tracked"], 1.0);
}

TEST_F(Day, RefusalsNeverRepeatAHugeValue) {
    tools::set_screenshots_allowed(true);
    set_pref("ai_permission", "save");
    store(day_with(Json::array({draft("d-1", "09:00", "09:30")})));
    const std::string huge(1'000'000, 'z');
    const std::string shown = "'" + std::string(100, 'z') + "...'";
    const auto with = [&](Json args) {
        args["date"] = "2024-03-15";
        return args;
    };
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] {
             tools::get_day({{"date", huge}});
         },
         "date must be a date like 2026-10-05, not " + shown + "."},
        {[&] {
             tools::get_screenshot(with({{"screenshot_id", huge}}));
         },
         "No screenshot " + shown + " on 2024-03-15. Use an id that get_block_screenshots listed."},
        {[&] {
             tools::get_block_screenshots(with({{"start", huge}}));
         },
         "No active block starts at " + shown +
             " on 2024-03-15. Use a block start time from get_day."},
        {[&] {
             tools::save_entries(with({{"entries", Json::array({row(huge, "10:00")})}}));
         },
         "Nothing was saved. " + shown + " isn't a time like 09:30. Fix it, or ask the user."},
        {[&] {
             tools::save_entries(with({{"entries", Json::array({row("09:00", "09:30", huge)})}}));
         },
         "Nothing was saved. " + shown +
             " isn't one of the user's active projects. Fix it, or ask the user."},
        {[&] {
             tools::resolve_typed_answer(with({{"item_id", huge}, {"not_work", true}}));
         },
         "Nothing changed. Nothing in the Inbox has the id " + shown + "."},
        {[&] {
             tools::mark_not_work(with({{"start", huge}, {"end", "10:00"}}));
         },
         shown + " isn't a time like 09:30."},
        {[&] {
             tools::post_drafts_and_questions(with(
                 {{"drafts", Json::array({{{"id", huge}, {"start", "09:00"}, {"end", huge}}})}}));
         },
         "Nothing was posted: " + std::string(100, 'z') + "...: " + shown +
             " isn't a time like 09:30."},
    };
    for (const auto& [call, sentence] : cases) {
        // Cut, so that a failure does not print the whole value.
        EXPECT_EQ(foundation::text::cut(refusal(call), 400), sentence);
    }
}

// Texts too long for their use, a NUL in a time or an id, and values that are no text: each
// refused with a sentence that names it (never cut at a NUL, never in Python's words), and
// nothing of a refused call is stored.
TEST_F(Day, BadTextsAreRefusedAndNothingIsStored) {
    set_pref("ai_permission", "save");
    store(day_with(Json::array({draft("d-1", "09:00", "09:30")})));
    const std::string megabyte(1'000'000, 'x');
    const std::string nul_time("09:30\0", 6);
    const auto with = [](Json args) {
        args["date"] = "2024-03-15";
        return args;
    };
    const auto changed = [](Json item, const char* key, const Json& value) {
        item[key] = value;
        return item;
    };
    const Json entry = row("09:30", "10:00");
    const Json posted = changed(entry, "id", "d-2");
    const Json asked = {
        {"id", "q-2"},
        {"start", "09:30"},
        {"end", "10:00"},
        {"prompt", "What was this?"},
        {"options",
         Json::array({{{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}})}};
    Json long_label = asked;
    long_label["options"][0]["label"] = megabyte;
    const auto post = [&](const char* key, const Json& item) {
        return [&, key, item] {
            tools::post_drafts_and_questions(with({{key, Json::array({item})}}));
        };
    };
    const auto save = [&](const Json& row) {
        return [&, row] { tools::save_entries(with({{"entries", Json::array({row})}})); };
    };
    const auto mark = [&](const Json& span) {
        return [&, span] { tools::mark_not_work(with(span)); };
    };
    const std::string not_saved = "Nothing was saved. ";
    const std::string fix = " Fix it, or ask the user.";
    const std::pair<std::function<void()>, std::string> cases[] = {
        {post("drafts", changed(posted, "id", megabyte)),
         "Nothing was posted: " + std::string(100, 'x') +
             "...: The id has 1000000 characters; an id may have at most 200."},
        {post("drafts", changed(posted, "note", megabyte)),
         "Nothing was posted: d-2: The note of 09:30-10:00 has 1000000 characters; a note may "
         "have at most 2000."},
        {post("questions", changed(asked, "prompt", megabyte)),
         "Nothing was posted: q-2: The prompt has 1000000 characters; a prompt may have at most "
         "2000."},
        {post("questions", long_label),
         "Nothing was posted: q-2: The label of option 1 has 1000000 characters; a label may have "
         "at most 200."},
        {save(changed(entry, "note", megabyte)),
         not_saved +
             "The note of 09:30-10:00 has 1000000 characters; a note may have at most 2000." + fix},
        {post("drafts", changed(posted, "id", std::string("d-2\0", 4))),
         "Nothing was posted: 'd-2\\x00': The id 'd-2\\x00' holds a NUL character; give one "
         "without."},
        {post("drafts", changed(posted, "start", nul_time)),
         "Nothing was posted: d-2: '09:30\\x00' isn't a time like 09:30."},
        {save(changed(entry, "start", nul_time)),
         not_saved + "'09:30\\x00' isn't a time like 09:30." + fix},
        {mark({{"start", nul_time}, {"end", "10:00"}}), "'09:30\\x00' isn't a time like 09:30."},
        {mark({{"start", "09:30"}, {"end", std::string("10:00\0", 6)}}),
         "'10:00\\x00' isn't a time like 09:30."},
        {mark({{"start", true}, {"end", "10:00"}}), "true isn't a time like 09:30."},
        {mark({{"end", "10:00"}}), "No start time was given; give one like 09:30."},
        {mark({{"start", "09:30"}, {"end", nullptr}}),
         "No end time was given; give one like 09:30."},
        {save(changed(entry, "project_number", true)),
         not_saved + "true isn't one of the user's active projects." + fix},
    };
    const Json before = dk::load(DAY);
    for (const auto& [call, sentence] : cases) {
        // Cut, so that a failure does not print the whole value.
        EXPECT_EQ(foundation::text::cut(refusal(call), 400), sentence);
    }
    const Json after = dk::load(DAY);
    EXPECT_EQ(after["drafts"], before["drafts"]);
    EXPECT_EQ(after["questions"], before["questions"]);
    EXPECT_FALSE(fs::exists(entries_file()));
    EXPECT_TRUE(sm::load_block_state(DAY).empty());
    EXPECT_LT(foundation::write_json(tools::get_inbox(Json::object())).size(), 2000u);
}

class Backlog : public ToolsTest {};

TEST_F(Backlog, DaysThatNeedEntriesOldestFirst) {
    const Date today = DAY;
    auto worked = [&](int days_back, int hours) {
        const Date day = today - Duration(days_back);
        work(LocalDateTime::combine(day, foundation::Time(9, 0)),
             LocalDateTime::combine(day, foundation::Time(9 + hours, 0)), CAD, HARBOR_TITLE);
        return day;
    };
    const Date first = worked(4, 2);
    const Date covered = worked(3, 2);
    const Date second = worked(2, 2);
    worked(0, 3);  // today is never listed
    add_entries({{"09:00", "11:00"}}, covered);
    const Json reply = tools::find_backlog(Json::object());
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"days_back", "days", "summary"}));
    EXPECT_EQ(reply["days_back"], 14);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Json& day : reply["days"]) {
        rows.emplace_back(day["date"], day["status"]);
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {first.isoformat(), "needs entries"},
                        {covered.isoformat(), "ok"},
                        {second.isoformat(), "needs entries"}}));
    EXPECT_EQ(reply["summary"], "2 day(s) need entries; oldest " + first.isoformat() + ".");
    EXPECT_EQ(tools::find_backlog({{"days_back", 3}})["summary"],
              "1 day(s) need entries; oldest " + second.isoformat() + ".");
    EXPECT_EQ(tools::find_backlog({{"days_back", 90}})["days_back"], 60);
    EXPECT_EQ(tools::find_backlog({{"days_back", -5}})["days"], Json::array());
    EXPECT_EQ(tools::find_backlog({{"days_back", 1}})["summary"],
              "No backlog: every tracked block has an entry or was settled.");
    EXPECT_EQ(refusal([] {
                  tools::find_backlog({{"days_back", "a week"}});
              }),
              "days_back must be a whole number.");
}

TEST_F(Backlog, ADayWhoseEntriesCannotBeReadIsNamedAndTheOthersListed) {
    const Date first = DAY - Duration(3);
    const Date broken = DAY - Duration(2);
    const Date last = DAY - Duration(1);
    for (const Date& day : {first, broken, last}) {
        work(LocalDateTime::combine(day, foundation::Time(9, 0)),
             LocalDateTime::combine(day, foundation::Time(11, 0)), CAD, HARBOR_TITLE);
    }
    add_entries({{"09:00", "11:00"}}, last);
    for (const char* bad : UNREADABLE_ENTRIES) {
        qb_test::write_file(entries_file(broken), bad);
        const Json reply = tools::find_backlog({{"days_back", 5}});
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Json& day : reply["days"]) {
            rows.emplace_back(day["date"], day["status"]);
        }
        EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                            {first.isoformat(), "needs entries"}, {last.isoformat(), "ok"}}))
            << bad;
        EXPECT_EQ(reply["summary"],
                  "1 day(s) need entries; oldest " + first.isoformat() + ". The time entries for " +
                      broken.isoformat() +
                      " can't be read, so nothing will be saved on that day until its file is "
                      "repaired (get_day tells why).");
    }
    qb_test::write_file(entries_file(first), "[");
    EXPECT_EQ(tools::find_backlog({{"days_back", 5}})["summary"],
              "No backlog: every tracked block has an entry or was settled. The time entries for " +
                  first.isoformat() + ", " + broken.isoformat() +
                  " can't be read, so nothing will be saved on those days until their files are "
                  "repaired (get_day tells why).");
}

class NotWork : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        set_pref("ai_permission", "save");
        work(at(11, 48), at(12, 12), EXCEL, BUDGET_TITLE);
        work(at(12, 12), at(12, 30), CAD, HARBOR_TITLE);
        work(at(12, 30), at(12, 48), EXCEL, "Shopping list.xlsx - Excel");
    }
    static Json mark(const Json& start, const Json& end) {
        return tools::mark_not_work({{"date", "2024-03-15"}, {"start", start}, {"end", end}});
    }
};

TEST_F(NotWork, SettlesWhatLiesWhollyInside) {
    EXPECT_EQ(refusal([] { mark("12:00", "12:24"); }),
              "Nothing in 12:00-12:24 was left to settle: no uncovered activity lies wholly inside "
              "it. These blocks are only partly inside it: 11:48-12:12, 12:12-12:30. Use their own "
              "start and end times from get_day.");
    EXPECT_EQ(mark("12:12", "24:00"),
              (Json{{"date", "2024-03-15"},
                    {"settled", Json::array({"12:12-12:30", "12:30-12:48"})},
                    {"partly_inside", Json::array()}}));
    EXPECT_EQ(refusal([] { mark("12:12", "24:00"); }),
              "Nothing in 12:12-24:00 was left to settle: no uncovered activity lies wholly inside "
              "it.");
    EXPECT_EQ(refusal([] { mark("12:30", "12:00"); }), "12:30-12:00 ends before it starts.");
    EXPECT_EQ(refusal([] { mark("noon", "13:00"); }), "'noon' isn't a time like 09:30.");
}

TEST_F(NotWork, OnlyForUsersWhoLetTheAiSave) {
    set_pref("ai_permission", "suggest");
    EXPECT_EQ(refusal([] { tools::mark_not_work(Json::object()); }), tools::SUGGEST_ONLY);
    set_pref("ai_permission", "save");
    EXPECT_EQ(refusal([] {
                  tools::mark_not_work({{"start", "12:00"}});
              }),
              "Give date as YYYY-MM-DD.");
}

class Typed : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        work(at(12, 0), at(12, 30), EXCEL, BUDGET_TITLE);
        store(day_with(Json::array({draft("d-1", "12:00", "12:30")}),
                       Json::array({question("q-1", "14:00", "14:30")})));
        docketry::send_to_ai(DAY, "d-1", "Budget, then lunch");
        docketry::send_to_ai(DAY, "q-1", "Not sure");
    }
    static Json resolve(const Json& extra) {
        Json args = {{"date", "2024-03-15"}, {"item_id", "d-1"}};
        for (const auto& [key, value] : extra.items()) {
            args[key] = value;
        }
        return tools::resolve_typed_answer(args);
    }
};

TEST_F(Typed, EntriesSettleTheItem) {
    set_pref("ai_permission", "suggest");  // the user's own answer: no save permission needed
    const Json reply =
        resolve({{"item_id", " d-1 "}, {"entries", Json::array({row("12:00", "12:18", Json())})}});
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"date", "item_id", "saved"}));
    EXPECT_EQ(reply["item_id"], "d-1");
    ASSERT_EQ(reply["saved"].size(), 1u);
    EXPECT_EQ(reply["saved"][0]["non_project_category"], "Marketing");
    EXPECT_EQ(reply["saved"][0]["hours"], 0.3);
    EXPECT_EQ(tools::get_inbox(Json::object())["notes_waiting_for_you"].size(), 1u);
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00: a typed answer over the jump
// saves the hour that passed.
TEST_F(Typed, EntriesOverTheSpringJumpCountTheTimeThatPassed) {
    qb_test::TzScope tz("Europe/Berlin");
    const foundation::Date spring(2026, 3, 29);
    Json doc = dk::_empty(spring);
    doc["drafts"] = Json::array({draft("d-s", "01:30", "03:30")});
    store(doc, spring);
    docketry::send_to_ai(spring, "d-s", "Budget all night");
    const Json reply =
        tools::resolve_typed_answer({{"date", "2026-03-29"},
                                     {"item_id", "d-s"},
                                     {"entries", Json::array({row("01:30", "03:30", Json())})}});
    ASSERT_EQ(reply["saved"].size(), 1u);
    EXPECT_EQ(reply["saved"][0]["hours"], 1.0);
}

TEST_F(Typed, NotWorkAndFollowUp) {
    EXPECT_EQ(resolve({{"not_work", true}}),
              (Json{{"date", "2024-03-15"}, {"item_id", "d-1"}, {"not_work", true}}));
    const Json follow = tools::resolve_typed_answer(
        {{"date", "2024-03-15"},
         {"item_id", "q-1"},
         {"follow_up",
          {{"prompt", "Which job?"},
           {"options",
            Json::array({{{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}})}}}});
    const std::string id = follow["follow_up_question"];
    EXPECT_TRUE(id.starts_with("q-") && id.size() == 10) << id;
    EXPECT_EQ(tools::get_inbox(Json::object())["days"][0]["open"][0]["id"], id);
}

TEST_F(Typed, Refusals) {
    const std::pair<Json, std::string> cases[] = {
        {{{"item_id", "  "}}, "Give item_id: the id of the waiting item from get_inbox."},
        {{{"not_work", true}, {"entries", Json::array()}},
         "Nothing changed. Give exactly one of entries, not_work, or follow_up."},
        {{{"not_work", false}},
         "Nothing changed. Give exactly one of entries, not_work, or follow_up."},
        {{{"item_id", 7}, {"not_work", true}},
         "Nothing changed. Nothing in the Inbox has the id '7'."},
        {{{"entries", Json::array({row("12:00", "13:00")})}},
         "Nothing changed. Entries for this note must fall within 12:00-12:30."},
        // A follow-up that is no question, and ids and texts that cannot be taken.
        {{{"follow_up", "Ask which job it was"}},
         "Nothing changed. follow_up must be a question object: {prompt, options: [{label, "
         "outcome}]}."},
        {{{"item_id", true}, {"not_work", true}},
         "Give item_id: the id of the waiting item from get_inbox."},
        {{{"item_id", Json::array({"d-1"})}, {"not_work", true}},
         "Give item_id: the id of the waiting item from get_inbox."},
        {{{"follow_up",
           {{"prompt", std::string(1'000'000, 'p')},
            {"options",
             Json::array({{{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}})}}}},
         "Nothing changed. The prompt has 1000000 characters; a prompt may have at most 2000."},
        {{{"entries", Json::array({row("12:00", "12:18", Json(), std::string(1'000'000, 'n'))})}},
         "Nothing changed. The note of 12:00-12:18 has 1000000 characters; a note may have at "
         "most 2000."},
        {{{"entries", Json::array({row(std::string("12:00\0", 6), "12:18", Json())})}},
         "Nothing changed. '12:00\\x00' isn't a time like 09:30."},
    };
    for (const auto& [extra, sentence] : cases) {
        const Json& given = extra;
        EXPECT_EQ(foundation::text::cut(refusal([&] { resolve(given); }), 400), sentence)
            << foundation::text::cut(given.dump(), 200);
    }
    EXPECT_EQ(tools::get_inbox(Json::object())["notes_waiting_for_you"].size(), 2u);
    resolve({{"not_work", true}});
    EXPECT_EQ(refusal([] {
                  resolve({{"not_work", true}});
              }),
              "Nothing changed. That item isn't waiting on a typed note (the user may have handled "
              "it).");
    EXPECT_EQ(refusal([] {
                  tools::resolve_typed_answer({{"item_id", "d-1"}});
              }),
              "Give date as YYYY-MM-DD.");
}

// One row without its brackets, a text or a number as entries would settle the note with nothing
// saved: refused as save_entries refuses them, and nothing of the call is stored.
TEST_F(Typed, EntriesThatAreNoListAreRefusedAndNothingIsStored) {
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    for (const Json& bad :
         {row("12:00", "12:18", Json()), Json("12:00-12:18 Marketing"), Json(3), Json(true)}) {
        EXPECT_EQ(refusal([&] {
                      resolve({{"entries", bad}});
                  }),
                  "Nothing changed. Give entries: a list of {start, end, project_number or "
                  "non_project_category, phase, note}.")
            << bad.dump();
    }
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    EXPECT_FALSE(fs::exists(entries_file()));
    EXPECT_EQ(tools::get_inbox(Json::object())["notes_waiting_for_you"].size(), 2u);
}

// The description says an empty list settles the item with nothing saved; the reply says so.
TEST_F(Typed, AnEmptyListSettlesTheItemAndSaysNothingWasSaved) {
    EXPECT_EQ(resolve({{"entries", Json::array()}, {"not_work", nullptr}, {"follow_up", nullptr}}),
              (Json{{"date", "2024-03-15"},
                    {"item_id", "d-1"},
                    {"saved", Json::array()},
                    {"next",
                     "Nothing was saved: the item is settled without entries, and its time is "
                     "left as it was."}}));
    EXPECT_EQ(tools::get_inbox(Json::object())["notes_waiting_for_you"].size(), 1u);
    const auto tool = std::find_if(tools::TOOLS().begin(), tools::TOOLS().end(),
                                   [](const auto& t) { return t.name == "resolve_typed_answer"; });
    ASSERT_NE(tool, tools::TOOLS().end());
    EXPECT_NE(tool->description.find("an empty list settles it and saves nothing"),
              std::string::npos);
}

// New time over a saved entry says how a saved entry is changed; over another row of the same
// call it says that row was given in this call.
TEST_F(Typed, OverlapsSayWhichEntryAndHowASavedOneChanges) {
    add_entries({{"12:00", "12:06"}});
    EXPECT_EQ(refusal([] {
                  resolve({{"entries", Json::array({row("12:00", "12:18", Json())})}});
              }),
              "Nothing changed. 12:00-12:18 overlaps an entry already there (12:00-12:06). No tool "
              "changes a saved entry: change the new one, or ask the user to change the saved one "
              "in Quillbrook.");
    EXPECT_EQ(refusal([] {
                  resolve({{"entries", Json::array({row("12:06", "12:30", Json()),
                                                    row("12:12", "12:24", Json())})}});
              }),
              "Nothing changed. 12:12-12:24 overlaps 12:06-12:30 given in this call.");
}

// A flag is true or false in every tool that takes one (null counts as not given); anything
// else is refused by its name, and nothing is stored.
TEST_F(Typed, AFlagIsTrueOrFalseInEveryTool) {
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    const std::pair<Json, std::string> cases[] = {
        {"false", "not_work must be true or false, not 'false'."},
        {"true", "not_work must be true or false, not 'true'."},
        {1, "not_work must be true or false, not 1."},
        {0, "not_work must be true or false, not 0."},
        {Json::array({true}), "not_work must be true or false, not [true]."},
    };
    for (const auto& [value, sentence] : cases) {
        const Json& given = value;
        EXPECT_EQ(refusal([&] { resolve({{"not_work", given}}); }), sentence) << given.dump();
    }
    Json follow_up = {
        {"prompt", "Which job?"},
        {"options", Json::array({{{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}})},
        {"allow_text", "no"}};
    EXPECT_EQ(refusal([&] {
                  resolve({{"follow_up", follow_up}});
              }),
              "Nothing changed. allow_text must be true or false, not 'no'.");
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);

    Json asked = {
        {"id", "q-2"},
        {"start", "15:00"},
        {"end", "15:30"},
        {"prompt", "What was this?"},
        {"options", Json::array({{{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}})},
        {"allow_text", "false"}};
    const auto post = [&] {
        return tools::post_drafts_and_questions(
            {{"date", "2024-03-15"}, {"questions", Json::array({asked})}});
    };
    EXPECT_EQ(refusal(post),
              "Nothing was posted: q-2: allow_text must be true or false, not 'false'.");
    asked["allow_text"] = false;
    EXPECT_EQ(post()["added"], Json::array({"q-2"}));
    EXPECT_EQ(dk::load(DAY)["questions"].back()["allow_text"], false);
}

// Values that are no text are stored as their JSON text, and come back so in get_day, get_inbox
// and the review document, never in another language's words.
TEST_F(Typed, ValuesThatAreNoTextComeBackAsTheirJsonText) {
    set_pref("ai_permission", "save");
    Json note_true = row("09:00", "09:30");
    note_true["note"] = true;
    EXPECT_EQ(tools::save_entries({{"date", "2024-03-15"},
                                   {"entries", Json::array({note_true})}})["saved"][0]["note"],
              "true");
    Json listed = row("10:00", "10:30");
    listed["id"] = true;
    listed["note"] = Json::array({"a"});
    listed["phase"] = {{"a", 1}};
    listed["why"] = Json::array({"a", 1});
    EXPECT_EQ(tools::post_drafts_and_questions(
                  {{"date", "2024-03-15"}, {"drafts", Json::array({listed})}})["added"],
              Json::array({"true"}));
    const Json doc = dk::load(DAY);
    const Json& stored_draft = doc["drafts"].back();
    EXPECT_EQ(stored_draft["id"], "true");
    EXPECT_EQ(stored_draft["note"], "[\"a\"]");
    EXPECT_EQ(stored_draft["phase"], "{\"a\":1}");
    EXPECT_EQ(stored_draft["why"], "[\"a\",1]");

    const Json day = tools::get_day({{"date", "2024-03-15"}});
    EXPECT_EQ(day["entries"][0]["note"], "true");
    const auto posted = [](const Json& items) {
        for (const Json& item : items) {
            if (item["id"] == "true") {
                return item;
            }
        }
        return Json::object();
    };
    Json shown = posted(day["inbox"]);
    EXPECT_EQ(shown["note"], "[\"a\"]");
    EXPECT_EQ(shown["phase"], "{\"a\":1}");
    EXPECT_EQ(posted(tools::get_inbox(Json::object())["days"][0]["open"])["note"], "[\"a\"]");
}

}  // namespace
}  // namespace tools_test
