// The table of the settings, each key's judge of a stored value, and the sentences told of the
// values and keys the table does not take.
#include "quillbrook_core/screenshot_memory/setting_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "../user_settings/internal.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/setup.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::screenshot_memory {

namespace text = foundation::text;

namespace {

// ---- Judges ---------------------------------------------------------------------------------

Judged whole(bool taken, const Json& value) {
    return taken ? Judged{value, {}} : Judged{};
}

Judged boolean(const Json& value) {
    return whole(value.is_boolean(), value);
}

Judged any_text(const Json& value) {
    return whole(value.is_string(), value);
}

Judged anything(const Json& value) {
    return {value, {}};
}

bool is_text(const Json& value) {
    return value.is_string();
}

// A list whose members are judged one by one: those not taken are left out. A list left with
// no name in it is taken only where the key takes an empty list.
Judged list_of(const Json& value, bool (*member_taken)(const Json&), bool empty_taken) {
    if (!value.is_array()) {
        return {};
    }
    Judged judged{Json::array(), {}};
    for (const Json& member : value) {
        if (member_taken(member)) {
            judged.usable->push_back(member);
        } else {
            judged.left_out.push_back(setting_shown(member));
        }
    }
    // Blank texts are names of nothing: a list that holds no other cannot stand for one.
    const bool nothing =
        std::all_of(judged.usable->begin(), judged.usable->end(), [](const Json& m) {
            return m.is_string() && text::strip(m.get_ref<const std::string&>()).empty();
        });
    if (nothing && !empty_taken) {
        judged.usable.reset();
    }
    return judged;
}

std::string member_shown(const std::string& key, const Json& value) {
    return setting_shown(key) + ": " + setting_shown(value);
}

// An object whose members are judged one by one.
Judged object_of(const Json& value, bool (*member_taken)(const Json&)) {
    if (!value.is_object()) {
        return {};
    }
    Judged judged{Json::object(), {}};
    for (const auto& [key, member] : value.items()) {
        if (member_taken(member)) {
            (*judged.usable)[key] = member;
        } else {
            judged.left_out.push_back(member_shown(key, member));
        }
    }
    return judged;
}

bool is_object(const Json& value) {
    return value.is_object();
}

// A host action: a command of non-empty texts, and optionally a label.
bool is_host_action(const Json& value) {
    const Json* command = value.is_object() ? foundation::find(value, "command") : nullptr;
    return command && command->is_array() && !command->empty() &&
           std::all_of(command->begin(), command->end(), [](const Json& part) {
               return part.is_string() && !part.get_ref<const std::string&>().empty();
           });
}

Judged keep_days(const Json& value) {
    const bool taken =
        value.is_number() &&
        std::any_of(std::begin(SCREENSHOT_KEEP_CHOICES), std::end(SCREENSHOT_KEEP_CHOICES),
                    [&](int choice) { return value.get<double>() == choice; });
    return whole(taken, value);
}

// A text that the parse takes.
template <class Parse>
Judged parsed_text(const Json& value, Parse parse) {
    if (!value.is_string()) {
        return {};
    }
    try {
        parse(value.get_ref<const std::string&>());
        return {value, {}};
    } catch (const std::exception&) {
        return {};
    }
}

Judged date_text(const Json& value) {
    return parsed_text(value,
                       [](const std::string& text) { foundation::Date::fromisoformat(text); });
}

Judged date_time_text(const Json& value) {
    // A zoned value cannot be compared with local times.
    return parsed_text(
        value, [](const std::string& text) { foundation::LocalDateTime::fromisoformat(text); });
}

Judged list_mode(const Json& value) {
    if (!value.is_string()) {
        return {};
    }
    const std::string mode = text::lower(text::strip(value.get_ref<const std::string&>()));
    return whole(mode == "local" || mode == "shared", value);
}

Judged calendar_provider(const Json& value) {
    namespace cal = calendar_integration;
    return whole(value.is_string() && (value == cal::MICROSOFT || value == cal::GOOGLE), value);
}

Judged working_hours(const Json& value) {
    if (!value.is_object()) {
        return {};
    }
    const Json* start = foundation::find(value, "start");
    const Json* end = foundation::find(value, "end");
    const Json* days = foundation::find(value, "days");
    const auto minutes = [](const Json* clock) {
        return clock && clock->is_string() ? clock_minutes(clock->get_ref<const std::string&>())
                                           : std::nullopt;
    };
    const std::optional<int> first = minutes(start);
    const std::optional<int> last = minutes(end);
    if (!first || !last || *last <= *first || !days || !days->is_array() ||
        !std::all_of(days->begin(), days->end(), [](const Json& day) {
            return day.is_number_integer() && day.get<long long>() >= 1 &&
                   day.get<long long>() <= 7;
        })) {
        return {};
    }
    Judged judged{Json::object(), {}};
    for (const auto& [key, member] : value.items()) {
        if (key == "days" || key == "start" || key == "end") {
            (*judged.usable)[key] = member;
        } else {
            judged.left_out.push_back(member_shown(key, member));
        }
    }
    return judged;
}

// The never-record lists: "apps" and "sites" as lists of texts, "labels" as an object of texts.
Judged never_record(const Json& value) {
    if (!value.is_object()) {
        return {};
    }
    Judged judged{Json::object(), {}};
    for (const auto& [key, member] : value.items()) {
        Judged part;
        if (key == "apps" || key == "sites") {
            part = list_of(member, &is_text, true);
        } else if (key == "labels") {
            part = object_of(member, &is_text);
        }
        if (part.usable) {
            (*judged.usable)[key] = *part.usable;
        }
        if (!part.usable || !part.left_out.empty()) {
            judged.left_out.push_back(member_shown(key, member));
        }
    }
    return judged;
}

// ---- What a privacy setting of the wrong kind means -----------------------------------------

constexpr const char* NEVER_RECORD_TAKES = R"({"apps": [...], "sites": [...]})";

// A value's kind as a sentence names it.
std::string kind_of(const Json& value) {
    if (value.is_array()) {
        return "a list";
    }
    if (value.is_string()) {
        return "a text";
    }
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_object()) {
        return "an object";
    }
    return setting_shown(value);
}

