// Saving approved entries through the tool: the permission, the argument refusals, all or none,
// the reply's hours, and a day whose entries another process holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "agentport/agentport.hpp"
#include "foundation/files.hpp"
#include "tools/internal.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

class Saving : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        set_pref("ai_permission", "save");
    }
    static Json save(const Json& entries) {
        return tools::save_entries({{"date", "2024-03-15"}, {"entries", entries}});
    }
};

TEST_F(Saving, OnlyWhenTheUserLetsTheAiSave) {
    set_pref("ai_permission", "suggest");
    EXPECT_EQ(refusal([] { tools::save_entries(Json::object()); }), tools::SUGGEST_ONLY);
    set_pref("ai_permission", "bogus");
    EXPECT_EQ(refusal([] { tools::save_entries(Json::object()); }), tools::SUGGEST_ONLY);
}

TEST_F(Saving, SavesAllAndReportsTheDaysHours) {
    add_entries({{"08:00", "10:30"}});  // 2.5 hours already there
    agentport::protocol::Server server = agentport::build_server();
    server.handle(
        {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json::object()}});
    const Json reply = save(Json::array(
        {row("10:30", "12:00", "2107", "Site plan"), row("13:00", "13:12", Json(), "Newsletter")}));
    EXPECT_EQ(keys_of(reply),
              (std::vector<std::string>{"date", "saved", "day_hours_entered", "next"}));
    EXPECT_EQ(reply["day_hours_entered"], 4.2);
    EXPECT_EQ(
        foundation::write_json(reply["saved"]),
        R"([{"start": "10:30", "end": "12:00", "hours": 1.5, "project_number": "2107", )"
        R"("non_project_category": null, "phase": null, "activity": null, "note": "Site plan"}, )"
        R"({"start": "13:00", "end": "13:12", "hours": 0.2, "project_number": null, )"
        R"("non_project_category": "Marketing", "phase": null, "activity": null, )"
        R"("note": "Newsletter"}])");
    EXPECT_EQ(reply["next"],
              "Tell the user what was saved. They can see and change it in Quillbrook.");
    // Saved under the client's label: this client gave no name.
    for (const Json& saved : entry_rows()) {
        if (saved.value("note", "") == "Site plan") {
            EXPECT_EQ(saved["saved_by"], "An AI app");
        }
    }
}

