// Deciding drafts: accepting one as it stands or with edits, rejecting one with a follow-up
// question, and accepting many at once with one save of the day's entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "verdicta/frame.hpp"

namespace verdicta {

// Refusals of the draft decisions.
inline constexpr const char* NOT_A_DRAFT_MESSAGE = "That's a question, not a draft.";
inline constexpr const char* DRAFT_HANDLED_MESSAGE = "This draft was already handled.";

// Accepts a proposed or waiting draft as one saved entry ("inbox_item" = its id). changes (an
// object of entry-row keys, or null) overlays the draft's row; the keys whose values differ
// are the edits: the draft becomes "edited" and keeps them under "changes", else "accepted".
// Teaches afterwards when learn is true, and also when the edits replaced the draft's project
// (the old one taught as wrong). When the row's own entry (same span, project, category and
// draft id) is saved already, as an acceptance cut short before marking the draft leaves it,
// that entry completes the draft and takes what this acceptance says (note, phase, activity),
// written again only where it differs. ApplyError or StoreError with a sentence; nothing
// written then.
std::vector<TimeEntry> accept_draft(const Date& date, const std::string& draft_id,
                                    const Json& changes = nullptr, bool learn = true);

// Marks a proposed or waiting draft rejected and appends an open follow-up question for its
// span with a "Not work" option; returns the question's id. A project draft's project is
// afterwards rejected for the windows of its span.
std::string reject_draft(const Date& date, const std::string& draft_id);

// What accept_drafts did: the entries saved, in the order of the ids given, and the ids left
// open with the reason, in the order met (each id once).
struct AcceptedDrafts {
    std::vector<TimeEntry> saved;
    std::vector<std::pair<std::string, std::string>> left;
};

// Accepts each listed draft that can be accepted, unchanged, with one save of the day's entries;
// the others are left with a sentence (not found, already handled, refused by the row check,
// overlapping an entry already there or an earlier draft of the list). An id given again is
// passed over. A draft whose own entry (same span, project, category and draft id) is saved
// already, as an acceptance cut short before marking its drafts leaves it, is completed by that
// entry, which takes the draft's row as it stands (note, phase, activity) and comes back among
// the saved ones; it is written again only where it differs. Teaches from the saved entries
// afterwards when learn is true. Raises ApplyError when the day's entries cannot be saved, and
// the review store's errors.
AcceptedDrafts accept_drafts(const Date& date, const std::vector<std::string>& draft_ids,
                             bool learn = true);

}  // namespace verdicta