// The texts a value holds, at any depth, as the names it was meant to list.
void texts_in(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        if (const std::string name = text::strip(value.get_ref<const std::string&>());
            !name.empty() && std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    } else if (value.is_array() || value.is_object()) {
        for (const Json& member : value) {
            texts_in(member, out);
        }
    }
}

std::string joined(const std::vector<std::string>& names) {
    if (names.size() < 2) {
        return text::join(names, "");
    }
    return text::join(std::vector<std::string>(names.begin(), names.end() - 1), ", ") + " and " +
           names.back();
}

// What follows for the names a never-record value holds: in `as` they are programs or sites;
// empty lets each name say which it looks like.
std::string what_is_recorded(const Json& value, std::string_view as) {
    std::vector<std::string> names;
    texts_in(value, names);
    std::vector<std::string> programs;
    std::vector<std::string> sites;
    for (const std::string& name : names) {
        const bool site = as == "sites" || (as.empty() && !text::lower(name).ends_with(".exe") &&
                                            !privacy::clean_site(name).empty());
        (site ? sites : programs).push_back(name);
    }
    if (programs.empty() && sites.empty()) {
        return "so nothing is kept out of the record";
    }
    const auto recorded = [](const std::vector<std::string>& list, const char* what) {
        return joined(list) + (list.size() == 1 ? " is" : " are") + " recorded as any other " +
               what;
    };
    std::string said = "so ";
    if (!programs.empty()) {
        said += recorded(programs, "program");
    }
    if (!sites.empty()) {
        said += (programs.empty() ? "" : ", and ") + recorded(sites, "site");
    }
    return said;
}

