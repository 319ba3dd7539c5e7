// The word lists the matcher and the learned matches share: the user's ignore words and the
// administrative-site words from the preferences, the firm labels and the words naming the
// signed-in user. Every call reads its sources again; callers keep what they read.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/user.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::project_data {

namespace sm = screenshot_memory;
namespace text = foundation::text;
using foundation::Json;

namespace {

// One stored item as a cleaned word: its text (a number as Python's str gives it), trimmed and
// lower-cased; empty when nothing is left.
std::string clean_word(const Json& item) {
    return text::lower(text::strip(foundation::text_or_str(item)));
}

// The cleaned words of a stored list, in stored order, repeats kept.
std::vector<std::string> read_words(const Json& list) {
    std::vector<std::string> words;
    for (const Json& item : list) {
        std::string word = clean_word(item);
        if (!word.empty()) {
            words.push_back(std::move(word));
        }
    }
    return words;
}

// The words as a writer stores them: cleaned, without repeats, in code-point order.
Json words_to_store(const std::vector<std::string>& given) {
    std::vector<std::string> words;
    for (const std::string& item : given) {
        std::string word = text::lower(text::strip(item));
        if (!word.empty()) {
            words.push_back(std::move(word));
        }
    }
    std::sort(words.begin(), words.end());  // UTF-8 byte order is code-point order
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return Json(words);
}

// Adds every run of the letters a to z of the lower-cased text.
void add_letter_runs(std::set<std::string>& words, std::string_view raw) {
    static const foundation::Regex runs("[a-z]+");
    for (std::string& word : runs.findall_strings(text::lower(raw))) {
        words.insert(std::move(word));
    }
}

// The last component of the user's home folder (HOME); without one the failure reaches the
// caller.
std::string home_folder_name() {
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        throw foundation::ValueError("the home folder of the user cannot be determined");
    }
    home = home.lexically_normal();
    if (!home.has_filename() && home.has_parent_path() && home != home.root_path()) {
        home = home.parent_path();  // "/home/jsmith/" names jsmith
    }
    return home.filename().string();
}

}  // namespace

std::vector<std::string> get_matcher_ignore_words() {
    const sm::SettingValue value = sm::read_setting(MATCHER_IGNORE_WORDS_PREF_KEY);
    return value.usable ? read_words(*value.usable) : std::vector<std::string>();
}

void set_matcher_ignore_words(const std::optional<std::vector<std::string>>& words) {
    const Json cleaned = words_to_store(words.value_or(std::vector<std::string>()));
    sm::update_prefs([&](Json& prefs) {
        if (cleaned.empty()) {
            prefs.erase(MATCHER_IGNORE_WORDS_PREF_KEY);
        } else {
            prefs[MATCHER_IGNORE_WORDS_PREF_KEY] = cleaned;
        }
        return true;
    });
}

std::vector<std::string> get_overhead_site_words() {
    if (const sm::SettingValue value = sm::read_setting(OVERHEAD_SITE_WORDS_PREF_KEY);
        value.usable) {
        return read_words(*value.usable);
    }
    return {DEFAULT_OVERHEAD_SITE_WORDS.begin(), DEFAULT_OVERHEAD_SITE_WORDS.end()};
}

void set_overhead_site_words(const std::optional<std::vector<std::string>>& words) {
    sm::update_prefs([&](Json& prefs) {
        if (!words) {
            prefs.erase(OVERHEAD_SITE_WORDS_PREF_KEY);  // the defaults apply again
        } else {
            prefs[OVERHEAD_SITE_WORDS_PREF_KEY] = words_to_store(*words);  // may be empty
        }
        return true;
    });
}

std::vector<std::string> _firm_labels() {
    try {
        std::vector<std::string> labels = sm::firm_labels_from_name(sm::get_firm_name());
        if (!labels.empty()) {
            return labels;
        }
        return _domain_firm_labels();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> _domain_firm_labels() {
    try {
        if (!sm::get_firm_name().empty()) {
            return {};
        }
        return sm::get_user_firm_labels();
    } catch (const std::exception&) {
        return {};
    }
}

std::set<std::string> _windows_identity_words() {
    std::set<std::string> words;
    if (const std::optional<std::string> display = platform::user::display_name()) {
        add_letter_runs(words, *display);
    }
    const char* login = std::getenv("USERNAME");
    add_letter_runs(words, login ? login : "");
    add_letter_runs(words, home_folder_name());
    try {
        for (const std::string& word : sm::get_user_identity_words()) {
            words.insert(text::lower(word));
        }
    } catch (const std::exception&) {
        // Stored words that cannot be read add nothing.
    }
    for (std::string& label : _domain_firm_labels()) {
        words.insert(std::move(label));
    }
    std::erase_if(words, [](const std::string& word) { return text::length(word) < 3; });
    return words;
}

}  // namespace quillbrook_core::project_data
