// Resolving a note the user typed for the AI assistant about a waiting draft or question: by
// entries inside the item's span, as not work, or by a follow-up question to the user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "verdicta/frame.hpp"

namespace verdicta {

inline constexpr const char* ONE_WAY_MESSAGE =
    "Give exactly one of entries, not_work, or follow_up.";
inline constexpr const char* NOT_WAITING_MESSAGE =
    "That item isn't waiting on a typed note (the user may have handled it).";
// Also the AI tools' sentence for entries that are no list.
inline constexpr const char* ENTRIES_SHAPE_MESSAGE =
    "Give entries: a list of {start, end, project_number or non_project_category, phase, note}.";
inline constexpr const char* FOLLOW_UP_SHAPE_MESSAGE =
    "follow_up must be a question object: {prompt, options: [{label, outcome}]}.";

// How a typed note is resolved: exactly one of entries (a JSON list of entry rows, an empty one
// included; any other value is refused with ENTRIES_SHAPE_MESSAGE), not_work true, or follow_up (a
// question record: prompt, options, optional allow_text and context); source names who resolves
// (the AI client's label).
struct TypedResolution {
    std::optional<Json> entries{};
    bool not_work = false;
    std::optional<Json> follow_up{};
    std::string source{};
};

// What resolve_typed did: the entries saved, and the outcome: "entries" with the checked rows,
// "resolve" with "not_work", or "follow_up" with the new question's id.
struct TypedResult {
    std::vector<TimeEntry> saved;
    std::string outcome_key;
    Json outcome;
};

// Decides the waiting item: a question becomes "answered", a draft "edited" when entries were
// saved, else "rejected"; the item gets "decided_at" and its answer {"text", the outcome,
// "entry_ids", "settled_blocks", "resolved_by"}, its queued notes leave the queue, the decision
// is logged as "typed_resolved", and the saved entries ("inbox_item", "from_typed_note") are
// taught afterwards. ApplyError or StoreError with a sentence; the document is then unwritten.
TypedResult resolve_typed(const Date& date, const std::string& item_id,
                          const TypedResolution& how = {});

}  // namespace verdicta
