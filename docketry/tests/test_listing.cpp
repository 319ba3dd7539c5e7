// Listings across days: recent dates, the open count, recent answers and days with open items.
#include "docketry_fixture.hpp"
#include "internal.hpp"

namespace docketry_test {
namespace {

// The fake clock's today is 2024-03-15.
class Listing : public DocketryTest {
  protected:
    static Date days_from_today(int days) { return DAY + foundation::Duration(days); }
    // A day whose document holds these drafts and questions.
    static void day_with(const Date& date, const Json& drafts,
                         const Json& questions = Json::array(),
                         const Json& answers = Json::array()) {
        Json doc = dk::_empty(date);
        doc["drafts"] = drafts;
        doc["questions"] = questions;
        doc["answers"] = answers;
        store(doc, date);
    }
    qb_test::FakeClockScope clock_;
};

std::vector<std::string> texts(const std::vector<Date>& dates) {
    std::vector<std::string> out;
    for (const Date& date : dates) {
        out.push_back(date.isoformat());
    }
    return out;
}

TEST_F(Listing, WithoutAReviewFolderEverythingIsEmpty) {
    ASSERT_EQ(foundation::clock::today(), DAY);
    EXPECT_TRUE(dk::_recent_dates().empty());
    EXPECT_EQ(dk::open_count(), 0);
    EXPECT_TRUE(dk::recent_answers().empty());
    EXPECT_TRUE(dk::days_with_open_items().empty());
}

TEST_F(Listing, RecentDatesComeFromTheDocumentNamesInTheirWindow) {
    const Json open = Json::array({item("d", "09:00", "10:00", "proposed")});
    for (int days : {-121, -120, -3, 0, 1}) {
        day_with(days_from_today(days), open);
    }
    for (const char* stray : {"notes.json", "2024-02-30.json", "20240314.json", ".json",
                              "2024-03-13.lock", "2024-03-13.json.12-1.tmp"}) {
        qb_test::write_file(dk::REVIEW_DIR() / stray, "{}");
    }
    EXPECT_EQ(texts(dk::_recent_dates()),
              (std::vector<std::string>{"2023-11-16", "2024-03-12", "2024-03-15", "2024-03-16"}));
    EXPECT_EQ(texts(dk::_recent_dates(0)), (std::vector<std::string>{"2024-03-15", "2024-03-16"}));
    EXPECT_EQ(texts(dk::_recent_dates(3)),
              (std::vector<std::string>{"2024-03-12", "2024-03-15", "2024-03-16"}));
    EXPECT_EQ(dk::open_count(), 4);                    // tomorrow's counts too
    EXPECT_EQ(dk::days_with_open_items().size(), 5u);  // however old
}

TEST_F(Listing, UnreadableDaysAreSkippedButStillListedAsDates) {
    day_with(DAY, Json::array({item("d", "09:00", "10:00", "proposed")}), Json::array(),
             Json::array({{{"at", "2024-03-15T09:00:00"}, {"item", "d"}, {"kind", "reject"}}}));
    qb_test::write_file(dk::path_for(days_from_today(-1)), "{not json");
    qb_test::write_file(dk::path_for(days_from_today(-2)), "[]");
    EXPECT_EQ(dk::_recent_dates().size(), 3u);
    EXPECT_EQ(dk::open_count(), 1);
    EXPECT_EQ(dk::recent_answers().size(), 1u);
    EXPECT_EQ(texts(dk::days_with_open_items()), std::vector<std::string>{"2024-03-15"});
    EXPECT_EQ(qb_test::read_file(dk::path_for(days_from_today(-1))), "{not json");
}

TEST_F(Listing, WaitingItemsCountOnlyWhenAskedFor) {
    day_with(days_from_today(-1), Json::array({item("w", "09:00", "10:00", "waiting")}));
    day_with(DAY, Json::array({item("a", "09:00", "10:00", "accepted")}),
             Json::array(
                 {item("q", "11:00", "12:00", "open"), item("s", "12:00", "13:00", "superseded")}));
    EXPECT_EQ(dk::open_count(), 1);
    EXPECT_EQ(texts(dk::days_with_open_items()), std::vector<std::string>{"2024-03-15"});
    EXPECT_EQ(texts(dk::days_with_open_items(true)),
              (std::vector<std::string>{"2024-03-14", "2024-03-15"}));
}

TEST_F(Listing, RecentAnswersNewestFirstWithWhatTheyWereAbout) {
    Json d = item("d1", "09:00", "10:00", "accepted");
    d["note"] = "";
    Json q = item("q1", "11:00", "12:00", "answered");
    q["prompt"] = "What was the call?";
    Json same_id_draft = item("both", "13:00", "14:00", "rejected");
    same_id_draft["note"] = "draft note";
    Json same_id_question = item("both", "14:00", "15:00", "answered");
    same_id_question["prompt"] = "the question";
    day_with(days_from_today(-1), Json::array({d, same_id_draft}),
             Json::array({q, same_id_question}),
             Json::array({{{"at", "2024-03-14T10:00:00"}, {"item", "d1"}, {"kind", "accept"}},
                          {{"at", "2024-03-14T12:00:00"},
                           {"item", "q1"},
                           {"kind", "option"},
                           {"option", "o1"},
                           {"what", "stale"},
                           {"date", "own"}},
                          {{"at", "2024-03-14T12:00:00"}, {"item", "gone"}, {"kind", "reject"}},
                          {{"at", "2024-03-14T08:00:00"}, {"item", "both"}, {"kind", "reject"}}}));
    const std::vector<Json> answers = dk::recent_answers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0]["item"], "gone");  // same time, logged later
    EXPECT_EQ(answers[0]["item_start"], nullptr);
    EXPECT_EQ(answers[0]["item_end"], nullptr);
    EXPECT_EQ(answers[0]["what"], "");
    EXPECT_EQ(keys_of(answers[1]), (std::vector<std::string>{"date", "at", "item", "kind", "option",
                                                             "what", "item_start", "item_end"}));
    EXPECT_EQ(answers[1]["date"], "own");
    EXPECT_EQ(answers[1]["what"], "What was the call?");
    EXPECT_EQ(answers[1]["item_start"], "11:00");
    EXPECT_EQ(answers[2]["item"], "d1");
    EXPECT_EQ(answers[2]["what"], "");
    EXPECT_EQ(answers[2]["date"], "2024-03-14");
    EXPECT_EQ(answers[3]["what"], "the question");  // the question wins a shared id
}

TEST_F(Listing, RecentAnswersAreLimitedToTheLatest) {
    Json log = Json::array();
    for (int i = 0; i < 45; ++i) {
        char at[32];
        std::snprintf(at, sizeof at, "2024-03-15T09:%02d:00", i);
        log.push_back({{"at", at}, {"item", "x"}, {"kind", "accept"}});
    }
    day_with(DAY, Json::array(), Json::array(), log);
    day_with(days_from_today(-40), Json::array(), Json::array(),
             Json::array({{{"at", "2024-02-04T09:00:00"}, {"item", "old"}, {"kind", "accept"}}}));
    const std::vector<Json> latest = dk::recent_answers();
    ASSERT_EQ(latest.size(), 40u);
    EXPECT_EQ(latest.front()["at"], "2024-03-15T09:44:00");
    EXPECT_EQ(latest.back()["at"], "2024-03-15T09:05:00");
    EXPECT_EQ(dk::recent_answers(60, 100).size(), 46u);
}

}  // namespace
}  // namespace docketry_test
