// Typed notes handed to the AI assistant, taken back by the user, reasons added to answers, and
// the items waiting for the assistant across recent days.
#pragma once

#include <string>
#include <vector>

#include "docketry/times.hpp"

namespace docketry {

// Hands an open item to the AI assistant: status "waiting", the note under "typed" and in the
// day's "text_queue", logged as "text".
void send_to_ai(const Date& date, const std::string& item_id, const std::string& text);

// Takes a waiting item back: its earlier status, "typed" removed, its queue entries dropped,
// logged as "take_back".
void take_back(const Date& date, const std::string& item_id);

// Puts the reason on the item's latest log entry, or logs it as "why" when there is none.
void add_why(const Date& date, const std::string& item_id, const std::string& text);

// {"date", "item"} of every waiting item of the recent days, oldest typed note first.
std::vector<Json> queued_notes(int days_back = RECENT_DAYS_FOR_NOTES);

}  // namespace docketry
