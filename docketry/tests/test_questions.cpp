// The question check with every one of its sentences, the stored form of questions, options and
// outcomes, and item labels.
#include "docketry_fixture.hpp"
#include "internal.hpp"

namespace docketry_test {
namespace {

using quillbrook_core::project_data::Project;

dk::Rules question_rules() {
    dk::Rules rules;
    rules.projects = {{"2107", Project{.number = "2107", .name = "Harbour"}}};
    rules.categories = {"Admin"};
    rules.increment = 6;
    rules.notes_required = true;
    rules.activities = {"Design"};
    rules.activity_required = false;
    return rules;
}

Json not_work(const std::string& label = "Not work") {
    return {{"label", label}, {"outcome", {{"resolve", "not_work"}}}};
}

Json entries_option(const std::string& label, const std::vector<Json>& rows) {
    return {{"label", label}, {"outcome", {{"entries", Json(rows)}}}};
}

Json entry_row(const std::string& start, const std::string& end, const std::string& note = "x") {
    return {{"start", start}, {"end", end}, {"project_number", "2107"}, {"note", note}};
}

// A question whose options are given as they are (a braced single value would be copied).
Json ask_raw(const Json& options) {
    return {
        {"start", "09:00"}, {"end", "10:00"}, {"prompt", "What was this?"}, {"options", options}};
}

Json ask(const std::vector<Json>& options, const std::string& start = "09:00",
         const std::string& end = "10:00", bool heads_up = false) {
    Json q = ask_raw(Json(options));
    q["start"] = start;
    q["end"] = end;
    if (heads_up) {
        q["heads_up"] = true;
    }
    return q;
}

std::string refusal_of(const Json& q, bool need_note = true) {
    try {
        dk::_check_question(q, question_rules(), need_note);
    } catch (const dk::StoreError& error) {
        return error.what();
    }
    return "(no refusal)";
}

TEST_F(DocketryTest, EveryRefusalOfTheQuestionCheck) {
    Json no_prompt = ask({not_work()});
    no_prompt["prompt"] = " \n ";
    Json backwards_without_prompt = ask({not_work()}, "10:00", "09:00");
    backwards_without_prompt.erase("prompt");
    Json no_options = ask({not_work()});
    no_options.erase("options");
    Json fill_option = {{"label", "Fill"}, {"outcome", {{"fill", {{"project_number", "2107"}}}}}};
    const std::vector<std::pair<Json, std::string>> cases = {
        {backwards_without_prompt, "10:00-09:00 ends before it starts."},
        {ask({not_work()}, "9:00"), "'9:00' isn't a time like 09:30."},
        {no_prompt, "A question needs a prompt."},
        {no_options, "A question needs 1 to 6 options."},
        {ask_raw(Json::array()), "A question needs 1 to 6 options."},
        {ask_raw(not_work()), "A question needs 1 to 6 options."},  // a map, not a list
        {ask_raw(Json(7, not_work())), "A question needs 1 to 6 options."},
        {ask({not_work(), "Project"}), "Option 2 needs a label."},
        {ask({not_work(), not_work("  ")}), "Option 2 needs a label."},
        {ask({{{"label", "  Skip  it "}, {"outcome", {{"resolve", "skip"}}}}}),
         "Option '  Skip  it ' needs entries, or \"resolve\": \"not_work\"."},
        {ask({{{"label", "Other"}, {"outcome", {{"resolve", "Not_Work"}}}}}),
         "Option 'Other' needs entries, or \"resolve\": \"not_work\"."},
        {ask({fill_option}), "Option 'Fill' needs entries, or \"resolve\": \"not_work\"."},
        {ask({{{"label", "Odd"}, {"outcome", "not_work"}}}),
         "Option 'Odd' needs entries, or \"resolve\": \"not_work\"."},
        {ask({{{"label", 5}, {"outcome", {{"entries", Json::array()}}}}}),
         "Option 5 needs entries, or \"resolve\": \"not_work\"."},
        {ask({entries_option("Both", {entry_row("09:00", "09:30", "")})}),
         "09:00-09:30 needs a note (the user's notes are required)."},
        {ask({entries_option("Early", {entry_row("08:54", "09:30")})}),
         "Option 'Early' has entries outside 09:00-10:00."},
        {ask({entries_option("Late", {entry_row("09:30", "10:06")})}, "0900", "10:00:00"),
         "Option 'Late' has entries outside 0900-10:00:00."},
        {ask({entries_option("Split", {entry_row("09:30", "10:00"), entry_row("09:00", "09:36")})}),
         "Option 'Split' has entries that overlap each other."},
        {ask({{{"id", "o2"}, {"label", "First"}, {"outcome", {{"resolve", "not_work"}}}},
              not_work("Second")}),
         "Each option needs its own id."},
        {ask({not_work("A"), {{"label", "Bad"}, {"outcome", {{"entries", Json::array({"row"})}}}}}),
         "An entry must be an object with start, end, and a project or category."},
        {ask({fill_option}, "09:05", "10:00", true),
         "09:05-10:00 isn't on the user's 6-minute time grid."},
        {ask({{{"label", "Fill"}, {"outcome", {{"fill", {{"activity", "Golf"}}}}}}}, "09:00",
             "10:00", true),
         "09:00-10:00 needs a project or a non-project category."},
    };
    for (const auto& [q, sentence] : cases) {
        EXPECT_EQ(refusal_of(q), sentence) << q.dump();
    }
    EXPECT_EQ(refusal_of(ask_raw(Json(6, not_work()))), "(no refusal)");
    // Without the note rule the same entries pass.
    EXPECT_EQ(refusal_of(ask({entries_option("Both", {entry_row("09:00", "09:30", "")})}), false),
              "(no refusal)");
}

TEST_F(DocketryTest, AQuestionIsStoredInNormalForm) {
    const Json q = {{"id", "q-1"},
                    {"clues", {{{"at", "09:07"}, {"line", "plan.dwg"}, {"kind", "file"}}}},
                    {"start", "09:00:00"},
                    {"end", "1000"},
                    {"prompt", " What  was\nthis? "},
                    {"options",
                     {{{"label", "  Not   work "},
                       {"outcome", {{"resolve", "not_work"}, {"entries", "ignored"}}}},
                      {{"id", 7},
                       {"label", "Design"},
                       {"colour", "red"},
                       {"outcome",
                        {{"entries", {entry_row("09:30", "10:00"), entry_row("09:00", "09:30")}},
                         {"extra", true}}}},
                      {{"id", 0}, {"label", "Other"}, {"outcome", {{"resolve", "not_work"}}}}}},
                    {"context", "line one\n\n  two   words \n"}};
    const Json checked = dk::_check_question(q, question_rules());
    EXPECT_EQ(keys_of(checked), (std::vector<std::string>{"id", "clues", "start", "end", "prompt",
                                                          "options", "context", "allow_text"}));
    EXPECT_EQ(checked["clues"], q["clues"]);
    EXPECT_EQ(checked["start"], "09:00");
    EXPECT_EQ(checked["end"], "10:00");
    EXPECT_EQ(checked["prompt"], "What was this?");
    EXPECT_EQ(checked["allow_text"], true);
    EXPECT_EQ(checked["context"], Json({"line one", "two words"}));
    const Json& options = checked["options"];
    EXPECT_EQ(options[0],
              Json({{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}, {"id", "o1"}}));
    EXPECT_EQ(keys_of(options[1]), (std::vector<std::string>{"id", "label", "colour", "outcome"}));
    EXPECT_EQ(options[1]["id"], "7");
    ASSERT_EQ(keys_of(options[1]["outcome"]), std::vector<std::string>{"entries"});
    EXPECT_EQ(options[1]["outcome"]["entries"][0]["start"], "09:30");  // latest first, as given
    EXPECT_EQ(options[1]["outcome"]["entries"][1]["start"], "09:00");
    EXPECT_EQ(options[2]["id"], "o3");
    EXPECT_EQ(q["start"], "09:00:00");  // the given question is left alone
}

TEST_F(DocketryTest, HeadsUpQuestionsMayOfferSkipAndFill) {
    const Json q = ask({{{"label", "Skip"}, {"outcome", {{"resolve", "skip"}}}},
                        {{"label", "Harbour"},
                         {"outcome",
                          {{"fill",
                            {{"start", "01:00"},
                             {"end", "02:00"},
                             {"project_number", " 2107 "},
                             {"phase", ""},
                             {"note", " site  visit "},
                             {"why", "x"}}}}}}},
                       "09:00", "10:00", true);
    const Json checked = dk::_check_question(q, question_rules());
    EXPECT_EQ(checked["options"][0]["outcome"], Json({{"resolve", "skip"}}));
    EXPECT_EQ(checked["options"][1]["outcome"],
              Json({{"fill", {{"project_number", "2107"}, {"note", "site visit"}}}}));
    EXPECT_EQ(checked["heads_up"], true);
}

TEST_F(DocketryTest, AllowTextAndContextFollowWhatWasGiven) {
    // A flag is true or false; null is not given. Anything else is refused by its name, never
    // read as a yes: the text "false" least of all.
    const std::vector<std::pair<Json, std::string>> allow = {
        {nullptr, "true"},
        {false, "false"},
        {true, "true"},
        {0, "allow_text must be true or false, not 0."},
        {1, "allow_text must be true or false, not 1."},
        {"false", "allow_text must be true or false, not 'false'."},
        {"true", "allow_text must be true or false, not 'true'."},
        {Json::array(), "allow_text must be true or false, not []."}};
    for (const auto& [given, expected] : allow) {
        Json q = ask({not_work()});
        q["allow_text"] = given;
        std::string got;
        try {
            got = dk::_check_question(q, question_rules())["allow_text"].dump();
        } catch (const dk::StoreError& error) {
            got = error.what();
        }
        EXPECT_EQ(got, expected) << given.dump();
    }
    Json blank = ask({not_work()});
    blank["context"] = {" ", "\n"};
    EXPECT_FALSE(dk::_check_question(blank, question_rules()).contains("context"));
    EXPECT_FALSE(dk::_check_question(ask({not_work()}), question_rules()).contains("context"));
}

TEST(Label, NamesTheItemByIdTimesAndWhatItIsAbout) {
    EXPECT_EQ(dk::_label({{"id", "t-0930"},
                          {"start", "09:30"},
                          {"end", "10:30"},
                          {"project_number", "2107"},
                          {"non_project_category", "Admin"}}),
              "t-0930: 09:30-10:30 2107");
    EXPECT_EQ(dk::_label({{"id", "c"},
                          {"start", "09:30"},
                          {"end", "10:30"},
                          {"project_number", nullptr},
                          {"non_project_category", "Admin"}}),
              "c: 09:30-10:30 Admin");
    EXPECT_EQ(
        dk::_label(
            {{"id", "q-1"}, {"start", "09:30"}, {"end", "10:30"}, {"prompt", "What was it?"}}),
        "q-1: 09:30-10:30 What was it?");
    EXPECT_EQ(dk::_label({{"id", "n"}, {"start", "09:30"}, {"end", "10:30"}}), "n: 09:30-10:30");
}

}  // namespace
}  // namespace docketry_test
