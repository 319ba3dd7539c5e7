// What the planner's sources share and nobody else sees.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"

namespace tallywright::detail {

// A member's text: none when absent or null; other values as Python's str() gives them.
std::optional<std::string> member_text(const foundation::Json& item, std::string_view key);

// Whether the text is neither none nor empty.
inline bool filled(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Adds amount to the key's total in a table that keeps its keys in the order first met.
template <class Key, class Value>
void add_to(std::vector<std::pair<Key, Value>>& table, const Key& key, Value amount) {
    for (auto& [known, total] : table) {
        if (known == key) {
            total += amount;
            return;
        }
    }
    table.emplace_back(key, amount);
}

// The table's keys by falling total; equal totals keep the order first met.
template <class Key, class Value>
std::vector<Key> keys_by_total(std::vector<std::pair<Key, Value>> table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Key> keys;
    for (auto& item : table) {
        keys.push_back(std::move(item.first));
    }
    return keys;
}

// "t-" and the four digits HHMM of a minute of the day: the id of a planner item starting there.
std::string item_id(int minute);

}  // namespace tallywright::detail

