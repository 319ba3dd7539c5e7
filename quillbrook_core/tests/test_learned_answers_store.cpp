// The learned answers document: first start, loading, noticing changes on disk, saving, the
// generation, the reset before a rebuild, and documents that cannot be used.
#include "foundation/errors.hpp"
#include "learned_answers/internal.hpp"
#include "learned_answers_fixture.hpp"
#include "project_data/internal.hpp"

namespace learned_answers_test {
namespace {

using foundation::ValueError;
using DocumentSteps = quillbrook_core::learned_common::LearnedDocument::Steps;

class AnswersStore : public LearnedAnswersTest {};

TEST_F(AnswersStore, TheFirstCallWithNothingSavedRebuildsOnceAndWritesTheEmptyDocument) {
    la::LearnedAnswers& store = la::get_learned_answers();
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_EQ(read(path()),
              "{\n"
              "  \"version\": 1,\n"
              "  \"generation\": 1,\n"
              "  \"titles\": {},\n"
              "  \"meetings\": {}\n"
              "}");
    const std::uint64_t identity = store.data_identity();
    const std::int64_t epoch = pd::_learn_epoch.load();
    EXPECT_EQ(&la::get_learned_answers(), &store);
    EXPECT_EQ(store.data_identity(), identity);  // neither reloaded nor rebuilt
    EXPECT_EQ(store.generation(), 1);
    EXPECT_EQ(pd::_learn_epoch.load(), epoch);
}

TEST_F(AnswersStore, WithoutRebuildAMissingStoreStaysEmptyUntilARebuildIsAllowed) {
    la::LearnedAnswers& store = la::get_learned_answers(/*rebuild=*/false);
    EXPECT_TRUE(store.needs_rebuild());
    EXPECT_EQ(store.data(), la::LearnedAnswers::Steps::_empty());
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_FALSE(la::learn_answer("P:24-001", {{"EXCEL.EXE", "Harborview costs.xlsx", ""}}));
    EXPECT_EQ(store.generation(), 0);
    la::get_learned_answers();
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_TRUE(fs::exists(path()));
}

TEST_F(AnswersStore, AVersionOneDocumentIsCompletedInMemoryAndNotRewritten) {
    write(path(), R"({"version": 1, "extra": [1]})");
    la::LearnedAnswers& store = la::get_learned_answers();
    EXPECT_FALSE(store.needs_rebuild());
    std::vector<std::string> keys;
    const Json data = store.data();
    for (const auto& item : data.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "extra", "generation", "titles", "meetings"}));
    EXPECT_EQ(read(path()), R"({"version": 1, "extra": [1]})");
}

TEST_F(AnswersStore, AChangedFileIsLoadedOnceAndItsOwnSaveIsNotTakenForAChange) {
    la::LearnedAnswers& store = la::get_learned_answers();
    store.set_meeting("Design review", Date(2024, 3, 4), "P:24-001");
    const std::uint64_t identity = store.data_identity();
    la::get_learned_answers();
    EXPECT_EQ(store.data_identity(), identity);  // its own save

    Json other = stored();
    other["generation"] = 40;
    store_document(other);
    const std::int64_t epoch = pd::_learn_epoch.load();
    la::get_learned_answers();
    EXPECT_NE(store.data_identity(), identity);
    EXPECT_EQ(store.generation(), 40);
    EXPECT_EQ(pd::_learn_epoch.load(), epoch + 1);
    const std::uint64_t reloaded = store.data_identity();
    la::get_learned_answers();
    EXPECT_EQ(store.data_identity(), reloaded);
    EXPECT_EQ(pd::_learn_epoch.load(), epoch + 1);
}

TEST_F(AnswersStore, ADeletedFileEmptiesTheStoreAndTheRebuildWritesItAgain) {
    la::LearnedAnswers& store = la::get_learned_answers();
    store.set_meeting("Design review", Date(2024, 3, 4), "P:24-001");
    fs::remove(path());
    la::get_learned_answers(/*rebuild=*/false);
    EXPECT_EQ(store.generation(), 0);
    EXPECT_TRUE(store.needs_rebuild());
    EXPECT_TRUE(store.data()["meetings"].empty());
    la::get_learned_answers();
    EXPECT_EQ(stored()["generation"], 1);
}

TEST_F(AnswersStore, ADeferredSaveWritesNothingAndASaveMakesTheFolders) {
    fs::remove_all(path().parent_path());
    la::LearnedAnswers store(path());
    store.set_defer_save(true);
    DocumentSteps::_bump(store);
    EXPECT_FALSE(fs::exists(path().parent_path()));
    EXPECT_FALSE(DocumentSteps::_mtime(store).has_value());
    store.set_defer_save(false);
    store.save();
    EXPECT_EQ(stored()["generation"], 1);
    EXPECT_EQ(DocumentSteps::_mtime(store), foundation::files::stamp_of(path()));
}

