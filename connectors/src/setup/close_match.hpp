// The close-match rule over texts already decoded to code points, for callers that match one
// text sought against many candidates.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace connectors::setup::detail {

// A text sought, prepared once: where each of its characters stands.
class Sought {
  public:
    explicit Sought(std::u32string text);

    const std::u32string& text() const { return b_; }
    // The characters of the matching blocks of candidate and this text.
    std::size_t matching_characters(std::u32string_view candidate) const;
    // similarity(), with the cheap upper bounds tried first; nullopt when below cutoff.
    std::optional<double> ratio_at_least(std::u32string_view candidate, double cutoff) const;

  private:
    struct Block {
        std::size_t i;
        std::size_t j;
        std::size_t size;
    };
    const std::vector<int>& positions(char32_t c) const;
    Block longest(std::u32string_view a, std::size_t alo, std::size_t ahi, std::size_t blo,
                  std::size_t bhi) const;

    std::u32string b_;
    std::array<std::vector<int>, 128> ascii_;
    std::unordered_map<char32_t, std::vector<int>> other_;
    std::array<int, 128> ascii_count_{};
    std::unordered_map<char32_t, int> other_count_;
    // Rows of the longest-run search, kept between calls (all zero between them).
    mutable std::vector<int> row_a_;
    mutable std::vector<int> row_b_;
};

// 2*matches/total as difflib computes it; 1.0 for two empty texts.
inline double ratio_of(std::size_t matches, std::size_t total) {
    return total == 0 ? 1.0 : 2.0 * static_cast<double>(matches) / static_cast<double>(total);
}

// The best of the candidates (their indexes into a list of code-point texts), as close_match.
template <class Text>
std::optional<std::size_t> best_index(const Sought& sought, const std::vector<Text>& candidates,
                                      double cutoff) {
    std::optional<std::size_t> best;
    double best_ratio = 0.0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::u32string_view text = candidates[k];
        const std::optional<double> ratio = sought.ratio_at_least(text, cutoff);
        if (!ratio) {
            continue;
        }
        if (!best || *ratio > best_ratio ||
            (*ratio == best_ratio && text > std::u32string_view(candidates[*best]))) {
            best = k;
            best_ratio = *ratio;
        }
    }
    return best;
}

}  // namespace connectors::setup::detail
