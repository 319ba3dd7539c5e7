// Clock texts, minute spans, the span of ticked clues, and items by status and id.
#include "docketry_fixture.hpp"

namespace docketry_test {
namespace {

TEST(Minutes, AcceptedFormsGiveTheMinuteOfTheDay) {
    const std::vector<std::pair<Json, int>> cases = {
        {"00:00", 0},
        {"23:59", 1439},
        {"24:00", 1440},
        {"09:30", 570},
        {"0930", 570},
        {"T09:30", 570},
        {"09:30:00", 570},
        {"093000", 570},
        {"09:30:00.000", 570},
        {"09:30:00,0", 570},
        {"09:30Z", 570},
        {"09:30+01:00", 570},
        {"09:30-0530", 570},
        {"09", 540},
        {"T0930Z", 570},
        {1030, 630},
        {"09:30:00.000000000", 570},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(dk::minutes(value), expected) << value.dump();
    }
}

TEST(Minutes, RefusedFormsNameTheValueAsItWasGiven) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"9:30", "'9:30'"},
        {"09:60", "'09:60'"},
        {"24:00:00", "'24:00:00'"},
        {"24:01", "'24:01'"},
        {"25:00", "'25:00'"},
        {"09:30:15", "'09:30:15'"},
        {"09:30:00.5", "'09:30:00.5'"},
        {"09:30:00.0000001", "'09:30:00.0000001'"},
        {" 09:30", "' 09:30'"},
        {"09:30 ", "'09:30 '"},
        {"0930:00", "'0930:00'"},
        {"09:30+24:00", "'09:30+24:00'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {930, "930"},
        // A text, not Python's words, for what is no text.
        {true, "true"},
        {Json::array({9, 30}), "[9,30]"},
        // A NUL ends no time early, and the sentence goes on past it.
        {std::string("08:30\0", 6), "'08:30\\x00'"},
        {std::string("24:00\0", 6), "'24:00\\x00'"},
        {std::string("T0930\0Z", 7), "'T0930\\x00Z'"},
    };
    for (const auto& [given, shown] : cases) {
        const Json& value = given;
        EXPECT_EQ(refusal_of([&] { dk::minutes(value); }), shown + " isn't a time like 09:30.")
            << value.dump();
    }
    EXPECT_EQ(refusal_of([] { dk::minutes(nullptr); }), "No time was given; give one like 09:30.");
}

TEST(Minutes, ClockTextsAndDateTimes) {
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "00:00"},   {570, "09:30"}, {1440, "24:00"},  {1530, "25:30"},
        {-30, "-1:30"}, {-61, "-2:59"}, {6000, "100:00"}, {-600, "-10:00"},
    };
    for (const auto& [m, expected] : cases) {
        EXPECT_EQ(dk::hm(m), expected) << m;
    }
    EXPECT_EQ(dk::at(DAY, "09:30"), LocalDateTime(2024, 3, 15, 9, 30));
    EXPECT_EQ(dk::at(DAY, "24:00"), LocalDateTime(2024, 3, 16));
    EXPECT_THROW(dk::at(DAY, "9:30"), dk::StoreError);
}

TEST(Spans, SpanReadsStartFirstAndRefusesEmptyOrBackwardSpans) {
    EXPECT_EQ(dk::span({{"start", "09:00"}, {"end", "24:00"}}), dk::Span(540, 1440));
    EXPECT_EQ(refusal_of([] {
                  dk::span({{"end", "10:00"}});
              }),
              "No start time was given; give one like 09:30.");
    EXPECT_EQ(refusal_of([] {
                  dk::span({{"start", "09:00"}, {"end", nullptr}});
              }),
              "No end time was given; give one like 09:30.");
    EXPECT_EQ(refusal_of([] {
                  dk::span({{"start", "9:00"}, {"end", "x"}});
              }),
              "'9:00' isn't a time like 09:30.");
    EXPECT_EQ(refusal_of([] {
                  dk::span({{"start", "09:30"}, {"end", "0930"}});
              }),
              "09:30-0930 ends before it starts.");
    EXPECT_EQ(refusal_of([] {
                  dk::span({{"start", "T10:00"}, {"end", "09:00"}});
              }),
              "T10:00-09:00 ends before it starts.");
    EXPECT_EQ(refusal_of([] { dk::span(Json::array()); }),
              "No start time was given; give one like 09:30.");
}

TEST(Spans, TouchingSpansDoNotOverlap) {
    EXPECT_FALSE(dk::overlaps({540, 600}, {600, 660}));
    EXPECT_FALSE(dk::overlaps({600, 660}, {540, 600}));
    EXPECT_TRUE(dk::overlaps({540, 601}, {600, 660}));
    EXPECT_TRUE(dk::overlaps({540, 660}, {570, 580}));
}

// The question of the worked example: 09:00 to 10:00 with a document at 09:07, a meeting from
// 09:20 to 09:45 and a document at 09:50.
Json clue_question() {
    return {{"start", "09:00"},
            {"end", "10:00"},
            {"clues",
             {{{"at", "09:07"}, {"line", "plan.dwg"}, {"kind", "file"}},
              {{"at", "09:20"}, {"end", "09:45"}, {"line", "Review"}, {"kind", "meeting"}},
              {{"at", "09:50"}, {"line", "notes.docx"}, {"kind", "file"}}}}};
}

