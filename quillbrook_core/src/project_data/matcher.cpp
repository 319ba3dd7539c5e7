// The project matcher: what it takes in, its noise words, whole-word aliases and the firm-name
// cut, the activity and phase of a sample, and the match decision.
#include "quillbrook_core/project_data/matcher.hpp"

#include <algorithm>

#include "foundation/json.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "matcher_internal.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;

// ---- Construction
// ---------------------------------------------------------------------------------

ProjectMatcher::ProjectMatcher(const std::vector<Project>& projects) {
    std::vector<Project> active;
    for (const Project& project : projects) {
        if (project.is_active()) {
            active.push_back(project);
        }
    }
    projects_ = ProjectList(std::move(active));
    Steps::take_vocabulary(*this);
}

ProjectMatcher::ProjectMatcher(const ProjectList& projects)
    : projects_(projects.filtered([](const Project& project) { return project.is_active(); })) {
    Steps::take_vocabulary(*this);
}

void ProjectMatcher::Steps::take_vocabulary(ProjectMatcher& matcher) {
    for (std::string& word : get_matcher_ignore_words()) {
        matcher.ignore_words_.insert(std::move(word));
    }
    matcher.ignore_words_.merge(_windows_identity_words());
    for (std::string& label : project_data::_firm_labels()) {
        if (text::length(label) >= 4) {
            matcher.firm_labels_.push_back(std::move(label));
        }
    }
    matcher.overhead_sites_ = get_overhead_site_words();
    matcher.categories_ = get_overhead_categories();
    matcher.phases_ = get_global_phases();
    for (std::size_t i = 0; i < matcher.projects_.size(); ++i) {
        matcher.by_number_[matcher.projects_[i].number] = i;  // of two equal numbers the later one
    }
}

ProjectMatcher::~ProjectMatcher() = default;

const Project* ProjectMatcher::Steps::_by_number(const ProjectMatcher& matcher,
                                                 const std::string& number) {
    const auto found = matcher.by_number_.find(number);
    return found == matcher.by_number_.end() ? nullptr : &matcher.projects_[found->second];
}

const std::string& ProjectMatcher::Steps::projects_text_locked(ProjectMatcher& matcher) {
    if (!matcher.projects_text_) {
        Json records = Json::array();
        for (const Project& project : matcher.projects_) {
            records.push_back(project.to_dict());
        }
        foundation::WriteOptions options = foundation::WriteOptions::compact(false);
        options.sort_keys = true;
        matcher.projects_text_ = foundation::write_json(records, options);
    }
    return *matcher.projects_text_;
}

const matcher_detail::ProjectIndex& ProjectMatcher::Steps::index(ProjectMatcher& matcher) {
    std::lock_guard lock(matcher.mutex_);
    if (!matcher.keys_) {
        matcher.keys_ = matcher_detail::index_for(projects_text_locked(matcher), matcher.projects_);
    }
    return *matcher.keys_;
}

const std::string& ProjectMatcher::Steps::setup_locked(ProjectMatcher& matcher) {
    if (!matcher.setup_) {
        Json words = Json::array();
        for (const std::string& word : matcher.ignore_words_) {
            words.push_back(word);  // sorted
        }
        const Json vocabulary = Json::array({words, matcher.firm_labels_, matcher.overhead_sites_,
                                             matcher.categories_, matcher.phases_});
        // The projects' text holds no raw line break, so the break parts the two unambiguously.
        matcher.setup_ =
            projects_text_locked(matcher) + "\n" +
            foundation::write_json(vocabulary, foundation::WriteOptions::compact(false));
    }
    return *matcher.setup_;
}

const std::string& ProjectMatcher::Steps::_setup(ProjectMatcher& matcher) {
    std::lock_guard lock(matcher.mutex_);
    return setup_locked(matcher);
}

// ---- Noise, aliases and the firm's name
// ------------------------------------------------------------

bool ProjectMatcher::Steps::_is_noise_token_uncached(const ProjectMatcher& matcher,
                                                     const std::string& tok) {
    if (matcher.ignore_words_.contains(tok)) {
        return true;
    }
    const auto is_label = [&matcher](const std::string& word) {
        return std::find(matcher.firm_labels_.begin(), matcher.firm_labels_.end(), word) !=
               matcher.firm_labels_.end();
    };
    if (is_label(tok)) {
        return true;
    }
    const std::size_t length = text::length(tok);
    if ((length == 3 || length == 4) &&
        std::any_of(matcher.firm_labels_.begin(), matcher.firm_labels_.end(),
                    [&](const std::string& label) { return label.starts_with(tok); })) {
        return true;
    }
    return std::any_of(
        matcher.ignore_words_.begin(), matcher.ignore_words_.end(), [&](const std::string& word) {
            return (length >= 4 && word.find(tok) != std::string::npos && !is_label(word)) ||
                   (text::length(word) >= 5 && tok.find(word) != std::string::npos);
        });
}

