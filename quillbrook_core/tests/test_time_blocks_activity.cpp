// Measuring blocks: sample spans, activity weights, the activity mix, the dominant activity
// and engagement.
#include "blocks_fixture.hpp"
#include "time_blocks/internal.hpp"

namespace time_blocks_test {
namespace {

using foundation::ValueError;
using tb::ActivityWeights;

Json stamped(const std::string& timestamp, const std::string& type = "active",
             Json idle_seconds = 0) {
    return Json{
        {"timestamp", timestamp}, {"type", type}, {"idle_seconds", std::move(idle_seconds)}};
}

std::vector<double> spans(const Json& samples) {
    std::vector<double> out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out.push_back(tb::_entry_span_seconds(samples, i));
    }
    return out;
}

TEST(ActivityMeasures, SampleSpans) {
    using Spans = std::vector<double>;
    EXPECT_EQ(spans(Json{stamped("2024-03-15T10:00:00"), stamped("2024-03-15T10:02:50")}),
              (Spans{170.0, 30.0}));  // no cap
    EXPECT_EQ(spans(Json{stamped("2024-03-15T10:00:00"), stamped("2024-03-15T10:00:00"),
                         stamped("2024-03-15T09:59:00")}),
              (Spans{1.0, 1.0, 30.0}));  // equal and backwards timestamps
    EXPECT_EQ(spans(Json{stamped("2024-03-15T10:00:00"), stamped("ten o'clock"),
                         stamped("2024-03-15T10:01:00")}),
              (Spans{30.0, 30.0, 30.0}));
    EXPECT_EQ(spans(Json{Json{{"type", "active"}}, stamped("2024-03-15T10:00:00.500000"),
                         stamped("2024-03-15T10:00:02")}),
              (Spans{30.0, 1.5, 30.0}));
    EXPECT_THROW(tb::_entry_span_seconds(Json{stamped("2024-03-15T10:00:00")}, 1),
                 std::out_of_range);
    EXPECT_THROW(tb::_entry_span_seconds(Json{"not a sample"}, 0), ValueError);
}

TEST(ActivityMeasures, WeightsFromSamplesAndFromBlocks) {
    Json idle_run = Json::array();
    for (int i = 0; i < 4; ++i) {
        idle_run.push_back(idle_sample(at(10, 0) + Duration::from_seconds(30 * i)));
    }
    EXPECT_EQ(tb::_activity_weights_from_entries(idle_run),
              (ActivityWeights{{{"", "", ""}, 120.0}}));

    Json mixed =
        Json::array({active_sample(at(10, 0), "excel.exe", "Budget.xlsx", "C:\\B.xlsx"),
                     active_sample(at(10, 1), "acad.exe", "Plan.dwg"),
                     active_sample(at(10, 1, 30), "excel.exe", "Budget.xlsx", "C:\\B.xlsx")});
    mixed[1].erase("file_path");
    EXPECT_EQ(tb::_activity_weights_from_entries(mixed),
              (ActivityWeights{{{"excel.exe", "Budget.xlsx", "C:\\B.xlsx"}, 90.0},
                               {{"acad.exe", "Plan.dwg", ""}, 30.0}}));

    tb::TimeBlock b = block("10:00", "10:12", "acad.exe", "Plan.dwg");
    EXPECT_EQ(tb::_block_activity_weights(b),
              (ActivityWeights{{{"acad.exe", "Plan.dwg", ""}, 720.0}}));
    b._activity_weights = ActivityWeights{};  // present but empty: the block's own activity
    EXPECT_EQ(tb::_block_activity_weights(b),
              (ActivityWeights{{{"acad.exe", "Plan.dwg", ""}, 720.0}}));
    b._activity_weights = ActivityWeights{{{"a", "b", "c"}, 5.0}};
    ActivityWeights copy = tb::_block_activity_weights(b);
    copy.add({"a", "b", "c"}, 1.0);
    EXPECT_EQ(b._activity_weights->get({"a", "b", "c"}), 5.0);  // a copy, never the block's own
    EXPECT_EQ(tb::_block_activity_weights(block("10:12", "10:00", "acad.exe", "Plan.dwg")),
              (ActivityWeights{{{"acad.exe", "Plan.dwg", ""}, 0.0}}));
}

TEST(ActivityMeasures, WeightsKeepTheirOrderPastTheirIndex) {
    ActivityWeights weights;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            weights.add({"app", "title " + std::to_string(i), ""}, i + 1.0);
        }
    }
    ASSERT_EQ(weights.size(), 40U);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(weights.items()[i].first.title, "title " + std::to_string(i));
        EXPECT_EQ(weights.items()[i].second, 2.0 * (i + 1));
    }
    EXPECT_EQ(weights.get({"app", "title 39", ""}), 80.0);
    EXPECT_EQ(weights.get({"app", "title 40", ""}), std::nullopt);
}

// A mix as (title, seconds, percent) rows.
std::vector<std::tuple<std::string, double, double>> rows(const Json& mix) {
    std::vector<std::tuple<std::string, double, double>> out;
    for (const Json& entry : mix) {
        out.emplace_back(entry["title"].get<std::string>(), entry["seconds"].get<double>(),
                         entry["percent"].get<double>());
    }
    return out;
}

ActivityWeights titled(const std::vector<std::pair<std::string, double>>& items) {
    ActivityWeights weights;
    for (const auto& [title, seconds] : items) {
        weights.add({"app.exe", title, ""}, seconds);
    }
    return weights;
}