std::string tell_never_record(const Json& found, const Judged&) {
    std::vector<std::string> faults;
    const auto cannot_use = [](const std::string& what, const std::string& is,
                               const std::string& follows) {
        return what + " " + is + ", which Quillbrook can't use (it takes " + NEVER_RECORD_TAKES +
               "), " + follows + ".";
    };
    if (!found.is_object()) {
        faults.push_back(
            cannot_use(privacy::PREF, "is " + kind_of(found), what_is_recorded(found, "")));
    } else {
        for (const auto& [key, member] : found.items()) {
            const std::string part = std::string(privacy::PREF) + "'s " + setting_shown(key);
            if (key == "apps" || key == "sites") {
                const Judged judged = list_of(member, &is_text, true);
                if (!judged.usable) {
                    faults.push_back(
                        cannot_use(part, "is " + kind_of(member), what_is_recorded(member, key)));
                } else if (!judged.left_out.empty()) {
                    faults.push_back(
                        cannot_use(part, "holds " + joined(judged.left_out),
                                   "so it keeps nothing out of the record for " +
                                       std::string(judged.left_out.size() == 1 ? "it" : "them")));
                }
            } else if (key == "labels") {
                const Judged judged = object_of(member, &is_text);
                if (!judged.usable || !judged.left_out.empty()) {
                    faults.push_back(
                        part +
                        (judged.usable ? " holds " + joined(judged.left_out)
                                       : " is " + kind_of(member)) +
                        ", which Quillbrook can't use (it takes {\"program or site\": \"label\"}), "
                        "so the programs and sites it would name are recorded as \"" +
                        privacy::PRIVATE_TITLE + "\".");
                }
            } else {
                faults.push_back(part + " is not one Quillbrook knows (it takes " +
                                 NEVER_RECORD_TAKES + "), " + what_is_recorded(member, "") + ".");
            }
        }
    }
    return "Privacy problem in " + PREFS_PATH.string() + ": " + text::join(faults, " ");
}

// ---- The table ------------------------------------------------------------------------------

std::string shown_or_default(const std::function<Json()>& getter) {
    try {
        return setting_shown(getter());
    } catch (const std::exception&) {
        return "its default";
    }
}

Json texts_json(const std::vector<std::string>& texts) {
    return Json(texts);
}

