// Posting drafts and questions: ids, checks, refusals, replacing, pushing aside, the fresh start
// and the keys a poster of another source may not preset.
#include <regex>

#include "docketry_fixture.hpp"

namespace docketry_test {
namespace {

using quillbrook_core::project_data::Project;

const std::string AI = "Assistant";

class Posting : public DocketryTest {
  protected:
    void SetUp() override {
        DocketryTest::SetUp();
        save_projects({Project{.number = "2107", .name = "Harbour"},
                       Project{.number = "2108", .name = "Depot"}});
        quillbrook_core::screenshot_memory::save_prefs(
            {{"overhead_categories", {"Internal Meetings", "Marketing"}}});
    }

    // Posts as the planners do, or as the AI assistant does.
    static Json post(const Json& drafts, const Json& questions = nullptr,
                     const std::string& source = dk::RULES_SOURCE, const Date& date = DAY) {
        return dk::post(date, drafts, questions, source);
    }
    static Json ai(const Json& drafts, const Json& questions = nullptr) {
        return post(drafts, questions, AI);
    }
    static Json drafts() { return stored()["drafts"]; }
    static Json questions() { return stored()["questions"]; }

    qb_test::FakeClockScope clock_;
};

Json ids(std::initializer_list<const char*> list) {
    Json out = Json::array();
    for (const char* id : list) {
        out.push_back(id);
    }
    return out;
}

// The refusal reasons of a report, in order.
std::vector<std::string> reasons(const Json& report) {
    std::vector<std::string> out;
    for (const Json& refused : report["refused"]) {
        out.push_back(refused["reason"].get<std::string>());
    }
    return out;
}

TEST_F(Posting, AcceptedItemsAreStampedAndPlacedInOrder) {
    const Json report = post(Json::array({draft("t-0900", "0900", "T10:00", "2107", "Plans")}),
                             Json::array({question("q-a", "11:00", "12:00")}));
    EXPECT_EQ(report, Json({{"added", ids({"t-0900", "q-a"})},
                            {"replaced", Json::array()},
                            {"refused", Json::array()}}));
    const Json d = drafts()[0];
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"id", "start", "end", "project_number", "note",
                                                    "non_project_category", "phase", "activity",
                                                    "source", "status", "posted_at"}));
    EXPECT_EQ(d["start"], "09:00");
    EXPECT_EQ(d["end"], "10:00");
    EXPECT_EQ(d["source"], "Quillbrook");
    EXPECT_EQ(d["status"], "proposed");
    EXPECT_EQ(d["posted_at"], dk::now_iso());
    EXPECT_EQ(questions()[0]["status"], "open");
    EXPECT_EQ(questions()[0]["options"][0]["outcome"], Json({{"resolve", "not_work"}}));
}

TEST_F(Posting, IdsAreMadeUpWhenMissingAndNumbersBecomeText) {
    Json numbered = draft("", "09:00", "10:00");
    numbered["id"] = 42;
    Json unnamed = draft("", "10:00", "11:00");
    unnamed.erase("id");
    Json q = question("", "11:00", "12:00");
    q.erase("id");
    const Json report = post(Json::array({numbered, nullptr, unnamed, "a text"}), Json::array({q}));
    ASSERT_EQ(report["added"].size(), 3u);
    EXPECT_EQ(report["added"][0], "42");
    const std::string made = report["added"][1].get<std::string>();
    EXPECT_TRUE(std::regex_match(made, std::regex("d-[0-9a-f]{8}"))) << made;
    EXPECT_TRUE(
        std::regex_match(report["added"][2].get<std::string>(), std::regex("q-[0-9a-f]{8}")));
    EXPECT_EQ(drafts()[1]["id"], made);
    ASSERT_EQ(report["refused"].size(), 2u);
    for (const Json& refused : report["refused"]) {
        EXPECT_TRUE(
            std::regex_match(refused["id"].get<std::string>(), std::regex("d-[0-9a-f]{8}")));
        EXPECT_EQ(refused["reason"], "Each draft and question must be an object.");
    }
}

