// What a target is told to do with each recent day: send, send again, wait or nothing.
#include "day_status_fixture.hpp"

namespace day_status_test {
namespace {

using quillbrook_core::project_data::Project;

const Date TODAY(2025, 3, 10);

Date march(int day) {
    return Date(2025, 3, day);
}

class SendStatus : public DayStatusTest {
  protected:
    static fs::path sent_file() { return ds::SENT_DIR() / "harvest.json"; }
    static Json one_entry(const Date& day, const std::string& note = "") {
        Json row = entry_row("e" + day.isoformat(), "09:00", "10:00", day);
        row["note"] = note;
        return Json::array({row});
    }
    std::vector<Json> status(int days_back = 35, const std::string& target = "harvest") {
        return ds::send_status(target, days_back, std::vector<Project>{}, TODAY);
    }
    // date -> action, in the order reported.
    std::vector<std::pair<std::string, std::string>> actions(const std::vector<Json>& rows) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& row : rows) {
            out.emplace_back(row["date"].get<std::string>(), row["action"].get<std::string>());
        }
        return out;
    }
    using Actions = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(SendStatus, EachDayGetsTheActionItsReadinessAndMarkCallFor) {
    for (int day = 1; day <= 10; ++day) {
        if (day != 6) {
            write_rows(one_entry(march(day)), march(day));
        }
    }
    for (int day : {2, 3, 4, 5}) {
        ds::mark_sent(march(day), "harvest");
    }
    write_rows(one_entry(march(3), "edited after sending"), march(3));
    write_rows(one_entry(march(4), "edited after sending"), march(4));
    write_questions(Json::array({{{"id", "q1"}, {"status", "open"}}}), march(4));
    Json deleted = one_entry(march(5));
    deleted[0]["is_deleted"] = true;
    write_rows(deleted, march(5));
    record_day({work("09:00", "09:30", "acad.exe", march(6))}, 240, march(6));  // no rows
    record_day({work("11:00", "11:30", "acad.exe", march(9))}, 240, march(9));  // uncovered

    Json document = foundation::parse_json(read(sent_file()));
    document["days"]["2025-03-07"] = Json::object();
    document["days"]["2025-03-08"] = {{"sent_at", "2025-03-08T18:00:00"}};
    write_json_file(sent_file(), document);

    const std::vector<Json> rows = status();
    EXPECT_EQ(actions(rows), (Actions{{"2025-03-01", "send"},
                                      {"2025-03-02", "none"},
                                      {"2025-03-03", "resend"},
                                      {"2025-03-04", "wait"},
                                      {"2025-03-05", "resend"},
                                      {"2025-03-07", "send"},
                                      {"2025-03-08", "resend"},
                                      {"2025-03-09", "wait"}}));
    EXPECT_EQ(foundation::write_json(rows[0]),
              R"({"date": "2025-03-01", "ready": true, "entries": 1, "sent": null, )"
              R"("changed": false, "action": "send"})");
    EXPECT_EQ(rows[1]["sent"], "2024-03-15T11:53:20");
    EXPECT_EQ(rows[1]["changed"], false);
    EXPECT_EQ(rows[2]["changed"], true);
    EXPECT_EQ(rows[3]["ready"], false);
    EXPECT_EQ(rows[3]["changed"], true);  // reported with "wait" too
    EXPECT_EQ(rows[4]["entries"], 0);
    EXPECT_EQ(rows[4]["changed"], true);
    EXPECT_EQ(rows[5]["sent"], nullptr);  // an empty record is no mark
    EXPECT_EQ(rows[6]["sent"], "2025-03-08T18:00:00");
    EXPECT_EQ(rows[6]["changed"], true);  // a record without a fingerprint differs
    EXPECT_EQ(rows[7]["changed"], false);
}

TEST_F(SendStatus, TheWindowEndsTheDayBeforeToday) {
    for (const Date& day : {Date(2025, 2, 2), Date(2025, 2, 3), march(9), TODAY}) {
        write_rows(one_entry(day), day);
    }
    EXPECT_EQ(actions(status()), (Actions{{"2025-02-03", "send"}, {"2025-03-09", "send"}}));
    EXPECT_EQ(actions(status(1)), (Actions{{"2025-03-09", "send"}}));
    EXPECT_TRUE(status(0).empty());
    EXPECT_TRUE(status(-1).empty());
}

TEST_F(SendStatus, AnInvalidTargetHasNothingSent) {
    write_rows(one_entry(march(9)), march(9));
    ds::mark_sent(march(9), "harvest");
    EXPECT_EQ(actions(status(35, "Harvest")), (Actions{{"2025-03-09", "send"}}));
    EXPECT_EQ(actions(status(35, "../harvest")), (Actions{{"2025-03-09", "send"}}));
}

// A day whose entries cannot be read waits: "resend" could send what was already sent, and
// "send" or silence could hide time that was entered.
TEST_F(SendStatus, ADayWhoseEntriesCannotBeReadWaits) {
    write_rows(one_entry(march(8)), march(8));
    ds::mark_sent(march(8), "harvest");
    write(entries_path(march(8)), "[{\"entry_id\": ");
    write(entries_path(march(9)), "\xef\xbb\xbf[]");
    const std::vector<Json> rows = status();
    EXPECT_EQ(actions(rows), (Actions{{"2025-03-08", "wait"}, {"2025-03-09", "wait"}}));
    EXPECT_EQ(rows[0]["ready"], false);
    EXPECT_EQ(rows[0]["changed"], false);
    EXPECT_EQ(rows[0]["sent"], "2024-03-15T11:53:20");
    EXPECT_EQ(rows[1]["sent"], nullptr);

    write_rows(one_entry(march(8)), march(8));
    write_rows(Json::array(), march(9));
    EXPECT_EQ(actions(status()), (Actions{{"2025-03-08", "none"}}));
}

TEST_F(SendStatus, WithoutAProjectListOrADateTheCurrentOnesAreUsed) {
    const Date yesterday = foundation::clock::today() - foundation::Duration::from_days(1);
    write_rows(one_entry(yesterday), yesterday);
    const std::vector<Json> rows = ds::send_status("harvest");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["date"], yesterday.isoformat());
    EXPECT_EQ(rows[0]["action"], "send");
}

}  // namespace
}  // namespace day_status_test
