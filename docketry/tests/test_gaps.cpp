// Short uncovered gaps next to what was just posted, and their place in a post's report.
#include "docketry_fixture.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace docketry_test {
namespace {

using quillbrook_core::project_data::Project;

const std::string AI = "Assistant";

class ShortGaps : public DocketryTest {
  protected:
    void SetUp() override {
        DocketryTest::SetUp();
        save_projects({Project{.number = "2107", .name = "Harbour"}});
    }

    static LocalDateTime at_hm(const std::string& hm, const Date& date = DAY) {
        return LocalDateTime::combine(date, foundation::Time::fromisoformat(hm));
    }
    // The day's recorded blocks of work: a log of samples and a block cache current for it.
    static void record(const std::vector<std::pair<LocalDateTime, LocalDateTime>>& spans) {
        std::vector<tb::TimeBlock> blocks;
        for (const auto& [start, end] : spans) {
            blocks.push_back(tb::TimeBlock{
                .start = start, .end = end, .app = "acad.exe", .title = "Plan", .is_idle = false});
        }
        Json samples = Json::array({{{"timestamp", "2024-03-15T09:00:00"}, {"type", "active"}}});
        qb_test::write_file(tb::LOG_DIR / ("activity_" + DAY.isoformat() + ".json"),
                            foundation::write_json(samples));
        tb::save_blocks_cache(DAY, blocks, tb::_block_cache_key(DAY));
    }
    static void record(const std::string& from, const std::string& to) {
        record({{at_hm(from), at_hm(to)}});
    }
    static dk::Span span_of(const std::string& from, const std::string& to) {
        return {dk::minutes(from), dk::minutes(to)};
    }
    static Json doc_with(const Json& drafts) {
        return Json{{"format", 1},
                    {"date", DAY.isoformat()},
                    {"drafts", drafts},
                    {"questions", Json::array()},
                    {"answers", Json::array()}};
    }
    static Json gaps(const Json& doc, const std::vector<dk::Span>& near) {
        return dk::short_gaps(DAY, doc, dk::Rules(), near);
    }
    static Json gap(const char* start, const char* end, int minutes, const Json& before,
                    const Json& after) {
        return Json{{"start", start},
                    {"end", end},
                    {"minutes", minutes},
                    {"before", before},
                    {"after", after}};
    }
};

TEST_F(ShortGaps, AShortStretchNextToAPostedItemIsReportedWithItsNeighbours) {
    record("09:30", "10:00");
    save_entries({{"09:00", "09:30"}});
    const Json posted = item("d1", "09:41", "10:00", "proposed", AI);
    const Json doc = doc_with(Json::array({posted}));
    EXPECT_EQ(gaps(doc, {span_of("09:41", "10:00")}),
              Json::array({gap("09:30", "09:41", 11, dk::ENTERED_LABEL, dk::_label(posted))}));
    // Touching the posted span is what counts; overlapping it or being elsewhere does not.
    EXPECT_EQ(gaps(doc, {}), Json::array());
    EXPECT_EQ(gaps(doc, {span_of("09:35", "09:45")}), Json::array());
    // Exactly the ask level's length (12 minutes at "most") is asked about on its own.
    const Json later = doc_with(Json::array({item("d1", "09:42", "10:00", "proposed", AI)}));
    EXPECT_EQ(gaps(later, {span_of("09:42", "10:00")}), Json::array());
}

TEST_F(ShortGaps, LabelsComeFromSavedEntriesFirstAndMayBeMissing) {
    record("09:30", "09:38");
    save_entries({{"08:00", "09:30"}});
    // A waiting item ends where the gap starts too, but the saved entry wins; nothing starts at
    // the gap's end, yet the posted span that does makes the gap count.
    const Json doc = doc_with(Json::array({item("w1", "09:00", "09:30", "waiting", AI)}));
    EXPECT_EQ(gaps(doc, {span_of("09:38", "09:50")}),
              Json::array({gap("09:30", "09:38", 8, dk::ENTERED_LABEL, nullptr)}));
}

TEST_F(ShortGaps, CoveredTimeAndTimeInsideItemsIsNeverAGap) {
    // A block an entry overlaps in part is covered whole.
    record("09:00", "09:10");
    save_entries({{"09:00", "09:02"}});
    EXPECT_EQ(gaps(doc_with(Json::array()), {span_of("09:10", "09:30")}), Json::array());
    // Uncovered minutes inside an item that was not just posted are not free either.
    save_entries(std::vector<tb::TimeEntry>{});
    const Json other = item("d9", "09:00", "09:05", "proposed");
    EXPECT_EQ(gaps(doc_with(Json::array({other})), {span_of("09:10", "09:30")}),
              Json::array({gap("09:05", "09:10", 5, dk::_label(other), nullptr)}));
    // Superseded and decided items cover nothing.
    const Json gone = item("d9", "09:00", "09:05", "superseded");
    EXPECT_EQ(gaps(doc_with(Json::array({gone})), {span_of("09:10", "09:30")}),
              Json::array({gap("09:00", "09:10", 10, nullptr, nullptr)}));
}

TEST_F(ShortGaps, ABlockPastMidnightRunsToTheEndOfTheDay) {
    record({{at_hm("23:50"), at_hm("00:30", DAY + foundation::Duration::from_days(1))}});
    const Json posted = item("d1", "23:40", "23:50", "proposed", AI);
    EXPECT_EQ(gaps(doc_with(Json::array({posted})), {span_of("23:40", "23:50")}),
              Json::array({gap("23:50", "24:00", 10, dk::_label(posted), nullptr)}));
}

TEST_F(ShortGaps, AtAskLevelAllOnlyStretchesUnderSixMinutesCount) {
    quillbrook_core::screenshot_memory::save_prefs({{"inbox_ask_level", "all"}});
    record("09:30", "10:00");
    save_entries({{"09:00", "09:30"}});
    const Json six = doc_with(Json::array({item("d1", "09:36", "10:00", "proposed", AI)}));
    EXPECT_EQ(gaps(six, {span_of("09:36", "10:00")}), Json::array());
    const Json five = doc_with(Json::array({item("d1", "09:35", "10:00", "proposed", AI)}));
    EXPECT_EQ(gaps(five, {span_of("09:35", "10:00")}).size(), 1u);
}

class PostedGaps : public ShortGaps {
  protected:
    qb_test::FakeClockScope clock_;
};

TEST_F(PostedGaps, OnlyPostsOfOtherSourcesReportThem) {
    record("09:30", "10:00");
    save_entries({{"09:00", "09:30"}});
    const Json report =
        dk::post(DAY, Json::array({draft("d1", "09:36", "10:00", "2107", "Plans")}), nullptr, AI);
    ASSERT_EQ(report["added"], Json::array({"d1"})) << report.dump();
    EXPECT_EQ(report["short_gaps"],
              Json::array({gap("09:30", "09:36", 6, dk::ENTERED_LABEL, "d1: 09:36-10:00 2107")}));
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"added", "replaced", "refused", "short_gaps"}));

    const Json own =
        dk::post(DAY, Json::array({draft("d2", "09:30", "09:36")}), nullptr, dk::RULES_SOURCE);
    EXPECT_EQ(own["added"], Json::array({"d2"}));
    EXPECT_FALSE(own.contains("short_gaps"));
    // With the gap gone, none is reported.
    EXPECT_FALSE(
        dk::post(DAY, Json::array({draft("d1", "09:36", "10:00", "2107", "Plans")}), nullptr, AI)
            .contains("short_gaps"));
}

