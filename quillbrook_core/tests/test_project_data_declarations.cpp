// The records and constants shared by the project list store and the import, the store of the
// current list mode, and the process-wide state of matching and learning. Operations that
// have no body yet are checked at compile time only: their parameters, defaults and results.
#include <atomic>
#include <concepts>
#include <thread>
#include <type_traits>

#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;

// ---- Records --------------------------------------------------------------------------------

TEST(ImportRecords, DefaultsAndFreshValuesPerInstance) {
    EXPECT_EQ(pd::ImportOptions{}, (pd::ImportOptions{true, true, false, true}));

    pd::ProjectSaveResult first{false, "missing"};
    const pd::ProjectSaveResult second{true, "ok"};
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(first.error, "");
    first.overwritten.push_back("24-015");
    EXPECT_TRUE(second.overwritten.empty());

    pd::ImportResult a{true, "ok"};
    const pd::ImportResult b{false, "error"};
    EXPECT_EQ(a.counts, pd::ProjectMergeCounts{});
    a.counts.added = 3;
    EXPECT_EQ(b.counts, pd::ProjectMergeCounts{});
    EXPECT_EQ(a.count, 0);

    EXPECT_EQ((pd::ProjectMergeCounts{1, 2, 3, 4, 5, 6}),
              (pd::ProjectMergeCounts{1, 2, 3, 4, 5, 6}));
    EXPECT_NE((pd::ProjectMergeCounts{1, 2, 3, 4, 5, 6}),
              (pd::ProjectMergeCounts{1, 2, 3, 4, 5, 7}));

    const pd::ImportRow row{"24-015", "Smith", std::nullopt};
    EXPECT_EQ(row.current_name, std::nullopt);
    EXPECT_EQ(row.current_status, std::nullopt);
    EXPECT_FALSE(row.name_changed || row.status_changed || row.restored);

    const pd::ImportPlan plan{"/tmp/list.csv", Json::object()};
    EXPECT_FALSE(plan.has_status_column);
    EXPECT_TRUE(plan.added.empty() && plan.changed.empty() && plan.unchanged.empty() &&
                plan.missing.empty());
}

TEST(ImportRecords, ImportErrorCarriesItsStatusAsTheMessage) {
    try {
        throw pd::ProjectImportError("no_headers");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no_headers");
        const auto& import_error = dynamic_cast<const pd::ProjectImportError&>(error);
        EXPECT_EQ(import_error.status, "no_headers");
        EXPECT_EQ(import_error.path, std::nullopt);
    }
    const pd::ProjectImportError with_path("mapping_required", fs::path("/x/list.xlsx"));
    EXPECT_STREQ(with_path.what(), "mapping_required");
    EXPECT_EQ(with_path.path, fs::path("/x/list.xlsx"));
}

// ---- The store of the current list mode ------------------------------------------------------

class StoreAccessTest : public ProjectDataTest {};

TEST_F(StoreAccessTest, DefaultCsvPathIsTheApplicationDataPathItself) {
    EXPECT_EQ(&pd::DEFAULT_CSV_PATH, &sm::PROJECTS_CSV_PATH);
    ::setenv("QUILLBROOK_APP_NAME", "OtherName", 1);
    sm::_fix_constants();
    EXPECT_EQ(pd::DEFAULT_CSV_PATH, root_ / "Local" / "OtherName" / "projects.csv");
    EXPECT_EQ(pd::LEARNED_MATCHES_PATH(), sm::STATE_ROOT / "learned_matches.json");
}

TEST_F(StoreAccessTest, AStoreWithoutArgumentsIsTheLocalDocumentAlone) {
    for (const pd::ProjectStore& store : {pd::ProjectStore(), pd::ProjectStore("", "", "")}) {
        EXPECT_EQ(store.path, sm::PROJECTS_STORE_PATH);
        EXPECT_FALSE(store.is_shared());
        EXPECT_EQ(store.shared_path, std::nullopt);
        EXPECT_EQ(store.private_path, std::nullopt);
        EXPECT_EQ(store.last_status, "unknown");
    }
    const pd::ProjectStore shared("/a/projects.json", std::string("/firm/projects.json"),
                                  fs::path("/a/private.json"));
    EXPECT_TRUE(shared.is_shared());
    EXPECT_EQ(shared.shared_path, fs::path("/firm/projects.json"));
}

