// The day store: loading, the locked update and its write, the lock's timings, and the stamps.
#include <regex>
#include <stdexcept>

#include "docketry_fixture.hpp"
#include "foundation/files.hpp"

namespace docketry_test {
namespace {

class Store : public DocketryTest {};

TEST_F(Store, ADayWithoutAFileLoadsEmptyAndCreatesNothing) {
    EXPECT_EQ(dk::load(DAY), dk::_empty(DAY));
    EXPECT_EQ(keys_of(dk::load(DAY)),
              (std::vector<std::string>{"format", "date", "drafts", "questions", "answers"}));
    EXPECT_EQ(dk::load(DAY)["date"], "2024-03-15");
    EXPECT_FALSE(fs::exists(dk::REVIEW_DIR()));
    EXPECT_EQ(dk::path_for(DAY), dk::REVIEW_DIR() / "2024-03-15.json");
}

TEST_F(Store, UnreadableDocumentsAreRefusedAndNeverRewritten) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string message_start;
    };
    const std::string cannot = "The Inbox for 2024-03-15 can't be read: ";
    const std::vector<Case> cases = {
        {"a list", "[]", "The Inbox for 2024-03-15 isn't in the expected form."},
        {"a number", "7", "The Inbox for 2024-03-15 isn't in the expected form."},
        {"not JSON", "{\"drafts\": [", cannot},
        {"empty", "", cannot},
        {"invalid UTF-8", "{\"date\": \"\xff\"}", cannot},
        {"byte-order mark", "\xEF\xBB\xBF{}", cannot},
    };
    for (const Case& c : cases) {
        qb_test::write_file(dk::path_for(DAY), c.bytes);
        try {
            dk::load(DAY);
            ADD_FAILURE() << c.label << ": loaded";
        } catch (const dk::StoreError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message_start, 0), 0u)
                << c.label << ": " << error.what();
            if (c.message_start == cannot) {
                EXPECT_GT(std::string(error.what()).size(), cannot.size()) << c.label;
            }
        }
        EXPECT_THROW(dk::update(DAY, [](Json&) {}), dk::StoreError) << c.label;
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), c.bytes) << c.label;
        EXPECT_FALSE(fs::exists(lock_file())) << c.label;
    }
}

TEST_F(Store, MissingListsLoadEmptyAndOtherKeysAsTheyStand) {
    store({{"format", 2}, {"date", "2023-01-01"}, {"drafts", nullptr}, {"extra", {1, 2}}});
    const Json loaded = dk::load(DAY);
    EXPECT_EQ(keys_of(loaded), (std::vector<std::string>{"format", "date", "drafts", "extra",
                                                         "questions", "answers"}));
    EXPECT_EQ(loaded["format"], 2);
    EXPECT_EQ(loaded["date"], "2023-01-01");
    EXPECT_EQ(loaded["drafts"], Json::array());

    dk::update(DAY, [](Json&) {});
    const Json written = stored();
    EXPECT_EQ(written["format"], 1);
    EXPECT_EQ(written["date"], "2024-03-15");
    EXPECT_EQ(keys_of(written), keys_of(loaded));
    EXPECT_EQ(written["extra"], Json({1, 2}));
}

