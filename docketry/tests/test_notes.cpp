// Typed notes for the AI assistant, taking items back, reasons on answers, and the waiting notes
// across days.
#include "docketry_fixture.hpp"
#include "internal.hpp"

namespace docketry_test {
namespace {

class Notes : public DocketryTest {
  protected:
    void SetUp() override {
        DocketryTest::SetUp();
        Json doc = dk::_empty(DAY);
        doc["drafts"] = {item("d", "09:00", "10:00", "proposed"),
                         item("acc", "10:00", "11:00", "accepted")};
        Json q = item("q", "11:00", "12:00", "open");
        q["prompt"] = "What was this?";
        doc["questions"] = Json::array({q});
        store(doc);
    }
    static Json find_item(const std::string& id) {
        Json doc = stored();
        return *dk::find(doc, id).second;
    }
    qb_test::FakeClockScope clock_;
};

TEST_F(Notes, AnEmptyNoteIsRefusedBeforeTheDayIsTouched) {
    const Date untouched(2024, 3, 10);
    EXPECT_EQ(refusal_of([&] { dk::send_to_ai(untouched, "d", " \n\t\u00a0"); }),
              "Type a note first.");
    EXPECT_EQ(refusal_of([&] { dk::add_why(untouched, "d", ""); }), "Type a note first.");
    EXPECT_FALSE(fs::exists(dk::path_for(untouched)));
    EXPECT_FALSE(fs::exists(lock_file(untouched)));
    EXPECT_EQ(dk::_text("  two\n\nwords\t"), "two words");
}

TEST_F(Notes, HandingAQuestionOverMakesItWait) {
    dk::send_to_ai(DAY, "q", "  It was\n\nthe   site visit\t");
    const Json doc = stored();
    const Json& q = doc["questions"][0];
    EXPECT_EQ(q["status"], "waiting");
    EXPECT_EQ(q["typed"],
              Json({{"text", "It was the site visit"}, {"at", dk::now_iso()}, {"was", "open"}}));
    EXPECT_EQ(doc["text_queue"],
              Json({{{"item", "q"}, {"text", "It was the site visit"}, {"at", dk::now_iso()}}}));
    EXPECT_EQ(doc["answers"].back(), Json({{"at", dk::now_iso()},
                                           {"item", "q"},
                                           {"kind", "text"},
                                           {"text", "It was the site visit"}}));
    EXPECT_EQ(refusal_of([] { dk::send_to_ai(DAY, "q", "again"); }),
              "This one was already handled.");
    EXPECT_EQ(refusal_of([] { dk::send_to_ai(DAY, "acc", "late"); }),
              "This one was already handled.");
    EXPECT_EQ(refusal_of([] { dk::send_to_ai(DAY, "zz", "x"); }),
              "Nothing in the Inbox has the id 'zz'.");
}

TEST_F(Notes, ALongNoteIsCutTheSameEverywhere) {
    const std::string note = std::string(999, 'a') + " é" + std::string(50, 'b');
    dk::send_to_ai(DAY, "d", note);
    const Json doc = stored();
    const std::string cut = std::string(999, 'a') + " ";
    EXPECT_EQ(doc["drafts"][0]["typed"]["text"], cut);
    EXPECT_EQ(doc["text_queue"][0]["text"], cut);
    EXPECT_EQ(doc["answers"][0]["text"], cut);
}

TEST_F(Notes, TakingBackRestoresTheItemAndDropsItsQueueEntries) {
    dk::send_to_ai(DAY, "d", "first");
    dk::send_to_ai(DAY, "q", "second");
    dk::update(DAY, [](Json& doc) {
        doc["text_queue"].push_back({{"item", "d"}, {"text", "older copy"}, {"at", "x"}});
        doc["drafts"][0]["typed"].erase("was");
    });
    dk::take_back(DAY, "d");
    dk::update(DAY, [](Json& doc) { doc["questions"][0]["typed"]["was"] = ""; });
    dk::take_back(DAY, "q");
    const Json doc = stored();
    EXPECT_EQ(doc["drafts"][0]["status"], "proposed");
    EXPECT_FALSE(doc["drafts"][0].contains("typed"));
    EXPECT_EQ(doc["questions"][0]["status"], "open");
    EXPECT_EQ(doc["text_queue"], Json::array());
    std::vector<std::string> kinds;
    for (const Json& entry : doc["answers"]) {
        kinds.push_back(entry["item"].get<std::string>() + ":" + entry["kind"].get<std::string>());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"d:text", "q:text", "d:take_back", "q:take_back"}));

