// The preferences document and the day-list files: tolerant reads, whole atomic writes, and no
// unreadable file ever overwritten.
#include <atomic>
#include <iostream>
#include <thread>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "screenshot_memory/internal.hpp"

namespace appdata_test {
namespace {

using foundation::Json;

class PrefsTest : public AppDataTest {
  protected:
    // The copy a save makes of an unreadable file at the fake clock's time.
    fs::path unreadable_copy() const {
        return sm::CONFIG_ROOT / "prefs.unreadable-20240315-115320.json";
    }
};

TEST_F(PrefsTest, MissingDocumentReadsEmptyAndCreatesNothing) {
    EXPECT_EQ(sm::load_prefs(), Json::object());
    EXPECT_FALSE(sm::prefs_unreadable());
    EXPECT_FALSE(fs::exists(sm::CONFIG_ROOT));
}

struct Unreadable {
    const char* label;
    std::string bytes;
};

void PrintTo(const Unreadable& c, std::ostream* out) {
    *out << c.label;
}

class UnreadablePrefsTest : public PrefsTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadablePrefsTest, FiveAttemptsThenEmptyWithTheFlagSet) {
    write(sm::PREFS_PATH, GetParam().bytes);
    const double before = foundation::clock::time();
    EXPECT_EQ(sm::load_prefs(), Json::object());
    EXPECT_TRUE(sm::prefs_unreadable());
    EXPECT_EQ(clock_->sleeps(), 4);
    EXPECT_NEAR(foundation::clock::time() - before, 0.2, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadablePrefsTest,
                         ::testing::Values(Unreadable{"array", "[1, 2]"}, Unreadable{"empty", ""},
                                           Unreadable{"not_json", "{not json"},
                                           Unreadable{"number", "3"}, Unreadable{"null", "null"},
                                           Unreadable{"text", "\"a\""},
                                           Unreadable{"byte_order_mark", "\xEF\xBB\xBF{}"},
                                           Unreadable{"not_utf8", "{\"a\": \"\xFF\"}"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PrefsTest, AFolderInPlaceOfTheDocumentIsUnreadable) {
    fs::create_directories(sm::PREFS_PATH);
    EXPECT_EQ(sm::load_prefs(), Json::object());
    EXPECT_TRUE(sm::prefs_unreadable());
    sm::save_prefs({{"a", 1}});
    EXPECT_TRUE(fs::is_directory(sm::PREFS_PATH));
    EXPECT_TRUE(sm::prefs_unreadable());
}

TEST_F(PrefsTest, SaveAfterAFailedLoadCopiesTheDamagedFileAsideFirst) {
    write(sm::PREFS_PATH, "{damaged");
    const std::int64_t damaged_time = 1'700'000'000'000'000'000;
    set_mtime_ns(sm::PREFS_PATH, damaged_time);
    sm::load_prefs();
    ASSERT_TRUE(sm::prefs_unreadable());

    sm::save_prefs({{"kept", true}});

    EXPECT_EQ(read(unreadable_copy()), "{damaged");
    EXPECT_EQ(mtime_ns(unreadable_copy()), damaged_time);
    EXPECT_EQ(sm::load_prefs(), Json({{"kept", true}}));
    EXPECT_FALSE(sm::prefs_unreadable());
}

TEST_F(PrefsTest, AFailedCopyWritesNothingAndTheNextSaveCopiesAgain) {
    write(sm::PREFS_PATH, "[damaged]");
    sm::load_prefs();
    fs::create_directories(unreadable_copy() / "occupied");  // the copy cannot land

    sm::save_prefs({{"a", 1}});
    EXPECT_EQ(read(sm::PREFS_PATH), "[damaged]");
    EXPECT_TRUE(sm::prefs_unreadable());

    fs::remove_all(unreadable_copy());
    write(unreadable_copy(), "an earlier copy of the same second");
    sm::save_prefs({{"a", 1}});
    EXPECT_EQ(read(unreadable_copy()), "[damaged]");
    EXPECT_EQ(sm::load_prefs(), Json({{"a", 1}}));
}

TEST_F(PrefsTest, AFileRepairedBeforeTheSaveIsMergedUnderTheCallersValues) {
    write(sm::PREFS_PATH, "oops");
    sm::load_prefs();
    write(sm::PREFS_PATH, R"({"b": 1, "a": 2})");

    sm::save_prefs({{"a", 20}, {"c", 30}});

    EXPECT_EQ(read(sm::PREFS_PATH), "{\n  \"b\": 1,\n  \"a\": 20,\n  \"c\": 30\n}");
    EXPECT_FALSE(fs::exists(unreadable_copy()));
    EXPECT_FALSE(sm::prefs_unreadable());
}

TEST_F(PrefsTest, AFileDeletedAfterAFailedLoadIsWrittenWithoutACopy) {
    write(sm::PREFS_PATH, "oops");
    sm::load_prefs();
    fs::remove(sm::PREFS_PATH);
    sm::save_prefs({{"a", 1}});
    EXPECT_EQ(sm::load_prefs(), Json({{"a", 1}}));
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
}

TEST_F(PrefsTest, RetriesSeeTheDiskChangeBetweenAttempts) {
    write(sm::PREFS_PATH, "oops");
    clock_->on_sleep([](int n) {
        if (n == 2) {
            fs::remove(sm::PREFS_PATH);
        }
    });
    EXPECT_EQ(sm::load_prefs(), Json::object());
    EXPECT_FALSE(sm::prefs_unreadable());
    EXPECT_EQ(clock_->sleeps(), 2);

    write(sm::PREFS_PATH, "[]");
    clock_->on_sleep([](int n) {
        if (n == 4) {
            qb_test::write_file(sm::PREFS_PATH, R"({"late": 1})");
        }
    });
    EXPECT_EQ(sm::load_prefs(), Json({{"late", 1}}));
    EXPECT_FALSE(sm::prefs_unreadable());
}

TEST_F(PrefsTest, DocumentLayoutIsIndentedAsciiInReadOrder) {
    write(sm::PREFS_PATH, R"({"b": 1, "a": {"x": []}})");
    Json prefs = sm::load_prefs();
    prefs["c"] = {{"name", "Caf\u00e9 \U0001F600"}, {"empty", Json::object()}, {"list", {1.5, 2}}};
    sm::save_prefs(prefs);
    const std::string expected =
        "{\n"
        "  \"b\": 1,\n"
        "  \"a\": {\n"
        "    \"x\": []\n"
        "  },\n"
        "  \"c\": {\n"
        "    \"name\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
        "    \"empty\": {},\n"
        "    \"list\": [\n"
        "      1.5,\n"
        "      2\n"
        "    ]\n"
        "  }\n"
        "}";
    EXPECT_EQ(read(sm::PREFS_PATH), expected);
    EXPECT_EQ(sm::load_prefs(), prefs);
}

TEST_F(PrefsTest, SaveCreatesTheConfigFolderAndLeavesNoTemporary) {
    sm::save_prefs({{"a", 1}});
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
}

TEST_F(PrefsTest, AFailedReplaceKeepsThePreviousDocument) {
    sm::save_prefs({{"a", 1}});
    RenameSpy refuse_all([](int) { return EACCES; });
    sm::save_prefs({{"a", 2}});
    EXPECT_EQ(sm::load_prefs(), Json({{"a", 1}}));
    EXPECT_EQ(refuse_all.calls(), 10);
}

// ---- The replace routine -------------------------------------------------------------------

TEST_F(PrefsTest, ARefusedRenameIsRetried) {
    const fs::path target = root_ / "doc.json";
    write(target, "old");
    RenameSpy spy([](int call) { return call <= 3 ? EACCES : 0; });
    sm::_replace_file(target, "new");
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(spy.calls(), 4);
    EXPECT_EQ(clock_->sleeps(), 3);
}

TEST_F(PrefsTest, TenRefusalsRaiseThePermissionErrorAndLeaveNoTemporary) {
    const fs::path target = root_ / "doc.json";
    write(target, "old");
    RenameSpy spy([](int) { return EACCES; });
    try {
        sm::_replace_file(target, "new");
        ADD_FAILURE() << "no error";
    } catch (const foundation::files::FileError& e) {
        EXPECT_EQ(e.error_number(), EACCES);
    }
    EXPECT_EQ(spy.calls(), 10);
    EXPECT_EQ(clock_->sleeps(), 9);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"Local", "Roaming", "doc.json", "home"}));
}

TEST_F(PrefsTest, OtherRenameFailuresAreRaisedAtOnce) {
    const fs::path target = root_ / "doc.json";
    RenameSpy spy([](int) { return EXDEV; });
    EXPECT_THROW(sm::_replace_file(target, "new"), foundation::files::FileError);
    EXPECT_EQ(spy.calls(), 1);
    EXPECT_EQ(clock_->sleeps(), 0);
}

TEST_F(PrefsTest, ConcurrentWritersOfOneDocumentDoNotCollide) {
    const fs::path day_file = root_ / "day" / "list.json";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Json prefs = {{"writer", t}, {"round", i}};
                sm::save_prefs(prefs);
                if (!sm::_write_day_list(day_file, Json::array({t, i}))) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sm::load_prefs()["round"], 24);
    EXPECT_EQ(sm::_read_day_list(day_file)->at(1), 24);
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
    EXPECT_EQ(names_in(day_file.parent_path()), std::vector<std::string>{"list.json"});
}

