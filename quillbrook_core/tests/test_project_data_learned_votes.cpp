// Teaching the learned matches and reading them back: yes votes and token counts for a
// confirmed project, no votes, lowered counts and the rejection log for a rejected one, and
// the vetoes and learned score the matcher asks for.
#include "foundation/errors.hpp"
#include "learned_fixture.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using learned_test::EvidenceWindow;
using learned_test::read_json;
using learned_test::UserScope;
using learned_test::write_json;
using Evidence = std::vector<EvidenceWindow>;
using Score = std::tuple<std::optional<std::string>, double, std::string>;

const std::string WHEN = "2024-02-20";
// Title tokens: harbor, view.
const EvidenceWindow PLAN{"ACAD.EXE", "2291 Harbor View - A-101.dwg", ""};
const std::string PLAN_KEY = "acad.exe|2291 harbor view - a-101.dwg";

class LearnedVotes : public ProjectDataTest {
  protected:
    void SetUp() override {
        ProjectDataTest::SetUp();
        user_ = std::make_unique<UserScope>(root_, std::nullopt, nullptr, "jsmith");
        path_ = root_ / "state" / "learned.json";
    }
    void TearDown() override {
        store_.reset();
        user_.reset();
        ProjectDataTest::TearDown();
    }

    // A store over a version-2 document with the given titles and tokens.
    pd::LearnedMatches& store_with(const Json& titles = Json::object(),
                                   const Json& tokens = Json::object()) {
        write_json(path_, {{"version", 2},
                           {"generation", 10},
                           {"titles", titles},
                           {"tokens", tokens},
                           {"rejections", Json::array()}});
        store_ = std::make_unique<pd::LearnedMatches>(path_);
        return *store_;
    }
    Json titles() const { return store_->data()["titles"]; }
    Json tokens() const { return store_->data()["tokens"]; }

    std::unique_ptr<UserScope> user_;
    std::unique_ptr<pd::LearnedMatches> store_;
    fs::path path_;
};

Json votes(const Json& by_project) {
    return {{"votes", by_project}};
}

Json vote(int yes, int no, const std::string& last = "2024-01-01") {
    return {{"yes", yes}, {"no", no}, {"last", last}};
}

Json counted(int count, const std::string& last = "2024-01-01") {
    return {{"count", count}, {"last", last}};
}

// ---- Learning -------------------------------------------------------------------------------

TEST_F(LearnedVotes, LearningNothingUsableChangesNothing) {
    pd::LearnedMatches& store = store_with();
    for (const Evidence& evidence :
         {Evidence{}, Evidence{{"acad.exe", "", ""}, {"excel.exe", "", ""}},
          Evidence{{"explorer.exe", "", ""},
                   {"CMD.EXE", "harbor view", "c:\\jobs\\harbor"},
                   {"private", "harbor view", ""}}}) {
        EXPECT_FALSE(store.learn("24-015", evidence, WHEN));
    }
    EXPECT_EQ(store.generation(), 10);
    EXPECT_EQ(titles(), Json::object());
}

TEST_F(LearnedVotes, LearningVotesForTheWindowAndCountsItsWordsOncePerDistinctItem) {
    pd::LearnedMatches& store = store_with();
    const EvidenceWindow upper{"ACAD.EXE", "2291 HARBOR VIEW - A-101.dwg", ""};
    ASSERT_TRUE(store.learn("24-015", {PLAN, PLAN, upper}, WHEN));
    EXPECT_EQ(store.generation(), 11);  // one bump for the call
    EXPECT_EQ(titles(), Json({{PLAN_KEY, votes({{"24-015", vote(2, 0, WHEN)}})}}));
    EXPECT_EQ(tokens(), Json({{"harbor", {{"24-015", counted(2, WHEN)}}},
                              {"view", {{"24-015", counted(2, WHEN)}}}}));
    EXPECT_EQ(read_json(path_)["titles"], titles());  // saved

    // Without a date, today's.
    ASSERT_TRUE(store.learn("24-015", {PLAN}));
    EXPECT_EQ(titles()[PLAN_KEY]["votes"]["24-015"], vote(3, 0, "2024-03-15"));
    ASSERT_TRUE(store.learn("24-015", {PLAN}, ""));
    EXPECT_EQ(tokens()["harbor"]["24-015"], counted(4, "2024-03-15"));
}