TEST_F(Posting, RefusalsCarryTheChecksSentences) {
    quillbrook_core::screenshot_memory::update_prefs([](Json& prefs) {
        prefs["entry_note_policy"] = "required";
        return true;
    });
    const Json own =
        post(Json::array({draft("d1", "09:00", "10:00"), draft("d2", "10:05", "11:00")}));
    EXPECT_EQ(own["added"], ids({"d1"}));
    EXPECT_EQ(reasons(own),
              std::vector<std::string>{"10:05-11:00 isn't on the user's 6-minute time grid."});
    const Json from_ai = ai(Json::array({draft("a1", "12:00", "13:00")}));
    EXPECT_EQ(reasons(from_ai), std::vector<std::string>{
                                    "12:00-13:00 needs a note (the user's notes are required)."});
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00. An item that starts or ends in
// the hour no clock shows, or offers an answer that would, could never be settled: each is
// refused by name with the sentence the saves give, nothing of it stored, and the rest of the
// call placed.
TEST_F(Posting, AnItemAtATimeTheClockSkipsIsRefusedWithWhy) {
    qb_test::TzScope tz("Europe/Berlin");
    const Date spring(2026, 3, 29);
    const std::string skips =
        " can't be entered on 2026-03-29: that night the clock skips from 02:00 straight to "
        "03:00.";
    const auto refused = [](const Json& report) {
        std::vector<std::string> out;
        for (const Json& r : report["refused"]) {
            out.push_back(r["id"].get<std::string>() + ": " + r["reason"].get<std::string>());
        }
        return out;
    };

    Json asked = question("q-rows", "01:00", "04:00");
    asked["options"] = {
        {{"id", "a"},
         {"label", "Harbour"},
         {"outcome",
          {{"entries",
            Json::array({{{"start", "01:30"}, {"end", "02:30"}, {"project_number", "2107"}}})}}}}};
    EXPECT_EQ(refused(post(nullptr, Json::array({asked}), AI, spring)),
              std::vector<std::string>{"q-rows: 01:30-02:30" + skips});
    Json heads_up = question("gap-0200", "02:00", "03:00");
    heads_up["heads_up"] = true;
    EXPECT_EQ(refused(post(nullptr, Json::array({heads_up}), dk::RULES_SOURCE, spring)),
              std::vector<std::string>{"gap-0200: 02:00-03:00" + skips});

    const Json report =
        post(Json::array({draft("t-a", "02:12", "02:48"), draft("t-b", "01:30", "02:30"),
                          draft("t-c", "02:30", "03:30"), draft("t-before", "01:00", "02:00"),
                          draft("t-after", "03:00", "04:00")}),
             nullptr, AI, spring);
    EXPECT_EQ(report["added"], ids({"t-before", "t-after"}));
    EXPECT_EQ(refused(report),
              (std::vector<std::string>{"t-a: 02:12-02:48" + skips, "t-b: 01:30-02:30" + skips,
                                        "t-c: 02:30-03:30" + skips}));
    const Json doc = stored(spring);
    EXPECT_EQ(doc["questions"], Json::array());
    ASSERT_EQ(doc["drafts"].size(), 2u);
    EXPECT_EQ(doc["drafts"][0]["id"], "t-before");
    EXPECT_EQ(doc["drafts"][1]["id"], "t-after");

    // New York's clock skips the same hour on 8 March; the repeated autumn hour takes items.
    qb_test::TzScope new_york("America/New_York");
    EXPECT_EQ(
        refused(
            post(Json::array({draft("t-ny", "02:12", "02:48")}), nullptr, AI, Date(2026, 3, 8))),
        std::vector<std::string>{"t-ny: 02:12-02:48 can't be entered on 2026-03-08: that night the "
                                 "clock skips from 02:00 straight to 03:00."});
    EXPECT_EQ(post(Json::array({draft("t-fold", "01:12", "01:48")}), nullptr, AI,
                   Date(2026, 11, 1))["added"],
              ids({"t-fold"}));
}

TEST_F(Posting, ShortQuestionsOfOtherSourcesAreRefusedByTheAskLevel) {
    const Json short_one = ai(nullptr, Json::array({question("s", "09:00", "09:10")}));
    EXPECT_EQ(reasons(short_one),
              std::vector<std::string>{
                  "09:00-09:10 is 10 minutes; the user asks only about 12 minutes or more "
                  "(ask_level 'most'). Leave it out, or make it part of a longer question or a "
                  "draft."});
    EXPECT_EQ(post(nullptr, Json::array({question("s", "09:00", "09:10")}))["added"], ids({"s"}));
    EXPECT_EQ(ai(nullptr, Json::array({question("t", "10:00", "10:12")}))["added"], ids({"t"}));
    EXPECT_EQ(ai(Json::array({draft("u", "11:00", "11:06", "2107", "x")}))["added"], ids({"u"}));
}

TEST_F(Posting, KeysMeantForLaterWritersAreDroppedFromOtherSources) {
    Json q = question("h", "09:00", "09:06");
    q["heads_up"] = true;
    EXPECT_EQ(reasons(ai(nullptr, Json::array({q}))).size(), 1u);  // no short-question pass

    Json preset = draft("p", "10:00", "11:00", "2107", "Plans");
    preset["entry_ids"] = {"e-victim"};
    preset["answer"] = {{"option", "x"}};
    preset["typed"] = {{"text", "x"}};
    preset["decided_at"] = "2024-03-15T09:00:00";
    preset["follows"] = "t-0900";
    preset["why"] = "From the drawings";
    EXPECT_EQ(ai(Json::array({preset}))["added"], ids({"p"}));
    const Json placed = drafts()[0];
    for (const char* key : {"entry_ids", "answer", "typed", "decided_at", "follows"}) {
        EXPECT_FALSE(placed.contains(key)) << key;
    }
    EXPECT_EQ(placed["why"], "From the drawings");

    Json gap = question("gap-1200", "12:00", "13:00");
    gap["heads_up"] = true;
    gap["clues"] = Json::array();
    EXPECT_EQ(post(nullptr, Json::array({gap}))["added"], ids({"gap-1200"}));
    EXPECT_EQ(questions()[0]["heads_up"], true);
}

TEST_F(Posting, APostAgainUnderAnOpenIdReplacesItInPlace) {
    Json first = draft("t-0900", "09:00", "10:00");
    first["why"] = "old reason";
    post(Json::array({first, draft("t-1100", "11:00", "12:00")}));
    const std::string first_posted = drafts()[0]["posted_at"].get<std::string>();
    clock_.advance(60);
    const Json report = post(Json::array({draft("t-0900", "09:30", "10:30", "2108")}));
    EXPECT_EQ(report["replaced"], ids({"t-0900"}));
    EXPECT_EQ(report["added"], Json::array());
    const Json d = drafts();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]["start"], "09:30");
    EXPECT_EQ(d[0]["project_number"], "2108");
    EXPECT_FALSE(d[0].contains("why"));
    EXPECT_NE(d[0]["posted_at"], first_posted);
    EXPECT_EQ(d[1]["id"], "t-1100");
}

