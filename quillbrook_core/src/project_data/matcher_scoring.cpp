// Scoring a window title and a document path against the projects: the project keys, the forms
// of a title segment, the rule ladders, ties and the reason given for an ambiguous match.
//
// The keys of a project list are built once and indexed by their texts: a sample is scored only
// against the projects that share a text with it (every project the rules could give a score
// above 0), so a memo miss costs about the same for ten projects as for ten thousand.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "matcher_internal.hpp"
#include "quillbrook_core/project_data/matcher.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;
using foundation::Regex;

namespace {

constexpr double TIE_TOLERANCE = 1e-9;
constexpr std::size_t INDEXED_LISTS = 4;  // project lists whose index is kept for new matchers

bool is_letter_or_digit(char32_t c) {
    return text::isalnum(c);
}

bool is_word_char(char32_t c) {
    return c == U'_' || text::isalnum(c);
}

// The code point that ends just before byte offset at (which must be a character boundary).
char32_t code_point_before(std::string_view s, std::size_t at) {
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t pos = start;
    return text::next_code_point(s, pos);
}

// Maximal runs of characters that pass the test, as byte ranges.
template <class Test>
std::vector<std::pair<std::size_t, std::size_t>> runs_of(std::string_view s, Test test) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const text::CodePoints points(s);
    bool open = false;
    for (auto it = points.begin(); it != points.end(); ++it) {
        const bool in = test(*it);
        if (in && !open) {
            runs.emplace_back(it.offset(), it.end_offset());
            open = true;
        } else if (in) {
            runs.back().second = it.end_offset();
        } else {
            open = false;
        }
    }
    return runs;
}

const Regex& word_runs() {
    static const Regex pattern(R"(\w+)");
    return pattern;
}

const Regex& ascii_word_runs() {
    static const Regex pattern("[a-z0-9]+");
    return pattern;
}

bool is_generic(std::string_view word) {
    return ProjectMatcher::Steps::_GENERIC.contains(word);
}

template <class A, class B>
bool share_a_member(const A& small, const B& large) {
    return std::any_of(small.begin(), small.end(),
                       [&](const std::string& item) { return large.contains(item); });
}

}  // namespace

// ---- Standing alone -----------------------------------------------------------------------------

bool _stands_alone(const std::string& needle, const std::string& hay) {
    if (needle.empty()) {
        return false;
    }
    for (std::size_t i = hay.find(needle); i != std::string::npos; i = hay.find(needle, i + 1)) {
        const bool bound_before = i > 0 && is_letter_or_digit(code_point_before(hay, i));
        std::size_t after = i + needle.size();
        const bool bound_after =
            after < hay.size() && is_letter_or_digit(text::next_code_point(hay, after));
        if (!bound_before && !bound_after) {
            return true;
        }
    }
    return false;
}

// ---- The index of a project list
// -------------------------------------------------------------------

