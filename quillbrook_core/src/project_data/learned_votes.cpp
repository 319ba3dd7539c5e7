// Teaching the learned matches (yes votes and token counts for a confirmed project, no votes
// and lowered counts for a rejected one) and reading them back: vetoes and the learned score.
#include <algorithm>

#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "learned_internal.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;
using learned_detail::count_of;

namespace {

// The items of the evidence without repeats, in the order first met.
std::vector<EvidenceWindow> distinct(const std::vector<EvidenceWindow>& evidence) {
    std::vector<EvidenceWindow> items;
    std::set<EvidenceWindow> seen;
    for (const EvidenceWindow& item : evidence) {
        if (seen.insert(item).second) {
            items.push_back(item);
        }
    }
    return items;
}

std::string date_or_today(const std::optional<std::string>& when) {
    return when && !when->empty() ? *when : foundation::clock::today().isoformat();
}

std::size_t min_tokens(const std::string& app_lower) {
    return _is_comm_shell_app(app_lower) ? 2 : 1;
}

// The project's record in a votes or tokens map, created with `fresh` when missing.
Json& record_for(Json& map, const std::string& project_number, Json fresh) {
    auto found = map.find(project_number);
    if (found != map.end()) {
        return *found;
    }
    return map[project_number] = std::move(fresh);
}

struct Lowered {
    std::string app;
    std::string title;
    std::string path;
};

Lowered lowered(const EvidenceWindow& item) {
    return {text::lower(item.app), text::lower(item.title), text::lower(item.file_path)};
}

}  // namespace

bool LearnedMatches::learn(const std::string& project_number,
                           const std::vector<EvidenceWindow>& evidence,
                           const std::optional<std::string>& when) {
    Hold hold(*this);
    const std::string day = date_or_today(when);
    bool changed = false;
    for (const EvidenceWindow& item : distinct(evidence)) {
        const auto [app, title, path] = lowered(item);
        if ((title.empty() && path.empty()) || is_system_process(app)) {
            continue;
        }
        const std::size_t needed = min_tokens(app);
        if (Steps::_tokens_for(*this, app, title, "").size() >= needed) {
            Json& vote = record_for(*Steps::_title_votes(*this, _title_key(app, title), true),
                                    project_number, {{"yes", 0}, {"no", 0}});
            vote["yes"] = count_of(vote, "yes") + 1;
            vote["last"] = day;
            changed = true;
        }
        const std::set<std::string> words = Steps::_tokens_for(*this, app, title, path);
        if (words.size() < needed) {
            continue;
        }
        for (const std::string& word : words) {
            Json& projects = tokens_index_.get_or_add(tokens(), word, Json::object());
            if (!projects.is_object()) {
                throw foundation::ValueError("a learned token's projects are not an object");
            }
            Json& counted = record_for(projects, project_number, {{"count", 0}, {"last", day}});
            counted["count"] = count_of(counted, "count") + 1;
            counted["last"] = day;
            changed = true;
        }
    }
    if (changed) {
        LearnedDocument::Steps::_bump(*this);
    }
    return changed && kept_locked();
}

bool LearnedMatches::reject(const std::string& project_number,
                            const std::vector<EvidenceWindow>& evidence,
                            const std::optional<std::string>& when, bool log) {
    Hold hold(*this);
    const std::string day = date_or_today(when);
    bool changed = false;
    for (const EvidenceWindow& item : distinct(evidence)) {
        const auto [app, title, path] = lowered(item);
        if (title.empty() && path.empty()) {
            continue;
        }
        if (!title.empty()) {
            Json& vote = record_for(*Steps::_title_votes(*this, _title_key(app, title), true),
                                    project_number, {{"yes", 0}, {"no", 0}});
            const std::int64_t no = count_of(vote, "no");
            vote["yes"] = 0;
            vote["no"] = no + 1;
            vote["last"] = day;
        }
        for (const std::string& word : Steps::_tokens_for(*this, app, title, path)) {
            Json* projects = tokens_index_.find(tokens(), word);
            if (!projects || projects->is_null() || projects->empty()) {
                continue;
            }
            if (!projects->is_object()) {
                throw foundation::ValueError("a learned token's projects are not an object");
            }
            const auto counted = projects->find(project_number);
            if (counted == projects->end()) {
                continue;
            }
            const std::int64_t count = count_of(*counted, "count") - TOKEN_REJECT_PENALTY;
            if (count > 0) {
                (*counted)["count"] = count;
                continue;
            }
            projects->erase(project_number);
            if (projects->empty()) {
                tokens_index_.erase(tokens(), word);
            }
        }
        if (log) {
            data_["rejections"].push_back({{"date", day},
                                           {"project", project_number},
                                           {"app", item.app},
                                           {"title", item.title},
                                           {"file_path", item.file_path}});
        }
        changed = true;
    }
    if (changed) {
        LearnedDocument::Steps::_bump(*this);
    }
    return changed && kept_locked();
}