TEST_F(AnswersStore, AFailedSaveKeepsTheChangeForTheNextOne) {
    la::LearnedAnswers store(path());
    {
        appdata_test::RenameSpy refuse([](int) { return EIO; });
        DocumentSteps::_bump(store);
    }
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_EQ(store.generation(), 1);
    DocumentSteps::_bump(store);
    EXPECT_EQ(stored()["generation"], 2);
}

TEST_F(AnswersStore, AFailedRebuildIsNotTriedAgain) {
    write(path(), R"({"version": 1, "generation": "twelve"})");
    la::LearnedAnswers& store = la::get_learned_answers();
    EXPECT_THROW(store.generation(), ValueError);
    EXPECT_THROW(DocumentSteps::_bump(store), ValueError);
    EXPECT_THROW(store.reset_for_rebuild(), ValueError);
    store.set_needs_rebuild(true);
    EXPECT_EQ(&la::get_learned_answers(), &store);  // the rebuild fails inside, quietly
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_EQ(read(path()), R"({"version": 1, "generation": "twelve"})");
}

TEST_F(AnswersStore, NoSecondRebuildStartsWhileOneRuns) {
    la::LearnedAnswers& store = la::get_learned_answers(/*rebuild=*/false);
    la::_rebuilding = true;
    EXPECT_EQ(&la::get_learned_answers(), &store);
    EXPECT_TRUE(store.needs_rebuild());
    EXPECT_FALSE(fs::exists(path()));
    la::_rebuilding = false;
}

TEST_F(AnswersStore, TheResetKeepsTheGenerationAndTheMeetings) {
    const Json meeting = {{"by_date", {{"2024-03-04", "N"}}}};
    store_document({{"version", 1},
                    {"generation", 12},
                    {"titles", {{"a|x", Json::object()}, {"b|y", Json::object()}}},
                    {"meetings", {{"standup", meeting}}}});
    const std::string before = read(path());
    la::LearnedAnswers store(path());
    const std::uint64_t identity = store.data_identity();
    store.reset_for_rebuild();
    EXPECT_NE(store.data_identity(), identity);
    EXPECT_EQ(store.generation(), 12);
    EXPECT_EQ(store.data()["titles"], Json::object());
    EXPECT_EQ(store.data()["meetings"], (Json{{"standup", meeting}}));
    EXPECT_EQ(read(path()), before);
    DocumentSteps::_bump(store);
    EXPECT_EQ(stored()["generation"], 13);
}

TEST_F(AnswersStore, TextOutsideAsciiIsWrittenEscapedAndReadsBack) {
    la::LearnedAnswers store(path());
    store.set_meeting("Café", Date(2024, 3, 4), "C:Büro");
    EXPECT_NE(read(path()).find("\"C:B\\u00fcro\""), std::string::npos);
    la::LearnedAnswers again(path());
    EXPECT_EQ(again.data()["meetings"]["caf"]["by_date"]["2024-03-04"], "C:Büro");
}

// A document the store cannot use is never written over: it is moved aside, with a log line,
// before the new one is written.
TEST_F(AnswersStore, DocumentsThatCannotBeUsedAreMovedAsideBeforeTheNextWrite) {
    const struct {
        std::string text;
        const char* kind;
    } cases[] = {
        {R"({"version": 2, "meetings": {"standup": {"by_date": {"2024-03-04": "N"}}}})",
         "old-version"},
        {"[1, 2]", "old-version"},
        {R"({"generation": 3})", "old-version"},
        {R"({"version": 1, "titles": )", "unreadable"},
        {"\xef\xbb\xbf{\"version\": 1}", "unreadable"},
        {"\xff\xfe", "unreadable"},
    };
    for (const auto& c : cases) {
        drop_stores();
        for (const std::string& name : kept_aside()) {
            fs::remove(path().parent_path() / name);
        }
        write(path(), c.text);
        la::LearnedAnswers& store = la::get_learned_answers();
        EXPECT_EQ(stored()["version"], 1) << c.text;
        EXPECT_EQ(store.generation(), 1);
        const std::vector<std::string> kept = kept_aside();
        ASSERT_EQ(kept.size(), 1u) << c.text;
        EXPECT_EQ(kept[0], std::string("learned_answers.") + c.kind + "-20240315-115320.json");
        EXPECT_EQ(read(path().parent_path() / kept[0]), c.text);
    }
    EXPECT_NE(read(la::LEARNED_ANSWERS_LOG_PATH()).find("kept as learned_answers.unreadable-"),
              std::string::npos);
}

TEST_F(AnswersStore, ANameTakenAsideGetsANumber) {
    la::LearnedAnswers store(path());
    for (int round = 0; round < 3; ++round) {
        write(path(), "not json");
        DocumentSteps::_bump(store);
    }
    EXPECT_EQ(kept_aside(),
              (std::vector<std::string>{"learned_answers.unreadable-20240315-115320-2.json",
                                        "learned_answers.unreadable-20240315-115320-3.json",
                                        "learned_answers.unreadable-20240315-115320.json"}));
}

}  // namespace
}  // namespace learned_answers_test