namespace matcher_detail {

ProjectKeys keys_of(const Project& project) {
    static const Regex name_letters("[a-z]+");
    static const Regex capitals(R"(\b[A-Z]{2,6}\b)");
    ProjectKeys keys;
    keys.name_lower = text::lower(project.name);
    std::set<std::string> name_words;
    for (std::string& word : name_letters.findall_strings(keys.name_lower)) {
        name_words.insert(std::move(word));
    }
    const std::vector<std::string> tokens = project.search_tokens();
    for (const std::string& token : tokens) {
        const std::size_t length = text::length(token);
        const std::string lowered = text::lower(token);
        if (length >= 2 && length <= 4 && text::isalpha(token) && !is_generic(lowered) &&
            !name_words.contains(lowered)) {
            keys.abbrev_tokens.insert(lowered);
        }
    }
    for (const std::string& run : capitals.findall_strings(project.name)) {
        std::string lowered = text::lower(run);
        if (!is_generic(lowered)) {
            keys.abbrev_tokens.insert(std::move(lowered));
        }
    }
    for (const std::string& token : tokens) {
        if (text::length(token) >= 5 && !is_generic(token)) {
            keys.proj_tokens.insert(token);
        }
    }
    for (std::string& word : word_runs().findall_strings(keys.name_lower)) {
        if (text::length(word) >= 6) {
            keys.long_name_words.push_back(word);
            if (!is_generic(word)) {
                keys.significant_name_words.push_back(std::move(word));
            }
        }
    }
    keys.num_lower = text::lower(project.number);
    keys.num_nodash = text::lower(text::replace_all(project.number, "-", ""));
    for (const std::string& token : keys.abbrev_tokens) {
        if (text::length(token) >= 3) {
            keys.abbrev3.insert(token);
        }
    }
    keys.aliases = project.alias_keys();
    keys.search_tokens = tokens;
    return keys;
}

TextIndex::Entry TextIndex::entry(std::string_view text, std::uint32_t position,
                                  std::uint32_t order) {
    Entry e{std::hash<std::string_view>{}(text), text, position, order, {}};
    std::memcpy(e.head, text.data(), std::min(text.size(), sizeof e.head));
    return e;
}

bool TextIndex::Entry::same_text(const Entry& other) const {
    constexpr std::size_t held = sizeof head;
    return text.size() == other.text.size() &&
           std::memcmp(head, other.head, std::min(text.size(), held)) == 0 &&
           (text.size() <= held || text.substr(held) == other.text.substr(held));
}

TextIndex TextIndex::of(std::vector<Entry>& entries, bool repeats) {
    TextIndex index;
    std::erase_if(entries, [](const Entry& e) { return e.text.empty(); });
    if (entries.empty()) {
        return index;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.order < b.order;
    });
    // Texts that share a hash, seldom as they are, are parted, each keeping its order.
    for (auto run = entries.begin(); run != entries.end();) {
        const auto end =
            std::find_if(run, entries.end(), [&](const Entry& e) { return e.hash != run->hash; });
        if (std::any_of(run, end, [&](const Entry& e) { return !e.same_text(*run); })) {
            std::stable_sort(run, end,
                             [](const Entry& a, const Entry& b) { return a.text < b.text; });
        }
        run = end;
    }
    std::size_t size = 16;
    unsigned bits = 4;
    while (size < 2 * entries.size()) {
        size *= 2;
        ++bits;
    }
    index.slots_.resize(size);
    index.shift_ = 64 - bits;
    index.positions_.reserve(entries.size());
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t at = index.home(entries[i].hash);
        while (index.slots_[at].count != 0) {
            at = (at + 1) & mask;
        }
        Slot& slot = index.slots_[at];
        slot.hash = entries[i].hash;
        slot.text = entries[i].text;
        slot.begin = static_cast<std::uint32_t>(index.positions_.size());
        const Entry& first = entries[i];
        for (; i < entries.size() && entries[i].hash == first.hash && entries[i].same_text(first);
             ++i) {
            if (repeats || slot.count == 0 || index.positions_.back() != entries[i].position) {
                index.positions_.push_back(entries[i].position);
                ++slot.count;
            }
        }
    }
    return index;
}

std::span<const std::uint32_t> TextIndex::find(std::string_view text) const {
    if (slots_.empty()) {
        return {};
    }
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(hash); slots_[at].count != 0; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == hash && slot.text == text) {
            return {positions_.data() + slot.begin, slot.count};
        }
    }
    return {};
}

namespace {

// Whether a phrase is found by the run boundaries of a text: it begins and ends with a letter
// or digit. Other phrases are tried on every sample.
bool bounded_by_words(const std::string& phrase) {
    if (phrase.empty()) {
        return true;  // matches nothing; needs no place in any list
    }
    std::size_t pos = 0;
    const char32_t first = text::next_code_point(phrase, pos);
    return is_letter_or_digit(first) &&
           is_letter_or_digit(code_point_before(phrase, phrase.size()));
}

// The entries of every text of every project's keys, one list for each of the index's texts.
struct KeyEntries {
    std::vector<TextIndex::Entry> phrases, aliases, abbrev, abbrev3, proj_tokens, significant,
        long_words;
    std::uint32_t order = 0;

