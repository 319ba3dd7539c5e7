// Settling uncovered time as not work.
#include "verdicta/not_work.hpp"

#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace verdicta {

namespace {

namespace ds = quillbrook_core::day_status;
namespace la = quillbrook_core::learned_answers;

// A block's minute of the day: seconds dropped; an end on another date ends the day.
int start_minute(const LocalDateTime& start) {
    return start.hour() * 60 + start.minute();
}

int end_minute(const LocalDateTime& end, const Date& date) {
    return end.date() == date ? end.hour() * 60 + end.minute() : 1440;
}

}  // namespace

Json NotWorkResult::to_dict() const {
    return {{"settled", settled}, {"partly_inside", partly_inside}};
}

NotWorkResult settle_not_work(const Date& date, const std::string& start, const std::string& end,
                              bool learn) {
    const auto [s, e] = docketry::span({{"start", start}, {"end", end}});
    const ds::BlockClasses classes =
        ds::classify_blocks(date, quillbrook_core::project_data::load_projects());
    NotWorkResult result;
    detail::DayLogs logs;
    for (const auto& block : classes.uncovered) {
        const int bs = start_minute(block.start);
        const int be = end_minute(block.end, date);
        std::string label = docketry::hm(bs) + "-" + docketry::hm(be);
        if (s <= bs && be <= e) {
            quillbrook_core::screenshot_memory::upsert_block_state(date, block.start, block.end,
                                                                   "resolved", ds::SETTLED_REASON);
            result.settled.push_back(std::move(label));
            if (learn) {
                const auto evidence = logs.evidence(block.start, block.end);
                if (!evidence.empty()) {
                    la::learn_answer(la::NOT_WORK, evidence);
                }
            }
        } else if (bs < e && s < be) {
            result.partly_inside.push_back(std::move(label));
        }
    }
    return result;
}

}  // namespace verdicta
