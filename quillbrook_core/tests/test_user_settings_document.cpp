// The firm's team settings document: where it is found, its mirror, the cached copy and how
// entries are checked.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files.hpp"
#include "shared_folder_fixture.hpp"
#include "user_settings/internal.hpp"

namespace appdata_test {
namespace {

Json acme_entries() {
    return Json{{"firm_name", {{"value", " Acme "}, {"locked", 1}}},
                {"time_increment_minutes", {{"value", 15}}}};
}

Json named_entries(const std::string& name, int increment) {
    return Json{{"firm_name", {{"value", name}}},
                {"time_increment_minutes", {{"value", increment}}}};
}

class TeamDocumentTest : public SharedFolderTest {
  protected:
    fs::path doc_path() const { return share_ / us::FILENAME; }

    static void write_mirror(const Json& doc, const std::optional<Json>& source) {
        Json mirror = doc;
        if (source) {
            mirror["source"] = *source;
        }
        write(us::MIRROR_PATH(), mirror_text(mirror));
    }
    static Json with_source(Json doc, const fs::path& source) {
        doc["source"] = source.string();
        return doc;
    }
    static std::string firm_name_of(const us::TeamSettings& team) {
        auto found = team.find(us::PREF_FIRM_NAME);
        return found == team.end() ? "" : found->second.value.get<std::string>();
    }
    static std::string mirror_bytes() {
        return fs::exists(us::MIRROR_PATH()) ? read(us::MIRROR_PATH()) : "<none>";
    }
};

TEST_F(TeamDocumentTest, LocalModeHasNoTeamSettingsAndLeavesTheMirrorAlone) {
    write_team(team_doc(acme_entries()));
    write_mirror(team_doc(acme_entries()), doc_path().string());
    const std::string mirror = mirror_bytes();
    write_prefs({{"firm_name", "Own"}});

    EXPECT_EQ(us::shared_folder(), std::nullopt);
    EXPECT_EQ(us::team_path(), std::nullopt);
    EXPECT_TRUE(us::settings().empty());
    EXPECT_EQ(us::load_document(true), Json::object());
    EXPECT_EQ(us::last_changed(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(mirror_bytes(), mirror);
}

TEST_F(TeamDocumentTest, AReachableFolderWithoutADocumentHasNoSettingsWhateverTheMirrorSays) {
    share();
    write_mirror(team_doc(acme_entries()), doc_path().string());
    const std::string mirror = mirror_bytes();

    EXPECT_EQ(us::shared_folder(), share_);
    EXPECT_EQ(us::team_path(), doc_path());
    EXPECT_TRUE(us::settings().empty());
    EXPECT_EQ(us::last_changed(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(mirror_bytes(), mirror);
}

TEST_F(TeamDocumentTest, AnUnreachableShareFallsBackOnlyToAMirrorOfThisVeryDocument) {
    const fs::path offline = root_ / "offline";
    share(offline);
    const Json doc = team_doc(acme_entries(), "Pat");
    struct Case {
        const char* label;
        std::optional<Json> source;
        std::string firm_name;
        std::string updated_by;
    };
    const std::vector<Case> cases = {
        {"this document", Json((offline / us::FILENAME).string()), "Acme", "Pat"},
        {"another folder", Json((share_ / us::FILENAME).string()), "", ""},
        {"no source", std::nullopt, "", ""},
        {"a source that is no text", Json(1), "", ""},
    };
    for (const Case& c : cases) {
        write_mirror(doc, c.source);
        const std::string mirror = mirror_bytes();
        us::reset_cache();
        EXPECT_EQ(firm_name_of(us::settings()), c.firm_name) << c.label;
        EXPECT_EQ(us::last_changed().first, c.updated_by) << c.label;
        EXPECT_EQ(mirror_bytes(), mirror) << c.label;
    }
}

TEST_F(TeamDocumentTest, AnUnreadableDocumentIsServedByTheMirrorUntilItIsRewritten) {
    share();
    const Json mirrored = team_doc(named_entries("Mirrored", 30));
    const Json fixed = team_doc(named_entries("Fixed firm name", 15));
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not json", "{\"settings\": "},
        {"a top-level list", "[{\"settings\": {}}]"},
        {"a top-level text", "\"settings\""},
        {"an empty file", ""},
        {"a byte-order mark", "\xEF\xBB\xBF" + mirror_text(fixed)},
        {"not UTF-8", "{\"settings\": {}, \"updated_by\": \"M\xFCller\"}"},
    };
    for (const Case& c : cases) {
        us::reset_cache();
        write(doc_path(), c.bytes);
        write_mirror(mirrored, doc_path().string());
        const std::string mirror = mirror_bytes();
        EXPECT_EQ(firm_name_of(us::settings()), "Mirrored") << c.label;
        EXPECT_EQ(mirror_bytes(), mirror) << c.label;

        // The broken file keeps its stamp in the cache: it is not read again, nor the mirror.
        write_mirror(team_doc(named_entries("Changed mirror", 30)), doc_path().string());
        advance(us::RECHECK_SECONDS);
        EXPECT_EQ(firm_name_of(us::settings()), "Mirrored") << c.label;

        // A mirror of another document does not serve.
        us::reset_cache();
        write_mirror(mirrored, (root_ / "elsewhere" / us::FILENAME).string());
        EXPECT_TRUE(us::settings().empty()) << c.label;

        // A valid rewrite is read at the next check and refreshes the mirror.
        write_team(fixed);
        advance(us::RECHECK_SECONDS);
        EXPECT_EQ(firm_name_of(us::settings()), "Fixed firm name") << c.label;
        EXPECT_EQ(mirror_bytes(), mirror_text(with_source(fixed, doc_path()))) << c.label;
    }
}

TEST_F(TeamDocumentTest, TheShareIsLookedAtOncePerWindowAndReadOnlyWhenItsStampChanged) {
    share();
    const Json first = team_doc(named_entries("First", 15));
    const Json second = team_doc(named_entries("Second firm", 30));
    const Json third = team_doc(named_entries("Third firm name", 5));
    write_team(first);
    EXPECT_EQ(firm_name_of(us::settings()), "First");
    EXPECT_EQ(mirror_bytes(), mirror_text(with_source(first, doc_path())));

    write_team(second);
    advance(us::RECHECK_SECONDS - 0.001);
    EXPECT_EQ(firm_name_of(us::settings()), "First") << "inside the window";
    advance(0.001);
    EXPECT_EQ(firm_name_of(us::settings()), "Second firm") << "the window has passed";
    EXPECT_EQ(mirror_bytes(), mirror_text(with_source(second, doc_path())));

    // Forced with the file unchanged: the cached document, no read and no mirror write.
    fs::remove(us::MIRROR_PATH());
    EXPECT_EQ(firm_name_of(us::settings(true)), "Second firm");
    EXPECT_FALSE(fs::exists(us::MIRROR_PATH()));

    // After a reset the document is read again and the mirror rewritten.
    us::reset_cache();
    EXPECT_EQ(firm_name_of(us::settings()), "Second firm");
    EXPECT_EQ(mirror_bytes(), mirror_text(with_source(second, doc_path())));

    // Forced inside the window with the file changed: read at once.
    write_team(third);
    EXPECT_EQ(firm_name_of(us::settings()), "Second firm");
    EXPECT_EQ(firm_name_of(us::settings(true)), "Third firm name");
    EXPECT_EQ(us::load_document(), third);
}

TEST_F(TeamDocumentTest, ARewriteOfTheSameSizeWithinOneClockTickIsStillSeen) {
    share();
    const Json alpha = team_doc(named_entries("Alpha", 15));
    const Json bravo = team_doc(named_entries("Bravo", 15));
    write_team(alpha);
    const std::int64_t when = mtime_ns(doc_path());
    EXPECT_EQ(firm_name_of(us::settings()), "Alpha");

    foundation::files::replace_atomically(doc_path(), mirror_text(bravo));
    set_mtime_ns(doc_path(), when);
    advance(us::RECHECK_SECONDS);
    EXPECT_EQ(firm_name_of(us::settings()), "Bravo");
}

TEST_F(TeamDocumentTest, AnotherSharedFolderIsReadEvenWithTheSameTimeAndSize) {
    const fs::path other = root_ / "other share";
    const Json alpha = team_doc(named_entries("Alpha", 15));
    const Json bravo = team_doc(named_entries("Bravo", 15));
    write_team(alpha);
    write(other / us::FILENAME, mirror_text(bravo));
    set_mtime_ns(other / us::FILENAME, mtime_ns(doc_path()));

    share(share_);
    EXPECT_EQ(firm_name_of(us::settings()), "Alpha");
    share(other);
    advance(us::RECHECK_SECONDS);
    EXPECT_EQ(firm_name_of(us::settings()), "Bravo");
    EXPECT_EQ(mirror_bytes(), mirror_text(with_source(bravo, other / us::FILENAME)));
}

TEST_F(TeamDocumentTest, ASharedFolderThatDisappearsAndComesBack) {
    share();
    const Json before = team_doc(named_entries("Before", 15), "Pat");
    const Json after = team_doc(named_entries("After the outage", 30), "Sam");
    write_team(before);
    EXPECT_EQ(firm_name_of(us::settings()), "Before");

    const fs::path away = root_ / "share-offline";
    fs::rename(share_, away);
    advance(us::RECHECK_SECONDS);
    EXPECT_EQ(firm_name_of(us::settings()), "Before") << "from the mirror";
    EXPECT_EQ(us::last_changed(),
              std::make_pair(std::string("Pat"), std::string("2024-03-15T10:00:00")));
    EXPECT_EQ(mirror_bytes(), mirror_text(with_source(before, doc_path())));

    write(away / us::FILENAME, mirror_text(after));
    advance(us::RECHECK_SECONDS);
    EXPECT_EQ(firm_name_of(us::settings()), "Before") << "still offline";
    fs::rename(away, share_);
    advance(us::RECHECK_SECONDS);
    EXPECT_EQ(firm_name_of(us::settings()), "After the outage");
    EXPECT_EQ(us::last_changed().first, "Sam");
    EXPECT_EQ(mirror_bytes(), mirror_text(with_source(after, doc_path())));
}

TEST_F(TeamDocumentTest, TheMirrorIsIndentedAsciiWithItsSourceLastOrInPlace) {
    share();
    const Json plain = team_doc(named_entries("Z\u00fcrich \U0001F3D7 Architekten", 15));
    write_team(plain);
    us::settings();
    const std::string bytes = mirror_bytes();
    EXPECT_EQ(bytes, mirror_text(with_source(plain, doc_path())));
    EXPECT_NE(bytes.find("Z\\u00fcrich \\ud83c\\udfd7"), std::string::npos) << bytes;
    EXPECT_NE(bytes.back(), '\n');
    const Json reread = foundation::parse_json(bytes);
    EXPECT_EQ(std::prev(reread.end()).key(), "source");

    Json carrying = Json{{"format", 1}, {"source", "somewhere else"}, {"settings", Json::object()}};
    write_team(carrying);
    us::reset_cache();
    us::settings();
    carrying["source"] = doc_path().string();
    EXPECT_EQ(mirror_bytes(), mirror_text(carrying));
}

TEST_F(TeamDocumentTest, AStateFolderThatCannotBeWrittenStillGivesTheSharedSettings) {
    share();
    write(sm::STATE_ROOT, "a file where the state folder should be");
    write_team(team_doc(acme_entries()));
    EXPECT_EQ(firm_name_of(us::settings()), "Acme");
    EXPECT_EQ(names_in(sm::DATA_ROOT), std::vector<std::string>{"state"});
}

TEST_F(TeamDocumentTest, TwoProcessesRefreshingTheMirrorAtOnceNeverCorruptIt) {
    share();
    // Large enough that the writers' output would overlap if they shared a temporary file.
    Json doc = team_doc(acme_entries());
    doc["notes"] = Json::array();
    for (int i = 0; i < 4000; ++i) {
        doc["notes"].push_back("note " + std::to_string(i) + " \u00e9\u00e8\u00ea");
    }
    write_team(doc);
    const Json expected = with_source(doc, doc_path());

    int reads = 0;
    int broken = 0;
    int changes = 0;  // reads that found another file than the read before
    std::optional<foundation::files::Stamp> last;
    const bool children_ok = in_processes(
        4,
        [] {
            for (int i = 0; i < 20; ++i) {
                us::reset_cache();
                const auto settings = us::settings();  // a copy each call
                if (settings.find(us::PREF_FIRM_NAME) == settings.end()) {
                    ::_exit(3);
                }
            }
        },
        [&] {
            const auto stamp = foundation::files::stamp_of(us::MIRROR_PATH());
            const std::optional<std::string> bytes =
                foundation::files::read_with_retries(us::MIRROR_PATH(), 1);
            if (!bytes) {
                return;
            }
            ++reads;
            changes += last && stamp && *stamp != *last ? 1 : 0;
            last = stamp;
            try {
                if (foundation::parse_json(*bytes) != expected) {
                    ++broken;
                }
            } catch (const foundation::JsonError&) {
                ++broken;
            }
        });
    EXPECT_TRUE(children_ok);
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_GT(changes, 0) << "the reads never met a refresh";
    EXPECT_EQ(foundation::parse_json(mirror_bytes()), expected);
    // The mirror, and the reading of the preferences kept beside it; no temporary file.
    EXPECT_EQ(names_in(sm::STATE_ROOT),
              (std::vector<std::string>{"prefs_last_read.json", us::FILENAME}));
}

TEST_F(TeamDocumentTest, ThreadsSeeWholeDocumentsWhileTheShareChanges) {
    share();
    const Json alpha = team_doc(named_entries("Alpha", 15));
    const Json bravo = team_doc(named_entries("Bravo", 30));
    write_team(alpha);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<int> written{0};     // changes made so far
    std::atomic<int> read_after{0};  // the latest change a read began after
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const int begun_after = written.load();
                const us::TeamSettings team = us::settings(true);
                for (int seen = read_after.load(); seen < begun_after;) {
                    if (read_after.compare_exchange_weak(seen, begun_after)) {
                        break;
                    }
                }
                const std::string name = firm_name_of(team);
                auto increment = team.find(us::PREF_INCREMENT);
                const Json minutes = increment == team.end() ? Json() : increment->second.value;
                if (!((name == "Alpha" && minutes == 15) || (name == "Bravo" && minutes == 30))) {
                    ++mixed;
                }
            }
        });
    }
    // Each change is read before the next one is made, so that readers meet every change.
    int met = 0;
    for (int i = 0; i < 200; ++i) {
        foundation::files::replace_atomically(doc_path(), mirror_text(i % 2 == 0 ? bravo : alpha));
        if (i % 7 == 0) {
            us::reset_cache();
        }
        written = i + 1;
        met += qb_test::eventually([&] { return read_after.load() >= i + 1; }) ? 1 : 0;
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(met, 200);
}

// ---- Parsing the entries ------------------------------------------------------------------

TEST(TeamParse, KeepsValidEntriesTrimmedInDocumentOrderAndDropsTheRest) {
    const Json doc = {{"settings",
                       {
                           {"time_grid_minutes", {{"value", 5.0}}},
                           {"firm_name", {{"value", "  Acme Architects \t"}, {"locked", 1}}},
                           {"firm_nmae", {{"value", "Misspelt"}, {"locked", true}}},
                           {"hours_format", {{"value", "HM"}, {"locked", true}}},
                           {"inbox_ask_level", "few"},
                           {"ai_permission", {{"locked", true}}},
                           {"firm_phases", {{"value", {" Design ", "Design", "Build\u00a0"}}}},
                           {"entry_note_policy", {{"value", "required"}, {"locked", false}}},
                       }}};
    const us::TeamSettings team = us::_parse(doc);
    std::vector<std::string> keys;
    for (const auto& [key, value] : team) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"time_grid_minutes", "firm_name", "firm_phases",
                                              "entry_note_policy"}));
    EXPECT_EQ(team.at("firm_name"), (us::TeamValue{"Acme Architects", true}));
    const Json grid = team.at("time_grid_minutes").value;
    EXPECT_TRUE(grid.is_number_float()) << "numbers keep their JSON type";
    EXPECT_EQ(grid, 5.0);
    EXPECT_EQ(team.at("firm_phases"), (us::TeamValue{Json{"Design", "Design", "Build"}, false}));
    EXPECT_EQ(team.at("entry_note_policy"), (us::TeamValue{"required", false}));
}