TEST_F(Store, AnUpdateWritesTheDocumentIndentedWithItsOwnCharactersAndKeyOrder) {
    const std::string result = dk::update(DAY, [](Json& doc) {
        doc["note"] = "Café “Süd”";
        doc["format"] = 9;  // set again: keeps its place, then stamped
        return std::string("done");
    });
    EXPECT_EQ(result, "done");
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)),
              "{\n  \"format\": 1,\n  \"date\": \"2024-03-15\",\n  \"drafts\": [],\n"
              "  \"questions\": [],\n  \"answers\": [],\n  \"note\": \"Café “Süd”\"\n}");
    EXPECT_FALSE(fs::exists(lock_file()));
    for (const auto& entry : fs::directory_iterator(dk::REVIEW_DIR())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST_F(Store, AFailingChangeLeavesTheFileAsItWasAndNoLock) {
    store({{"format", 1}, {"date", "2024-03-15"}, {"drafts", Json::array()}, {"x", "kept"}});
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    EXPECT_THROW(dk::update(DAY,
                            [](Json& doc) {
                                doc["x"] = "changed";
                                throw std::logic_error("refused");
                            }),
                 std::logic_error);
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Store, AStaleLockIsTakenAtOnceAndAFreshOneRefusedAsBusyAfterTheWait) {
    qb_test::FakeClockScope clock(static_cast<double>(::time(nullptr)));
    fs::create_directories(dk::REVIEW_DIR());

    qb_test::write_file(lock_file(), "");
    age_file(lock_file(), 61);
    const double before = foundation::clock::monotonic();
    dk::update(DAY, [](Json& doc) { doc["taken"] = true; });
    EXPECT_EQ(foundation::clock::monotonic(), before);  // no wait
    EXPECT_EQ(stored()["taken"], true);
    EXPECT_FALSE(fs::exists(lock_file()));

    qb_test::write_file(lock_file(), "");
    age_file(lock_file(), 30);
    try {
        dk::update(DAY, [](Json& doc) { doc["taken"] = false; });
        ADD_FAILURE() << "updated past a fresh lock";
    } catch (const dk::StoreError& error) {
        EXPECT_STREQ(error.what(), "The Inbox is busy; try again in a moment.");
    }
    const double waited = foundation::clock::monotonic() - before;
    EXPECT_GE(waited, dk::LOCK_WAIT);
    EXPECT_LT(waited, dk::LOCK_WAIT + 1);
    EXPECT_EQ(stored()["taken"], true);
    EXPECT_TRUE(fs::exists(lock_file()));  // another holder's: left alone
}

TEST_F(Store, AHolderWhoseLockWasTakenAwayDoesNotOverwriteTheNextHoldersChange) {
    store({{"format", 1}, {"date", "2024-03-15"}, {"drafts", Json::array()}});
    try {
        dk::update(DAY, [&](Json& doc) {
            doc["slow"] = true;
            // Meanwhile the review program, which judges the lock by its age alone, removes it
            // as stale, takes the day, saves its own change and holds the day again.
            fs::remove(lock_file());
            qb_test::write_file(lock_file(), "");
            store({{"format", 1}, {"date", "2024-03-15"}, {"other", true}});
        });
        ADD_FAILURE() << "the slow holder wrote";
    } catch (const dk::StoreError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The Inbox for 2024-03-15 was taken over by another program before this "
                  "change could be saved; try again.");
    }
    const Json doc = stored();
    EXPECT_EQ(doc["other"], true);
    EXPECT_FALSE(doc.contains("slow"));
    EXPECT_TRUE(fs::exists(lock_file()));  // the other program's lock stays
}

TEST_F(Store, StampsAndTheAnswerLog) {
    qb_test::FakeClockScope clock;
    EXPECT_TRUE(std::regex_match(dk::now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_EQ(dk::now_iso(), foundation::clock::now().isoformat('T', "seconds"));
    const std::string a = dk::new_id("q");
    const std::string b = dk::new_id("q");
    EXPECT_TRUE(std::regex_match(a, std::regex("q-[0-9a-f]{8}"))) << a;
    EXPECT_NE(a, b);

    Json doc = dk::_empty(DAY);
    dk::log_answer(doc, "t-0930", "edit", {{"changes", {{"note", "x"}}}, {"extra", 1}});
    dk::log_answer(doc, "t-1000", "accept");
    ASSERT_EQ(doc["answers"].size(), 2u);
    EXPECT_EQ(keys_of(doc["answers"][0]),
              (std::vector<std::string>{"at", "item", "kind", "changes", "extra"}));
    EXPECT_EQ(doc["answers"][0]["at"], dk::now_iso());
    EXPECT_EQ(doc["answers"][1]["kind"], "accept");
}

}  // namespace
}  // namespace docketry_test