    void add(std::vector<TextIndex::Entry>& to, const std::string& text, std::uint32_t p) {
        to.push_back(TextIndex::entry(text, p, order++));
    }
};

KeyEntries key_entries(const ProjectIndex& index) {
    KeyEntries e;
    for (std::size_t i = 0; i < index.keys.size(); ++i) {
        const auto p = static_cast<std::uint32_t>(i);
        const ProjectKeys& keys = index.keys[i].second;
        const auto phrase = [&](const std::string& text) {
            if (bounded_by_words(text)) {
                e.add(e.phrases, text, p);
            }
        };
        phrase(keys.num_lower);
        phrase(keys.num_nodash);
        phrase(keys.name_lower);
        for (const std::string& alias : keys.aliases) {
            phrase(alias);
            e.add(e.aliases, alias, p);
        }
        for (const std::string& token : keys.abbrev_tokens) {
            e.add(e.abbrev, token, p);
        }
        for (const std::string& token : keys.abbrev3) {
            e.add(e.abbrev3, token, p);
        }
        for (const std::string& token : keys.proj_tokens) {
            e.add(e.proj_tokens, token, p);
        }
        for (const std::string& word : keys.significant_name_words) {
            e.add(e.significant, word, p);
        }
        for (const std::string& word : keys.long_name_words) {
            e.add(e.long_words, word, p);
        }
    }
    return e;
}

std::shared_ptr<const ProjectIndex> build_index(const ProjectList& projects) {
    auto index = std::make_shared<ProjectIndex>();
    index->rows = projects;
    index->keys.reserve(projects.size());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        index->keys.emplace_back(&index->rows[i], keys_of(projects[i]));
    }
    for (std::size_t i = 0; i < index->keys.size(); ++i) {
        const ProjectKeys& keys = index->keys[i].second;
        bool odd = false;
        const auto phrase = [&](const std::string& text) {
            if (!bounded_by_words(text)) {
                odd = true;
            } else {
                index->longest_phrase = std::max(index->longest_phrase, text.size());
            }
        };
        phrase(keys.num_lower);
        phrase(keys.num_nodash);
        phrase(keys.name_lower);
        for (const std::string& alias : keys.aliases) {
            phrase(alias);
        }
        for (const std::string& word : keys.long_name_words) {
            index->longest_long_word = std::max(index->longest_long_word, text::length(word));
        }
        if (odd) {
            index->always.push_back(static_cast<std::uint32_t>(i));
        }
    }
    // The texts are views of the keys, which stay where they are from here on.
    KeyEntries e = key_entries(*index);
    index->phrases = TextIndex::of(e.phrases, false);
    index->aliases = TextIndex::of(e.aliases, false);
    index->abbrev = TextIndex::of(e.abbrev, false);
    index->abbrev3 = TextIndex::of(e.abbrev3, false);
    index->proj_tokens = TextIndex::of(e.proj_tokens, false);
    index->significant = TextIndex::of(e.significant, true);  // once per time it stands
    index->long_words = TextIndex::of(e.long_words, false);
    return index;
}

}  // namespace

std::shared_ptr<const ProjectIndex> index_for(const std::string& projects_text,
                                              const ProjectList& projects) {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, std::shared_ptr<const ProjectIndex>>> recent;
    {
        std::lock_guard lock(mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it) {
            if (it->first == projects_text) {
                std::rotate(recent.begin(), it, it + 1);  // most recent first
                return recent.front().second;
            }
        }
    }
    std::shared_ptr<const ProjectIndex> built = build_index(projects);
    std::lock_guard lock(mutex);
    recent.insert(recent.begin(), {projects_text, built});
    if (recent.size() > INDEXED_LISTS) {
        recent.pop_back();
    }
    return built;
}