TEST_F(StoreAccessTest, ListModeAndSharedPathFromThePreferences) {
    struct Case {
        const char* label;
        Json prefs;
        const char* mode;
        std::optional<std::string> shared;  // relative to home when it starts with "~"
    };
    const std::vector<Case> cases = {
        {"nothing set", Json::object(), "local", std::nullopt},
        {"shared in capitals with blanks",
         {{"project_list_mode", " SHARED "}, {"project_list_shared_path", "/firm/projects.json"}},
         "shared",
         "/firm/projects.json"},
        {"shared without a path", {{"project_list_mode", "shared"}}, "shared", std::nullopt},
        {"shared with an empty path",
         {{"project_list_mode", "shared"}, {"project_list_shared_path", ""}},
         "shared",
         std::nullopt},
        {"shared with a path that is no text",
         {{"project_list_mode", "shared"}, {"project_list_shared_path", 5}},
         "shared",
         std::nullopt},
        {"home folder expanded",
         {{"project_list_mode", "shared"}, {"project_list_shared_path", "~/firm/projects.json"}},
         "shared",
         "~/firm/projects.json"},
        {"path kept untrimmed",
         {{"project_list_mode", "shared"}, {"project_list_shared_path", " /firm/p.json"}},
         "shared",
         " /firm/p.json"},
        {"local mode ignores the path",
         {{"project_list_mode", "local"}, {"project_list_shared_path", "/firm/projects.json"}},
         "local",
         std::nullopt},
        {"false mode",
         {{"project_list_mode", false}, {"project_list_shared_path", "/f.json"}},
         "local",
         std::nullopt},
        {"other word",
         {{"project_list_mode", "sharedx"}, {"project_list_shared_path", "/f.json"}},
         "local",
         std::nullopt},
    };
    for (const Case& c : cases) {
        write_prefs(c.prefs);
        EXPECT_EQ(pd::get_project_list_mode(), c.mode) << c.label;
        const pd::ProjectStore store = pd::get_project_store();
        std::optional<fs::path> expected;
        if (c.shared) {
            expected = c.shared->starts_with("~") ? fs::path(home_.string() + c.shared->substr(1))
                                                  : fs::path(*c.shared);
        }
        EXPECT_EQ(store.shared_path, expected) << c.label;
        EXPECT_EQ(store.is_shared(), expected.has_value()) << c.label;
        EXPECT_EQ(store.path, sm::PROJECTS_STORE_PATH) << c.label;
        EXPECT_EQ(store.private_path, sm::PRIVATE_PROJECTS_PATH) << c.label;
    }
}

TEST_F(StoreAccessTest, UnreadablePreferencesMeanALocalStore) {
    break_prefs();
    EXPECT_EQ(pd::get_project_list_mode(), "local");
    EXPECT_FALSE(pd::get_project_store().is_shared());
}

TEST(NumberKey, TextTrimmedAndLowerCasedWithEmptyValuesEmpty) {
    struct Case {
        Json number;
        const char* key;
    };
    const std::vector<Case> cases = {
        {nullptr, ""},
        {"", ""},
        {0, ""},
        {false, ""},
        {" AB-12 ", "ab-12"},
        {1042, "1042"},
        {"1042", "1042"},
        {10.0, "10.0"},
        {"\u00a0X\t", "x"},
        {"ÄRZTEHAUS", "ärztehaus"},
        {true, "true"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::_number_key(c.number), c.key) << c.number.dump();
    }
}

// Compile-time shape of the store and import operations that have no body yet.
template <class... Args>
concept MergeRowsTakes = requires(pd::ProjectStore& store, Args... args) {
    store.merge_rows(args...);
};
static_assert(MergeRowsTakes<std::vector<Json>>);
static_assert(MergeRowsTakes<std::vector<Json>, pd::MergeRowsOptions>);
static_assert(!MergeRowsTakes<std::vector<Json>, bool>, "merge_rows options are by name only");
static_assert(std::is_same_v<decltype(pd::import_projects_from_source("x.csv")),
                             std::pair<int, std::string>>);
template <class... Args>
concept ResolveColumnsTakes = requires(Args... args) {
    pd::_resolve_source_columns(args...);
};
static_assert(ResolveColumnsTakes<Names, std::optional<Json>>);
static_assert(!ResolveColumnsTakes<Names>, "_resolve_source_columns has no default for columns");
static_assert(
    std::is_same_v<decltype(pd::sync_projects_from_source()), std::tuple<bool, std::string, int>>);
static_assert(pd::ProjectStore::_REPLACE_ATTEMPTS == 12 &&
              pd::ProjectStore::_REPLACE_DELAY_S == 0.25);

TEST(StoreDeclarations, MergeOptionsDefaultAsTheStoreExpects) {
    const pd::MergeRowsOptions options;
    EXPECT_TRUE(options.update_names);
    EXPECT_TRUE(options.update_status);
    EXPECT_FALSE(options.missing_to_inactive);
    EXPECT_EQ(options.source, std::nullopt);
}

// ---- Matching and learning ---------------------------------------------------------------------

// The shared state as the library left it at load, taken before any test runs (tests in any
// order raise the epoch and make the store).
struct StateAtLoad {
    std::int64_t epoch;
    bool memos_empty;
    bool no_store;
    bool rebuilding;
};
const StateAtLoad AT_LOAD = [] {
    std::lock_guard memos(pd::_MATCH_MEMOS.mutex);
    std::lock_guard store(pd::_learned_singleton.mutex);
    return StateAtLoad{pd::_learn_epoch.load(), pd::_MATCH_MEMOS.memos.empty(),
                       pd::_learned_singleton.instance == nullptr, pd::_learned_rebuilding.load()};
}();