TEST_F(Posting, HandledItemsAndItemsOfTheOtherKindCannotBeReposted) {
    Json doc = dk::_empty(DAY);
    doc["drafts"] = {item("acc", "08:00", "09:00", "accepted"),
                     item("wait", "09:00", "10:00", "waiting"),
                     item("open-d", "13:00", "14:00", "proposed")};
    doc["questions"] = Json::array({item("ans", "10:00", "11:00", "answered")});
    store(doc);
    save_entries({{"10:00", "11:00"}});
    const Json report = post(
        Json::array({draft("acc", "15:00", "16:00"), draft("wait", "16:00", "17:00")}),
        Json::array({question("ans", "10:00", "11:00"), question("open-d", "18:00", "19:00")}));
    const std::string handled = "The user already handled this one; post a new question instead.";
    EXPECT_EQ(reasons(report), (std::vector<std::string>{handled, handled, handled,
                                                         "That id belongs to a different kind of "
                                                         "item."}));
}

TEST_F(Posting, TimeAlreadyEnteredRefusesFromEverySource) {
    save_entries({{"09:30", "11:00"}});
    for (const std::string& source : {std::string(dk::RULES_SOURCE), AI}) {
        const Json report =
            post(Json::array({draft("x", "09:00", "10:00", "2107", "n")}), nullptr, source);
        EXPECT_EQ(reasons(report),
                  std::vector<std::string>{"09:00-10:00 already has time entered."})
            << source;
    }
    save_entries({{"10:00", "11:00"}});
    EXPECT_EQ(post(Json::array({draft("x", "09:00", "10:00")}))["added"], ids({"x"}));
}

