// What the learned matches know of one window: its key, its votes, the distinctive words of
// its title and path; and which windows of an entry are worth learning from at all.
#include <algorithm>
#include <numeric>

#include "foundation/errors.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;

namespace {

constexpr std::size_t MIN_TOKEN_LENGTH = 4;
constexpr std::size_t MIN_COMPOUND_PART = 3;

const foundation::Regex& word_runs() {
    static const foundation::Regex pattern(R"(\w+)");
    return pattern;
}

bool is_generic(std::string_view word) {
    return ProjectMatcher::Steps::_GENERIC.contains(word);
}

}  // namespace

std::vector<EvidenceWindow> select_evidence(
    const std::vector<std::pair<EvidenceWindow, double>>& weights, double total_seconds) {
    if (total_seconds <= 0) {
        return {};
    }
    std::vector<std::size_t> order(weights.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return weights[a].second > weights[b].second;
    });
    std::vector<EvidenceWindow> chosen;
    for (const std::size_t i : order) {
        const auto& [window, seconds] = weights[i];
        const double share = _is_comm_shell_app(text::lower(window.app)) ? EVIDENCE_MIN_SHARE_COMM
                                                                         : EVIDENCE_MIN_SHARE;
        if (seconds >= EVIDENCE_MIN_SECONDS && seconds / total_seconds >= share) {
            chosen.push_back(window);
        }
    }
    return chosen;
}

std::string LearnedMatches::_title_key(const std::string& app_lower,
                                       const std::string& title_lower) {
    return app_lower + "|" + text::join(text::split(title_lower), " ");
}

Json* LearnedMatches::Steps::_title_votes(LearnedMatches& store, const std::string& key,
                                          bool create) {
    std::lock_guard lock(store.mutex_);
    Json* record = store.titles_index_.find(store.titles(), key);
    if (!record || record->is_null()) {
        if (!create) {
            return nullptr;
        }
        Json fresh = {{"votes", Json::object()}};
        if (record) {
            *record = std::move(fresh);
        } else {
            record = &store.titles_index_.get_or_add(store.titles(), key, std::move(fresh));
        }
    }
    if (!record->is_object()) {
        throw foundation::ValueError("a learned window record is not an object");
    }
    auto votes = record->find("votes");
    if (votes == record->end()) {
        return &((*record)["votes"] = Json::object());
    }
    if (!votes->is_object()) {
        throw foundation::ValueError("the votes of a learned window are not an object");
    }
    return &*votes;
}

bool LearnedMatches::Steps::_is_identity(const LearnedMatches& store, const std::string& tok) {
    const std::size_t length = text::length(tok);
    const std::set<std::string>& words = store.ignore_words_;
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
        return (length >= 4 && word.find(tok) != std::string::npos) ||
               (text::length(word) >= 5 && tok.find(word) != std::string::npos);
    });
}

std::set<std::string> LearnedMatches::Steps::_tokens_for(const LearnedMatches& store,
                                                         const std::string& app_lower,
                                                         const std::string& title_lower,
                                                         const std::string& path_lower) {
    std::set<std::string> app_words;
    {
        const std::size_t dot = app_lower.rfind('.');
        for (std::string& word : word_runs().findall_strings(std::string_view(app_lower).substr(
                 0, dot == std::string::npos ? app_lower.size() : dot))) {
            app_words.insert(std::move(word));
        }
    }
    const auto known = [&](std::string_view part) {
        return is_generic(part) || app_words.contains(std::string(part)) ||
               _is_identity(store, std::string(part));
    };
    // Two known words run together, each at least 3 characters long.
    const auto compound_of_known = [&](const std::string& t) {
        std::vector<std::size_t> offsets;  // byte offset of each code point
        const text::CodePoints points(t);
        for (auto it = points.begin(); it != points.end(); ++it) {
            offsets.push_back(it.offset());
        }
        const std::size_t n = offsets.size();
        for (std::size_t cut = MIN_COMPOUND_PART; cut + MIN_COMPOUND_PART <= n; ++cut) {
            const std::string_view whole(t);
            if (known(whole.substr(0, offsets[cut])) && known(whole.substr(offsets[cut]))) {
                return true;
            }
        }
        return false;
    };

    std::string path = text::replace_all(path_lower, "\\", "/");
    path = text::replace_all(path, "/", " ");
    path = text::replace_all(path, "%20", " ");
    const std::string scan = title_lower + " " + path;

    std::set<std::string> tokens;
    for (std::string& candidate : word_runs().findall_strings(scan)) {
        if (tokens.contains(candidate) || text::length(candidate) < MIN_TOKEN_LENGTH ||
            text::isdigit(candidate) || is_generic(candidate) || _is_identity(store, candidate)) {
            continue;
        }
        const bool tied_to_app =
            std::any_of(app_words.begin(), app_words.end(), [&](const std::string& word) {
                return word == candidate || (text::length(word) >= MIN_TOKEN_LENGTH &&
                                             (word.find(candidate) != std::string::npos ||
                                              candidate.find(word) != std::string::npos));
            });
        if (tied_to_app || compound_of_known(candidate)) {
            continue;
        }
        tokens.insert(std::move(candidate));
    }
    return tokens;
}

}  // namespace quillbrook_core::project_data
