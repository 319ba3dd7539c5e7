// Answer texts, meeting subject keys and the vote decision.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "learned_answers/internal.hpp"
#include "quillbrook_core/learned_answers.hpp"

namespace {

namespace la = quillbrook_core::learned_answers;

TEST(LearnedAnswerTexts, AreThePrefixAndTheTextUnchanged) {
    EXPECT_EQ(la::project_answer("24-017"), "P:24-017");
    EXPECT_EQ(la::project_answer(" 24-017"), "P: 24-017");
    EXPECT_EQ(la::category_answer("Admin"), "C:Admin");
    EXPECT_EQ(la::category_answer("Büro "), "C:Büro ");
    EXPECT_STREQ(la::NOT_WORK, "N");
}

TEST(NormalizeSubject, DropsDatesTimesDigitsAndPunctuation) {
    const struct {
        std::optional<std::string> subject;
        std::string key;
    } cases[] = {
        {"Weekly Sync 3/14 10:30am", "weekly sync"},
        {"Q3 Design Review (Harbor Library) - 12.05.2024", "q design review harbor library"},
        {"10:30 AM Standup", "standup"},
        {"Standup 9:00 amazing", "standup amazing"},
        {"12/3:45pm call", "pm call"},
        {"Site visit 1-2-24, 2:15 PM", "site visit"},
        {"Budget sync 4/2/2024 - 3pm", "budget sync pm"},
        {"Café Planning", "caf planning"},
        {"İstanbul office", "i stanbul office"},
        {"Straße Meeting", "stra e meeting"},
        {"Design review 3/14", "design review"},
        {"Design Review - 3/21", "design review"},
        {"10:30", ""},
        // Python's white space between the minutes and the suffix, U+001F included.
        {"Call 9:15\x1f"
         "am",
         "call"},
        {"", ""},
        {"   \t ", ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(la::normalize_subject(c.subject), c.key) << c.subject.value_or("<none>");
    }
}

TEST(Decide, NeedsTwoVotesAndSeventyPercent) {
    using Counts = std::map<std::string, std::int64_t>;
    const std::string A = "P:24-001";
    const struct {
        Counts counts;
        std::optional<la::Decision> decision;
    } cases[] = {
        {{}, std::nullopt},
        {{{A, 1}}, std::nullopt},
        {{{A, 2}}, la::Decision{A, 2}},
        {{{A, 2}, {"N", 1}}, std::nullopt},
        {{{A, 3}, {"N", 1}}, la::Decision{A, 3}},
        {{{A, 7}, {"N", 3}}, la::Decision{A, 7}},
        {{{"N", 2}, {A, 2}}, std::nullopt},
        {{{A, 0}}, std::nullopt},
        {{{"W", 5}, {"N", 0}}, la::Decision{"W", 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(la::_decide(c.counts), c.decision);
    }
}

}  // namespace