TEST_F(Posting, OtherSourcesPushAsideOverlappingPlannerItemsOnly) {
    Json doc = dk::_empty(DAY);
    doc["drafts"] = {item("plan", "09:30", "10:30", "proposed"),
                     item("ai-open", "12:00", "13:00", "proposed", AI),
                     item("plan-wait", "14:00", "15:00", "waiting")};
    doc["drafts"][0]["project_number"] = "2107";
    store(doc);

    const Json report = ai(Json::array({draft("a", "09:00", "10:00", "2107", "n"),
                                        draft("b", "12:30", "13:30", "2107", "n"),
                                        draft("c", "14:30", "15:30", "2107", "n")}));
    EXPECT_EQ(report["added"], ids({"a"}));
    EXPECT_EQ(reasons(report),
              (std::vector<std::string>{"12:30-13:30 overlaps another open item in the Inbox.",
                                        "14:30-15:30 overlaps another open item in the Inbox."}));
    const Json pushed = drafts()[0];
    EXPECT_EQ(pushed["status"], "superseded");
    EXPECT_EQ(pushed["superseded_at"], dk::now_iso());
    EXPECT_EQ(pushed["superseded_by"], "a");
    EXPECT_EQ(keys_of(pushed),
              (std::vector<std::string>{"id", "start", "end", "source", "status", "project_number",
                                        "superseded_at", "superseded_by"}));
    EXPECT_EQ(drafts()[1]["status"], "proposed");

    // A planner item never pushes anything aside.
    const Json own = post(Json::array({draft("p", "12:30", "13:30")}));
    EXPECT_EQ(reasons(own),
              std::vector<std::string>{"12:30-13:30 overlaps another open item in the Inbox."});
    EXPECT_EQ(drafts()[1]["status"], "proposed");
}

TEST_F(Posting, ItemsOfOneCallMayNotOverlapEachOther) {
    for (const std::string& source : {std::string(dk::RULES_SOURCE), AI}) {
        fs::remove(dk::path_for(DAY));
        const Json report = post(Json::array({draft("a", "09:00", "10:00", "2107", "n"),
                                              draft("b", "09:30", "10:30", "2107", "n")}),
                                 nullptr, source);
        EXPECT_EQ(report["added"], ids({"a"})) << source;
        EXPECT_EQ(reasons(report),
                  std::vector<std::string>{"09:30-10:30 overlaps another open item in the Inbox."})
            << source;
    }
    fs::remove(dk::path_for(DAY));
    const Json twice =
        post(Json::array({draft("a", "09:00", "10:00"), draft("a", "10:00", "11:00")}));
    EXPECT_EQ(twice["added"], ids({"a"}));
    EXPECT_EQ(twice["replaced"], ids({"a"}));
    ASSERT_EQ(drafts().size(), 1u);
    EXPECT_EQ(drafts()[0]["start"], "10:00");
}

TEST_F(Posting, EveryCallWritesTheDayEvenWhenNothingIsPlaced) {
    EXPECT_EQ(
        post(nullptr, Json::array()),
        Json({{"added", Json::array()}, {"replaced", Json::array()}, {"refused", Json::array()}}));
    EXPECT_EQ(stored(), dk::_empty(DAY));
    store({{"format", 3}, {"date", "x"}, {"drafts", Json::array()}});
    post(Json::array({"bad"}));
    EXPECT_EQ(stored()["format"], 1);
    EXPECT_EQ(stored()["date"], "2024-03-15");
}

TEST_F(Posting, DaysBeforeTheFreshStartAreLeftAlone) {
    quillbrook_core::screenshot_memory::set_fresh_start(Date(2024, 3, 16));
    Json unnamed = draft("", "10:00", "11:00");
    unnamed.erase("id");
    const Json report = post(Json::array({draft("d1", "09:00", "10:00"), unnamed, 7}),
                             Json::array({question("q1", "11:00", "12:00")}));
    const std::string reason =
        "The user started fresh on 2024-03-16: days before it aren't asked about. Leave this day "
        "alone.";
    EXPECT_EQ(report["refused"], Json({{{"id", "d1"}, {"reason", reason}},
                                       {{"id", ""}, {"reason", reason}},
                                       {{"id", ""}, {"reason", reason}},
                                       {{"id", "q1"}, {"reason", reason}}}));
    EXPECT_FALSE(fs::exists(dk::REVIEW_DIR()));
    EXPECT_EQ(post(Json::array({draft("d1", "09:00", "10:00")}), nullptr, dk::RULES_SOURCE,
                   Date(2024, 3, 16))["added"],
              ids({"d1"}));
}