    EXPECT_EQ(refusal_of([] { dk::take_back(DAY, "acc"); }), "Your AI already handled this one.");
    EXPECT_EQ(stored()["answers"].size(), 4u);
}

TEST_F(Notes, TakingBackWithoutAQueueLeavesAnEmptyOne) {
    dk::update(DAY, [](Json& doc) {
        doc["drafts"][0]["status"] = "waiting";
        doc["drafts"][0]["typed"] = {{"text", "x"}, {"at", "y"}, {"was", "proposed"}};
    });
    dk::take_back(DAY, "d");
    EXPECT_EQ(stored()["text_queue"], Json::array());
    EXPECT_EQ(stored()["drafts"][0]["status"], "proposed");
}

TEST_F(Notes, AReasonGoesOnTheItemsLatestLogEntry) {
    dk::update(DAY, [](Json& doc) {
        dk::log_answer(doc, "acc", "accept");
        dk::log_answer(doc, "other", "reject");
        dk::log_answer(doc, "acc", "edit", {{"changes", Json::object()}});
        dk::log_answer(doc, "other", "accept");
    });
    dk::add_why(DAY, "acc", "Because  it was\nbilled");
    Json log = stored()["answers"];
    EXPECT_FALSE(log[0].contains("why"));
    EXPECT_EQ(log[2]["why"], "Because it was billed");
    EXPECT_EQ(keys_of(log[2]), (std::vector<std::string>{"at", "item", "kind", "changes", "why"}));
    dk::add_why(DAY, "acc", "Second thought");
    log = stored()["answers"];
    EXPECT_EQ(log[2]["why"], "Second thought");
    EXPECT_EQ(log.size(), 4u);

    dk::add_why(DAY, "q", "No log yet");
    log = stored()["answers"];
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[4],
              Json({{"at", dk::now_iso()}, {"item", "q"}, {"kind", "why"}, {"why", "No log yet"}}));
    EXPECT_EQ(refusal_of([] { dk::add_why(DAY, "zz", "x"); }),
              "Nothing in the Inbox has the id 'zz'.");
    EXPECT_EQ(stored()["answers"].size(), 5u);
}

TEST_F(Notes, QueuedNotesListWaitingItemsOldestNoteFirst) {
    const Date yesterday(2024, 3, 14);
    const Date long_ago = DAY - foundation::Duration(dk::RECENT_DAYS_FOR_NOTES + 1);
    for (const Date& date : {yesterday, long_ago}) {
        Json doc = dk::_empty(date);
        doc["drafts"] =
            Json::array({item("old-" + date.isoformat(), "09:00", "10:00", "proposed")});
        store(doc, date);
    }
    qb_test::write_file(dk::path_for(Date(2024, 3, 13)), "{damaged");
    dk::send_to_ai(DAY, "q", "today's question");  // same second as the next two
    dk::send_to_ai(DAY, "d", "today's draft");
    dk::send_to_ai(long_ago, "old-" + long_ago.isoformat(), "too old");
    clock_.advance(-3600);
    dk::send_to_ai(yesterday, "old-2024-03-14", "typed earlier");
    clock_.advance(3600);

    std::vector<std::string> listed;
    for (const Json& record : dk::queued_notes()) {
        listed.push_back(record["date"].get<std::string>() + " " +
                         record["item"]["typed"]["text"].get<std::string>());
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"2024-03-14 typed earlier", "2024-03-15 today's draft",
                                        "2024-03-15 today's question"}));
    EXPECT_EQ(dk::queued_notes(dk::RECENT_DAYS_FOR_NOTES + 1).size(), 4u);
}

}  // namespace
}  // namespace docketry_test