void Ranking::offer(std::uint32_t position, double score) {
    if (score > best_score + TIE_TOLERANCE) {
        best = position;
        best_score = score;
        tied.assign(1, position);
    } else if (score > 0 && std::abs(score - best_score) <= TIE_TOLERANCE) {
        tied.push_back(position);
    }
}

ProjectList Ranking::tied_list() const {
    if (tied.empty()) {
        return ProjectList(std::vector<Project>{});
    }
    std::vector<const Project*> picked;
    picked.reserve(tied.size());
    for (const std::uint32_t p : tied) {
        picked.push_back(&project(p));
    }
    return ProjectList::Steps::_picked(index->rows, std::move(picked));
}

ProjectScore Ranking::result() const {
    std::vector<Project> tied_copies;
    tied_copies.reserve(tied.size());
    for (const std::uint32_t p : tied) {
        tied_copies.push_back(project(p));
    }
    return {best != NONE ? std::optional<Project>(project(best)) : std::nullopt, best_score,
            std::move(tied_copies)};
}

}  // namespace matcher_detail

using namespace matcher_detail;

// ---- Title segments
// ---------------------------------------------------------------------------------

std::vector<std::string> ProjectMatcher::Steps::_parse_title_segments(const std::string& title) {
    static const Regex bars(R"(\s*[|]\s*)");
    static const Regex dashes("\\s+[\u2014\u2013]\\s+|\\s+-\\s+");
    static const Regex brackets(R"([\[\]\(\)])");
    static const Regex spaces(R"(\s+)");
    std::vector<std::string> parts = bars.split(title);
    if (parts.size() == 1) {
        parts = dashes.split(title);
    }
    std::vector<std::string> segments;
    for (const std::string& part : parts) {
        std::string cleaned = text::strip(spaces.sub(brackets.sub(part, " "), " "), " ");
        if (!cleaned.empty()) {
            segments.push_back(text::lower(cleaned));
        }
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const std::string& a, const std::string& b) {
                         return text::length(a) < text::length(b);
                     });
    return segments;
}

std::vector<TitleSegment> ProjectMatcher::Steps::title_segments(ProjectMatcher& matcher,
                                                                const std::string& title_lower) {
    static const Regex extension(R"(\.(rvt|dwg|pdf|skp|xlsx?|docx?|pptx?)$)");
    static const Regex joiners("[-_]");
    std::vector<TitleSegment> segments;
    for (std::string& seg : _parse_title_segments(title_lower)) {
        TitleSegment form;
        form.seg_clean = text::strip(joiners.sub(extension.sub(seg, "", 1), " "));
        form.seg_stripped = text::strip(form.seg_clean);
        for (std::string& word : ascii_word_runs().findall_strings(form.seg_clean)) {
            if (!_is_noise_token(matcher, word)) {
                form.seg_words.insert(std::move(word));
            }
        }
        for (std::string& token : word_runs().findall_strings(form.seg_clean)) {
            if (text::length(token) >= 4 && !is_generic(token) &&
                !_is_noise_token(matcher, token)) {
                form.seg_tokens.insert(std::move(token));
            }
        }
        form.seg = std::move(seg);
        segments.push_back(std::move(form));
    }
    return segments;
}

// ---- Reaching projects from a sample
// --------------------------------------------------------------