TEST_F(LearnedVotes, MailAndChatWindowsNeedTwoWordsAndAPathCanTeachWithoutAVote) {
    pd::LearnedMatches& store = store_with();
    EXPECT_FALSE(store.learn("24-015", {{"olk.exe", "Inbox - harbor", ""}}, WHEN));
    EXPECT_EQ(store.generation(), 10);

    ASSERT_TRUE(store.learn("24-015", {{"olk.exe", "Inbox - harbor dock", ""}}, WHEN));
    EXPECT_TRUE(titles().contains("olk.exe|inbox - harbor dock"));

    // A title of generic words, a path with one distinctive word: counts, no vote.
    ASSERT_TRUE(store.learn("24-016", {{"excel.exe", "Budget", "c:\\jobs\\pier"}}, WHEN));
    EXPECT_FALSE(titles().contains("excel.exe|budget"));
    EXPECT_EQ(tokens()["pier"], Json({{"24-016", counted(1, WHEN)}}));
    EXPECT_EQ(tokens()["jobs"], Json({{"24-016", counted(1, WHEN)}}));
}

TEST_F(LearnedVotes, LearningKeepsEarlierNoVotesAndReadsStoredCountsAsWholeNumbers) {
    pd::LearnedMatches& store = store_with(
        {{PLAN_KEY, votes({{"24-015", {{"yes", "2"}, {"no", 3}, {"last", "2023-01-01"}}}})}},
        {{"harbor", {{"24-015", {{"count", 2.0}, {"last", "2023-01-01"}}}}}});
    ASSERT_TRUE(store.learn("24-015", {PLAN}, WHEN));
    EXPECT_EQ(titles()[PLAN_KEY]["votes"]["24-015"], vote(3, 3, WHEN));
    EXPECT_EQ(tokens()["harbor"]["24-015"], counted(3, WHEN));

    // A count that is no number ends the call; the wrapper reports false.
    store_with({{PLAN_KEY, votes({{"24-015", {{"yes", "many"}}}})}});
    EXPECT_THROW(store_->learn("24-015", {PLAN}, WHEN), foundation::ValueError);
    EXPECT_EQ(store_->generation(), 10);
}

// ---- Rejecting ------------------------------------------------------------------------------

TEST_F(LearnedVotes, RejectingTakesTheYesVotesAndAddsANoVoteEvenWithoutWords) {
    const std::string key = "acad.exe|drawing review";  // no distinctive words
    pd::LearnedMatches& store =
        store_with({{key, votes({{"24-015", vote(5, 0)}, {"24-016", vote(1, 0)}})}});
    ASSERT_TRUE(store.reject("24-015", {{"acad.exe", "Drawing Review", ""}}, WHEN));
    EXPECT_EQ(titles()[key]["votes"]["24-015"], vote(0, 1, WHEN));
    EXPECT_EQ(titles()[key]["votes"]["24-016"], vote(1, 0));
    EXPECT_EQ(store.generation(), 11);

    // System processes are not skipped here.
    ASSERT_TRUE(store.reject("24-015", {{"cmd.exe", "harbor", ""}}, WHEN));
    EXPECT_EQ(titles()["cmd.exe|harbor"]["votes"]["24-015"], vote(0, 1, WHEN));
    EXPECT_FALSE(store.reject("24-015", {{"acad.exe", "", ""}}, WHEN));
}

TEST_F(LearnedVotes, RejectingLowersTokenCountsAndDropsWhatReachesZero) {
    pd::LearnedMatches& store =
        store_with(Json::object(), {{"harbor", {{"24-015", counted(3)}, {"24-016", counted(4)}}},
                                    {"dock", {{"24-015", counted(2)}}},
                                    {"pier", {{"24-015", counted(1)}}},
                                    {"quay", {{"24-016", counted(5)}}}});
    ASSERT_TRUE(
        store.reject("24-015", {{"acad.exe", "", "c:\\jobs\\harbor dock pier quay"}}, WHEN, false));
    EXPECT_FALSE(titles().contains("acad.exe|"));  // no title, no window vote
    EXPECT_EQ(tokens(), Json({{"harbor", {{"24-015", counted(1)}, {"24-016", counted(4)}}},
                              {"quay", {{"24-016", counted(5)}}}}));
    EXPECT_EQ(store.data()["rejections"], Json::array());

    // Nothing to lower, no log: still true and bumped.
    const std::int64_t generation = store.generation();
    EXPECT_TRUE(store.reject("24-099", {{"acad.exe", "", "c:\\elsewhere"}}, WHEN, false));
    EXPECT_EQ(store.generation(), generation + 1);
}