TEST(MatchingState, EmptyAtLoad) {
    EXPECT_EQ(AT_LOAD.epoch, 0);
    EXPECT_TRUE(AT_LOAD.memos_empty);
    EXPECT_TRUE(AT_LOAD.no_store);
    EXPECT_FALSE(AT_LOAD.rebuilding);
}

TEST(MatchingState, NoteLearningRaisesTheEpochByOneFromAnyThread) {
    const std::int64_t before = pd::_learn_epoch.load();
    pd::note_learning();
    EXPECT_EQ(pd::_learn_epoch.load(), before + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                pd::note_learning();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(pd::_learn_epoch.load(), before + 4001);
}

TEST(MatchingWords, CommShellProgramsByFragment) {
    struct Case {
        const char* app_lower;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"olk.exe", true},
        {"outlook.exe", true},
        {"ms-teams.exe", true},
        {"thunderbird.exe", true},
        {"hxmail.exe", true},
        {"chrome.exe", false},
        {"", false},
        {"OUTLOOK.EXE", false},  // callers lower-case first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::_is_comm_shell_app(c.app_lower), c.expected) << c.app_lower;
    }
}

TEST(MatchingWords, GenericWordsAreLowerCaseAndKnown) {
    EXPECT_EQ(pd::ProjectMatcher::Steps::_GENERIC.size(), 87u);
    for (std::string_view word : {"quillbrook", "a", "zoom", "residence", "revit"}) {
        EXPECT_TRUE(pd::ProjectMatcher::Steps::_GENERIC.contains(word)) << word;
    }
    EXPECT_FALSE(pd::ProjectMatcher::Steps::_GENERIC.contains("Zoom"));
    for (std::string_view word : pd::ProjectMatcher::Steps::_GENERIC) {
        EXPECT_EQ(foundation::text::lower(word), word);
    }
}

TEST(MatchingWords, PhaseKeywordGroupsInOrderWithWorkingPatterns) {
    const auto& groups = pd::ProjectMatcher::Steps::_PHASE_KEYWORDS;
    ASSERT_EQ(groups.size(), 11u);
    EXPECT_EQ(groups[0].names.size(), 3u);
    EXPECT_EQ(groups[0].keywords.size(), 11u);
    Names first_names;
    for (const pd::PhaseKeywords& group : groups) {
        first_names.emplace_back(group.names.front());
    }
    EXPECT_EQ(first_names,
              (Names{"Construction Administration", "Construction Documents", "Design Development",
                     "Schematic Design", "Permitting", "Entitlements", "Pre-Design", "Bidding",
                     "Certificate of Occupancy", "Concept Design", "Procurement"}));
    // Entries read as patterns keep their word boundaries.
    const foundation::Regex ca(groups[0].keywords[7]);
    EXPECT_TRUE(ca.found_in("smith ca set"));
    EXPECT_FALSE(ca.found_in("cafe"));
    const foundation::Regex coo(groups[8].keywords[2]);
    EXPECT_TRUE(coo.found_in("tco / coo issued"));
    EXPECT_FALSE(coo.found_in("cooper"));
}

// Compile-time shape of the matcher and the learned matches.
static_assert(std::is_default_constructible_v<pd::LearnedMatches>);
static_assert(std::is_same_v<decltype(&pd::LearnedMatches::generation),
                             std::int64_t (pd::LearnedMatches::*)() const>,
              "generation is read, never assigned");
template <class... Args>
concept MatchTakes = requires(pd::ProjectMatcher& matcher, Args... args) {
    matcher.match(args...);
};
static_assert(MatchTakes<const char*, const char*>);
static_assert(!MatchTakes<const char*>, "the title has no default");
static_assert(requires(pd::LearnedMatches & l, std::vector<pd::EvidenceWindow> e) {
    { l.reject("24-015", e) } -> std::same_as<bool>;
    { l.learn("24-015", e) } -> std::same_as<bool>;
    { pd::LearnedMatches::Steps::_title_votes(l, "key") } -> std::same_as<Json*>;
});
static_assert(std::is_same_v<decltype(pd::EVIDENCE_MIN_SECONDS), const int> &&
              std::is_same_v<decltype(pd::TITLE_MIN_VOTES), const int> &&
              std::is_same_v<decltype(pd::TOKEN_REJECT_PENALTY), const int> &&
              std::is_same_v<decltype(pd::_STATE_TTL), const double>);
static_assert(pd::_LEARNED_MAX_REJECTIONS == pd::_LEARNED_MAX_TITLES &&
              pd::_LEARNED_MAX_REJECTIONS != pd::_LEARNED_MAX_TOKENS);
static_assert(pd::EVIDENCE_MIN_SHARE_COMM == 2 * pd::EVIDENCE_MIN_SHARE);

}  // namespace
}  // namespace project_data_test
