// The catalogue of the AI tools: every tool's name, title, description, argument schema and
// read-only flag, in the order the server lists them. The texts are what the AI client reads to
// decide when and how to call a tool, so each is given whole.
#include <string>
#include <utility>

#include "agentport/tools.hpp"

namespace agentport::tools {

namespace {

// A property schema of the given type with its members, in order.
Json property(const char* type, std::initializer_list<std::pair<const char*, Json>> members = {}) {
    Json schema = Json::object();
    schema["type"] = type;
    for (const auto& [key, value] : members) {
        schema[key] = value;
    }
    return schema;
}

Json text_property(const char* description) {
    return property("string", {{"description", description}});
}

Json names(std::initializer_list<const char*> list) {
    Json array = Json::array();
    for (const char* name : list) {
        array.push_back(name);
    }
    return array;
}

// An object schema: "type", "properties" and, when any are required, "required".
Json object_schema(Json properties, std::initializer_list<const char*> required = {}) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (required.size() > 0) {
        schema["required"] = names(required);
    }
    return schema;
}

Json days_back_schema(bool described) {
    Json schema = property("integer");
    schema["minimum"] = 1;
    schema["maximum"] = MAX_DAYS_BACK;
    schema["default"] = 14;
    if (described) {
        schema["description"] = "How many days back to look (default 14, at most 60).";
    }
    return schema;
}

Json entries_schema() {
    return property("array", {{"items", ENTRY()}});
}

Json draft_schema() {
    Json schema = ENTRY();
    schema["properties"]["id"] = text_property("Optional; reuse it to refine this draft later.");
    schema["properties"]["why"] = text_property("The evidence, in a few words, for the user.");
    // Keep "required" after "properties", as in every schema.
    Json required = schema["required"];
    schema.erase("required");
    schema["required"] = std::move(required);
    return schema;
}

Json option_schema() {
    Json outcome_properties = Json::object();
    outcome_properties["entries"] = entries_schema();
    outcome_properties["resolve"] = property("string", {{"enum", names({"not_work"})}});
    Json properties = Json::object();
    properties["id"] = property("string");
    properties["label"] = text_property("A few words, shown on a button.");
    properties["outcome"] =
        property("object", {{"description", "{\"entries\": [...]} or {\"resolve\": \"not_work\"}"},
                            {"properties", outcome_properties}});
    return object_schema(std::move(properties), {"label", "outcome"});
}

Json question_schema() {
    Json properties = Json::object();
    properties["id"] = property("string");
    properties["start"] = text_property("HH:MM");
    properties["end"] = text_property("HH:MM");
    properties["prompt"] = text_property(
        "One plain question about what the user was doing, in everyday words, as you'd ask a "
        "colleague. Leave the time out; Quillbrook shows it.");
    properties["context"] = property(
        "array",
        {{"maxItems", 6},
         {"items", property("string")},
         {"description",
          "Up to 6 short lines that let the user answer without opening anything: the files, "
          "documents, emails or chats in this time and how long each, what they logged just "
          "before and after, and why you couldn't tell. Never just a list of program names."}});
    properties["options"] =
        property("array", {{"minItems", 1}, {"maxItems", 6}, {"items", option_schema()}});
    properties["allow_text"] = property("boolean", {{"default", true}});
    return object_schema(std::move(properties), {"start", "end", "prompt", "options"});
}

Json schema_of(std::initializer_list<std::pair<const char*, Json>> properties,
               std::initializer_list<const char*> required = {}) {
    Json members = Json::object();
    for (const auto& [key, value] : properties) {
        members[key] = value;
    }
    return object_schema(std::move(members), required);
}

std::vector<Tool> build_tools() {
    std::vector<Tool> tools;
    tools.push_back(Tool{
        "find_backlog", "Find days that need time entries",
        "Recent days with tracked computer activity, oldest first, each with hours tracked, "
        "entered, settled as personal, and still uncovered, and a status: 'needs entries', 'ok', "
        "'all personal', or 'no blocks'. Today is left out because it is still being recorded. "
        "Start here when the user asks to catch up on their time.",
        schema_of({{"days_back", days_back_schema(true)}}), find_backlog});
    tools.push_back(Tool{
        "get_day", "Read one day's activity",
        "Everything Quillbrook knows about one day: existing time entries; activity blocks in "
        "time order (active, away, or gap; for active blocks the window title, app, engagement, "
        "Quillbrook's own project suggestion with its confidence and reason, the top activities "
        "with file paths, whether the block is covered by an entry, settled as personal, or "
        "uncovered, and, when the user allows AI to see screenshots, how many it has and whether "
        "to look at them); calendar events in local time; and the day's hours.",
        schema_of({{"date", DATE()}}, {"date"}), get_day});
    tools.push_back(Tool{
        "get_block_screenshots", "See a block's screenshots",
        "Up to six screenshots from one activity block (four by default), spread through the "
        "block, as one contact-sheet image with the time and app on each. Identify the block by "
        "the start time get_day gave it. Only available when the user has allowed AI to see "
        "screenshots. Use get_screenshot to read one at full size when text on the sheet is too "
        "small.",
        schema_of(
            {{"date", DATE()},
             {"start", text_property("The block's start time from get_day, as HH:MM.")},
             {"count", property("integer", {{"minimum", 1},
                                            {"maximum", SHEET_MAX},
                                            {"default", 4},
                                            {"description",
                                             "How many screenshots (default 4, at most 6)."}})}},
            {"date", "start"}),
        get_block_screenshots});
    tools.push_back(Tool{
        "get_screenshot", "See a screenshot",
        "One screenshot from a day at full size, by an id that get_block_screenshots lists "
        "beside its contact sheet. Only available when the user has allowed AI to see "
        "screenshots.",
        schema_of(
            {{"date", DATE()},
             {"screenshot_id", text_property("An id from get_block_screenshots.")},
             {"max_width",
              property("integer", {{"minimum", 320},
                                   {"maximum", 2560},
                                   {"default", 1280},
                                   {"description", "Largest width in pixels (default 1280)."}})}},
            {"date", "screenshot_id"}),
        get_screenshot});
    tools.push_back(
        Tool{"get_setup", "Read Quillbrook setup",
             "The user's Quillbrook setup: projects (number, name, client, aliases), phases, "
             "non-project categories, time grid (5 or 6 minutes), billing rounding, hours format, "
             "whether notes are required, firm name, calendar, whether AI may see screenshots, and "
             "whether this connector can save entries yet. Read it once before proposing entries. "
             "When a file of the user's cannot be read, \"problems\" says which and why: tell the "
             "user first.",
             object_schema(Json::object()), get_setup});
    tools.push_back(Tool{
        "get_inbox", "Read the Quillbrook inbox",
        "What's waiting for the user in the Quillbrook inbox (open drafts and questions by day) "
        "and how they answered recently. Read it before posting, so you don't ask again what "
        "they answered, and to follow how they like things done.",
        schema_of({{"days_back", days_back_schema(false)}}), get_inbox});
    tools.push_back(Tool{
        "resolve_typed_answer", "Handle a note the user typed",
        "Settle one item the user handed you with a typed note in the Quillbrook inbox "
        "(notes_waiting_for_you in get_inbox). Give exactly one: entries (when the note settles "
        "the item: they must fall within the item's time, and are saved as the user's own "
        "answer without asking again; an empty list settles it and saves nothing, for a note "
        "that wants no entry, such as time the user enters themselves), not_work (the note says "
        "it wasn't work), or follow_up (a question with options, when the note leaves it "
        "unclear).",
        schema_of(
            {{"date", DATE()},
             {"item_id", text_property("The waiting item's id from get_inbox.")},
             {"entries", entries_schema()},
             {"not_work", property("boolean")},
             {"follow_up", property("object", {{"description",
                                                "{prompt, options: [{label, outcome}]}, as in "
                                                "post_drafts_and_questions; it covers the item's "
                                                "time."}})}},
            {"date", "item_id"}),
        resolve_typed_answer, false});
    tools.push_back(Tool{
        "save_entries", "Save approved time entries",
        "Save time entries the user approved in this conversation, for one day. Only call this "
        "after the user said yes to these exact entries (with any changes they asked for). "
        "Every entry is checked against the user's projects, categories, time grid, note "
        "setting, and the entries already there; if any one fails, nothing is saved and the "
        "reason comes back. Never changes or deletes existing entries.",
        schema_of({{"date", DATE()},
                   {"entries", property("array", {{"items", ENTRY()}, {"minItems", 1}})}},
                  {"date", "entries"}),
        save_entries, false});
    tools.push_back(Tool{
        "post_drafts_and_questions", "Send drafts and questions to the inbox",
        "Leave a day's proposed entries and questions in the user's Quillbrook inbox, for them "
        "to answer there with a tap: use this when the user isn't in the conversation (a "
        "scheduled catch-up) or asks you to send the day to Quillbrook. A draft is an entry "
        "you're confident in. A question covers a stretch you'd ask about, and each option is a "
        "finished answer: its entries (inside the question's time), or not work; time inside "
        "the question that a chosen option's entries leave out is settled as needing no entry, "
        "so an option like \"notes, then lunch\" simply leaves lunch out. Nothing may overlap "
        "entered time or another open item. Each item is checked on its own; refused ones come "
        "back with the reason. Re-post an open item's id to refine it.",
        schema_of({{"date", DATE()},
                   {"drafts", property("array", {{"items", draft_schema()}})},
                   {"questions", property("array", {{"items", question_schema()}})}},
                  {"date"}),
        post_drafts_and_questions, false});
    tools.push_back(Tool{
        "mark_not_work", "Mark time as not work",
        "Record that tracked time the user confirmed was personal or otherwise not work needs "
        "no entry, so Quillbrook stops asking about it. Settles every uncovered activity block "
        "wholly inside start-end (use block times from get_day). Only for time the user "
        "confirmed.",
        schema_of(
            {{"date", DATE()}, {"start", text_property("HH:MM")}, {"end", text_property("HH:MM")}},
            {"date", "start", "end"}),
        mark_not_work, false});
    return tools;
}

}  // namespace