// ---- Between processes, and failures told ---------------------------------------------------

TEST_F(PrefsTest, SettersInEightProcessesKeepEveryKey) {
    constexpr int processes = 8;
    constexpr int keys_each = 20;
    const std::vector<int> codes = qb_test::run_in_children(processes, [](int process) {
        foundation::clock::set_source(nullptr);  // real waits for the lock between processes
        for (int k = 0; k < keys_each; ++k) {
            const std::string key = "p" + std::to_string(process) + "-" + std::to_string(k);
            sm::update_prefs([&](Json& prefs) {
                prefs[key] = k;
                return true;
            });
        }
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    const Json prefs = sm::load_prefs();
    int lost = 0;
    for (int process = 0; process < processes; ++process) {
        for (int k = 0; k < keys_each; ++k) {
            lost += prefs.contains("p" + std::to_string(process) + "-" + std::to_string(k)) ? 0 : 1;
        }
    }
    std::cout << "preferences hammer: " << processes << " processes x " << keys_each << " keys, "
              << lost << " lost\n";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
}

TEST_F(PrefsTest, ASetterThatStoresNothingSaysWhy) {
    fs::create_directories(sm::PREFS_PATH);  // a folder where the file should be
    try {
        sm::set_screenshots_enabled(true);
        ADD_FAILURE() << "a setter answered success for nothing stored";
    } catch (const sm::PrefsNotSaved& error) {
        // In words for the user who chose the change: why, and what to do.
        EXPECT_EQ(std::string(error.what()),
                  "The change to the preferences in " + sm::PREFS_PATH.string() +
                      " was not saved: prefs.json doesn't read (it cannot be read: Is a "
                      "directory), and Quillbrook writes over such a file only once it has kept a "
                      "copy of it, which it could not "
                      "(Is a directory). Make the file readable to your account, or move it "
                      "away, and try again.");
    }
    EXPECT_TRUE(fs::is_directory(sm::PREFS_PATH));

    // Busy: another holder keeps the lock for the whole wait.
    fs::remove(sm::PREFS_PATH);
    foundation::files::LockFile other(sm::_prefs_lock_path(), {});
    ASSERT_TRUE(other.acquire());
    EXPECT_THROW(sm::set_screenshots_enabled(true), sm::PrefsNotSaved);
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));
    other.release();
    sm::set_screenshots_enabled(true);
    EXPECT_EQ(sm::load_prefs()["screenshots_enabled"], true);
}