TEST_F(LearnedVotes, RejectingLogsEachDistinctWindowAsGiven) {
    pd::LearnedMatches& store = store_with();
    const EvidenceWindow shown{"ACAD.EXE", "Harbor View", "C:\\Jobs\\Pier.dwg"};
    ASSERT_TRUE(store.reject("24-015", {shown, shown, PLAN}, WHEN));
    const Json rejections = store.data()["rejections"];
    ASSERT_EQ(rejections.size(), 2u);
    EXPECT_EQ(rejections[0].dump(), Json({{"date", WHEN},
                                          {"project", "24-015"},
                                          {"app", "ACAD.EXE"},
                                          {"title", "Harbor View"},
                                          {"file_path", "C:\\Jobs\\Pier.dwg"}})
                                        .dump());
    EXPECT_EQ(rejections[1]["title"], PLAN.title);
    ASSERT_TRUE(store.reject("24-015", {shown}));
    EXPECT_EQ(store.data()["rejections"][2]["date"], "2024-03-15");
}

TEST_F(LearnedVotes, TheWrappersUseTheProcessStoreAndAnswerFalseOnFailure) {
    learned_test::drop_learned_store();
    EXPECT_TRUE(pd::learn_project_associations("24-015", {PLAN}));
    EXPECT_TRUE(pd::reject_project_association("24-016", {PLAN}));
    const Json written = read_json(pd::LEARNED_MATCHES_PATH());
    EXPECT_EQ(written["titles"][PLAN_KEY]["votes"]["24-015"], vote(1, 0, "2024-03-15"));
    EXPECT_EQ(written["rejections"].size(), 1u);
    EXPECT_FALSE(pd::learn_project_associations("24-015", {}));

    // A stored record that is no map makes learning fail; the wrapper says false.
    write_json(pd::LEARNED_MATCHES_PATH(), {{"version", 2}, {"titles", {{PLAN_KEY, "x"}}}});
    EXPECT_FALSE(pd::learn_project_associations("24-015", {PLAN}));
    learned_test::drop_learned_store();
}

// ---- Vetoes and the learned score ------------------------------------------------------------

TEST_F(LearnedVotes, VetoesAreTheProjectsWithANoVoteAndFewerThanTwoYesVotes) {
    store_with({{PLAN_KEY, votes({{"A", vote(1, 1)},
                                  {"B", vote(0, 0)},
                                  {"C", vote(2, 5)},
                                  {"D", vote(0, 1)},
                                  {"E", {{"no", "1"}}}})}});
    EXPECT_EQ(store_->vetoes("acad.exe", "2291 harbor view - a-101.dwg"),
              (std::set<std::string>{"A", "D", "E"}));
    EXPECT_EQ(store_->vetoes("acad.exe", "no such window"), std::set<std::string>{});
}