std::vector<Setting> make_table() {
    namespace pd = project_data;
    namespace us = user_settings;
    const std::string true_or_false = "true or false";
    std::vector<Setting> table;
    table.push_back({.key = SCREENSHOTS_ENABLED_PREF,
                     .takes = true_or_false,
                     .default_is =
                         "chosen at the first start and stored: on where the data folder already "
                         "holds a project list, time entries or screenshots, else off",
                     .readers = "the recorder's screenshots, the tray's icon and menu",
                     .guards_privacy = true,
                     .judge = boolean,
                     .fallback = false,
                     .used = [] {
                         return std::string(
                             "false: no screenshots are taken until it says true or "
                             "false");
                     }});
    table.push_back({.key = SCREENSHOT_KEEP_PREF,
                     .takes = "one of 45, 60 or 90 days",
                     .default_is = "60",
                     .readers = "the tray's hourly screenshot expiry",
                     .judge = keep_days,
                     .fallback = DEFAULT_SCREENSHOT_KEEP_DAYS});
    table.push_back({.key = SCREENSHOTS_PAUSED_UNTIL_PREF,
                     .takes = "a local date and time as text, such as \"2024-03-15T14:30:00\"",
                     .default_is = "no pause",
                     .readers = "the recorder's screenshots, the tray's menu",
                     .judge = date_time_text,
                     .used = [] { return std::string("no pause"); }});
    table.push_back({.key = SCREENSHOTS_INTRO_SHOWN_PREF,
                     .takes = true_or_false,
                     .default_is = "false",
                     .readers = "the settings screens",
                     .kept_by_programs = true,
                     .judge = boolean,
                     .fallback = false});
    table.push_back({.key = AWAY_PROMPT_ENABLED_PREF,
                     .takes = true_or_false,
                     .default_is = "true",
                     .readers = "the tray's away-time prompt and menu",
                     .judge = boolean,
                     .fallback = true});
    table.push_back(
        {.key = REVIEW_LAUNCHER_PATH_PREF,
         .takes = "a program's path, as text",
         .default_is = "the review program beside the tray program",
         .readers = "the tray",
         .judge = any_text,
         .used = [] { return std::string("the review program beside the tray program"); }});
    table.push_back({.key = FRESH_START_PREF,
                     .takes = "a date as text, such as \"2024-03-01\"",
                     .default_is = "none",
                     .readers = "the day status, the planners, the gap finder, the inbox",
                     .judge = date_text,
                     .used = [] { return std::string("no fresh-start date"); }});
    table.push_back({.key = USER_IDENTITY_WORDS_PREF,
                     .takes = "a list of words, as texts",
                     .default_is = "none",
                     .readers = "the project matcher",
                     .kept_by_programs = true,
                     .judge = [](const Json& value) { return list_of(value, &is_text, true); },
                     .used =
                         [] {
                             return shown_or_default(
                                 [] { return texts_json(get_user_identity_words()); });
                         }});
    table.push_back(
        {.key = USER_FIRM_LABELS_PREF,
         .takes = "a list of labels, as texts",
         .default_is = "taken from the saved calendar sign-ins and stored",
         .readers = "the project matcher",
         .kept_by_programs = true,
         .judge = [](const Json& value) { return list_of(value, &is_text, true); },
         .used =
             [] { return shown_or_default([] { return texts_json(get_user_firm_labels()); }); }});
    // The team settings' keys hold the user's own values; the catalogue judges them whole.
    for (const us::KnownSetting& known : us::KNOWN) {
        const std::string key(known.key);
        table.push_back(
            {.key = key,
             .takes = us::_takes(key),
             .default_is = "the firm's locked value, else the user's own, else the firm's "
                           "suggestion, else the built-in default",
             .readers = "the time blocks, the inbox, the planners, the tool server",
             .judge = [key](const Json& value) { return whole(us::valid(key, value), value); },
             .used = [key] { return shown_or_default([&] { return us::_in_force(key); }); }});
    }
    table.push_back(
        {.key = pd::PHASES_PREF_KEY,
         .takes = "a list of phase names, as texts",
         .default_is = "the firm's phases, else nine built-in phases",
         .readers = "the planners, the tool server",
         .judge = [](const Json& value) { return list_of(value, &is_text, false); },
         .used =
             [] { return shown_or_default([] { return texts_json(pd::get_global_phases()); }); }});
    table.push_back(
        {.key = pd::OVERHEAD_CATEGORIES_PREF_KEY,
         .takes = "a list of category names, as texts",
         .default_is = "chosen at the first read and stored: twelve older categories where the "
                       "data folder is already in use, else eight",
         .readers = "the matcher, the planners, the tool server",
         .judge = [](const Json& value) { return list_of(value, &is_text, false); },
         .used =
             [] {
                 return shown_or_default([] { return texts_json(pd::get_overhead_categories()); });
             }});
    table.push_back({.key = pd::MATCHER_IGNORE_WORDS_PREF_KEY,
                     .takes = "a list of words, as texts",
                     .default_is = "none",
                     .readers = "the project matcher",
                     .judge = [](const Json& value) { return list_of(value, &is_text, true); },
                     .used =
                         [] {
                             return shown_or_default(
                                 [] { return texts_json(pd::get_matcher_ignore_words()); });
                         }});
    table.push_back({.key = pd::OVERHEAD_SITE_WORDS_PREF_KEY,
                     .takes = "a list of words, as texts",
                     .default_is = "the built-in administrative-site words",
                     .readers = "the project matcher",
                     .judge = [](const Json& value) { return list_of(value, &is_text, true); },
                     .used =
                         [] {
                             return shown_or_default(
                                 [] { return texts_json(pd::get_overhead_site_words()); });
                         }});
    table.push_back({.key = pd::PROJECT_SOURCE_PREF_KEY,
                     .takes = "the path of a .csv or .xlsx file, as text",
                     .default_is = "no linked spreadsheet",
                     .readers = "the project list",
                     .judge = any_text,
                     .used = [] { return std::string("no linked spreadsheet"); }});
    table.push_back(
        {.key = pd::PROJECT_SOURCE_COLUMNS_PREF_KEY,
         .takes = "an object such as {\"project_number\": \"Job No\", "
                  "\"project_name\": \"Job Name\"}",
         .default_is = "the columns guessed from the headers",
         .readers = "the project list",
         .judge = [](const Json& value) { return whole(value.is_object(), value); },
         .used = [] { return std::string("the columns it guesses from the headers"); }});
    table.push_back({.key = pd::PROJECT_LIST_MODE_PREF_KEY,
                     .takes = "\"local\" or \"shared\"",
                     .default_is = "\"local\"",
                     .readers = "the project list, the team settings, the sync",
                     .judge = list_mode,
                     .fallback = "local"});
    table.push_back({.key = pd::PROJECT_LIST_SHARED_PATH_PREF_KEY,
                     .takes = "the path of the shared project list, as text",
                     .default_is = "none",
                     .readers = "the project list, the team settings",
                     .judge = any_text,
                     .used = [] { return std::string("no shared list"); }});
    table.push_back({.key = pd::PROJECT_LIST_MIGRATED_PREF_KEY,
                     .takes = "the path the project list was first taken from, as text",
                     .default_is = "none",
                     .readers = "nobody: a stamp of the first reading of the list",
                     .kept_by_programs = true,
                     .judge = anything});
    table.push_back({.key = privacy::PREF,
                     .takes = NEVER_RECORD_TAKES,
                     .default_is = "no program or site kept out of the record",
                     .readers = "the recorder",
                     .guards_privacy = true,
                     .judge = never_record,
                     .fallback = Json::object(),
                     .tell = tell_never_record});
    table.push_back({.key = calendar_integration::PREF_KEY,
                     .takes = "one of \"microsoft\" or \"google\"",
                     .default_is = "\"microsoft\"",
                     .readers = "the calendar",
                     .judge = calendar_provider,
                     .fallback = calendar_integration::MICROSOFT});
    table.push_back(
        {.key = notices::HOST_ACTIONS_PREF,
         .takes = "an object of named actions, each such as {\"label\": \"Open\", \"command\": "
                  "[\"/usr/bin/program\"]}",
         .default_is = "none",
         .readers = "the notices' actions",
         .judge = [](const Json& value) { return object_of(value, &is_host_action); },
         .fallback = Json::object()});
    table.push_back({.key = CONNECTIONS_PREF,
                     .takes = "an object of the services' settings, each an object",
                     .default_is = "none",
                     .readers = "the service connectors",
                     .judge = [](const Json& value) { return object_of(value, &is_object); },
                     .fallback = Json::object()});
    Json work_days = Json::array();
    for (const int day : WORKING_DAYS) {
        work_days.push_back(day);
    }
    const auto clock = [](int minutes) {
        const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
        return two(minutes / 60) + ":" + two(minutes % 60);
    };
    table.push_back(
        {.key = WORKING_HOURS_PREF,
         .takes = "an object such as {\"days\": [1, 2, 3, 4, 5], \"start\": \"08:30\", \"end\": "
                  "\"17:30\"}, its days 1 to 7 for Monday to Sunday and its start before its end",
         .default_is = "Monday to Friday, 07:00 to 19:00",
         .readers = "the away-time prompt, the gap finder",
         .judge = working_hours,
         .fallback = Json{{"days", work_days},
                          {"start", clock(WORKING_HOURS_START)},
                          {"end", clock(WORKING_HOURS_END)}}});
    table.push_back({.key = PLANNER_PREF,
                     .takes = true_or_false,
                     .default_is = "true",
                     .readers = "the tray's hourly planner",
                     .judge = boolean,
                     .fallback = true});
    table.push_back({.key = STICKY_PHASES_PREF,
                     .takes = "an object from project number to phase, as texts",
                     .default_is = "none",
                     .readers = "the planner",
                     .judge = [](const Json& value) { return object_of(value, &is_text); },
                     .fallback = Json::object()});
    table.push_back({.key = AI_SCREENSHOTS_PREF,
                     .takes = true_or_false,
                     .default_is = "false",
                     .readers = "the tool server",
                     .judge = boolean,
                     .fallback = false});
    return table;
}

