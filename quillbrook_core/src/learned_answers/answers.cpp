// Answer texts, meeting subject keys and the vote decision of the learned answers.
#include <limits>

#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::learned_answers {

namespace fs = std::filesystem;

fs::path LEARNED_ANSWERS_PATH() {
    return screenshot_memory::STATE_ROOT / "learned_answers.json";
}

std::string project_answer(const std::string& number) {
    return "P:" + number;
}

std::string category_answer(const std::string& name) {
    return "C:" + name;
}

namespace {

// Python's \s, spelled out: PCRE2's own \s leaves out U+001C-U+001F and takes in U+180E.
#define QB_PY_SPACE                                                                    \
    "[\\t\\n\\x0b\\f\\r\\x1c-\\x20\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}" \
    "\\x{2029}\\x{202f}\\x{205f}\\x{3000}]"

const foundation::Regex& short_date() {
    static const foundation::Regex pattern(R"(\b\d{1,2}[/.-]\d{1,2}([/.-]\d{2,4})?\b)");
    return pattern;
}

const foundation::Regex& clock_time() {
    static const foundation::Regex pattern("\\b\\d{1,2}:\\d{2}" QB_PY_SPACE "*(am|pm)?\\b");
    return pattern;
}

#undef QB_PY_SPACE

}  // namespace

std::string normalize_subject(const std::optional<std::string>& subject) {
    std::string text = foundation::text::lower(subject.value_or(""));
    text = short_date().sub(text, " ");
    text = clock_time().sub(text, " ");
    // Every character other than a to z separates words (white space as much as digits,
    // punctuation and accented letters), so the key is the runs of a to z, one blank apart.
    std::string key;
    bool pending_blank = false;
    for (const char c : text) {
        if (c >= 'a' && c <= 'z') {
            if (pending_blank && !key.empty()) {
                key += ' ';
            }
            pending_blank = false;
            key += c;
        } else {
            pending_blank = true;
        }
    }
    return key;
}

std::optional<Decision> _decide(const std::map<std::string, std::int64_t>& counts) {
    __int128 total = 0;
    const std::pair<const std::string, std::int64_t>* top = nullptr;
    for (const auto& item : counts) {
        total += item.second;
        // The map runs in code-point order of the answers, so a later equal count is the
        // greater text and wins the tie.
        if (!top || item.second >= top->second) {
            top = &item;
        }
    }
    if (total == 0 || !top) {
        return std::nullopt;
    }
    const double share = static_cast<double>(top->second) / static_cast<double>(total);
    if (top->second >= MIN_VOTES && share >= MIN_AGREEMENT) {
        return Decision{top->first, top->second};
    }
    return std::nullopt;
}

}  // namespace quillbrook_core::learned_answers