TEST_F(PostedGaps, AFailedSearchLeavesTheKeyOutAndThePostStands) {
    record("09:30", "10:00");
    save_entries({{"09:00", "09:30"}});
    // The log changes, so the day's blocks are built again, but one of its samples has no time
    // stamp to place it by: building the blocks, and so classifying the day, fails.
    Json samples = Json::array();
    for (int i = 0; i < 40; ++i) {
        samples.push_back(
            {{"timestamp",
              (at_hm("09:30") + foundation::Duration::from_seconds(30 * i)).isoformat()},
             {"type", "active"},
             {"app", "acad.exe"},
             {"title", "Plan"},
             {"file_path", ""},
             {"idle_seconds", 0}});
    }
    samples.push_back({{"type", "active"}, {"app", "acad.exe"}, {"title", "Plan"}});
    qb_test::write_file(tb::LOG_DIR / ("activity_" + DAY.isoformat() + ".json"),
                        foundation::write_json(samples));
    EXPECT_ANY_THROW(dk::short_gaps(DAY, doc_with(Json::array()), dk::Rules(), {}));

    const Json report =
        dk::post(DAY, Json::array({draft("d1", "09:36", "10:00", "2107", "Plans")}), nullptr, AI);
    EXPECT_EQ(report["added"], Json::array({"d1"}));
    EXPECT_FALSE(report.contains("short_gaps"));
    EXPECT_EQ(stored()["drafts"][0]["id"], "d1");
}

}  // namespace
}  // namespace docketry_test