// ---- Sentences ------------------------------------------------------------------------------

std::string used_of(const Setting& setting) {
    if (setting.used) {
        try {
            return setting.used();
        } catch (const std::exception&) {
            return "its default";
        }
    }
    return setting_shown(setting.fallback);
}

UnreadableFile setting_told(const Setting& setting, const Json& found, const Judged& judged) {
    std::string sentence;
    if (setting.tell) {
        sentence = setting.tell(found, judged);
    } else {
        const std::string head = "The setting \"" + setting.key + "\" in " + PREFS_PATH.string();
        // What is left of a list or object once its members not taken are left out is used
        // as it stands.
        const std::string used =
            judged.usable && !setting.used ? setting_shown(*judged.usable) : used_of(setting);
        sentence =
            head +
            (judged.usable ? " holds " + joined(judged.left_out) : " is " + setting_shown(found)) +
            ", which Quillbrook cannot use (it takes " + setting.takes + "), so it uses " + used +
            ".";
    }
    return UnreadableFile{
        .file = PREFS_PATH, .stamp = std::nullopt, .sentence = sentence, .setting = setting.key};
}

UnreadableFile unknown_told(const std::string& key) {
    const std::optional<std::string> near = nearest_setting(key);
    return UnreadableFile{.file = PREFS_PATH,
                          .stamp = std::nullopt,
                          .sentence = "`" + key + "` is not a setting Quillbrook knows" +
                                      (near ? "; did you mean `" + *near + "`?" : ".") +
                                      " It stays in " + PREFS_PATH.string() + ", unused.",
                          .setting = key};
}

