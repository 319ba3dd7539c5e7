// Title keys, votes for window titles, meeting answers by day, and the decisions drawn from
// them.
#include <exception>
#include <set>
#include <tuple>

#include "../project_data/internal.hpp"
#include "foundation/errors.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"

namespace quillbrook_core::learned_answers {

namespace {

// A stored member that must be a map for the operations to work on it.
Json& map_member(Json& parent, const std::string& key, const char* what) {
    if (!parent.is_object()) {
        throw foundation::ValueError(std::string("The learned answers' ") + what +
                                     " is not a map.");
    }
    Json& member = parent[key];
    if (member.is_null()) {
        member = Json::object();
    }
    if (!member.is_object()) {
        throw foundation::ValueError(std::string("The learned answers' ") + what +
                                     " is not a map.");
    }
    return member;
}

// The tokens of a window when the learned matches cannot give them: the distinct pieces of at
// least 3 characters between runs of non-word characters.
std::set<std::string> fallback_tokens(const std::string& title_lower) {
    static const foundation::Regex non_word(R"(\W+)");
    std::set<std::string> tokens;
    for (std::string& piece : non_word.split(title_lower)) {
        if (foundation::text::length(piece) >= 3) {
            tokens.insert(std::move(piece));
        }
    }
    return tokens;
}

}  // namespace

std::int64_t _whole_number(const Json& value, const char* what) {
    const std::optional<std::int64_t> n = foundation::int_value(value);
    if (!n) {
        throw foundation::ValueError(std::string("The learned answers' ") + what +
                                     " is not a whole number.");
    }
    return *n;
}

std::optional<std::string> LearnedAnswers::_content_key(const std::optional<std::string>& app,
                                                        const std::optional<std::string>& title) {
    const std::string app_lower = foundation::text::lower(app.value_or(""));
    const std::string title_lower = foundation::text::lower(title.value_or(""));
    if (title_lower.empty() || project_data::is_system_process(app_lower)) {
        return std::nullopt;
    }
    const std::size_t least = project_data::_is_comm_shell_app(app_lower) ? 2 : 1;
    std::set<std::string> tokens;
    try {
        tokens = project_data::LearnedMatches::Steps::_tokens_for(
            project_data::get_learned_matches(), app_lower, title_lower, "");
    } catch (const std::exception&) {
        tokens = fallback_tokens(title_lower);
    }
    if (tokens.size() < least) {
        return std::nullopt;
    }
    return project_data::LearnedMatches::_title_key(app_lower, title_lower);
}

bool LearnedAnswers::learn_title(const std::string& answer,
                                 const std::vector<EvidenceWindow>& evidence,
                                 const std::optional<std::string>& when) {
    const Hold hold(*this);
    const std::string day = when && !when->empty() ? *when : foundation::clock::today().isoformat();
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    bool added = false;
    for (const EvidenceWindow& window : evidence) {
        if (!seen.emplace(window.app, window.title, window.file_path).second) {
            continue;  // the same window twice in one call is one vote
        }
        const std::optional<std::string> key = _content_key(window.app, window.title);
        if (!key) {
            continue;
        }
        Json& titles = data_["titles"];
        if (!titles.is_object()) {
            throw foundation::ValueError("The learned answers' titles are not a map.");
        }
        Json& votes = titles_index_.get_or_add(titles, *key, Json::object());
        Json& record = map_member(votes, answer, "vote record");
        const Json* stored = foundation::find(record, "n");
        record["n"] = (stored ? _whole_number(*stored, "vote count") : 0) + 1;
        record["last"] = day;
        added = true;
    }
    if (added) {
        LearnedDocument::Steps::_bump(*this);
    }
    return added;
}

std::optional<Decision> LearnedAnswers::title_answer(const std::string& app,
                                                     const std::string& title) {
    const std::optional<std::string> key = _content_key(app, title);
    if (!key) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    Json& titles = data_["titles"];
    if (!titles.is_object()) {
        throw foundation::ValueError("The learned answers' titles are not a map.");
    }
    const Json* votes = titles_index_.find(titles, *key);
    if (!votes) {
        return std::nullopt;
    }
    if (!votes->is_object()) {
        throw foundation::ValueError("The learned answers' votes of a title are not a map.");
    }
    std::map<std::string, std::int64_t> counts;
    for (const auto& [answer, record] : votes->items()) {
        if (!record.is_object()) {
            throw foundation::ValueError("The learned answers' vote record is not a map.");
        }
        const Json* n = foundation::find(record, "n");
        counts[answer] = n ? _whole_number(*n, "vote count") : 0;
    }
    return _decide(counts);
}

bool LearnedAnswers::set_meeting(const std::string& subject, const Date& date,
                                 const std::optional<std::string>& answer) {
    const std::string key = normalize_subject(subject);
    if (key.empty()) {
        return false;
    }
    const Hold hold(*this);
    Json& meetings = map_member(data_, "meetings", "meetings");
    Json& record = map_member(meetings, key, "meeting record");
    Json& by_date = map_member(record, "by_date", "meeting days");
    const std::string day = date.isoformat();
    const Json* stored = foundation::find(by_date, day);
    const bool same = answer ? stored && *stored == *answer : !stored || stored->is_null();
    if (same) {
        return false;
    }
    if (answer) {
        by_date[day] = *answer;
    } else {
        by_date.erase(day);
    }
    LearnedDocument::Steps::_bump(*this);
    return true;
}

std::optional<Decision> LearnedAnswers::meeting_answer(const std::string& subject,
                                                       const std::optional<Date>& before) {
    const std::string key = normalize_subject(subject);
    std::lock_guard lock(mutex_);
    const Json* meetings = foundation::find(data_, "meetings");
    if (meetings && !meetings->is_object()) {
        throw foundation::ValueError("The learned answers' meetings are not a map.");
    }
    const Json* record = meetings ? foundation::find(*meetings, key) : nullptr;
    if (!record) {
        return std::nullopt;
    }
    if (!record->is_object()) {
        throw foundation::ValueError("The learned answers' meeting record is not a map.");
    }
    const Json* by_date = foundation::find(*record, "by_date");
    if (!by_date) {
        return std::nullopt;
    }
    if (!by_date->is_object()) {
        throw foundation::ValueError("The learned answers' meeting days are not a map.");
    }
    const std::string limit = before ? before->isoformat() : std::string();
    std::map<std::string, std::int64_t> counts;
    for (const auto& [day, answer] : by_date->items()) {
        if ((before && !(day < limit)) || !answer.is_string()) {
            continue;
        }
        ++counts[answer.get<std::string>()];
    }
    return _decide(counts);
}

bool learn_answer(const std::string& answer, const std::vector<EvidenceWindow>& evidence) {
    try {
        LearnedAnswers& store = get_learned_answers(/*rebuild=*/false);
        if (store.needs_rebuild()) {
            return false;
        }
        return store.learn_title(answer, evidence);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quillbrook_core::learned_answers