TEST_F(PrefsTest, AFileDamagedAfterThisProcessReadItIsCopiedAsideBeforeASave) {
    sm::save_prefs({{"a", 1}});
    ASSERT_EQ(sm::load_prefs()["a"], 1);
    ASSERT_FALSE(sm::prefs_unreadable());
    write(sm::PREFS_PATH, "{damaged by another program");  // this process never read it so

    sm::save_prefs({{"b", 2}});
    EXPECT_EQ(read(unreadable_copy()), "{damaged by another program");
    EXPECT_EQ(sm::load_prefs(), Json({{"b", 2}}));
}

// ---- Telling the user ------------------------------------------------------------------------

// The README's line put last inside the braces, as a newcomer adds it.
constexpr const char* NEWCOMERS_PREFS =
    "{\n"
    "  \"working_hours\": {\"days\": [1, 2, 3, 4, 5], \"start\": \"08:30\", \"end\": \"17:30\"},\n"
    "  \"ai_permission\": \"save\",\n"
    "}\n";

TEST_F(PrefsTest, APreferencesFileThatDoesNotReadIsToldWithItsNameAndWhy) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* why;  // empty: nothing to tell
    };
    const Case cases[] = {
        {"the README's line put last", NEWCOMERS_PREFS,
         "line 3: a comma after the last setting); Quillbrook has no earlier reading of it, so "
         "until it is mended it takes no screenshots, keeps no program or site out of the record "
         "and uses its defaults for every other setting. JSON puts commas only between settings: "
         "remove the one after the last setting in "},
        {"a comma before a list's end", "{\"days\": [1, 2,\n]}",
         "line 1: a comma before the closing ']')"},
        {"a missing quote", "{\"ai_permission\": save}",
         "it is not valid JSON: expecting value at line 1, column 19)"},
        {"empty", "  \n", "it is empty)"},
        {"a list", "[1, 2]", "it holds something other than settings between braces { })"},
        {"a byte-order mark", "\xEF\xBB\xBF{}", "a byte-order mark at its start)"},
        {"Latin-1", "{\"firm_name\": \"Caf\xE9\"}", "it is not UTF-8 text)"},
        {"whole", R"({"ai_permission": "save"})", ""},
    };
    for (const Case& c : cases) {
        write(sm::PREFS_PATH, c.bytes);
        const std::optional<sm::UnreadableFile> told = sm::prefs_trouble();
        if (std::string(c.why).empty()) {
            EXPECT_FALSE(told) << c.label;
            continue;
        }
        ASSERT_TRUE(told) << c.label;
        EXPECT_EQ(told->file, sm::PREFS_PATH) << c.label;
        EXPECT_EQ(told->stamp, foundation::files::stamp_of(sm::PREFS_PATH)) << c.label;
        const std::string head = "prefs.json doesn't read (" + std::string(c.why);
        EXPECT_EQ(told->sentence.substr(0, head.size()), head) << c.label;
    }
    fs::remove(sm::PREFS_PATH);
    EXPECT_FALSE(sm::prefs_trouble());
}