TEST(TeamParse, AnySetLockLocksAndAnEmptyOneDoesNot) {
    struct Case {
        const char* label;
        std::optional<Json> locked;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"true", Json(true), true},
        {"one", Json(1), true},
        {"any text", Json("no"), true},
        {"text false", Json("false"), true},
        {"a list", Json{0}, true},
        {"false", Json(false), false},
        {"zero", Json(0), false},
        {"zero point zero", Json(0.0), false},
        {"null", Json(nullptr), false},
        {"empty text", Json(""), false},
        {"empty list", Json::array(), false},
        {"missing", std::nullopt, false},
    };
    for (const Case& c : cases) {
        Json entry = {{"value", "hm"}};
        if (c.locked) {
            entry["locked"] = *c.locked;
        }
        const us::TeamSettings team = us::_parse({{"settings", {{"hours_format", entry}}}});
        ASSERT_EQ(team.size(), 1u) << c.label;
        EXPECT_EQ(team.at("hours_format").locked, c.expected) << c.label;
    }
}

TEST(TeamParse, SettingsThatAreNoObjectGiveNothing) {
    for (const Json& doc : {Json::object(), Json{{"settings", Json::array({1})}},
                            Json{{"settings", 3}}, Json{{"settings", nullptr}},
                            Json{{"settings", "firm_name"}}, Json::array(), Json("text")}) {
        EXPECT_TRUE(us::_parse(doc).empty()) << doc.dump();
    }
}

}  // namespace
}  // namespace appdata_test
