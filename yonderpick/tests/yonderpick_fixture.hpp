// The review decisions' known firm and day, and a meeting for the away-time choices' tests.
#pragma once

#include "internal.hpp"
#include "verdicta_fixture.hpp"
#include "yonderpick/yonderpick.hpp"

namespace yonderpick_test {

using namespace verdicta_test;
namespace yp = yonderpick;

inline const std::string SUBJECT = "Harbor Museum design review";

// A meeting from 10:00 to 11:00 of the day with this subject.
inline yp::Meeting meeting(const std::string& subject) {
    yp::CalendarEvent event;
    event.subject = subject;
    event.start = at(10);
    event.end = at(11);
    return event;
}

inline LocalDateTime next_day_at(int hour, int minute) {
    return LocalDateTime::combine(NEXT_DAY, foundation::Time(hour, minute));
}

}  // namespace yonderpick_test