bool ProjectMatcher::Steps::_is_noise_token(ProjectMatcher& matcher, const std::string& tok) {
    std::lock_guard lock(matcher.mutex_);
    const auto found = matcher.noise_.find(tok);
    if (found != matcher.noise_.end()) {
        return found->second;
    }
    const bool noise = _is_noise_token_uncached(matcher, tok);
    matcher.noise_.emplace(tok, noise);
    return noise;
}

bool ProjectMatcher::Steps::_alias_in(const std::string& text,
                                      const std::vector<std::string>& aliases) {
    for (const std::string& alias : aliases) {
        if (text::length(alias) < 3) {
            continue;
        }
        // The alias comes from the firm's list: taken literally, never as a pattern.
        const foundation::Regex whole =
            foundation::cached_regex(R"((?<!\w))" + foundation::escape(alias) + R"((?!\w))");
        if (whole.found_in(text)) {
            return true;
        }
    }
    return false;
}

std::string ProjectMatcher::Steps::_strip_firm_name(const ProjectMatcher& matcher,
                                                    const std::string& title_lower) {
    if (matcher.firm_labels_.empty()) {
        return title_lower;
    }
    constexpr std::size_t most_words = 5;
    // Code points, so that cuts after an earlier cut land where they would in the title.
    std::u32string title = text::decode_utf8(title_lower);
    struct Word {
        std::size_t start;
        std::size_t end;
        std::string text;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < title.size();) {
        const auto ascii_word = [](char32_t c) {
            return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
        };
        if (!ascii_word(title[i])) {
            ++i;
            continue;
        }
        Word word{i, i, {}};
        while (word.end < title.size() && ascii_word(title[word.end])) {
            word.text.push_back(static_cast<char>(title[word.end++]));
        }
        i = word.end;
        words.push_back(std::move(word));
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t first = 0; first < words.size(); ++first) {
        std::string joined;
        for (std::size_t last = first; last < words.size() && last < first + most_words; ++last) {
            joined += words[last].text;
            if (last > first && std::find(matcher.firm_labels_.begin(), matcher.firm_labels_.end(),
                                          joined) != matcher.firm_labels_.end()) {
                spans.emplace_back(words[first].start, words[last].end);
                break;
            }
            if (std::none_of(matcher.firm_labels_.begin(), matcher.firm_labels_.end(),
                             [&](const std::string& label) { return label.starts_with(joined); })) {
                break;
            }
        }
    }
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        const std::size_t start = std::min(span->first, title.size());
        const std::size_t end = std::min(span->second, title.size());
        title = title.substr(0, start) + U" " + title.substr(end);
    }
    return text::encode_utf8(title);
}

// ---- Activity and phase
// --------------------------------------------------------------------------

AppSuggestion ProjectMatcher::Steps::_activity_from_app(const std::optional<std::string>& app) {
    return app_tables()->suggest(app.value_or(""));
}

std::optional<std::string> ProjectMatcher::Steps::_phase_from_title(
    const ProjectMatcher& matcher, const std::string& title_lower) {
    std::unordered_map<std::string, std::string> configured;
    for (const std::string& phase : matcher.phases_) {
        configured[text::lower(text::strip(correct_phase_name(phase)))] = phase;
    }
    for (const PhaseKeywords& group : _PHASE_KEYWORDS) {
        const std::string* phase = nullptr;
        for (std::string_view name : group.names) {
            const auto found = configured.find(text::lower(name));
            if (found != configured.end()) {
                phase = &found->second;
                break;
            }
        }
        if (!phase) {
            continue;
        }
        for (std::string_view keyword : group.keywords) {
            const bool pattern = keyword.starts_with("\\b") || keyword.starts_with('_') ||
                                 keyword.starts_with('-') || keyword.starts_with('/');
            const bool fits = pattern ? foundation::cached_regex(keyword).found_in(title_lower)
                                      : title_lower.find(keyword) != std::string::npos;
            if (fits) {
                return *phase;
            }
        }
    }
    return std::nullopt;
}

