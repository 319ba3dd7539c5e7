// The close-match rule: Ratcliff/Obershelp matching blocks as Python's difflib finds them.
#include "close_match.hpp"

#include <algorithm>
#include <utility>

#include "connectors/setup.hpp"
#include "foundation/text.hpp"

namespace connectors::setup {
namespace detail {

Sought::Sought(std::u32string text) : b_(std::move(text)) {
    for (std::size_t j = 0; j < b_.size(); ++j) {
        const char32_t c = b_[j];
        if (c < 128) {
            ascii_[c].push_back(static_cast<int>(j));
            ++ascii_count_[c];
        } else {
            other_[c].push_back(static_cast<int>(j));
            ++other_count_[c];
        }
    }
    // difflib's automatic junk: in a long text, a character met more often than 1% of its
    // length (plus one) starts no block.
    if (b_.size() >= 200) {
        const std::size_t most = b_.size() / 100 + 1;
        for (std::vector<int>& at : ascii_) {
            if (at.size() > most) {
                at.clear();
            }
        }
        for (auto& [c, at] : other_) {
            if (at.size() > most) {
                at.clear();
            }
        }
    }
    row_a_.assign(b_.size() + 1, 0);
    row_b_.assign(b_.size() + 1, 0);
}

const std::vector<int>& Sought::positions(char32_t c) const {
    static const std::vector<int> nothing;
    if (c < 128) {
        return ascii_[c];
    }
    const auto found = other_.find(c);
    return found == other_.end() ? nothing : found->second;
}

// difflib's find_longest_match: the longest run of a[alo:ahi] in b[blo:bhi], the earliest in a
// then in b among equally long ones, then widened over equal characters on both sides (which
// takes in the characters left out as junk).
Sought::Block Sought::longest(std::u32string_view a, std::size_t alo, std::size_t ahi,
                              std::size_t blo, std::size_t bhi) const {
    std::size_t besti = alo;
    std::size_t bestj = blo;
    std::size_t bestsize = 0;
    // prev[j + 1] is the length of the run ending at a[i - 1] and b[j]; cur the same for a[i].
    std::vector<int>* prev = &row_a_;
    std::vector<int>* cur = &row_b_;
    std::vector<int> prev_set;
    std::vector<int> cur_set;
    for (std::size_t i = alo; i < ahi; ++i) {
        for (const int j : positions(a[i])) {
            const auto uj = static_cast<std::size_t>(j);
            if (uj < blo) {
                continue;
            }
            if (uj >= bhi) {
                break;
            }
            const int k = (*prev)[uj] + 1;
            (*cur)[uj + 1] = k;
            cur_set.push_back(j + 1);
            if (static_cast<std::size_t>(k) > bestsize) {
                besti = i + 1 - static_cast<std::size_t>(k);
                bestj = uj + 1 - static_cast<std::size_t>(k);
                bestsize = static_cast<std::size_t>(k);
            }
        }
        for (const int at : prev_set) {
            (*prev)[static_cast<std::size_t>(at)] = 0;
        }
        prev_set.clear();
        std::swap(prev, cur);
        std::swap(prev_set, cur_set);
    }
    for (const int at : prev_set) {
        (*prev)[static_cast<std::size_t>(at)] = 0;
    }
    while (besti > alo && bestj > blo && a[besti - 1] == b_[bestj - 1]) {
        --besti;
        --bestj;
        ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a[besti + bestsize] == b_[bestj + bestsize]) {
        ++bestsize;
    }
    return {besti, bestj, bestsize};
}

std::size_t Sought::matching_characters(std::u32string_view a) const {
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::size_t matches = 0;
    std::vector<Range> queue{{0, a.size(), 0, b_.size()}};
    while (!queue.empty()) {
        const Range r = queue.back();
        queue.pop_back();
        const Block x = longest(a, r.alo, r.ahi, r.blo, r.bhi);
        if (x.size == 0) {
            continue;
        }
        matches += x.size;
        if (r.alo < x.i && r.blo < x.j) {
            queue.push_back({r.alo, x.i, r.blo, x.j});
        }
        if (x.i + x.size < r.ahi && x.j + x.size < r.bhi) {
            queue.push_back({x.i + x.size, r.ahi, x.j + x.size, r.bhi});
        }
    }
    return matches;
}

std::optional<double> Sought::ratio_at_least(std::u32string_view a, double cutoff) const {
    const std::size_t total = a.size() + b_.size();
    // Upper bounds first, as difflib's real_quick_ratio and quick_ratio: the same result,
    // sooner.
    if (ratio_of(std::min(a.size(), b_.size()), total) < cutoff) {
        return std::nullopt;
    }
    std::array<int, 128> avail = ascii_count_;
    std::unordered_map<char32_t, int> used;
    std::size_t common = 0;
    for (const char32_t c : a) {
        if (c < 128) {
            if (avail[c]-- > 0) {
                ++common;
            }
        } else {
            const auto found = other_count_.find(c);
            if (found != other_count_.end() && used[c]++ < found->second) {
                ++common;
            }
        }
    }
    if (ratio_of(common, total) < cutoff) {
        return std::nullopt;
    }
    const double ratio = ratio_of(matching_characters(a), total);
    if (ratio < cutoff) {
        return std::nullopt;
    }
    return ratio;
}

}  // namespace detail

double similarity(std::string_view candidate, std::string_view sought) {
    const detail::Sought b(foundation::text::decode_utf8(sought));
    const std::u32string a = foundation::text::decode_utf8(candidate);
    return detail::ratio_of(b.matching_characters(a), a.size() + b.text().size());
}

std::optional<std::string> close_match(std::string_view sought,
                                       const std::vector<std::string>& candidates, double cutoff) {
    const detail::Sought b(foundation::text::decode_utf8(sought));
    std::vector<std::u32string> texts;
    texts.reserve(candidates.size());
    for (const std::string& candidate : candidates) {
        texts.push_back(foundation::text::decode_utf8(candidate));
    }
    const std::optional<std::size_t> best = detail::best_index(b, texts, cutoff);
    if (!best) {
        return std::nullopt;
    }
    return candidates[*best];
}

}  // namespace connectors::setup