TEST(ActivityMeasures, TheMixListsTheTopFourWithOneDecimalHalfToEven) {
    using Rows = std::vector<std::tuple<std::string, double, double>>;
    EXPECT_EQ(rows(tb::_activity_mix_from_weights(titled({{"A", 60}, {"B", 30}, {"C", 10}}))),
              (Rows{{"A", 60.0, 60.0}, {"B", 30.0, 30.0}, {"C", 10.0, 10.0}}));
    EXPECT_EQ(rows(tb::_activity_mix_from_weights(
                  titled({{"A", 50}, {"B", 20}, {"C", 20}, {"D", 15}, {"E", 15}}))),
              (Rows{{"A", 50.0, 41.7}, {"B", 20.0, 16.7}, {"C", 20.0, 16.7}, {"D", 15.0, 12.5}}));
    EXPECT_EQ(rows(tb::_activity_mix_from_weights(titled({{"A", 15}, {"B", 1}}))),
              (Rows{{"A", 15.0, 93.8}, {"B", 1.0, 6.2}}));
    EXPECT_EQ(rows(tb::_activity_mix_from_weights(titled({{"A", 0.25}, {"B", 0.35}}))),
              (Rows{{"B", 0.3, 58.3}, {"A", 0.2, 41.7}}));  // 0.35 is below .35 in binary
    EXPECT_EQ(rows(tb::_activity_mix_from_weights(titled({{"A", 10}, {"Z", 0}, {"N", -5}}))),
              (Rows{{"A", 10.0, 100.0}}));
    EXPECT_EQ(tb::_activity_mix_from_weights(ActivityWeights{}), Json::array());
    EXPECT_EQ(tb::_activity_mix_from_weights(titled({{"A", 0}, {"B", -1}})), Json::array());

    const Json entry = tb::_activity_mix_from_weights(
        ActivityWeights{{{"excel.exe", "Budget.xlsx", "C:\\B.xlsx"}, 12.34}})[0];
    EXPECT_EQ(foundation::write_json(entry),
              R"({"app": "excel.exe", "title": "Budget.xlsx", "file_path": "C:\\B.xlsx", )"
              R"("seconds": 12.3, "percent": 100.0})");
}

TEST(ActivityMeasures, TheDominantActivityBreaksTiesOnTitleLengthInCharacters) {
    const ActivityWeights tied =
        titled({{"Short", 60}, {"Longer title", 60}, {"Longer titl2", 60}});
    EXPECT_EQ(tb::_dominant_activity(tied).title, "Longer title");         // then map order
    EXPECT_EQ(tb::_activity_mix_from_weights(tied)[0]["title"], "Short");  // the mix: map order
    // "Ärger" is 5 characters in 6 bytes; "Mails" 5 in 5: a tie on length too, so map order.
    EXPECT_EQ(tb::_dominant_activity(titled({{"Ärger", 30}, {"Mails", 30}})).title, "Ärger");
    EXPECT_EQ(tb::_dominant_activity(titled({{"Mails", 30}, {"Ärger", 30}})).title, "Mails");
    EXPECT_EQ(tb::_dominant_activity(titled({{"ÄÄ", 30}, {"abc", 30}})).title, "abc");
    EXPECT_EQ(tb::_dominant_activity(titled({{"A", 0}, {"Bb", 0}})).title, "Bb");
    EXPECT_EQ(tb::_dominant_activity(ActivityWeights{}), (tb::ActivityKey{"", "", ""}));
}

TEST(ActivityMeasures, EngagementIsTheActiveShareHalfToEven) {
    const auto run = [](std::vector<std::pair<std::string, Json>> samples) {
        Json list = Json::array();
        int offset = 0;
        for (auto& [type, idle] : samples) {
            list.push_back(stamped((at(10, 0) + Duration::from_seconds(offset)).isoformat(), type,
                                   std::move(idle)));
            offset += 30;
        }
        return tb::_estimate_block_engagement_percent(list);
    };
    EXPECT_EQ(run({{"active", 10}, {"active", 0}}), 83);
    EXPECT_EQ(run({{"active", 10}, {"idle", 0}}), 33);
    EXPECT_EQ(run({{"active", 15}, {"active", 30}, {"active", 30}, {"active", 30}}), 12);  // 12.5
    EXPECT_EQ(run({{"active", 15}, {"active", 0}, {"active", 0}, {"active", 0}}), 88);     // 87.5
    EXPECT_EQ(run({{"active", 0}}), 100);
    EXPECT_EQ(run({{"active", 45}}), 0);
    EXPECT_EQ(run({{"idle", 0}}), 0);
    EXPECT_EQ(run({{"active", nullptr}}), 100);
    EXPECT_EQ(run({{"active", ""}}), 100);
    EXPECT_EQ(run({{"active", "15"}}), 50);  // text that reads as a number counts
    EXPECT_EQ(run({{"active", -20}}), 100);  // clamped
    EXPECT_EQ(run({}), std::nullopt);

    Json missing = Json::array({Json{{"timestamp", "2024-03-15T10:00:00"}, {"type", "active"}}});
    EXPECT_EQ(tb::_estimate_block_engagement_percent(missing), 100);
    EXPECT_THROW(run({{"active", "a while"}}), ValueError);
    EXPECT_THROW(run({{"active", Json::array({1})}}), ValueError);
    EXPECT_NO_THROW(run({{"idle", "a while"}}));  // only active samples are read
    EXPECT_THROW(tb::_estimate_block_engagement_percent(Json::array({42})), ValueError);
}

}  // namespace
}  // namespace time_blocks_test