TEST(ClueSpan, TickedCluesGiveASpanOnTheGridInsideTheQuestion) {
    const Json q = clue_question();
    EXPECT_EQ(dk::clue_span(q, {0}, 6), dk::Span(546, 564));
    EXPECT_EQ(dk::clue_span(q, {1}, 6), dk::Span(558, 588));
    EXPECT_EQ(dk::clue_span(q, {0, 2}, 6), dk::Span(546, 600));
    EXPECT_EQ(dk::clue_span(q, {2, 0, 2}, 6), dk::Span(546, 600));
    EXPECT_EQ(dk::clue_span(q, {2}, 6), dk::Span(588, 600));
    EXPECT_EQ(dk::clue_span(q, Json::array(), 6), std::nullopt);
    EXPECT_EQ(dk::clue_span(q, {5}, 6), std::nullopt);
}

TEST(ClueSpan, EdgeCases) {
    struct Case {
        const char* label;
        Json clues;
        Json picked;
        std::optional<dk::Span> expected;
    };
    const std::vector<Case> cases = {
        {"clues out of time order are taken in time order",
         {{{"at", "09:40"}}, {{"at", "09:10"}}},
         {1},
         dk::Span(546, 582)},
        {"a bad clue anywhere gives none",
         {{{"at", "09:10"}}, {{"at", "9:40"}}},
         {0},
         std::nullopt},
        {"a clue without at gives none", {{{"at", "09:10"}}, {{"line", "x"}}}, {0}, std::nullopt},
        {"a clue that is no object gives none", {{{"at", "09:10"}}, "09:20"}, {0}, std::nullopt},
        {"a meeting ending before its start gives one slot",
         {{{"at", "09:10"}, {"end", "08:00"}, {"kind", "meeting"}}},
         {0},
         dk::Span(546, 552)},
        {"clues before the question start it at its start",
         {{{"at", "08:10"}}, {{"at", "08:30"}}},
         {0, 1},
         dk::Span(540, 600)},
        {"a first clue at the question's end gives none", {{{"at", "10:00"}}}, {0}, std::nullopt},
        {"a meeting end that is no clock text ends at the question's end",
         {{{"at", "09:10"}, {"end", "soon"}, {"kind", "meeting"}}},
         {0},
         dk::Span(546, 600)},
        {"a clue at the same minute is not the next clue",
         {{{"at", "09:10"}}, {{"at", "09:10"}}, {{"at", "09:31"}}},
         {0},
         dk::Span(546, 576)},
        {"clues missing count as none", nullptr, {0}, std::nullopt},
        {"picked that is no list gives none", {{{"at", "09:10"}}}, 0, std::nullopt},
        {"picked holding a text gives none", {{{"at", "09:10"}}}, {"0"}, std::nullopt},
    };
    for (const Case& c : cases) {
        Json q = {{"start", "09:00"}, {"end", "10:00"}};
        if (!c.clues.is_null()) {
            q["clues"] = c.clues;
        }
        EXPECT_EQ(dk::clue_span(q, c.picked, 6), c.expected) << c.label;
    }
    EXPECT_EQ(dk::clue_span({{"start", "10:00"}, {"end", "09:00"}, {"clues", {{{"at", "09:10"}}}}},
                            {0}, 6),
              std::nullopt);
    EXPECT_EQ(dk::clue_span(clue_question(), {0}, 5), dk::Span(545, 560));
}

Json lookup_doc() {
    return {{"drafts",
             {item("d1", "09:00", "10:00", "proposed"), item("d2", "10:00", "11:00", "accepted"),
              item("d3", "11:00", "12:00", "waiting"), item("same", "12:00", "13:00", "rejected"),
              Json{{"id", "d4"}}}},
            {"questions",
             {item("q1", "13:00", "14:00", "waiting"), item("q2", "14:00", "15:00", "open"),
              item("same", "15:00", "16:00", "open"), item("q3", "16:00", "17:00", "superseded")}}};
}

std::vector<std::string> ids(const std::vector<const Json*>& items) {
    std::vector<std::string> out;
    for (const Json* i : items) {
        out.push_back((*i)["id"].get<std::string>());
    }
    return out;
}

TEST(Lookups, ItemsByStatusInDocumentOrder) {
    const Json doc = lookup_doc();
    EXPECT_EQ(ids(dk::open_items(doc)), (std::vector<std::string>{"d1", "q2", "same"}));
    EXPECT_EQ(ids(dk::waiting_items(doc)), (std::vector<std::string>{"d3", "q1"}));
    EXPECT_EQ(ids(dk::active_items(doc)),
              (std::vector<std::string>{"d1", "q2", "same", "d3", "q1"}));
}

TEST(Lookups, FindReturnsTheDocumentsOwnItemDraftsFirst) {
    Json doc = lookup_doc();
    auto [kind, found] = dk::find(doc, "same");
    EXPECT_EQ(kind, "drafts");
    EXPECT_EQ((*found)["status"], "rejected");
    EXPECT_EQ(dk::find(doc, "q3").first, "questions");
    (*dk::find(doc, "q1").second)["status"] = "answered";
    EXPECT_EQ(doc["questions"][0]["status"], "answered");
    EXPECT_EQ(refusal_of([&] { dk::find(doc, "nope"); }),
              "Nothing in the Inbox has the id 'nope'.");
    for (Json* open : dk::open_items(doc)) {
        (*open)["seen"] = true;
    }
    EXPECT_EQ(doc["drafts"][0]["seen"], true);
}

}  // namespace
}  // namespace docketry_test