int SHEET_COUNT(std::string_view level) {
    return level == "quick" ? 2 : 4;
}

const Json& DATE() {
    static const Json& schema =
        *new Json(property("string", {{"description", "A day, as YYYY-MM-DD (local time)."}}));
    return schema;
}

const Json& ENTRY() {
    static const Json& schema = *new Json([] {
        constexpr const char* GRID = "HH:MM, on the user's time grid (time_grid_minutes).";
        Json properties = Json::object();
        properties["start"] = text_property(GRID);
        properties["end"] = text_property(GRID);
        properties["project_number"] = text_property("A project number from get_setup.");
        properties["non_project_category"] =
            text_property("A non-project category from get_setup, instead of a project.");
        properties["phase"] = text_property("A phase from get_setup (projects only).");
        properties["activity"] = text_property(
            "The kind of work, from get_setup's activities, when it lists any. Leave it out "
            "when unsure: Quillbrook uses the one this project and phase last used.");
        properties["note"] = text_property("A short note, safe for a client to read.");
        return object_schema(std::move(properties), {"start", "end"});
    }());
    return schema;
}

const std::vector<Tool>& TOOLS() {
    static const std::vector<Tool>& tools = *new std::vector<Tool>(build_tools());
    return tools;
}

}  // namespace agentport::tools