TEST_F(PrefsTest, ACopyKeptAsideIsToldWhileItsSettingsAreNotInUse) {
    write(sm::PREFS_PATH, NEWCOMERS_PREFS);
    sm::set_screenshots_enabled(true);  // a toggle over preferences that did not read
    EXPECT_EQ(read(unreadable_copy()), NEWCOMERS_PREFS);
    EXPECT_EQ(sm::load_prefs(), Json({{"screenshots_enabled", true}}));

    const auto head = [](const std::string& name, const std::string& why) {
        return "Quillbrook could not read its preferences file " + sm::PREFS_PATH.string() + why +
               ", so it kept it as " + name +
               " beside it and wrote a new one: the settings of the old file no longer apply. ";
    };
    const std::string unmended =
        "To have them back, mend the kept copy and put it in place of prefs.json; to keep the "
        "settings now in use, delete the copy.";
    std::vector<sm::UnreadableFile> kept = sm::prefs_set_aside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].file, unreadable_copy());
    EXPECT_EQ(kept[0].stamp, foundation::files::stamp_of(unreadable_copy()));
    EXPECT_EQ(kept[0].sentence, head("prefs.unreadable-20240315-115320.json",
                                     " (line 3: a comma after the last setting)") +
                                    unmended);
    EXPECT_FALSE(sm::prefs_trouble());  // the new file reads

    // A copy an earlier run kept is found as well, oldest first.
    const fs::path earlier = sm::CONFIG_ROOT / "prefs.unreadable-20240301-090000.json";
    write(earlier, "{\"firm_name\": \"Caf\xE9\"}");
    kept = sm::prefs_set_aside();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].sentence,
              head("prefs.unreadable-20240301-090000.json", " (it is not UTF-8 text)") + unmended);
    EXPECT_EQ(kept[1].file, unreadable_copy());

    // Mended but not put back: its settings are still not the ones in use.
    write(unreadable_copy(), R"({"ai_permission": "save", "screenshots_enabled": false})");
    kept = sm::prefs_set_aside();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].sentence,
              head("prefs.unreadable-20240315-115320.json", "") +
                  "The kept copy reads now: put it in place of prefs.json to have its settings "
                  "back, or delete it to keep the settings now in use.");

    // Put in place as a copy, its settings are in use; deleted, the other is seen to as well.
    write(sm::PREFS_PATH, read(unreadable_copy()));
    kept = sm::prefs_set_aside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].file, earlier);
    fs::remove(earlier);
    EXPECT_TRUE(sm::prefs_set_aside().empty());
    EXPECT_EQ(sm::load_prefs()["ai_permission"], "save");
}