// ---- The decision
// -------------------------------------------------------------------------------------

namespace {

MatchResult fixed(std::optional<std::string> activity, std::optional<std::string> overhead,
                  double confidence, std::string reason) {
    return MatchResult{.activity = std::move(activity),
                       .overhead = std::move(overhead),
                       .confidence = confidence,
                       .reason = std::move(reason)};
}

bool has(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

bool has_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [hay](std::string_view needle) { return has(hay, needle); });
}

// "Revit" for "REVIT.EXE": the name before its last dot, capitalised.
std::string program_label(const std::string& app) {
    const std::size_t dot = app.rfind('.');
    const std::string stem = dot == std::string::npos ? app : app.substr(0, dot);
    if (stem.empty()) {
        return "this program";
    }
    const std::string first = text::slice(stem, 0, 1);
    return text::upper(first) + text::lower(std::string_view(stem).substr(first.size()));
}

}  // namespace

MatchResult ProjectMatcher::Steps::_match(ProjectMatcher& matcher, const std::string& app,
                                          const std::string& title, const std::string& file_path) {
    const std::string title_lower = text::lower(title);
    const std::string app_lower = text::lower(app);
    const std::string path_lower = text::replace_all(text::lower(file_path), "\\", "/");
    if (app_lower == "private") {
        return fixed(std::nullopt, std::nullopt, 0.0, "Not recorded");
    }

    // Places in the index, not copies: an ambiguous window may tie thousands of projects.
    matcher_detail::Ranking path_ranking = Steps::path_ranking(matcher, path_lower);
    matcher_detail::Ranking title_ranking =
        Steps::title_ranking(matcher, _strip_firm_name(matcher, title_lower));
    const bool from_path = path_ranking.best_score >= title_ranking.best_score;
    matcher_detail::Ranking& ranking = from_path ? path_ranking : title_ranking;
    std::uint32_t best = ranking.best;
    double best_score = ranking.best_score;
    matcher_detail::Positions& ties = ranking.tied;
    bool path_hit = from_path && best_score > 0.5;
    const std::string& evidence = from_path ? path_lower : title_lower;
    constexpr std::uint32_t NONE = matcher_detail::Ranking::NONE;

    LearnedMatches* learned = nullptr;
    try {
        learned = &get_learned_matches();
    } catch (const std::exception&) {
        // No learned evidence for this sample.
    }
    std::set<std::string> vetoed;
    try {
        if (learned) {
            vetoed = learned->vetoes(app_lower, title_lower);
        }
    } catch (const std::exception&) {
        vetoed.clear();
    }
    if (!vetoed.empty()) {
        std::erase_if(ties,
                      [&](std::uint32_t p) { return vetoed.contains(ranking.project(p).number); });
        if (best != NONE && vetoed.contains(ranking.project(best).number)) {
            best = ties.empty() ? NONE : ties.front();
        }
        if (ties.empty()) {
            best = NONE;
            best_score = 0.0;
            path_hit = false;
        }
    }

    const bool ambiguous = ties.size() >= 2 && best_score >= 0.25;
    if (ambiguous) {
        best = NONE;
        best_score = AMBIGUOUS_CONFIDENCE;
    }
    const AppSuggestion hint = _activity_from_app(app);
    const std::optional<std::string>& activity = hint.activity;

    std::tuple<std::optional<std::string>, double, std::string> learned_score{std::nullopt, 0.0,
                                                                              ""};
    try {
        if (learned) {
            learned_score = learned->score(app_lower, title_lower, path_lower);
        }
    } catch (const std::exception&) {
        learned_score = {std::nullopt, 0.0, ""};
    }
    const auto& [learned_number, learned_confidence, learned_reason] = learned_score;
    if (learned_number && learned_confidence >= 0.5 && learned_confidence > best_score) {
        const std::string& number = *learned_number;
        const auto found = std::find_if(matcher.projects_.begin(), matcher.projects_.end(),
                                        [&number](const Project& p) { return p.number == number; });
        if (found != matcher.projects_.end()) {
            return MatchResult{.project = *found,
                               .phase = _phase_from_title(matcher, title_lower),
                               .activity = activity,
                               .confidence = learned_confidence,
                               .reason = learned_reason};
        }
    }

    std::optional<std::pair<std::string, std::int64_t>> answered;
    try {
        answered = _learned_answers_lookup()->title_answer(app, title);
    } catch (const std::exception&) {
        answered.reset();
    }
    if (answered && answered->first.starts_with("C:")) {
        const double confidence = answered->second > 2 ? 0.96 : 0.9;
        if (confidence > best_score) {
            const std::string category = answered->first.substr(2);
            return fixed(activity, category, confidence,
                         "Learned: you logged this exact window as " + category + " " +
                             std::to_string(answered->second) + " times before");
        }
    }

    if (ambiguous) {
        return MatchResult{.phase = _phase_from_title(matcher, title_lower),
                           .activity = activity,
                           .confidence = AMBIGUOUS_CONFIDENCE,
                           .reason = matcher_detail::ambiguity_reason(ranking, evidence),
                           .candidates = ranking.tied_list()};
    }

    const std::optional<Project> best_project =
        best != NONE ? std::optional<Project>(ranking.project(best)) : std::nullopt;
    const std::string name = best_project ? best_project->name : std::string();
    const auto on_project = [&](std::optional<std::string> row_activity, double confidence,
                                std::string reason) {
        return MatchResult{.project = best_project,
                           .phase = _phase_from_title(matcher, title_lower),
                           .activity = std::move(row_activity),
                           .confidence = confidence,
                           .reason = std::move(reason)};
    };
    if (has_any(app_lower, {"outlook", "olk.exe"}) || has(title_lower, "outlook")) {
        if (best_score < 0.3) {
            return fixed("Administration", "General Overhead", 0.6,
                         "Outlook with no project keyword in subject");
        }
        return on_project("Administration", best_score,
                          "Outlook email/meeting referencing " + name);
    }
    if (has_any(app_lower, {"ms-teams.exe", "teams.exe", "zoom.exe"})) {
        if (best_score >= 0.35) {
            return on_project("Meeting (office)", best_score, "Meeting referencing " + name);
        }
        return fixed("Meeting (office)", "Internal Meetings", 0.7,
                     "Meeting app, no project keyword");
    }
    if (has_any(app_lower, {"chrome.exe", "msedge.exe", "firefox.exe"})) {
        if (best_score >= 0.35) {
            return on_project(activity && !activity->empty() ? *activity : "Research",
                              best_score * 0.85, "Browser tab references " + name);
        }
        if (std::any_of(matcher.overhead_sites_.begin(), matcher.overhead_sites_.end(),
                        [&](const std::string& word) { return has(title_lower, word); })) {
            return fixed("Administration", "General Overhead", 0.7,
                         "An admin website (non-project time)");
        }
        return fixed(std::nullopt, "General Overhead", 0.4, "Browser with no project match");
    }
    if (has_any(app_lower, {"claude.exe", "chatgpt.exe"})) {
        if (best_score >= 0.4) {
            return on_project("Research", best_score * 0.85, "AI tool referencing " + name);
        }
        return fixed("Research", "General Overhead", 0.5, "AI tool, no project keyword");
    }
    if (best_score >= 0.5) {
        return on_project(activity, best_score,
                          (path_hit ? "File path contains " : "Filename/title matches ") + name);
    }
    if (hint.overhead && !hint.overhead->empty()) {
        return fixed(activity, hint.overhead, 0.65,
                     "Usually non-project time (" + program_label(app) + ")");
    }
    if (best_score >= 0.25) {
        return on_project(activity, best_score, "Weak match to " + name);
    }
    return fixed(activity, std::nullopt, 0.1, "No match found");
}

MatchResult ProjectMatcher::match(const std::string& app, const std::string& title,
                                  const std::string& file_path) {
    bool rows_mine = false;
    const std::shared_ptr<MatchMemo> memo = Steps::_memo(*this, &rows_mine);
    MatchSampleKey key{app, title, file_path};
    if (memo) {
        std::lock_guard lock(memo->mutex);
        if (const auto found = memo->results.find(key); found != memo->results.end()) {
            // Stored against the memo's rows: when they are this matcher's own projects, the
            // result is already this matcher's and is handed out shared.
            return rows_mine ? found->second : Steps::_own(*this, found->second);
        }
    }
    MatchResult result = Steps::_match(*this, app, title, file_path);
    if (result.overhead && !result.overhead->empty()) {
        result.overhead = resolve_overhead_category(Json(*result.overhead), categories_);
    }
    if (memo && rows_mine) {
        MatchResult stored = Steps::_own(*this, result);
        std::lock_guard lock(memo->mutex);
        memo->results.insert_or_assign(std::move(key), std::move(stored));
    }
    return result;
}

}  // namespace quillbrook_core::project_data
