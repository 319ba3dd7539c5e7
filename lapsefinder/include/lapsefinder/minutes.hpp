// Minutes of a day, removing cut intervals from a list of intervals, and the user's stops of
// recording.
#pragma once

#include <vector>

#include "lapsefinder/constants.hpp"

namespace lapsefinder {

// Whole minutes from the midnight that starts date to t, rounded toward minus infinity (30
// seconds before the day is -1); nothing is clipped.
int _m(const LocalDateTime& t, const Date& date);

// The pieces with every cut removed, cut after cut: a piece a cut splits leaves its part before
// the cut and then its part after it; a cut that only touches a piece misses it. Nothing is
// sorted, merged or deduplicated.
template <class T>
std::vector<std::pair<T, T>> _subtract(std::vector<std::pair<T, T>> pieces,
                                       const std::vector<std::pair<T, T>>& cuts) {
    for (const auto& [cs, ce] : cuts) {
        std::vector<std::pair<T, T>> out;
        out.reserve(pieces.size() + 1);
        for (const auto& piece : pieces) {
            const T& s = piece.first;
            const T& e = piece.second;
            if (ce <= s || cs >= e) {
                out.push_back(piece);
                continue;
            }
            if (s < cs) {
                out.emplace_back(s, cs);
            }
            if (ce < e) {
                out.emplace_back(ce, e);
            }
        }
        pieces = std::move(out);
    }
    return pieces;
}

// Every moment the user stopped recording, as the tray-status unit lists them; its failures
// pass through.
std::vector<LocalDateTime> stop_times();

}  // namespace lapsefinder