TEST_F(PrefsTest, ASettingItsGetterCannotUseIsToldWithTheValueFoundAndTheValueUsed) {
    const auto told = [](const std::string& key, const std::string& found,
                         const std::string& rest) {
        return "The setting \"" + key + "\" in " + sm::PREFS_PATH.string() + " is " + found +
               ", which Quillbrook cannot use (it takes " + rest + ".";
    };
    // In the document's order; usable values and null say nothing, a key nothing reads is
    // named as unknown.
    const std::string document = R"({
  "screenshot_keep_days": 30,
  "away_prompt_enabled": "no",
  "review_launcher_path": 5,
  "screenshots_paused_until": null,
  "something_else": [1],
  "screenshots_enabled": "yes"
})";
    write(sm::PREFS_PATH, document);
    std::vector<std::string> sentences;
    for (const sm::UnreadableFile& file : sm::setting_troubles()) {
        EXPECT_EQ(file.file, sm::PREFS_PATH);
        EXPECT_EQ(file.stamp, std::nullopt);
        sentences.push_back(file.setting + ": " + file.sentence);
    }
    const std::string screenshots =
        told("screenshots_enabled", "\"yes\"",
             "true or false), so it uses false: no screenshots are taken until it says true or "
             "false");
    EXPECT_EQ(sentences,
              (std::vector<std::string>{
                  "screenshot_keep_days: " + told("screenshot_keep_days", "30",
                                                  "one of 45, 60 or 90 days), so it uses 60"),
                  "away_prompt_enabled: " +
                      told("away_prompt_enabled", "\"no\"", "true or false), so it uses true"),
                  "review_launcher_path: " +
                      told("review_launcher_path", "5",
                           "a program's path, as text), so it uses the review program beside the "
                           "tray program"),
                  "something_else: `something_else` is not a setting Quillbrook knows. It stays "
                  "in " +
                      sm::PREFS_PATH.string() + ", unused.",
                  "screenshots_enabled: " + screenshots}));

    // The getter uses its fallback and leaves the user's value where it is: told again at the
    // next look, in the same words.
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_EQ(read(sm::PREFS_PATH), document);
    write(sm::PREFS_PATH, R"({"screenshots_enabled": false})");
    EXPECT_TRUE(sm::setting_troubles().empty());
    write(sm::PREFS_PATH, R"({"screenshots_enabled": "yes"})");
    ASSERT_EQ(sm::setting_troubles().size(), 1u);
    EXPECT_EQ(sm::setting_troubles()[0].sentence, screenshots);

    // A long value is shown cut short; a document that does not read tells no setting.
    write(sm::PREFS_PATH, "{\"review_launcher_path\": [\"" + std::string(5000, 'x') + "\"]}");
    const std::string long_value = sm::setting_troubles().front().sentence;
    EXPECT_NE(long_value.find(" is [\"" + std::string(78, 'x') + "..., which"), std::string::npos)
        << long_value;
    write(sm::PREFS_PATH, "{\"screenshot_keep_days\": 30,}");
    EXPECT_TRUE(sm::setting_troubles().empty());
}

