// The instruction text the server sends at "initialize" and the six prompts the user can start:
// the system's own wording, given whole. Step 2 and the closing note vary with the user's
// screenshot permission, thoroughness and AI permission.
#include <string>

#include "agentport/tools.hpp"
#include "internal.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace agentport::tools {

const char* const _INSTRUCTIONS_HEAD =
    "Quillbrook records, on the user's own computer, which windows, files, web pages and "
    "meetings they worked in, so they can turn it into an accurate timesheet. This connector "
    "lets you read that record, and save the entries the user approves.\n"
    "\n"
    "How to reconstruct a day:\n"
    "1. The activity record is the only authority on WHEN the user worked. Blocks come from "
    "samples every 30 seconds. Never invent time that no block, calendar event, or user "
    "statement supports. Away blocks inside a meeting are part of the meeting.\n";

std::string_view STEP_SCREENSHOTS(std::string_view key) {
    if (key == "off") {
        return "2. Screenshots are off for AI on this computer. Work from titles, file paths, the "
               "activity mix, Quillbrook's suggestion and the calendar, and ask where those don't "
               "settle a block.";
    }
    if (key == "quick") {
        return "2. The user chose quick: work mainly from titles, file paths, the activity mix, "
               "Quillbrook's suggestion and the calendar. Look at a block's screenshots only where "
               "get_day's screenshot_advice says to (blocks Quillbrook couldn't match), using "
               "get_block_screenshots with that count. Prefer asking over reading more "
               "screenshots.";
    }
    return "2. Screenshots are the most reliable evidence of what the work was. Follow each "
           "block's screenshot_advice in get_day: where it says look, use get_block_screenshots "
           "with that count. It skips only confident matches on specific project files. Mail, "
           "chat, web browser, AI assistant and notes windows rarely say what the user was "
           "doing, so judge them from the screenshots. A project name somewhere on screen is not "
           "proof by itself (inbox lists, chat sidebars and calendars show other projects); judge "
           "what the user was actually working on. Open one screenshot at full size with "
           "get_screenshot when text is too small to read.";
}

const char* const _INSTRUCTIONS_TAIL =
    "3. Read sequences, not single blocks: what comes before and after an unclear block usually "
    "decides it.\n"
    "4. Hunt for slivers: inside inbox, chat and admin blocks, look for project files, project "
    "numbers in folder names, or client email subjects. One slot of the user's time grid or more "
    "deserves its own entry.\n"
    "5. Use the user's own projects, phases and non-project categories exactly as get_setup "
    "lists them; never invent categories. When get_setup lists activities (the kind of work, "
    "beside project and phase), give each entry one of them where the evidence says which, else "
    "leave it out and Quillbrook fills in the one that project and phase last used (with "
    "activities_required, an entry it can't fill is refused, so then name one, or ask). Entry "
    "times land on the user's time grid (time_grid_minutes: 6, or 5 with hours and minutes); "
    "never round entries to a billing increment, Quillbrook does that itself. Write a short note "
    "for every entry, safe for a client to read.\n"
    "6. Personal time is not work time, but no kind of activity is personal by itself: "
    "shopping, banking or video can be work in context. When context doesn't decide, ask. Never "
    "guess in either direction, and never put personal details in a note. A block in the "
    "program \"private\" (titled \"Not recorded (private)\", or a label the user chose followed "
    "by \"(private)\", like \"Banking (private)\") is time in a program or website the user "
    "chose never to record: it needs no entry, so never ask about it, draft it, or guess what it "
    "was.\n"
    "7. Present the day as a short table (time range, hours, project or category, phase, note) "
    "with the total, then any questions grouped together. Start with the oldest day that needs "
    "entries.\n"
    "8. Two ways to finish a day. When the user is in the conversation and approves entries "
    "(all, or with changes), save exactly those with save_entries; it saves all or none, and if "
    "it refuses one, fix it or ask, never work around the check. When they aren't (a scheduled "
    "catch-up), or they ask you to send the day to Quillbrook, post it to their inbox with "
    "post_drafts_and_questions: a draft for each entry you're sure of, a question for each "
    "stretch you'd ask about, every option a finished answer, nothing overlapping. Give every "
    "question context lines the user can answer from without opening anything (the files, "
    "emails, chats or pages and how long each, what came just before and after, and why you "
    "couldn't tell); \"you were in Revit and Teams\" alone is not enough. Word questions and "
    "context lines the way you'd ask a colleague, about what the user was doing, never about "
    "the record: no \"input\", \"activity\" or its percentages, \"idle\", \"block\", \"sample\", "
    "or \"no identifiable window\" (say \"the computer was on but you weren't typing or "
    "clicking\"). Read get_inbox first: handle the notes they typed for you "
    "(notes_waiting_for_you) with resolve_typed_answer before anything else. Ask as much as the "
    "user chose (get_setup's ask_level): \"all\" asks about anything you're unsure of, \"most\" "
    "about stretches of 12 minutes or more, \"few\" only about half an hour or more (the inbox "
    "refuses shorter questions). A shorter unclear stretch right beside a draft or an entry "
    "usually belongs with it: stretch the draft the evidence favors over it (a page, file or "
    "chat that carries on that work), or draft it on its own like the entry beside it; leave it "
    "out only when it plausibly belongs to neither. post_drafts_and_questions lists the ones it "
    "finds beside what you posted as short_gaps. At every level, draft only what you're sure "
    "of. Don't re-ask what they answered, and follow how they corrected you before. Use "
    "mark_not_work only for time the user confirmed wasn't work. Never change or delete entries "
    "already in Quillbrook; if one looks wrong, tell the user.\n"
    "\n"
    "The daily catch-up: when get_setup's daily_catch_up says it isn't running and the user is "
    "in the conversation, offer once, after you've helped them, to set it up: a scheduled task "
    "with its task_name, running on its schedule, with its prompt, so their AI drafts each new "
    "day into their Quillbrook inbox and they only accept or fix. If they agree and this app can "
    "schedule tasks, create it; if it can't, tell them where in this app they can.\n"
    "\n"
    "Privacy: everything you read here stays on the user's computer except what you yourself "
    "process. Don't repeat window titles or screenshot contents that look personal unless the "
    "user asks.";

