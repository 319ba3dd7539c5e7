// Undoing a stretch the planner settled as not work by itself.
#include "verdicta/undo.hpp"

#include <set>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace verdicta {

namespace {

namespace sm = quillbrook_core::screenshot_memory;
namespace la = quillbrook_core::learned_answers;
using detail::member;

// The learned answer that contradicts a settlement the user undid.
constexpr const char* UNDONE_ANSWER = "W";

// The spans of the day's items that the user answered as not work: a question answered by an
// option whose outcome settles not work, and a typed note resolved as not work.
std::vector<docketry::Span> not_work_answers(const Date& date) {
    std::vector<docketry::Span> spans;
    Json doc;
    try {
        doc = docketry::load(date);
    } catch (const docketry::StoreError&) {
        return spans;  // an unreadable day keeps no answer of the user's to protect
    }
    for (const char* kind : {"drafts", "questions"}) {
        for (const Json& item : doc[kind]) {
            const Json& answer = member(item, "answer");
            bool not_work = member(answer, "resolve") == docketry::NOT_WORK;
            const Json& option_id = member(answer, "option");
            if (!not_work && !option_id.is_null() && member(item, "options").is_array()) {
                for (const Json& option : item["options"]) {
                    if (member(option, "id") == option_id) {
                        not_work =
                            member(member(option, "outcome"), "resolve") == docketry::NOT_WORK;
                        break;
                    }
                }
            }
            if (not_work) {
                try {
                    spans.push_back(docketry::span(item));
                } catch (const docketry::StoreError&) {
                }
            }
        }
    }
    return spans;
}

// Whether the settled mark is the settlement's own: written no later than the settlement was
// recorded (its blocks are marked first, then the record), and not under a not-work answer the
// user gave for that time.
bool made_by_settlement(const sm::BlockStateRecord& record, const Date& date,
                        const std::optional<LocalDateTime>& settled_at,
                        const std::vector<docketry::Span>& answered) {
    if (settled_at) {
        LocalDateTime changed = record.updated_at;
        changed = LocalDateTime::combine(
            changed.date(), foundation::Time(changed.hour(), changed.minute(), changed.second()));
        if (changed > *settled_at) {
            return false;
        }
    }
    const int start = record.block_start.hour() * 60 + record.block_start.minute();
    const int end = record.block_end.date() == date
                        ? record.block_end.hour() * 60 + record.block_end.minute()
                        : 1440;
    for (const auto& [s, e] : answered) {
        if (s <= start && end <= e) {
            return false;
        }
    }
    return true;
}

void correct_learned_answers(const Json& item, const Date& date) {
    try {
        const Json& stored = member(item, "memory");
        const Json memory = stored.is_object() ? stored : Json::object();
        const Json& kind = member(memory, "kind");
        if (kind == "meeting") {
            la::get_learned_answers().set_meeting(
                foundation::text_or_empty(member(memory, "subject")), date, UNDONE_ANSWER);
        } else if (kind == "title") {
            la::get_learned_answers().learn_title(
                UNDONE_ANSWER, {{foundation::text_or_empty(member(memory, "app")),
                                 foundation::text_or_empty(member(memory, "title")), ""}});
        }
    } catch (...) {
        // The undo stands whatever the learned answers make of it.
    }
}

}  // namespace

Json undo_auto(const Date& date, const std::string& auto_id) {
    Json item = docketry::mark_undone(date, auto_id);
    std::set<std::pair<std::string, std::string>> keys;
    const Json& blocks = member(item, "blocks");
    if (blocks.is_array()) {
        for (const Json& block : blocks) {
            if (!block.is_array() || block.size() < 2) {
                throw ApplyError(
                    "That settled time lists a block that can't be read, so its blocks were "
                    "left settled.");
            }
            keys.emplace(foundation::text_or_empty(block[0]), foundation::text_or_empty(block[1]));
        }
    }
    std::optional<LocalDateTime> settled_at;
    if (const Json& at = member(item, "at"); at.is_string()) {
        try {
            settled_at = LocalDateTime::fromisoformat(at.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    const std::vector<docketry::Span> answered = not_work_answers(date);
    // One read-change-write for every writer of the day's block states, in any process.
    sm::update_block_state(date, [&](std::vector<sm::BlockStateRecord>& records) {
        std::erase_if(records, [&](const sm::BlockStateRecord& record) {
            return keys.contains({record.block_start.isoformat(), record.block_end.isoformat()}) &&
                   record.state == "resolved" &&
                   record.reason == quillbrook_core::day_status::SETTLED_REASON &&
                   made_by_settlement(record, date, settled_at, answered);
        });
        return true;
    });
    correct_learned_answers(item, date);
    return item;
}

}  // namespace verdicta