// ---- Day lists -----------------------------------------------------------------------------

class DayListTest : public AppDataTest {
  protected:
    fs::path day_file() const { return sm::STATE_ROOT / "2024-03-15" / "list_2024-03-15.json"; }
    bool marked() const { return sm::_unread_day_files().count(day_file()) != 0; }
};

TEST_F(DayListTest, MissingFileReadsEmptyAndLosesItsMark) {
    write(day_file(), "{}");
    ASSERT_FALSE(sm::_read_day_list(day_file()));
    ASSERT_TRUE(marked());
    fs::remove(day_file());
    EXPECT_EQ(sm::_read_day_list(day_file()), Json::array());
    EXPECT_FALSE(marked());
}

TEST_F(DayListTest, AFileThatStaysUnreadableGivesNoneAfterFourAttempts) {
    write(day_file(), R"({"not": "a list"})");
    EXPECT_FALSE(sm::_read_day_list(day_file()));
    EXPECT_EQ(clock_->sleeps(), 3);
    EXPECT_TRUE(marked());
}

TEST_F(DayListTest, AMarkedFileIsNotOverwrittenWhileItStaysUnreadable) {
    write(day_file(), "[1, 2");
    sm::_read_day_list(day_file());
    EXPECT_FALSE(sm::_write_day_list(day_file(), Json::array({3})));
    EXPECT_EQ(read(day_file()), "[1, 2");

    write(day_file(), "[1, 2]");  // repaired
    EXPECT_TRUE(sm::_write_day_list(day_file(), Json::array({3})));
    EXPECT_FALSE(marked());
    EXPECT_EQ(read(day_file()), "[\n  3\n]");
}

TEST_F(DayListTest, AMarkedFileIsWrittenOnlyWhenItsRowsReadAgain) {
    const sm::RowCheck has_id = [](const Json& row) { return row.contains("id"); };
    write(day_file(), "[{");
    sm::_read_day_list(day_file());
    write(day_file(), R"([{"bad": 1}])");  // a list again, but its rows still fail

    EXPECT_FALSE(sm::_write_day_list(day_file(), Json::array(), has_id));
    EXPECT_EQ(read(day_file()), R"([{"bad": 1}])");
    EXPECT_TRUE(marked());

    write(day_file(), R"([{"id": 1}])");
    EXPECT_TRUE(sm::_write_day_list(day_file(), Json::array(), has_id));
    EXPECT_EQ(read(day_file()), "[]");
    EXPECT_FALSE(marked());
}

TEST_F(DayListTest, WriteFailuresAreFalseButAMissingFolderThatCannotBeMadeIsThrown) {
    {
        RenameSpy refuse_all([](int) { return EACCES; });
        EXPECT_FALSE(sm::_write_day_list(day_file(), Json::array()));
    }
    write(root_ / "blocker", "");
    EXPECT_THROW(sm::_write_day_list(root_ / "blocker" / "day.json", Json::array()),
                 foundation::files::FileError);
}

TEST_F(DayListTest, AFileDamagedAfterThisProcessReadItIsNotOverwritten) {
    write(day_file(), "[1]");
    ASSERT_EQ(sm::_read_day_list(day_file()), Json::array({1}));
    ASSERT_FALSE(marked());
    write(day_file(), "[1, 2");  // damaged by another program since

    EXPECT_FALSE(sm::_write_day_list(day_file(), Json::array({3})));
    EXPECT_EQ(read(day_file()), "[1, 2");
    EXPECT_TRUE(marked());
}

}  // namespace
}  // namespace appdata_test
