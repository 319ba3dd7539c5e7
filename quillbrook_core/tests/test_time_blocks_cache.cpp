// The per-day block cache: served while current, rebuilt when the log, the slot length or the
// learned stores change, the fallback when the log yields nothing, and a cache never trusted
// when it cannot be read.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "blocks_fixture.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "project_data/internal.hpp"
#include "qb_test/recorded_day.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "time_blocks/internal.hpp"

namespace time_blocks_test {
namespace {

namespace files = foundation::files;
namespace pd = quillbrook_core::project_data;
namespace la = quillbrook_core::learned_answers;

const std::string PLAN = "2301 Site Plan.dwg - AutoCAD";
const std::string BUDGET = "2417 Budget.xlsx - Excel";

// The blocks of the recorded lunch day (qb_test::lunch_day): the drawing ends at 12:00, and the
// last mail slot, 157 seconds, holds too little work to show.
const std::vector<std::string> LUNCH_BLOCKS = {
    "11:24-11:36 active EXCEL.EXE | " + BUDGET + " | 2417 | 97",
    "11:36-12:00 active acad.exe | " + PLAN + " | 2301 | 97",
    "12:00-12:30 idle  | Away / Inactive | - | 0",
    "12:30-12:48 active OUTLOOK.EXE | Inbox - Outlook | (Administration) | 97",
};

class BlockCache : public BlocksTest {
  protected:
    void SetUp() override {
        BlocksTest::SetUp();
        projects = {project("2301", "Harbour Hall"), project("2417", "Riverside Annex")};
    }
    // The script's samples in the log of that date, dated that day as the recorder dates them.
    static void write_log(const Script& script, const Date& date = DAY) {
        Json samples = script.samples();
        for (Json& sample : samples) {
            sample["timestamp"] =
                date.isoformat() + sample["timestamp"].get<std::string>().substr(10);
        }
        qb_test::write_file(activity_file(date), foundation::write_json(samples));
    }
    static fs::path cache_file() { return tb::_blocks_cache_path(DAY); }
    static Json cache() { return foundation::parse_json(qb_test::read_file(cache_file())); }
    std::vector<tb::TimeBlock> load() { return tb::load_blocks_for_date(DAY, projects); }

    // Blocks of a rebuild carry their activity weights; blocks read from the file never do.
    static bool rebuilt(const std::vector<tb::TimeBlock>& blocks) {
        EXPECT_FALSE(blocks.empty());
        for (const tb::TimeBlock& b : blocks) {
            if (!b._activity_weights) {
                return false;
            }
        }
        return true;
    }
    static bool from_file(const std::vector<tb::TimeBlock>& blocks) {
        EXPECT_FALSE(blocks.empty());
        for (const tb::TimeBlock& b : blocks) {
            if (b._activity_weights) {
                return false;
            }
        }
        return true;
    }
    static Json stored(const std::vector<tb::TimeBlock>& blocks) {
        Json out = Json::array();
        for (const tb::TimeBlock& b : blocks) {
            out.push_back(b.to_dict());
        }
        return out;
    }
    // A cache file whose keys are all current, holding the given blocks.
    static Json current_cache(const Json& blocks) {
        const tb::BlockCacheKey key = tb::_block_cache_key(DAY);
        return Json{{"version", tb::BLOCK_CACHE_VERSION},
                    {"grid", key.grid},
                    {"learned_gen", key.learned_gen},
                    {"raw_key", Json::array({key.raw_key->first, key.raw_key->second})},
                    {"blocks", blocks}};
    }
    static Json one_stored_block(const std::string& title = "From the cache") {
        return Json::array({block("07:00", "07:30", "acad.exe", title).to_dict()});
    }