// Every writer posts through here, so here an over-long text or an id holding a NUL is
// refused, naming it and its bound; nothing of the item is stored, and the report does not
// repeat a huge id whole.
TEST_F(Posting, OverLongTextsAndIdsHoldingANulAreRefused) {
    const std::string megabyte(1'000'000, 'x');
    const std::string nul_id("d-1\0", 4);
    const auto with = [](Json item, const char* key, const Json& value) {
        item[key] = value;
        return item;
    };
    const auto option_with = [](const char* key, const std::string& value) {
        Json q = question("q-1", "11:00", "12:00");
        q["options"][0][key] = value;
        return q;
    };
    const Json d = draft("d-1", "09:00", "10:00", "2107", "Plans");
    const struct {
        Json draft;
        Json question;
        std::string id;  // as the report gives it
        std::string reason;
    } cases[] = {
        {with(d, "id", megabyte), nullptr, std::string(200, 'x') + "...",
         "The id has 1000000 characters; an id may have at most 200."},
        {with(d, "id", std::string(201, 'x')), nullptr, std::string(200, 'x') + "...",
         "The id has 201 characters; an id may have at most 200."},
        {with(d, "id", nul_id), nullptr, nul_id,
         "The id 'd-1\\x00' holds a NUL character; give one without."},
        {with(d, "note", megabyte), nullptr, "d-1",
         "The note of 09:00-10:00 has 1000000 characters; a note may have at most 2000."},
        {with(d, "phase", std::string(201, 'p')), nullptr, "d-1",
         "The phase of 09:00-10:00 has 201 characters; a phase may have at most 200."},
        {with(d, "why", std::string(2001, 'w')), nullptr, "d-1",
         "The evidence (why) given for 09:00-10:00 has 2001 characters; the evidence may have at "
         "most 2000."},
        {nullptr, question("q-1", "11:00", "12:00", megabyte), "q-1",
         "The prompt has 1000000 characters; a prompt may have at most 2000."},
        {nullptr, option_with("label", megabyte), "q-1",
         "The label of option 1 has 1000000 characters; a label may have at most 200."},
        {nullptr, option_with("id", std::string(201, 'o')), "q-1",
         "The id of option 1 has 201 characters; an id may have at most 200."},
        {nullptr, option_with("id", std::string("o\0", 2)), "q-1",
         "The id of option 1 'o\\x00' holds a NUL character; give one without."},
        {nullptr, with(question("q-1", "11:00", "12:00"), "id", megabyte),
         std::string(200, 'x') + "...",
         "The id has 1000000 characters; an id may have at most 200."},
    };
    for (const auto& c : cases) {
        const Json report = ai(c.draft.is_null() ? Json() : Json::array({c.draft}),
                               c.question.is_null() ? Json() : Json::array({c.question}));
        EXPECT_EQ(report["refused"], Json::array({{{"id", c.id}, {"reason", c.reason}}}))
            << c.reason;
        EXPECT_EQ(drafts(), Json::array()) << c.reason;
        EXPECT_EQ(questions(), Json::array()) << c.reason;
    }
    // From the planners' own source too.
    EXPECT_EQ(reasons(post(Json::array({with(d, "note", megabyte)}))),
              std::vector<std::string>{
                  "The note of 09:00-10:00 has 1000000 characters; a note may have at most 2000."});

    // At the bounds everything is taken, ids and texts whole.
    Json longest = with(with(with(d, "id", std::string(200, 'i')), "note", std::string(2000, 'n')),
                        "why", std::string(2000, 'w'));
    longest["phase"] = std::string(200, 'p');
    Json asked = question(std::string(200, 'q'), "11:00", "12:00", std::string(2000, 'a'));
    asked["options"][0]["label"] = std::string(200, 'l');
    asked["options"][0]["id"] = std::string(200, 'o');
    const Json report = ai(Json::array({longest}), Json::array({asked}));
    EXPECT_EQ(report["added"], Json::array({std::string(200, 'i'), std::string(200, 'q')}));
    EXPECT_EQ(drafts()[0]["note"], std::string(2000, 'n'));
    EXPECT_EQ(questions()[0]["prompt"], std::string(2000, 'a'));

    // A day before the fresh start names a huge id by its first characters too.
    quillbrook_core::screenshot_memory::set_fresh_start(Date(2024, 3, 16));
    EXPECT_EQ(ai(Json::array({with(d, "id", megabyte)}))["refused"][0]["id"],
              std::string(200, 'x') + "...");
}