TEST_F(Saving, AllOrNoneWithTheReasonForTheAssistant) {
    EXPECT_EQ(refusal([] {
                  save(Json::array({row("10:30", "12:00"), row("12:00", "12:30", "9999"),
                                    row("13:00", "13:30")}));
              }),
              "Nothing was saved. '9999' isn't one of the user's active projects. "
              "Fix it, or ask the user.");
    EXPECT_EQ(live_spans(), std::vector<std::string>{});

    for (const Json& bad : {Json(), Json::object(), Json("10:00-11:00"), Json::array()}) {
        Json args = {{"date", "2024-03-15"}};
        if (!bad.is_null()) {
            args["entries"] = bad;
        }
        EXPECT_EQ(refusal([&] { tools::save_entries(args); }),
                  "Give entries: a list of {start, end, project_number or non_project_category, "
                  "phase, note}.");
    }
    EXPECT_EQ(refusal([] {
                  tools::save_entries({{"entries", Json::array({row("09:00", "10:00")})}});
              }),
              "Give date as YYYY-MM-DD.");
    // Two rows of this call over each other: the second is named as given in this call.
    EXPECT_EQ(refusal([] {
                  save(Json::array({row("13:00", "14:00"), row("13:30", "14:30")}));
              }),
              "Nothing was saved. 13:30-14:30 overlaps 13:00-14:00 given in this call. Fix it, or "
              "ask the user.");
    // A slot saved already, given again with another project: no tool changes a saved entry.
    add_entries({{"09:00", "10:00"}});
    EXPECT_EQ(refusal([] { save(Json::array({row("09:00", "10:00", "2311")})); }),
              "Nothing was saved. 09:00-10:00 overlaps an entry already there (09:00-10:00). No "
              "tool changes a saved entry: change the new one, or ask the user to change the "
              "saved one in Quillbrook.");
    EXPECT_EQ(refusal([] { save(Json::array({row("09:30", "10:30")})); }),
              "Nothing was saved. 09:30-10:30 overlaps an entry already there (09:00-10:00). No "
              "tool changes a saved entry: change the new one, or ask the user to change the "
              "saved one in Quillbrook.");
    EXPECT_EQ(live_spans(), std::vector<std::string>{"09:00-10:00"});
    fs::remove_all(sm::LOG_ROOT);
    EXPECT_TRUE(refusal([] {
                    save(Json::array({row("09:30", "10:30")}));
                }).starts_with("Quillbrook hasn't recorded anything"));
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00; on 25 October it shows that hour
// twice, and an entry there is taken as it stands.
TEST_F(Saving, ATimeTheClockSkipsIsRefusedWithWhy) {
    qb_test::TzScope tz("Europe/Berlin");
    const auto save_on = [](const std::string& date, const Json& entries) {
        return tools::save_entries({{"date", date}, {"entries", entries}});
    };
    EXPECT_EQ(
        refusal([&] {
            save_on("2026-03-29", Json::array({row("01:00", "01:30"), row("02:12", "02:36")}));
        }),
        "Nothing was saved. 02:12-02:36 can't be entered on 2026-03-29: that night the clock "
        "skips from 02:00 straight to 03:00. Fix it, or ask the user.");
    EXPECT_EQ(live_spans(Date(2026, 3, 29)), std::vector<std::string>{});
    EXPECT_EQ(save_on("2026-10-25", Json::array({row("02:12", "02:36")}))["day_hours_entered"],
              0.4);
}

// An entry over the spring jump counts the time that passed, in the reply and in the day's
// total (New York's clock skips the same hour on 8 March).
TEST_F(Saving, HoursOverTheSpringJumpAreTheTimeThatPassed) {
    for (const auto& [zone, date] :
         {std::pair("Europe/Berlin", "2026-03-29"), std::pair("America/New_York", "2026-03-08")}) {
        SCOPED_TRACE(zone);
        qb_test::TzScope tz(zone);
        const Json reply = tools::save_entries(
            {{"date", date},
             {"entries", Json::array({row("01:30", "03:30"), row("03:30", "03:54", "2107")})}});
        ASSERT_EQ(reply["saved"].size(), 2u);
        EXPECT_EQ(reply["saved"][0]["hours"], 1.0);
        EXPECT_EQ(reply["saved"][1]["hours"], 0.4);
        EXPECT_EQ(reply["day_hours_entered"], 1.4);
    }
}

TEST_F(Saving, ADayWhoseEntriesAnotherProcessHoldsIsBusy) {
    add_entries({{"08:00", "09:00"}});
    const std::string before = qb_test::read_file(entries_file());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        foundation::files::LockFile other(
            tb::LOG_DIR / "entries_2024-03-15.lock",
            {.wait_seconds = 5, .poll_seconds = 0.01, .stale_seconds = 600});
        const char held = other.acquire() ? 1 : 0;
        (void)!::write(ready[1], &held, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 1);
    // The wait for the lock runs on the fake clock, so the whole wait passes at once.
    const std::string sentence = refusal([] { save(Json::array({row("10:00", "11:00")})); });
    ::kill(child, SIGKILL);
    qb_test::wait_child(child);
    EXPECT_EQ(sentence,
              "Nothing was saved. Quillbrook couldn't save that day's entries just now. Try again "
              "in a moment. Fix it, or ask the user.");
    EXPECT_EQ(qb_test::read_file(entries_file()), before);
    // Once the other process is gone, the same call saves.
    fs::remove(tb::LOG_DIR / "entries_2024-03-15.lock");
    EXPECT_EQ(save(Json::array({row("10:00", "11:00")}))["day_hours_entered"], 2.0);
}

// An entry to the end of the day is echoed as it was given, 24:00, in the reply and in get_day.
TEST_F(Saving, AnEndAtMidnightIsShownAs2400) {
    const Json reply = save(Json::array({row("23:30", "24:00")}));
    EXPECT_EQ(reply["saved"][0]["start"], "23:30");
    EXPECT_EQ(reply["saved"][0]["end"], "24:00");
    EXPECT_EQ(reply["saved"][0]["hours"], 0.5);
    const Json day = tools::get_day({{"date", "2024-03-15"}});
    ASSERT_EQ(day["entries"].size(), 1u);
    EXPECT_EQ(day["entries"][0]["end"], "24:00");
    // An end on a later day than the next midnight is no end of this day.
    EXPECT_EQ(foundation::end_clock(at(23, 30), LocalDateTime(2024, 3, 17)), "00:00");
    EXPECT_EQ(foundation::end_clock(at(23, 30), at(23, 54)), "23:54");
}

TEST_F(Saving, EntryPresentation) {
    tb::TimeEntry entry{.start = at(9, 0),
                        .end = at(9, 20),
                        .note = "a\n  b ",
                        .project = pd::Project{.number = "2107", .name = "Harbor Museum"},
                        .phase = "CD",
                        .overhead = "Marketing"};
    outside::activities::set_on(entry, "Design");
    EXPECT_EQ(
        foundation::write_json(tools::_entry_out(entry)),
        R"({"start": "09:00", "end": "09:20", "hours": 0.33, "project_number": "2107", )"
        R"("non_project_category": null, "phase": "CD", "activity": "Design", "note": "a\n  b "})");
    entry.end = at(9, 10);
    EXPECT_EQ(tools::_entry_out(entry)["hours"], 0.17);
}

}  // namespace
}  // namespace tools_test