namespace {

template <class Visit>
void each_position(const TextIndex& index, std::string_view key, Visit visit) {
    for (const std::uint32_t position : index.find(key)) {
        visit(position);
    }
}

// The projects whose number, name or alias may stand in the text: every substring from where a
// run of letters and digits starts to where one ends, and the projects that are always tried.
Positions phrase_candidates(const ProjectIndex& index,
                            std::initializer_list<std::string_view> texts) {
    Positions out(index.always);
    for (const std::string_view text : texts) {
        const auto runs = runs_of(text, is_letter_or_digit);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (std::size_t j = i; j < runs.size(); ++j) {
                const std::size_t length = runs[j].second - runs[i].first;
                if (length > index.longest_phrase) {
                    break;
                }
                each_position(index.phrases, text.substr(runs[i].first, length),
                              [&out](std::uint32_t p) { out.push_back(p); });
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Calls visit with every substring of a run of word characters of the text that is a long name
// word (a long name word holds only word characters).
template <class Visit>
void each_long_word(const ProjectIndex& index, std::string_view text, Visit visit) {
    constexpr std::size_t shortest = 6;
    if (index.longest_long_word < shortest) {
        return;
    }
    for (const auto& [begin, end] : runs_of(text, is_word_char)) {
        const std::string_view run = text.substr(begin, end - begin);
        std::vector<std::size_t> offsets;
        const text::CodePoints points(run);
        for (auto it = points.begin(); it != points.end(); ++it) {
            offsets.push_back(it.offset());
        }
        offsets.push_back(run.size());
        const std::size_t n = offsets.size() - 1;
        for (std::size_t i = 0; i + shortest <= n; ++i) {
            for (std::size_t len = shortest; len <= index.longest_long_word && i + len <= n;
                 ++len) {
                each_position(index.long_words,
                              run.substr(offsets[i], offsets[i + len] - offsets[i]), visit);
            }
        }
    }
}

// What one segment shows of one project, gathered from the index.
struct SegmentFacts {
    bool seen = false;
    double strong = 0.0;  // the score of the first of rules A to D that holds, or 0
    bool abbrev_match = false;
    bool long_one = false;
    std::uint32_t overlap = 0;  // long tokens of the project among the segment's tokens
    std::uint32_t matched = 0;  // significant name words among them, repeats counted
};

// Per thread, sized to the largest list scored, and left cleared after every use (also when
// a scorer throws).
struct Scratch {
    std::vector<SegmentFacts> facts;
    std::vector<double> best;
    std::vector<std::uint32_t> seen;    // facts in use
    std::vector<std::uint32_t> scored;  // best in use

    void clear_seen() {
        for (const std::uint32_t p : seen) {
            facts[p] = SegmentFacts{};
        }
        seen.clear();
    }
    void clear() {
        clear_seen();
        for (const std::uint32_t p : scored) {
            best[p] = 0.0;
        }
        scored.clear();
    }
};

class ScratchUse {
  public:
    explicit ScratchUse(std::size_t n) : s_(instance()) {
        if (s_.facts.size() < n) {
            s_.facts.resize(n);
            s_.best.resize(n, 0.0);
        }
    }
    ~ScratchUse() { s_.clear(); }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    Scratch& operator*() { return s_; }

  private:
    static Scratch& instance() {
        thread_local Scratch s;
        return s;
    }
    Scratch& s_;
};

// The ranking of the scored projects in list order.
Ranking ranked(const ProjectIndex& index, Scratch& sc) {
    std::sort(sc.scored.begin(), sc.scored.end());
    Ranking ranking;
    ranking.index = &index;
    for (const std::uint32_t p : sc.scored) {
        ranking.offer(p, sc.best[p]);
    }
    return ranking;
}

// Rules A to D: the first that holds ends the segment.
double strong_rules(const ProjectKeys& keys, const TitleSegment& s) {
    if (_stands_alone(keys.num_lower, s.seg) || _stands_alone(keys.num_nodash, s.seg)) {
        return 0.95;
    }
    if (_stands_alone(keys.name_lower, s.seg_clean)) {
        return 0.9;
    }
    if (!keys.aliases.empty() && (std::find(keys.aliases.begin(), keys.aliases.end(),
                                            s.seg_stripped) != keys.aliases.end() ||
                                  ProjectMatcher::Steps::_alias_in(s.seg_clean, keys.aliases))) {
        return 0.94;
    }
    const std::size_t length = text::length(s.seg_stripped);
    if (length >= 2 && length <= 6 && text::isalpha(s.seg_stripped) &&
        keys.abbrev_tokens.contains(s.seg_stripped)) {
        return 0.85;
    }
    return 0.0;
}

// Rules E, F and G, applied together when none of A to D holds.
double word_rules(const ProjectKeys& keys, const TitleSegment& s, const SegmentFacts& f) {
    double score = 0.0;
    if (f.abbrev_match) {
        score = std::max(score, share_a_member(keys.proj_tokens, s.seg_words) ? 0.92 : 0.8);
    }
    if (f.overlap >= 2 || (f.overlap == 1 && f.long_one)) {
        score = std::max(score, 0.8 * static_cast<double>(f.overlap) /
                                    static_cast<double>(keys.proj_tokens.size()));
    }
    if (f.matched > 0) {
        score = std::max(score, f.abbrev_match ? 0.82 : f.matched >= 2 ? 0.78 : 0.55);
    }
    return score;
}

}  // namespace

// ---- Title scoring
// ---------------------------------------------------------------------------------

const std::vector<std::pair<const Project*, ProjectKeys>>& ProjectMatcher::Steps::_project_keys(
    ProjectMatcher& matcher) {
    return index(matcher).keys;
}

ProjectScore ProjectMatcher::Steps::_score_projects(ProjectMatcher& matcher,
                                                    const std::string& title_lower) {
    return title_ranking(matcher, title_lower).result();
}

Ranking ProjectMatcher::Steps::title_ranking(ProjectMatcher& matcher,
                                             const std::string& title_lower) {
    const std::vector<TitleSegment> segments = title_segments(matcher, title_lower);
    if (segments.empty()) {
        return {};
    }
    const ProjectIndex& idx = index(matcher);
    ScratchUse use(idx.keys.size());
    Scratch& sc = *use;
    for (const TitleSegment& s : segments) {
        const auto facts = [&sc](std::uint32_t p) -> SegmentFacts& {
            SegmentFacts& f = sc.facts[p];
            if (!f.seen) {
                f.seen = true;
                sc.seen.push_back(p);
            }
            return f;
        };
        // Rules A to D hold only for projects whose phrases the segment holds, or whose alias
        // or abbreviation the whole segment is.
        Positions strong = phrase_candidates(idx, {s.seg, s.seg_clean});
        each_position(idx.aliases, s.seg_stripped, [&](std::uint32_t p) { strong.push_back(p); });
        each_position(idx.abbrev, s.seg_stripped, [&](std::uint32_t p) { strong.push_back(p); });
        for (const std::uint32_t p : strong) {
            SegmentFacts& f = facts(p);
            if (f.strong == 0.0) {
                f.strong = strong_rules(idx.keys[p].second, s);
            }
        }
        for (const std::string& word : s.seg_words) {
            each_position(idx.abbrev3, word,
                          [&](std::uint32_t p) { facts(p).abbrev_match = true; });
        }
        for (const std::string& token : s.seg_tokens) {
            const bool long_token = text::length(token) >= 7;
            each_position(idx.proj_tokens, token, [&](std::uint32_t p) {
                SegmentFacts& f = facts(p);
                ++f.overlap;
                f.long_one = f.long_one || long_token;
            });
            each_position(idx.significant, token, [&](std::uint32_t p) { ++facts(p).matched; });
        }
        for (const std::uint32_t p : sc.seen) {
            SegmentFacts& f = sc.facts[p];
            const double score = f.strong > 0 ? f.strong : word_rules(idx.keys[p].second, s, f);
            if (score > 0) {
                if (sc.best[p] == 0.0) {
                    sc.scored.push_back(p);
                }
                sc.best[p] = std::max(sc.best[p], score);
            }
        }
        sc.clear_seen();
    }
    return ranked(idx, sc);
}

// ---- Path scoring
// ----------------------------------------------------------------------------------

ProjectScore ProjectMatcher::Steps::_score_projects_from_path(ProjectMatcher& matcher,
                                                              const std::string& path_lower) {
    return path_ranking(matcher, path_lower).result();
}

Ranking ProjectMatcher::Steps::path_ranking(ProjectMatcher& matcher,
                                            const std::string& path_lower) {
    if (path_lower.empty()) {
        return {};
    }
    static const Regex joiners("[-_]");
    const ProjectIndex& idx = index(matcher);
    ScratchUse use(idx.keys.size());
    Scratch& sc = *use;
    // best holds a project's score: the first strong piece's, or 0.7 from a long name word. A
    // strong score ends the walk, so pieces after it change nothing for that project.
    const auto strong_seen = [&sc](std::uint32_t p) { return sc.best[p] > 0.7; };
    const auto raise = [&sc](std::uint32_t p, double score) {
        if (sc.best[p] == 0.0) {
            sc.scored.push_back(p);
        }
        sc.best[p] = std::max(sc.best[p], score);
    };
    for (const std::string& piece : text::split(path_lower, "/")) {
        const std::string rewritten = joiners.sub(piece, " ");
        for (const std::uint32_t p : phrase_candidates(idx, {piece, rewritten})) {
            if (strong_seen(p)) {
                continue;
            }
            const ProjectKeys& keys = idx.keys[p].second;
            if (_stands_alone(keys.num_lower, piece) || _stands_alone(keys.num_nodash, piece)) {
                raise(p, 0.95);
            } else if (_stands_alone(keys.name_lower, piece)) {
                raise(p, 0.9);
            } else if (!keys.aliases.empty() && _alias_in(rewritten, keys.aliases)) {
                raise(p, 0.88);
            }
        }
        each_long_word(idx, piece, [&](std::uint32_t p) { raise(p, 0.7); });
    }
    return ranked(idx, sc);
}

namespace {

// The reason for count tied projects: tokens_of(i) gives the search tokens of the i-th (called
// only while some token may still be shared), number_of(i) its number.
template <class TokensOf, class NumberOf>
std::string reason_for_ties(std::size_t count, TokensOf tokens_of, NumberOf number_of,
                            std::string_view seen) {
    // The tokens all the tied projects share that the evidence shows, longest first.
    std::vector<std::string> shared;
    if (count > 0) {
        shared = tokens_of(0);
        std::erase_if(shared, [&](const std::string& token) {
            return text::length(token) < 2 || seen.find(token) == std::string_view::npos;
        });
        for (std::size_t i = 1; i < count && !shared.empty(); ++i) {
            const std::vector<std::string>& others = tokens_of(i);
            std::erase_if(shared, [&](const std::string& token) {
                return std::find(others.begin(), others.end(), token) == others.end();
            });
        }
        std::stable_sort(shared.begin(), shared.end(),
                         [](const std::string& a, const std::string& b) {
                             return text::length(a) > text::length(b);
                         });
    }
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            joined += ", ";
        }
        joined += number_of(i);
    }
    return shared.empty() ? "Ambiguous: " + joined
                          : "Ambiguous (" + shared.front() + "): " + joined;
}

}  // namespace

std::string ProjectMatcher::Steps::_ambiguity_reason(const std::vector<Project>& tied,
                                                     const std::optional<std::string>& evidence) {
    return reason_for_ties(
        tied.size(), [&](std::size_t i) { return tied[i].search_tokens(); },
        [&](std::size_t i) -> const std::string& { return tied[i].number; }, evidence.value_or(""));
}

namespace matcher_detail {

std::string ambiguity_reason(const Ranking& ranking, const std::string& evidence) {
    const auto keys = [&](std::size_t i) -> const std::pair<const Project*, ProjectKeys>& {
        return ranking.index->keys[ranking.tied[i]];
    };
    return reason_for_ties(
        ranking.tied.size(),
        [&](std::size_t i) -> const std::vector<std::string>& {
            return keys(i).second.search_tokens;
        },
        [&](std::size_t i) -> const std::string& { return keys(i).first->number; }, evidence);
}

}  // namespace matcher_detail

}  // namespace quillbrook_core::project_data
