// Accepting and rejecting drafts, one at a time and in bulk.
#include "verdicta/drafts.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "internal.hpp"
#include "outside/activities.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "verdicta/teach.hpp"

namespace verdicta {

namespace {

namespace tb = quillbrook_core::time_blocks;
using detail::entry_ids_of;
using detail::has_status;
using detail::member;

bool open_draft(const Json& item) {
    return has_status(item, docketry::PROPOSED) || has_status(item, docketry::WAITING);
}

// The draft behind the id, refused unless it is a draft still open for a decision.
Json& decidable_draft(Json& doc, const std::string& draft_id) {
    auto [kind, item] = docketry::find(doc, draft_id);
    if (kind != "drafts") {
        throw ApplyError(NOT_A_DRAFT_MESSAGE);
    }
    if (!open_draft(*item)) {
        throw ApplyError(DRAFT_HANDLED_MESSAGE);
    }
    return *item;
}

// Whether an earlier acceptance of the draft saved the entry.
bool saved_for(const TimeEntry& entry, const std::string& draft_id) {
    const Json& item = member(entry.extra, "inbox_item");
    return item.is_string() && item.get_ref<const std::string&>() == draft_id;
}

// The entry of the day (as loaded) that this draft's acceptance saved already for its checked
// row (same span, project, category and draft id), as a decision cut short after the save but
// before the draft was marked leaves it; null when there is no such entry.
const TimeEntry* own_entry(const std::vector<TimeEntry>& day, const Date& date, const Json& row,
                           const std::string& draft_id) {
    const LocalDateTime start = _at(date, member(row, "start"));
    const LocalDateTime end = _at(date, member(row, "end"));
    const std::optional<std::string> number =
        foundation::optional_member_text(row, "project_number");
    const std::optional<std::string> category =
        foundation::optional_member_text(row, "non_project_category");
    for (const TimeEntry& entry : day) {
        if (saved_for(entry, draft_id) && entry.start == start && entry.end == end &&
            (entry.project ? std::optional<std::string>(entry.project->number) : std::nullopt) ==
                number &&
            entry.overhead == category) {
            return &entry;
        }
    }
    return nullptr;
}

// When the draft's own entry, saved by an earlier acceptance that ended before the draft was
// marked, lies in start-end but with another time, project or category than this acceptance
// gives: the sentence that says so and how to change that entry. Accepted as it was then, the
// draft is completed by that entry.
std::optional<std::string> first_acceptance_overlap(const std::vector<TimeEntry>& day,
                                                    const LocalDateTime& start,
                                                    const LocalDateTime& end,
                                                    const std::string& draft_id) {
    for (const TimeEntry& entry : day) {
        if (saved_for(entry, draft_id) && entry.start < end && start < entry.end) {
            const std::string span = detail::clock_span(entry);
            const std::string on =
                entry.project ? entry.project->number : entry.overhead.value_or("");
            return span + " is saved already, from this draft's first acceptance, on " + on +
                   ". To give it another project, accept the draft again as " + span + " on " + on +
                   ", then change that entry's project in Quillbrook.";
        }
    }
    return std::nullopt;
}

// The draft's own entry as this acceptance has it: the checked row's times, note, project,
// phase, category and activity, under the saved entry's id and with its other keys, so that
// accepting again with another note does not leave the first one on the entry.
TimeEntry retaken(const Date& date, const Json& row, const docketry::Rules& rules,
                  const TimeEntry& own, const Remembered& remembered = {}) {
    TimeEntry entry = _entry(date, row, rules, own.extra, remembered);
    entry.entry_id = own.entry_id;
    entry.is_manual = own.is_manual;
    return entry;
}

// A draft the bulk accepts and its entry. `own` is the entry as saved already, when it is on
// the day; `entry` then replaces it only where the two differ.
struct Made {
    Json* draft;
    TimeEntry entry;
    const TimeEntry* own;
};

struct Accepted {
    std::vector<TimeEntry> saved;
    std::optional<std::string> wrong_project;
};

struct Rejected {
    std::string question_id;
    std::optional<std::string> project;
    Json start;
    Json end;
};

}  // namespace

std::vector<TimeEntry> accept_draft(const Date& date, const std::string& draft_id,
                                    const Json& changes, bool learn) {
    const docketry::Rules rules;
    Accepted accepted = docketry::update(date, [&](Json& doc) {
        Json& draft = decidable_draft(doc, draft_id);
        _unqueue(doc, draft_id);
        Json edits = Json::object();
        if (changes.is_object()) {
            for (const auto& [key, value] : changes.items()) {
                if (value != member(draft, key.c_str())) {
                    edits[key] = value;
                }
            }
        }
        Json row = draft;
        for (const auto& [key, value] : edits.items()) {
            row[key] = value;
        }
        const Json checked = docketry::check_row(row, rules);
        Accepted result;
        result.saved = detail::once_more_on_conflict([&] {
            // Saved by an acceptance that ended before the draft was marked: that entry
            // completes the draft, and takes what this acceptance says.
            const std::vector<TimeEntry> day =
                tb::load_entries_for_date(date, detail::project_list(rules));
            const TimeEntry* own = own_entry(day, date, checked, draft_id);
            if (!own) {
                if (const std::optional<std::string> refusal =
                        first_acceptance_overlap(day, _at(date, member(checked, "start")),
                                                 _at(date, member(checked, "end")), draft_id)) {
                    throw ApplyError(*refusal);
                }
                return _save_rows(date, {checked}, rules, {{"inbox_item", draft_id}});
            }
            TimeEntry entry = retaken(date, checked, rules, *own);
            if (entry != *own) {
                detail::save_day(date, {entry}, {});
            }
            return std::vector<TimeEntry>{std::move(entry)};
        });
        const bool edited = !edits.empty();
        draft["status"] = edited ? docketry::EDITED : docketry::ACCEPTED;
        draft["decided_at"] = docketry::now_iso();
        draft["entry_ids"] = entry_ids_of(result.saved);
        if (edited) {
            draft["changes"] = edits;
            docketry::log_answer(doc, draft_id, "edit", {{"changes", edits}});
        } else {
            docketry::log_answer(doc, draft_id, "accept");
        }
        if (edits.contains("project_number")) {
            result.wrong_project = foundation::optional_member_text(draft, "project_number");
        }
        return result;
    });
    const bool replaced = accepted.wrong_project && !accepted.wrong_project->empty();
    if (learn || replaced) {
        teach(accepted.saved, accepted.wrong_project);
    }
    return accepted.saved;
}

std::string reject_draft(const Date& date, const std::string& draft_id) {
    Rejected rejected = docketry::update(date, [&](Json& doc) {
        Json& draft = decidable_draft(doc, draft_id);
        _unqueue(doc, draft_id);
        draft["status"] = docketry::REJECTED;
        draft["decided_at"] = docketry::now_iso();
        docketry::log_answer(doc, draft_id, "reject");
        Rejected result{.question_id = docketry::new_id("q"),
                        .project = foundation::optional_member_text(draft, "project_number"),
                        .start = member(draft, "start"),
                        .end = member(draft, "end")};
        Json question = {
            {"id", result.question_id},
            {"start", result.start},
            {"end", result.end},
            {"prompt", "What was " + foundation::text_or_str(result.start) + " to " +
                           foundation::text_or_str(result.end) + ", then?"},
            {"options",
             {{{"id", "not_work"},
               {"label", "Not work"},
               {"outcome", {{"resolve", docketry::NOT_WORK}}}}}},
            {"allow_text", true},
            // The planner's own source: the store treats the question as the program's.
            {"source", docketry::RULES_SOURCE},
            {"status", docketry::OPEN},
            {"posted_at", docketry::now_iso()},
            {"follows", draft_id}};
        Json& questions = doc["questions"];
        if (!questions.is_array()) {
            questions = Json::array();
        }
        questions.push_back(std::move(question));
        return result;
    });
    if (rejected.project && !rejected.project->empty()) {
        std::optional<std::pair<LocalDateTime, LocalDateTime>> span;
        try {
            span.emplace(_at(date, rejected.start), _at(date, rejected.end));
        } catch (const docketry::StoreError&) {
            // A stored span that reads as no time teaches nothing; the rejection stands.
        }
        if (span) {
            const auto evidence = tb::entry_evidence(span->first, span->second);
            if (!evidence.empty()) {
                quillbrook_core::project_data::reject_project_association(*rejected.project,
                                                                          evidence);
            }
        }
    }
    return rejected.question_id;
}

AcceptedDrafts accept_drafts(const Date& date, const std::vector<std::string>& draft_ids,
                             bool learn) {
    const docketry::Rules rules;
    using Key = std::tuple<std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>>;
    std::map<Key, std::optional<std::string>> asked;
    const Remembered remembered = [&asked](const std::optional<std::string>& project,
                                           const std::optional<std::string>& phase,
                                           const std::optional<std::string>& category) {
        const Key key{project, phase, category};
        auto found = asked.find(key);
        if (found == asked.end()) {
            found =
                asked.emplace(key, outside::activities::remembered(project, phase, category)).first;
        }
        return found->second;
    };
    const std::vector<quillbrook_core::project_data::Project> projects =
        detail::project_list(rules);

    AcceptedDrafts result;
    result.saved = docketry::update(date, [&](Json& doc) {
        return detail::once_more_on_conflict([&] {
            result.left.clear();
            const std::vector<TimeEntry> existing = tb::load_entries_for_date(date, projects);
            // The day's saved entries, then the drafts this call accepts (in_call).
            struct Taken {
                LocalDateTime start;
                LocalDateTime end;
                bool in_call;
            };
            std::vector<Taken> taken;
            taken.reserve(existing.size() + draft_ids.size());
            for (const TimeEntry& entry : existing) {
                taken.push_back({entry.start, entry.end, false});
            }
            std::vector<Made> made;
            std::set<std::string> seen;
            for (const std::string& id : draft_ids) {
                if (!seen.insert(id).second) {
                    continue;  // a repeated id is the same decision, made once
                }
                std::pair<std::string, Json*> found;
                try {
                    found = docketry::find(doc, id);
                } catch (const docketry::StoreError& error) {
                    result.left.emplace_back(id, error.what());
                    continue;
                }
                if (found.first != "drafts" || !open_draft(*found.second)) {
                    result.left.emplace_back(id, DRAFT_HANDLED_MESSAGE);
                    continue;
                }
                std::optional<TimeEntry> entry;
                const TimeEntry* own = nullptr;
                try {
                    const Json row = docketry::check_row(Json(*found.second), rules);
                    own = own_entry(existing, date, row, id);
                    entry.emplace(own ? retaken(date, row, rules, *own, remembered)
                                      : _entry(date, row, rules, {{"inbox_item", id}}, remembered));
                } catch (const docketry::StoreError& error) {
                    result.left.emplace_back(id, error.what());
                    continue;
                }
                if (own) {
                    // Saved by an acceptance that ended before the draft was marked: its span is
                    // in `taken` already and marking the draft completes it.
                    made.push_back({found.second, std::move(*entry), own});
                    continue;
                }
                const auto overlapped =
                    std::find_if(taken.begin(), taken.end(), [&](const Taken& other) {
                        return entry->start < other.end && other.start < entry->end;
                    });
                if (overlapped != taken.end()) {
                    // Another draft of this call is no entry already there: naming it says
                    // which two to choose between.
                    result.left.emplace_back(
                        id, overlapped->in_call
                                ? detail::clock_span(*entry) + " overlaps " +
                                      detail::clock_span(overlapped->start, overlapped->end) +
                                      ", accepted in this call."
                                : first_acceptance_overlap(existing, entry->start, entry->end, id)
                                      .value_or(detail::clock_span(*entry) +
                                                " overlaps an entry already there."));
                    continue;
                }
                taken.push_back({entry->start, entry->end, true});
                made.push_back({found.second, std::move(*entry), nullptr});
            }
            std::vector<TimeEntry> accepted;
            std::vector<const TimeEntry*> added;
            std::map<std::string, const TimeEntry*> retaken_by_id;
            for (const Made& m : made) {
                if (!m.own) {
                    added.push_back(&m.entry);
                } else if (m.entry != *m.own) {
                    retaken_by_id.emplace(m.entry.entry_id, &m.entry);
                }
            }
            if (!added.empty() || !retaken_by_id.empty()) {
                std::vector<TimeEntry> combined;
                combined.reserve(existing.size() + added.size());
                for (const TimeEntry& entry : existing) {
                    const auto retaken_entry = retaken_by_id.find(entry.entry_id);
                    combined.push_back(
                        retaken_entry == retaken_by_id.end() ? entry : *retaken_entry->second);
                }
                for (const TimeEntry* entry : added) {
                    combined.push_back(*entry);
                }
                std::stable_sort(
                    combined.begin(), combined.end(),
                    [](const TimeEntry& a, const TimeEntry& b) { return a.start < b.start; });
                // The drafts were judged on the day as read before the entries lock: time another
                // program saved since then over one of them sends the whole judgement round again.
                detail::save_day(
                    date, combined, detail::ids_of(existing),
                    [&added](const std::vector<TimeEntry>& live) {
                        for (const TimeEntry* entry : added) {
                            for (const TimeEntry& other : live) {
                                if (entry->start < other.end && other.start < entry->end) {
                                    throw tb::EntriesConflict({other.entry_id});
                                }
                            }
                        }
                    });
            }
            for (Made& m : made) {
                const std::string id = member(*m.draft, "id").get<std::string>();
                _unqueue(doc, id);
                (*m.draft)["status"] = docketry::ACCEPTED;
                (*m.draft)["decided_at"] = docketry::now_iso();
                (*m.draft)["entry_ids"] = Json::array({m.entry.entry_id});
                docketry::log_answer(doc, id, "accept");
                accepted.push_back(std::move(m.entry));
            }
            return accepted;
        });
    });
    if (learn && !result.saved.empty()) {
        teach(result.saved);
    }
    return result;
}

}  // namespace verdicta