    std::vector<Project> projects;
    Script morning = Script()
                         .work("09:00", "10:00", "acad.exe", PLAN)
                         .work("10:00", "10:30", "excel.exe", BUDGET);
};

TEST_F(BlockCache, ADayWithNeitherLogNorCacheIsEmptyAndWritesNothing) {
    EXPECT_TRUE(load().empty());
    EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(BlockCache, TheFirstLoadBuildsAndStoresTheDayTheNextReadsIt) {
    write_log(morning);
    const std::vector<tb::TimeBlock> built = load();
    EXPECT_TRUE(rebuilt(built));
    EXPECT_EQ(describe(built), (std::vector<std::string>{
                                   "09:00-10:00 active acad.exe | " + PLAN + " | 2301 | 100",
                                   "10:00-10:30 active excel.exe | " + BUDGET + " | 2417 | 100"}));

    const Json doc = cache();
    EXPECT_EQ(keys_of(doc),
              (std::vector<std::string>{"version", "grid", "learned_gen", "raw_key", "blocks"}));
    EXPECT_EQ(doc["version"], 22);
    EXPECT_EQ(doc["grid"], 6);
    EXPECT_EQ(doc["learned_gen"], tb::_learned_generation());
    const files::Stamp stamp = *files::stamp_of(activity_file(DAY));
    EXPECT_EQ(doc["raw_key"], Json::array({stamp.size, stamp.mtime_ns}));  // exact nanoseconds
    EXPECT_EQ(doc["blocks"], stored(built));
    const std::string bytes = qb_test::read_file(cache_file());
    EXPECT_TRUE(bytes.starts_with("{\n  \"version\": 22,\n  \"grid\": 6,"));

    // Renaming a project changes nothing by itself; the stored number finds the list's record.
    projects[0].name = "Harbour Hall East";
    const std::vector<tb::TimeBlock> again = load();
    EXPECT_TRUE(from_file(again));
    EXPECT_EQ(again[0].project->name, "Harbour Hall East");
    projects[0].name = "Harbour Hall";
    EXPECT_EQ(stored(load()), stored(built));
}

TEST_F(BlockCache, CachedProjectsResolveAgainstTheGivenList) {
    write_log(morning);
    Json stored_blocks = Json::array();
    for (const char* number : {"2301", " 2301", "9999", ""}) {
        tb::TimeBlock b = block("07:00", "07:30", "acad.exe", "Plan");
        b.project = project(number, "Stored name");
        stored_blocks.push_back(b.to_dict());
    }
    qb_test::write_file(cache_file(), foundation::write_json(current_cache(stored_blocks)));
    projects = {project("2417"), project("2301", "First"), project("2301", "Second")};
    const std::vector<tb::TimeBlock> blocks = load();
    ASSERT_EQ(blocks.size(), 4U);
    EXPECT_EQ(blocks[0].project->name, "First");
    EXPECT_EQ(blocks[1].project->name, "Stored name");  // no listed project has that number
    EXPECT_EQ(blocks[1].project->number, " 2301");
    EXPECT_EQ(blocks[2].project->name, "Stored name");
    EXPECT_FALSE(blocks[3].project.has_value());
}

TEST_F(BlockCache, TitlesOutsideAsciiAreEscapedInTheFileAndComeBackUnchanged) {
    const std::string title = "2301 \u00dcbersicht Gr\u00f6\u00dfe \U0001F3D7.dwg";
    write_log(Script().work("09:00", "09:30", "acad.exe", title));
    load();
    const std::string bytes = qb_test::read_file(cache_file());
    EXPECT_TRUE(foundation::text::isascii(bytes));
    EXPECT_NE(bytes.find("\\u00dcbersicht Gr\\u00f6\\u00dfe \\ud83c\\udfd7.dwg"),
              std::string::npos);
    const std::vector<tb::TimeBlock> back = load();
    EXPECT_TRUE(from_file(back));
    EXPECT_EQ(back[0].title, title);
}

TEST_F(BlockCache, SamplesDatedAnotherDayAreNoPartOfTheDay) {
    write_log(morning);
    const std::vector<std::string> alone = describe(load());
    // One changed digit in a year once made an away gap of 3,500 years, walked slot by slot.
    for (const std::string stamp :
         {"5571-03-15T09:03:00", "2024-03-14T23:59:30", "0001-01-01T00:00:00"}) {
        Json samples = morning.samples();
        samples.push_back({{"timestamp", stamp},
                           {"type", "active"},
                           {"idle_seconds", 0},
                           {"app", "outlook.exe"},
                           {"title", "Mail"}});
        qb_test::write_file(activity_file(DAY), foundation::write_json(samples));
        EXPECT_EQ(describe(load()), alone) << stamp;
    }
}

TEST_F(BlockCache, ANewSampleMakesTheCacheStale) {
    write_log(morning);
    load();
    write_log(morning.work("10:30", "10:40", "excel.exe", BUDGET));
    const std::vector<tb::TimeBlock> blocks = load();
    EXPECT_TRUE(rebuilt(blocks));
    EXPECT_EQ(blocks.back().end, at(10, 42));
    const files::Stamp stamp = *files::stamp_of(activity_file(DAY));
    EXPECT_EQ(cache()["raw_key"], Json::array({stamp.size, stamp.mtime_ns}));
    EXPECT_TRUE(from_file(load()));
}

TEST_F(BlockCache, ALearnedVoteOrAnswerMakesEveryDayStale) {
    write_log(morning);
    write_log(morning, NEXT_DAY);
    load();
    tb::load_blocks_for_date(NEXT_DAY, projects);
    EXPECT_TRUE(from_file(load()));

    const std::int64_t before = tb::_learned_generation();
    ASSERT_TRUE(pd::learn_project_associations("2417", {{"acad.exe", PLAN, ""}}));
    EXPECT_NE(tb::_learned_generation(), before);
    EXPECT_TRUE(rebuilt(load()));
    EXPECT_TRUE(rebuilt(tb::load_blocks_for_date(NEXT_DAY, projects)));
    EXPECT_EQ(cache()["learned_gen"], tb::_learned_generation());
    EXPECT_TRUE(from_file(load()));

    const std::int64_t matches = pd::get_learned_matches().generation();
    const std::int64_t answers = la::get_learned_answers().generation();
    ASSERT_TRUE(la::learn_answer("C:Admin", {{"excel.exe", BUDGET, ""}}));
    ASSERT_GT(la::get_learned_answers().generation(), answers);
    EXPECT_EQ(tb::_learned_generation(), matches + tb::LEARNED_ANSWERS_GENERATION_WEIGHT *
                                                       la::get_learned_answers().generation());
    EXPECT_TRUE(rebuilt(load()));
}

TEST_F(BlockCache, AnotherSlotLengthMakesTheCacheStale) {
    write_log(morning);
    load();
    use_slot(5);
    EXPECT_TRUE(rebuilt(load()));
    EXPECT_EQ(cache()["grid"], 5);
    EXPECT_TRUE(from_file(load()));
}

TEST_F(BlockCache, AnOlderOrIncompleteCacheIsRebuiltOrServesAsFallback) {
    // Without a log any cached blocks are served, whatever their version.
    write_log(morning);
    Json old = current_cache(one_stored_block());
    old["version"] = 21;
    qb_test::write_file(cache_file(), foundation::write_json(old));
    fs::remove(activity_file(DAY));
    const std::vector<tb::TimeBlock> served = load();
    EXPECT_TRUE(from_file(served));
    EXPECT_EQ(served[0].title, "From the cache");
    EXPECT_EQ(cache()["version"], 21);  // nothing written

    // With a log that yields blocks the day is rebuilt and written as version 22.
    write_log(morning);
    EXPECT_TRUE(rebuilt(load()));
    EXPECT_EQ(cache()["version"], 22);

    // Each key that is missing or differs makes the file stale.
    const auto stale_with = [&](const std::function<void(Json&)>& change) {
        Json doc = current_cache(one_stored_block());
        change(doc);
        qb_test::write_file(cache_file(), foundation::write_json(doc));
        return load()[0].title != "From the cache";
    };
    EXPECT_FALSE(stale_with([](Json&) {}));
    EXPECT_FALSE(stale_with([](Json& d) { d["grid"] = 6.0; }));  // compared by value
    EXPECT_TRUE(stale_with([](Json& d) { d.erase("raw_key"); }));
    EXPECT_TRUE(stale_with([](Json& d) { d["raw_key"] = nullptr; }));
    EXPECT_TRUE(
        stale_with([](Json& d) { d["raw_key"][1] = d["raw_key"][1].get<std::int64_t>() + 1; }));
    EXPECT_TRUE(stale_with([](Json& d) { d.erase("learned_gen"); }));
    EXPECT_TRUE(stale_with([](Json& d) { d.erase("version"); }));
    EXPECT_TRUE(stale_with([](Json& d) { d["grid"] = 5; }));
    EXPECT_TRUE(stale_with([](Json& d) { d["blocks"] = Json::array(); }));

    // The older form, a bare list of blocks, is only ever the fallback.
    qb_test::write_file(cache_file(), foundation::write_json(one_stored_block()));
    EXPECT_TRUE(rebuilt(load()));
    qb_test::write_file(cache_file(), foundation::write_json(one_stored_block()));
    fs::remove(activity_file(DAY));
    EXPECT_EQ(load()[0].title, "From the cache");
}

// A current cache is read straight into blocks: whatever the file holds, they are the blocks
// its document gives, number types, signs, repeated keys and projects included.
TEST_F(BlockCache, ACurrentCacheGivesTheBlocksItsDocumentGives) {
    write_log(morning);
    const Json key = current_cache(Json::array());
    // The members before "blocks", as the file holds them.
    std::string head = foundation::write_json(key);
    head.resize(head.find(", \"blocks\""));
    const auto with_blocks = [&head](const std::string& blocks) {
        return head + ", \"blocks\": [" + blocks + "]}";
    };
    const std::string plain = foundation::write_json(one_stored_block()[0]);
    // The block with these members' values written as given, in their places or added.
    using Members = std::vector<std::pair<std::string, std::string>>;
    const auto block_with = [](const Members& members) {
        Json d = one_stored_block()[0];
        for (const auto& [key, value] : members) {
            d[key] = "@" + key;
        }
        std::string text = foundation::write_json(d);
        for (const auto& [key, value] : members) {
            const std::string mark = "\"@" + key + "\"";
            text.replace(text.find(mark), mark.size(), value);
        }
        return text;
    };
    const auto blocks_with = [&block_with](const std::string& key,
                                           const std::vector<std::string>& values) {
        std::string text;
        for (const std::string& value : values) {
            text += (text.empty() ? "" : ", ") + block_with({{key, value}});
        }
        return text;
    };
    const std::vector<std::string> files = {
        with_blocks(plain),
        with_blocks(blocks_with("confidence", {"0.0", "0", "-0.0", "-0", "1e-400", "0.85"})),
        with_blocks(block_with({{"activity_mix",
                                 "[{\"app\": \"acad.exe\", \"seconds\": 90, \"percent\": 62.5, "
                                 "\"x\": [-0, 0.0, 1E2, {\"y\": null}]}]"}})),
        with_blocks(
            blocks_with("project_number", {"\"2417\"", "\"9999\"", "2301", "\"\"", "null"}) + ", " +
            block_with({{"project_number", "\"9998\""}, {"project_name", "\"Gone\""}}) + ", " +
            block_with({{"project_number", "\"9997\""}, {"project_status", "null"}})),
        with_blocks(block_with({{"title", "\"lone \\ud800 nul \\u0000 \\u00e9t\\u00e9\""}})),
        with_blocks(block_with({{"title", "\"first\", \"title\": \"last\""}})),
        with_blocks(block_with({{"engagement_percent", "null"},
                                {"phase", "\"CD\""},
                                {"overhead", "null"},
                                {"extra", "[1, 2]"}})),
        head + ", \"blocks\": [], \"blocks\": [" + plain + "]}",
        "{\"blocks\": [" + plain + "], " + head.substr(1) + "}",
    };
    for (const std::string& text : files) {
        qb_test::write_file(cache_file(), text);
        const Json doc = foundation::parse_json(text);
        std::vector<tb::TimeBlock> expected;
        for (const Json& d : doc["blocks"]) {
            expected.push_back(tb::TimeBlock::from_dict(d, projects));
        }
        const std::vector<tb::TimeBlock> served = load();
        EXPECT_TRUE(from_file(served)) << text;
        EXPECT_EQ(foundation::write_json(stored(served)), foundation::write_json(stored(expected)))
            << text;
    }

    // Blocks that cannot be read make the file unreadable, however they are written.
    const Members unreadable = {
        {"start", "5"},         {"is_idle", "1"},           {"engagement_percent", "5.0"},
        {"activity_mix", "{}"}, {"confidence", "\"high\""}, {"app", "null"}};
    for (const auto& member : unreadable) {
        fs::remove(activity_file(DAY));
        qb_test::write_file(cache_file(), with_blocks(block_with({member})));
        EXPECT_TRUE(load().empty()) << member.first;
    }
}

TEST_F(BlockCache, ACurrentButEmptyCacheIsNotUsed) {
    write_log(Script().work("09:00", "09:02", "lockapp.exe", "Locked"));  // yields no blocks
    qb_test::write_file(cache_file(), foundation::write_json(current_cache(Json::array())));
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(cache()["blocks"], Json::array());  // the empty result is written again
    EXPECT_NE(cache()["raw_key"], nullptr);
    fs::remove(activity_file(DAY));
    EXPECT_TRUE(load().empty());
}

TEST_F(BlockCache, WhenTheLogYieldsNothingTheCachedBlocksStayAndTheFileIsLeftAlone) {
    write_log(Script().work("09:00", "09:30", "lockapp.exe", "Locked"));
    Json doc = current_cache(one_stored_block());
    doc["version"] = 21;
    const std::string bytes = foundation::write_json(doc);
    qb_test::write_file(cache_file(), bytes);
    const std::vector<tb::TimeBlock> served = load();
    EXPECT_EQ(served[0].title, "From the cache");
    EXPECT_EQ(qb_test::read_file(cache_file()), bytes);
}

TEST_F(BlockCache, ACacheThatCannotBeReadIsNeverTrusted) {
    write_log(morning);
    const Json good = current_cache(one_stored_block());
    const std::string whole = foundation::write_json(good);
    Json bad_block = good;
    bad_block["blocks"][0]["start"] = "early";
    const std::vector<std::string> unreadable = {
        "not json", whole.substr(0, whole.size() / 2),  // cut short by an interrupted writer
        "\xEF\xBB\xBF" + whole,                         // a byte-order mark
        foundation::write_json(bad_block),              // one block that cannot be read
    };
    for (const std::string& bytes : unreadable) {
        // Without samples: nothing comes from it and it stays as it is.
        fs::remove(activity_file(DAY));
        qb_test::write_file(cache_file(), bytes);
        EXPECT_TRUE(load().empty());
        EXPECT_EQ(qb_test::read_file(cache_file()), bytes);
        // With samples: rebuilt over.
        write_log(morning);
        EXPECT_TRUE(rebuilt(load()));
        EXPECT_EQ(cache()["version"], 22);
    }
}

TEST_F(BlockCache, ThreadsLoadingOneDayAtOnceAllGetItsBlocks) {
    write_log(morning);
    const Json expected = stored(load());
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (t == 0) {
                    std::error_code ignored;
                    fs::remove(cache_file(), ignored);  // the others rebuild or read meanwhile
                }
                if (stored(tb::load_blocks_for_date(DAY, projects)) != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stored(load()), expected);
}

// Stands in for the learned answers while the day is built, and records the recorder's next
// sample the first time the matcher asks it: after the log was read, before the cache lands.
class SampleWhileMatching : public pd::LearnedAnswersLookup {
  public:
    SampleWhileMatching(std::shared_ptr<pd::LearnedAnswersLookup> store,
                        std::function<void()> sample)
        : store_(std::move(store)), sample_(std::move(sample)) {}
    std::tuple<std::uintptr_t, std::uint64_t, std::int64_t> stamp() override {
        return store_->stamp();
    }
    std::optional<std::pair<std::string, std::int64_t>> title_answer(
        const std::string& app, const std::string& title) override {
        if (!sampled) {
            sampled = true;
            sample_();
        }
        return store_->title_answer(app, title);
    }
    bool sampled = false;

  private:
    std::shared_ptr<pd::LearnedAnswersLookup> store_;
    std::function<void()> sample_;
};

TEST_F(BlockCache, ASampleRecordedWhileTheDayIsBuiltLeavesTheCacheStale) {
    write_log(morning);
    {
        std::lock_guard lock(pd::_MATCH_MEMOS.mutex);  // every window is matched afresh
        pd::_MATCH_MEMOS.memos.clear();
        ++pd::_MATCH_MEMOS.version;
    }
    const auto lookup = std::make_shared<SampleWhileMatching>(pd::_learned_answers_lookup(), [&] {
        write_log(morning.work("10:30", "10:40", "excel.exe", BUDGET));
    });
    const auto previous = pd::_set_learned_answers_lookup(lookup);
    const std::vector<tb::TimeBlock> first = load();
    pd::_set_learned_answers_lookup(previous);
    ASSERT_TRUE(lookup->sampled);
    EXPECT_EQ(first.back().end, at(10, 30));  // built from the log as it was read

    const std::vector<tb::TimeBlock> second = load();
    EXPECT_TRUE(rebuilt(second));
    EXPECT_EQ(second.back().end, at(10, 42));  // the late sample is in
    EXPECT_TRUE(from_file(load()));
}

// ---- Time away, and caches built before it counted ----------------------------------------

// The drawing the user left open over lunch ends at the last input, and the stretch from there
// to the return is one idle block, whatever the recorder wrote before it knew.
TEST_F(BlockCache, ARecordedLunchEndsTheBlockBeforeItAtTheLastInput) {
    const qb_test::RecordedDay day = qb_test::lunch_day(DAY);
    qb_test::write_file(activity_file(DAY), foundation::write_json(day.samples));
    EXPECT_EQ(describe(load()), LUNCH_BLOCKS);
}

TEST_F(BlockCache, CachesBuiltByOlderRulesAreRebuiltOnceTheirDayIsWanted) {
    const qb_test::RecordedDay day = qb_test::lunch_day(DAY);
    qb_test::write_file(activity_file(DAY), foundation::write_json(day.samples));
    // Nothing to bring up to date: nothing is written.
    tb::_retire_older_caches();
    EXPECT_FALSE(fs::exists(tb::_block_rules_path()));

    // The day as blocks built before time away counted, current in every key; a day whose log
    // is gone; a cache that cannot be read, one of the older form, and a folder.
    Json stale = Json::array();
    for (const tb::TimeBlock& b : {block("11:24", "11:36", "EXCEL.EXE", BUDGET),
                                   block("11:36", "12:12", "acad.exe", PLAN)}) {
        stale.push_back(b.to_dict());
    }
    qb_test::write_file(cache_file(), foundation::write_json(current_cache(stale)));
    const fs::path gone = tb::_blocks_cache_path(NEXT_DAY);
    qb_test::write_file(gone, foundation::write_json(current_cache(one_stored_block())));
    const Date later(2024, 3, 18);
    qb_test::write_file(tb::_blocks_cache_path(later), "not json");
    qb_test::write_file(tb::_blocks_cache_path(Date(2024, 3, 19)),
                        foundation::write_json(one_stored_block()));
    fs::create_directories(tb::_blocks_cache_path(Date(2024, 3, 20)));
    const std::string other = foundation::write_json(current_cache(one_stored_block()));
    qb_test::write_file(tb::LOG_DIR / "blocks_2024-02-30.json", other);
    EXPECT_EQ(stored(load()), stale) << "current until brought up to date";

    tb::_retire_older_caches();
    EXPECT_EQ(foundation::parse_json(qb_test::read_file(tb::_block_rules_path())),
              Json({{"rules", tb::BLOCK_RULES}}));
    EXPECT_EQ(keys_of(cache()),
              (std::vector<std::string>{"version", "grid", "learned_gen", "raw_key", "blocks"}));
    EXPECT_EQ(cache()["raw_key"], nullptr);
    EXPECT_EQ(cache()["blocks"], stale);
    EXPECT_EQ(describe(load()), LUNCH_BLOCKS);
    EXPECT_TRUE(from_file(load()));
    // A day without its log serves the same blocks as before.
    EXPECT_EQ(foundation::parse_json(qb_test::read_file(gone))["raw_key"], nullptr);
    EXPECT_EQ(tb::load_blocks_for_date(NEXT_DAY, projects)[0].title, "From the cache");
    EXPECT_EQ(qb_test::read_file(tb::_blocks_cache_path(later)), "not json");
    EXPECT_EQ(qb_test::read_file(tb::LOG_DIR / "blocks_2024-02-30.json"), other);

    // Once brought up to date, a folder's caches are left alone.
    qb_test::write_file(cache_file(), foundation::write_json(current_cache(stale)));
    tb::_retire_older_caches();
    EXPECT_EQ(stored(load()), stale);

    // A rules file that cannot be read leaves everything as it is.
    qb_test::write_file(tb::_block_rules_path(), "{\"rules\": ");
    tb::_retire_older_caches();
    EXPECT_EQ(stored(load()), stale);
    EXPECT_EQ(qb_test::read_file(tb::_block_rules_path()), "{\"rules\": ");
}

// The projects an ambiguous match could not tell apart are kept with its block, in the
// matcher's order, whether the day is built or read from the file.
TEST_F(BlockCache, AnAmbiguousBlockKeepsItsTiedProjects) {
    projects.push_back(project("24017", "Riverside Library"));
    projects.push_back(project("24-017", "Riverside Lofts"));
    write_log(Script()
                  .work("08:00", "09:00", "Revit.exe", "24017 Riverside.rvt - Autodesk Revit")
                  .work("09:00", "09:30", "acad.exe", PLAN));
    for (const bool built : {true, false}) {
        const std::vector<tb::TimeBlock> blocks = load();
        EXPECT_EQ(rebuilt(blocks), built);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].match_reason, "Ambiguous (riverside): 24017, 24-017");
        EXPECT_EQ(blocks[0].candidates, (std::vector<std::string>{"24017", "24-017"}));
        EXPECT_TRUE(blocks[1].candidates.empty());
    }
    const Json stored_blocks = cache()["blocks"];
    EXPECT_EQ(stored_blocks[0].value("candidates", Json()), Json::array({"24017", "24-017"}));
    EXPECT_FALSE(stored_blocks[1].contains("candidates"));
}

// Six projects of one name tie on a window that names it: the block keeps the first four, as
// many as a question offers, in the matcher's order, whether built or read from the file. One of
// them closed or removed since makes the day not current: rebuilt, the block keeps the next
// active project in its place. A load without a project list judges nothing, and with the log
// gone the cached blocks still serve.
TEST_F(BlockCache, AnAmbiguousBlockKeepsTheFirstActiveCandidatesAQuestionCanOffer) {
    using Numbers = std::vector<std::string>;
    std::vector<Project> six;
    for (const char* number : {"24-101", "24-102", "24-103", "24-104", "24-105", "24-106"}) {
        six.push_back(project(number, "Riverside Library"));
    }
    projects = six;
    write_log(Script().work("08:00", "09:00", "WINWORD.EXE", "Riverside Library notes - Word"));
    const auto candidates = [this] {
        const std::vector<tb::TimeBlock> blocks = load();
        EXPECT_EQ(blocks.size(), 1u);
        EXPECT_EQ(cache()["blocks"][0]["candidates"], Json(blocks[0].candidates));
        return std::pair(rebuilt(blocks), blocks[0].candidates);
    };
    EXPECT_EQ(candidates(), std::pair(true, Numbers{"24-101", "24-102", "24-103", "24-104"}));
    EXPECT_EQ(cache()["blocks"][0]["match_reason"],
              "Ambiguous (riverside): 24-101, 24-102, 24-103, 24-104, 24-105, 24-106");
    EXPECT_EQ(candidates(), std::pair(false, Numbers{"24-101", "24-102", "24-103", "24-104"}));
    // A closed project listed first under the number of an active one judges nothing.
    projects.insert(projects.begin(), project("24-101", "Riverside Library", "Closed"));
    EXPECT_EQ(candidates(), std::pair(false, Numbers{"24-101", "24-102", "24-103", "24-104"}));
    projects.erase(projects.begin());

    projects[1].status = "Closed";
    EXPECT_EQ(candidates(), std::pair(true, Numbers{"24-101", "24-103", "24-104", "24-105"}));
    projects.erase(projects.begin() + 2);
    EXPECT_EQ(candidates(), std::pair(true, Numbers{"24-101", "24-104", "24-105", "24-106"}));
    EXPECT_EQ(candidates(), std::pair(false, Numbers{"24-101", "24-104", "24-105", "24-106"}));

    const std::vector<tb::TimeBlock> unjudged = tb::load_blocks_for_date(DAY, {});
    EXPECT_TRUE(from_file(unjudged));
    EXPECT_EQ(unjudged[0].candidates, (Numbers{"24-101", "24-104", "24-105", "24-106"}));
    fs::remove(activity_file(DAY));
    projects[0].status = "Closed";
    const std::vector<tb::TimeBlock> fallback = load();
    EXPECT_TRUE(from_file(fallback));
    EXPECT_EQ(fallback[0].candidates, (Numbers{"24-101", "24-104", "24-105", "24-106"}));

    // A cache written with every tied candidate reads back with the first four.
    write_log(Script().work("08:00", "09:00", "WINWORD.EXE", "Riverside Library notes - Word"));
    Json all = cache()["blocks"];
    all[0]["candidates"] = {"24-101", "24-102", "24-103", "24-104", "24-105", "24-106"};
    projects = six;
    qb_test::write_file(cache_file(), foundation::write_json(current_cache(all)));
    const std::vector<tb::TimeBlock> read = load();
    EXPECT_TRUE(from_file(read));
    EXPECT_EQ(read[0].candidates, (Numbers{"24-101", "24-102", "24-103", "24-104"}));
}

// Of six tied projects the block keeps first those the user booked: on the day, the nearest
// to the block (an entry, or a block of the day matched to a project), then those of the week
// before by hours, then the rest in the matcher's order. The cache names the bookings it chose
// by, and is current only while the day's bookings are still those.
TEST_F(BlockCache, OfALongerTieABlockKeepsTheProjectsTheUserBookedFirst) {
    using Numbers = std::vector<std::string>;
    const qb_test::SaveEntries save_entries{DAY};
    projects.clear();
    for (const char* number : {"24-101", "24-102", "24-103", "24-104", "24-105", "24-106"}) {
        projects.push_back(project(number, "Riverside Library"));
    }
    const auto on = [this](const std::string& number) {
        return *std::find_if(projects.begin(), projects.end(),
                             [&number](const Project& p) { return p.number == number; });
    };
    const auto before = [](int days) { return DAY - Duration(days); };
    const Script notes =
        Script().work("09:00", "10:00", "WINWORD.EXE", "Riverside Library notes - Word");
    write_log(notes);
    const auto kept = [this] {
        const std::vector<tb::TimeBlock> blocks = load();
        EXPECT_FALSE(blocks.empty());
        EXPECT_EQ(cache()["blocks"][0]["candidates"], Json(blocks[0].candidates));
        return std::pair(rebuilt(blocks), blocks[0].candidates);
    };
    EXPECT_EQ(kept(), std::pair(true, Numbers{"24-101", "24-102", "24-103", "24-104"}));
    EXPECT_EQ(keys_of(cache()), (std::vector<std::string>{"version", "grid", "learned_gen",
                                                          "raw_key", "tie_key", "blocks"}));
    EXPECT_EQ(kept(), std::pair(false, Numbers{"24-101", "24-102", "24-103", "24-104"}));

    // Just before the notes, and on the two days before.
    save_entries({entry("08:00", "09:00", {.project = on("24-106")})});
    save_entries({entry("08:00", "11:00", {.project = on("24-105"), .date = before(1)})},
                 before(1));
    save_entries({entry("08:00", "09:00", {.project = on("24-104"), .date = before(2)}),
                  entry("10:00", "11:00", {.overhead = "Marketing", .date = before(2)})},
                 before(2));
    EXPECT_EQ(kept(), std::pair(true, Numbers{"24-106", "24-105", "24-104", "24-101"}));
    EXPECT_EQ(kept(), std::pair(false, Numbers{"24-106", "24-105", "24-104", "24-101"}));
    // More hours on another project in the week, eight days back counting for nothing.
    save_entries({entry("08:00", "13:00", {.project = on("24-102"), .date = before(7)})},
                 before(7));
    save_entries({entry("08:00", "18:00", {.project = on("24-103"), .date = before(8)})},
                 before(8));
    EXPECT_EQ(kept(), std::pair(true, Numbers{"24-106", "24-102", "24-105", "24-104"}));
    EXPECT_EQ(kept(), std::pair(false, Numbers{"24-106", "24-102", "24-105", "24-104"}));

    // A block of the day matched to a tied project is booked as near as the entry; a later
    // entry further away comes after both.
    write_log(Script(notes).work("10:00", "10:30", "acad.exe", "24-103 Riverside Library.dwg"));
    save_entries({entry("08:00", "09:00", {.project = on("24-106")}),
                  entry("12:00", "13:00", {.project = on("24-101")})});
    EXPECT_EQ(kept(), std::pair(true, Numbers{"24-106", "24-103", "24-101", "24-102"}));

    // A cache naming the day's bookings is current; one naming others, or naming them
    // wrongly, is not, whichever reader judges it (a repeated "blocks" member leaves the file to
    // the document's reader).
    const Json built = cache();
    for (const bool repeated : {false, true}) {
        for (const Json& named : {built["tie_key"], Json("another day's"), Json(7)}) {
            Json doc = built;
            doc["tie_key"] = named;
            std::string text = foundation::write_json(doc);
            if (repeated) {
                text.insert(text.find("\"blocks\": ["), "\"blocks\": [], ");
            }
            qb_test::write_file(cache_file(), text);
            EXPECT_EQ(kept(), std::pair(named != built["tie_key"],
                                        Numbers{"24-106", "24-103", "24-101", "24-102"}))
                << text.substr(0, 200);
        }
    }
}

TEST_F(BlockCache, AFolderWhereTheCacheBelongsGivesTheBlocksUnkept) {
    write_log(morning);
    fs::create_directories(cache_file());
    for (int i = 0; i < 2; ++i) {
        const std::vector<tb::TimeBlock> blocks = load();
        EXPECT_TRUE(rebuilt(blocks));
        EXPECT_EQ(blocks.size(), 2u);
    }
    EXPECT_TRUE(fs::is_directory(cache_file()));
}

}  // namespace
}  // namespace time_blocks_test