// The edits that turn one text into the other (a swap of two neighbours counts as one).
std::size_t edits_between(const std::u32string& a, const std::u32string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

const std::vector<Setting>& setting_table() {
    static const std::vector<Setting> table = make_table();
    return table;
}

const Setting* find_setting(std::string_view key) {
    const std::vector<Setting>& table = setting_table();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const Setting& setting) { return setting.key == key; });
    return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> nearest_setting(std::string_view key) {
    // Case and the separators between words are slips of their own: compared without them.
    const auto folded = [](std::string_view text) {
        std::u32string out;
        for (const char32_t c : text::decode_utf8(text::casefold(text))) {
            out.push_back(c == U' ' || c == U'-' ? U'_' : c);
        }
        return out;
    };
    const std::u32string wanted = folded(key);
    std::optional<std::string> nearest;
    std::size_t best = 0;
    for (const Setting& setting : setting_table()) {
        const std::size_t edits = edits_between(wanted, folded(setting.key));
        if (!nearest || edits < best) {
            nearest = setting.key;
            best = edits;
        }
    }
    // A slip changes a few characters of a long name, one of a short one.
    const std::size_t allowed = wanted.size() <= 5 ? 1 : wanted.size() <= 12 ? 2 : 3;
    return nearest && best <= allowed ? nearest : std::nullopt;
}

SettingValue read_setting(std::string_view key, const Json& prefs) {
    const Setting* setting = find_setting(key);
    if (!setting) {
        throw std::invalid_argument("no setting \"" + std::string(key) + "\" in the table");
    }
    SettingValue value;
    const Json* stored = prefs.is_object() ? foundation::find(prefs, key) : nullptr;
    // Null stands for no value, as an absent key does.
    if (stored && !stored->is_null()) {
        value.found = *stored;
        value.usable = setting->judge(*stored).usable;
    }
    value.in_use = value.usable ? *value.usable : setting->fallback;
    return value;
}

SettingValue read_setting(std::string_view key) {
    return read_setting(key, prefs_in_force().prefs);
}

std::optional<int> clock_minutes(std::string_view clock) {
    const std::size_t colon = clock.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || clock.size() != colon + 3) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    for (std::size_t i = 0; i < clock.size(); ++i) {
        if (i == colon) {
            continue;
        }
        if (clock[i] < '0' || clock[i] > '9') {
            return std::nullopt;
        }
        int& part = i < colon ? hour : minute;
        part = part * 10 + (clock[i] - '0');
    }
    if (minute > 59 || hour > 24 || (hour == 24 && minute != 0)) {
        return std::nullopt;
    }
    return hour * 60 + minute;
}

void detail::add_setting_troubles(std::vector<UnreadableFile>& told, const Json& prefs) {
    for (const auto& [key, value] : prefs.items()) {
        if (value.is_null()) {
            continue;  // no value, as an absent key
        }
        try {
            const Setting* setting = find_setting(key);
            if (!setting) {
                told.push_back(unknown_told(key));
                continue;
            }
            const Judged judged = setting->judge(value);
            if (judged.usable && judged.left_out.empty()) {
                continue;
            }
            told.push_back(setting_told(*setting, value, judged));
        } catch (const std::exception&) {
            // What one key's sentence could not be made of is told at the next look.
        }
    }
}

}  // namespace quillbrook_core::screenshot_memory