std::string_view PERMISSION_NOTE(std::string_view permission) {
    if (permission == "suggest") {
        return "\n\nThis user chose suggest-only: never call save_entries or mark_not_work "
               "(they're refused). Finish every day in their inbox with post_drafts_and_questions, "
               "even when they approve in the conversation; they accept drafts in Quillbrook. "
               "Settling notes they typed to you (resolve_typed_answer) is fine: those are their "
               "own answers.";
    }
    return "";
}

const char* const CATCH_UP_NAME = "Quillbrook daily catch-up";
const char* const CATCH_UP_SCHEDULE = "every weekday at 7:00 AM";
const char* const DAILY_CATCH_UP =
    "Use Quillbrook to catch up my time. First handle any notes I typed for you in my Quillbrook "
    "inbox. Then find the recent days that still need time entries and, oldest first, "
    "reconstruct each one following the Quillbrook instructions and post its drafts and "
    "questions to my Quillbrook inbox with post_drafts_and_questions. Don't save entries "
    "directly. Finish with a two-line summary of what you posted.";

const std::string& SET_UP_CATCH_UP() {
    static const std::string& text = *new std::string(
        std::string("Please set up a scheduled task named \u201c") + CATCH_UP_NAME +
        "\u201d that runs every weekday at 7:00 AM with this prompt:\n\n" + DAILY_CATCH_UP +
        "\n\nIf you can't schedule tasks here, tell me where in this app I can, and stop.");
    return text;
}

namespace {

std::vector<Prompt> build_prompts() {
    std::vector<Prompt> prompts;
    prompts.push_back(Prompt{
        "catch_up", "Catch me up on my time",
        "Find the days that still need time entries and start on the oldest.",
        "Use Quillbrook to find which recent days still need time entries. Then reconstruct the "
        "oldest one and propose its entries, following the Quillbrook instructions."});
    Json date = Json::object();
    date["name"] = "date";
    date["description"] = "The day, as YYYY-MM-DD";
    date["required"] = true;
    prompts.push_back(Prompt{"fill_in_day",
                             "Fill in a day",
                             "Propose time entries for one day.",
                             "Use Quillbrook to reconstruct {date} and propose its time entries, "
                             "following the Quillbrook instructions.",
                             {date}});
    prompts.push_back(Prompt{"catch_up_to_inbox", "Send my backlog to the Quillbrook inbox",
                             "Draft every day that needs entries and leave the drafts and "
                             "questions in the Quillbrook inbox.",
                             DAILY_CATCH_UP});
    prompts.push_back(
        Prompt{"set_up_daily_catch_up", "Set up my daily catch-up",
               "Schedule a weekday-morning run that drafts your time into the Quillbrook inbox.",
               SET_UP_CATCH_UP()});
    prompts.push_back(Prompt{
        "answer_my_notes", "Handle my Quillbrook notes",
        "Settle the notes you typed for your AI in the Quillbrook inbox.",
        "Use Quillbrook to read my inbox and handle every note I typed for you, following the "
        "Quillbrook instructions: save what a note settles, mark what it says wasn't work, and "
        "ask a follow-up question where it's unclear. Then tell me briefly what you did."});
    prompts.push_back(Prompt{
        "my_week", "What did I work on this week?",
        "A short summary of the week's work by project.",
        "Use Quillbrook to summarize what I worked on this week, Monday through yesterday: hours "
        "by project and the main things I did on each. Use my time entries where they exist and "
        "the activity record where they don't."});
    return prompts;
}

}  // namespace

const std::vector<Prompt>& PROMPTS() {
    static const std::vector<Prompt>& prompts = *new std::vector<Prompt>(build_prompts());
    return prompts;
}

std::string instructions() {
    namespace us = quillbrook_core::user_settings;
    const std::string key = screenshots_allowed() ? us::get_ai_thoroughness() : "off";
    std::string text = _INSTRUCTIONS_HEAD;
    text += STEP_SCREENSHOTS(key);
    text += "\n";
    text += _INSTRUCTIONS_TAIL;
    text += PERMISSION_NOTE(us::get_ai_permission());
    return text;
}

}  // namespace agentport::tools