TEST_F(LearnedVotes, TheLearnedScoreWeighsTheExactWindowAgainstTheWords) {
    const std::string title = "2291 harbor view - a-101.dwg";
    const std::string exact3 = "Learned: you logged this exact window here 3 times before";
    const std::string exact2 = "Learned: you logged this exact window here 2 times before";
    struct Case {
        const char* name;
        Json titles;
        Json tokens;
        std::string app;
        std::string title;
        std::string path;
        Score expected;
    };
    const Json two_tokens_each = {{"harbor", {{"A", counted(2)}}},
                                  {"view", {{"A", counted(2)}}},
                                  {"gable", {{"B", counted(2)}}},
                                  {"dormer", {{"B", counted(2)}}}};
    const std::vector<Case> cases = {
        {"vetoed yes vote still counts in the share",
         {{PLAN_KEY, votes({{"A", vote(3, 0)}, {"B", vote(1, 1)}})}},
         Json::object(),
         "acad.exe",
         title,
         "",
         {"A", 0.96, exact3}},
        {"two of three is too few",
         {{PLAN_KEY, votes({{"A", vote(2, 0)}, {"B", vote(1, 0)}})}},
         Json::object(),
         "acad.exe",
         title,
         "",
         {std::nullopt, 0.0, ""}},
        {"two yes votes outweigh no votes",
         {{PLAN_KEY, votes({{"A", vote(2, 5)}})}},
         Json::object(),
         "acad.exe",
         title,
         "",
         {"A", 0.9, exact2}},
        {"equal yes votes: the first stored leads but lacks the share",
         {{PLAN_KEY, votes({{"B", vote(3, 0)}, {"A", vote(3, 0)}})}},
         Json::object(),
         "acad.exe",
         title,
         "",
         {std::nullopt, 0.0, ""}},
        {"a title without distinctive words gives no exact answer, its path may give words",
         {{"acad.exe|drawing review", votes({{"A", vote(5, 0)}})}},
         {{"harbor", {{"B", counted(3)}}}, {"quay", {{"B", counted(3)}}}},
         "acad.exe",
         "drawing review",
         "c:\\jobs\\harbor\\quay",
         {"B", 0.88, "Learned: 'harbor, quay' matched entries you logged to this project"}},
        {"a vetoed project is never the answer of the words either",
         {{"acad.exe|drawing review", votes({{"B", vote(0, 1)}})}},
         {{"harbor", {{"B", counted(9)}}}, {"quay", {{"B", counted(9)}}}},
         "acad.exe",
         "drawing review",
         "c:\\jobs\\harbor\\quay",
         {std::nullopt, 0.0, ""}},
        {"mail needs two words for the exact window",
         {{"olk.exe|inbox - harbor", votes({{"A", vote(5, 0)}})}},
         {{"harbor", {{"A", counted(9)}}}},
         "olk.exe",
         "inbox - harbor",
         "",
         {std::nullopt, 0.0, ""}},
        {"two projects on two words each: a tie gives nothing",
         Json::object(),
         two_tokens_each,
         "acad.exe",
         "harbor view gable dormer",
         "",
         {std::nullopt, 0.0, ""}},
        {"a tie of the words leaves the exact answer",
         {{"acad.exe|harbor view gable dormer", votes({{"C", vote(2, 0)}})}},
         two_tokens_each,
         "acad.exe",
         "harbor view gable dormer",
         "",
         {"C", 0.9, exact2}},
        {"one long word counted three times",
         Json::object(),
         {{"harbor", {{"A", counted(3)}}}},
         "acad.exe",
         "harbor",
         "",
         {"A", 0.85, "Learned: 'harbor' matched entries you logged to this project"}},
        {"one word of four characters is not enough",
         Json::object(),
         {{"quay", {{"A", counted(9)}}}},
         "acad.exe",
         "quay",
         "",
         {std::nullopt, 0.0, ""}},
        {"one word counted twice is not enough",
         Json::object(),
         {{"harbor", {{"A", counted(2)}}}},
         "acad.exe",
         "harbor",
         "",
         {std::nullopt, 0.0, ""}},
        {"a word shared 3 to 2 supports nobody",
         Json::object(),
         {{"harbor", {{"A", counted(3)}, {"B", counted(2)}}}, {"view", {{"A", counted(3)}}}},
         "acad.exe",
         "harbor view",
         "",
         {std::nullopt, 0.0, ""}},
        {"five words: the first three in order in the reason",
         Json::object(),
         {{"gable", {{"A", counted(2)}}},
          {"atrium", {{"A", counted(2)}}},
          {"dormer", {{"A", counted(2)}}},
          {"canopy", {{"A", counted(2)}}},
          {"bridge", {{"A", counted(2)}}}},
         "acad.exe",
         "gable atrium dormer canopy bridge",
         "",
         {"A", 0.93,
          "Learned: 'atrium, bridge, canopy' matched entries you logged to this project"}},
        {"words at 0.93 beat an exact window at 0.9",
         {{"acad.exe|gable atrium dormer", votes({{"B", vote(2, 0)}})}},
         {{"gable", {{"A", counted(2)}}},
          {"atrium", {{"A", counted(2)}}},
          {"dormer", {{"A", counted(2)}}}},
         "acad.exe",
         "gable atrium dormer",
         "",
         {"A", 0.93,
          "Learned: 'atrium, dormer, gable' matched entries you logged to this project"}},
        {"an exact window at 0.96 beats any words",
         {{"acad.exe|gable atrium dormer", votes({{"B", vote(3, 0)}})}},
         {{"gable", {{"A", counted(2)}}},
          {"atrium", {{"A", counted(2)}}},
          {"dormer", {{"A", counted(2)}}}},
         "acad.exe",
         "gable atrium dormer",
         "",
         {"B", 0.96, exact3}},
        {"an empty store",
         Json::object(),
         Json::object(),
         "acad.exe",
         title,
         "c:\\x",
         {std::nullopt, 0.0, ""}},
    };
    for (const Case& c : cases) {
        store_with(c.titles, c.tokens);
        EXPECT_EQ(store_->score(c.app, c.title, c.path), c.expected) << c.name;
        EXPECT_EQ(store_->generation(), 10) << c.name;  // a query: nothing changes
    }
}

}  // namespace
}  // namespace project_data_test