// A why is held as a note is: as text, its blanks collapsed, and counted after that, so the same
// words count the same in either.
TEST_F(Posting, AWhyIsCollapsedBeforeItIsCountedAndStored) {
    const std::string spread =
        std::string(1000, 'w') + std::string(1500, ' ') + "\n" + std::string(999, 'y');
    Json d = draft("d-1", "09:00", "10:00", "2107", spread);
    d["why"] = spread;
    EXPECT_EQ(ai(Json::array({d}))["added"], ids({"d-1"}));
    const std::string collapsed = std::string(1000, 'w') + " " + std::string(999, 'y');
    EXPECT_EQ(drafts()[0]["note"], collapsed);
    EXPECT_EQ(drafts()[0]["why"], collapsed);
    d["why"] = collapsed + "z";
    EXPECT_EQ(reasons(ai(Json::array({d}))),
              std::vector<std::string>{"The evidence (why) given for 09:00-10:00 has 2001 "
                                       "characters; the evidence may have at most 2000."});
}

// What a poster gave as no text is stored as its JSON text, never in another language's words:
// ids, notes, phases and the why of drafts; prompts, labels, option ids and context lines of
// questions. Whole numbers read as their digits, as before.
TEST_F(Posting, ValuesThatAreNoTextAreStoredAsTheirJsonText) {
    Json d = draft("", "09:00", "10:00", "2107");
    d["id"] = true;
    d["note"] = true;
    d["phase"] = Json::array({"a"});
    d["why"] = {{"a", 1}};
    Json numbered = draft("", "10:00", "11:00", "2107", "x");
    numbered["id"] = 7;
    numbered["project_number"] = 2107;
    numbered["note"] = {{"a", Json::array({1, "b"})}};
    Json q = question("", "11:00", "12:00", "x");
    q["id"] = Json::array({"q"});
    q["prompt"] = Json::array({"What", "was", "this?"});
    q["options"][0]["label"] = true;
    q["options"][0]["id"] = Json::array({1});
    q["context"] = Json::array({true, Json::array({"a"}), 7, nullptr, "plain"});
    const Json report = ai(Json::array({d, numbered}), Json::array({q}));
    EXPECT_EQ(report["added"], Json::array({"true", "7", "[\"q\"]"})) << report.dump();
    const Json first = drafts()[0];
    EXPECT_EQ(first["note"], "true");
    EXPECT_EQ(first["phase"], "[\"a\"]");
    EXPECT_EQ(first["why"], "{\"a\":1}");
    EXPECT_EQ(drafts()[1]["project_number"], "2107");
    EXPECT_EQ(drafts()[1]["note"], "{\"a\":[1,\"b\"]}");
    const Json asked = questions()[0];
    EXPECT_EQ(asked["prompt"], "[\"What\",\"was\",\"this?\"]");
    EXPECT_EQ(asked["options"][0]["label"], "true");
    EXPECT_EQ(asked["options"][0]["id"], "[1]");
    EXPECT_EQ(asked["context"], Json::array({"true", "[\"a\"]", "7", "plain"}));
}

TEST_F(Posting, AnUnreadableEntriesFileFailsThePostInsteadOfPostingOverEnteredTime) {
    qb_test::write_file(tb::LOG_DIR / "entries_2024-03-15.json", "not json");
    EXPECT_THROW(post(Json::array({draft("d1", "09:00", "10:00")})), dk::StoreError);
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));
}

}  // namespace
}  // namespace docketry_test