std::set<std::string> LearnedMatches::vetoes_locked(const std::string& app_lower,
                                                    const std::string& title_lower) {
    std::set<std::string> vetoed;
    const Json* votes = Steps::_title_votes(*this, _title_key(app_lower, title_lower));
    if (!votes) {
        return vetoed;
    }
    for (const auto& [project, vote] : votes->items()) {
        if (count_of(vote, "no") > 0 && count_of(vote, "yes") < TITLE_MIN_VOTES) {
            vetoed.insert(project);
        }
    }
    return vetoed;
}

std::set<std::string> LearnedMatches::vetoes(const std::string& app_lower,
                                             const std::string& title_lower) {
    std::lock_guard lock(mutex_);
    return vetoes_locked(app_lower, title_lower);
}

std::tuple<std::optional<std::string>, double, std::string> LearnedMatches::score(
    const std::string& app_lower, const std::string& title_lower, const std::string& path_lower) {
    std::lock_guard lock(mutex_);
    std::tuple<std::optional<std::string>, double, std::string> best{std::nullopt, 0.0, ""};
    const std::set<std::string> vetoed = vetoes_locked(app_lower, title_lower);
    const std::size_t needed = min_tokens(app_lower);

    // The exact window, when its title alone is distinctive enough.
    if (Steps::_tokens_for(*this, app_lower, title_lower, "").size() >= needed) {
        const Json* votes = Steps::_title_votes(*this, _title_key(app_lower, title_lower));
        if (votes && !votes->empty()) {
            std::optional<std::string> leader;
            std::int64_t count = 0;
            std::int64_t total = 0;
            for (const auto& [project, vote] : votes->items()) {
                const std::int64_t yes = count_of(vote, "yes");
                total += yes;
                if (!vetoed.contains(project) && (!leader || yes > count)) {
                    leader = project;
                    count = yes;
                }
            }
            // A total of zero or less comes only from a hand-edited file: no answer then.
            if (leader && count >= TITLE_MIN_VOTES && total > 0 &&
                static_cast<double>(count) / static_cast<double>(total) >= TITLE_MIN_AGREEMENT) {
                best = {leader, count > TITLE_MIN_VOTES ? 0.96 : 0.9,
                        "Learned: you logged this exact window here " + std::to_string(count) +
                            " times before"};
            }
        }
    }

    // The window's distinctive words.
    const std::set<std::string> words =
        Steps::_tokens_for(*this, app_lower, title_lower, path_lower);
    if (words.size() < needed) {
        return best;
    }
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::int64_t>>>>
        by_project;
    for (const std::string& word : words) {
        Json* projects = tokens_index_.find(tokens(), word);
        if (!projects || projects->is_null() || projects->empty()) {
            continue;
        }
        if (!projects->is_object()) {
            throw foundation::ValueError("a learned token's projects are not an object");
        }
        std::int64_t total = 0;
        for (const auto& [project, counted] : projects->items()) {
            total += count_of(counted, "count");
        }
        for (const auto& item : projects->items()) {
            const std::string& project = item.key();
            const std::int64_t count = count_of(item.value(), "count");
            if (vetoed.contains(project) || count < 2 || total <= 0 ||
                static_cast<double>(count) / static_cast<double>(total) < 0.7) {
                continue;
            }
            auto slot = std::find_if(by_project.begin(), by_project.end(),
                                     [&](const auto& entry) { return entry.first == project; });
            if (slot == by_project.end()) {
                slot = by_project.insert(by_project.end(), {project, {}});
            }
            slot->second.emplace_back(word, count);
        }
    }
    struct Ranked {
        double score;
        const std::string* project;
        const std::vector<std::pair<std::string, std::int64_t>>* pairs;
    };
    std::vector<Ranked> ranked;
    for (const auto& [project, pairs] : by_project) {
        if (pairs.size() >= 3) {
            ranked.push_back({0.93, &project, &pairs});
        } else if (pairs.size() == 2) {
            ranked.push_back({0.88, &project, &pairs});
        } else if (pairs.front().second >= 3 && text::length(pairs.front().first) >= 5) {
            ranked.push_back({0.85, &project, &pairs});
        }
    }
    if (ranked.empty()) {
        return best;
    }
    const double top =
        std::max_element(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            return a.score < b.score;
        })->score;
    const auto winners = std::count_if(ranked.begin(), ranked.end(),
                                       [top](const Ranked& r) { return r.score == top; });
    if (winners > 1 || top <= std::get<1>(best)) {
        return best;  // a tie at the top gives no answer from the words
    }
    const Ranked& winner = *std::find_if(ranked.begin(), ranked.end(),
                                         [top](const Ranked& r) { return r.score == top; });
    std::vector<std::string> shown;
    for (const auto& pair : *winner.pairs) {
        shown.push_back(pair.first);
    }
    std::sort(shown.begin(), shown.end());
    shown.resize(std::min<std::size_t>(shown.size(), 3));
    return {
        *winner.project, top,
        "Learned: '" + text::join(shown, ", ") + "' matched entries you logged to this project"};
}

bool learn_project_associations(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence) {
    try {
        return get_learned_matches().learn(project_number, evidence);
    } catch (const std::exception&) {
        return false;
    }
}

bool reject_project_association(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence) {
    try {
        return get_learned_matches().reject(project_number, evidence);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quillbrook_core::project_data
