// Words naming the user and the firm, so that they are not taken for evidence of a project.
#include <algorithm>
#include <set>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::screenshot_memory {

namespace {

constexpr const char* USER_IDENTITY_WORDS = USER_IDENTITY_WORDS_PREF;
constexpr const char* USER_FIRM_LABELS = USER_FIRM_LABELS_PREF;
constexpr std::size_t MAX_FIRM_NAME = 120;
constexpr std::size_t MIN_FIRM_LABEL = 3;
constexpr std::string_view ONMICROSOFT = "onmicrosoft";
constexpr const char* ADDRESS_CLAIMS[] = {"email", "preferred_username", "upn"};

template <std::size_t N>
bool one_of(const std::string_view (&words)[N], std::string_view word) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// The text entries of a stored list; anything else (a hand edit) is left out.
std::vector<std::string> texts_of(const Json* stored) {
    std::vector<std::string> texts;
    if (stored && stored->is_array()) {
        for (const Json& item : *stored) {
            if (item.is_string()) {
                texts.push_back(item.get<std::string>());
            }
        }
    }
    return texts;
}

// Sorted by code point (the byte order of UTF-8), without duplicates.
Json sorted_union(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return Json(words);
}

// The addresses of one sign-in's identity token; throws when anything does not read.
std::vector<std::string> token_addresses(const std::optional<Json>& token) {
    const Json saved = token ? *token : Json::object();
    const Json* id_token = foundation::find(saved, "id_token");
    if (!id_token || !foundation::truthy(*id_token)) {
        throw std::invalid_argument("no identity token");
    }
    // throws for a non-text token and for one whose claims do not read
    const Json claims = calendar_common::id_token_claims(id_token->get<std::string>());
    std::vector<std::string> addresses;
    for (const char* claim : ADDRESS_CLAIMS) {
        if (const Json* value = foundation::find(claims, claim);
            value && foundation::truthy(*value)) {
            addresses.push_back(foundation::to_text(*value));
        }
    }
    return addresses;
}

}  // namespace

std::vector<std::string> get_user_identity_words() {
    const SettingValue value = read_setting(USER_IDENTITY_WORDS);
    return texts_of(value.usable ? &*value.usable : nullptr);
}

void update_user_identity_words(const std::vector<std::string>& words) {
    update_prefs([&](Json& prefs) {
        const Json* stored = foundation::find(prefs, USER_IDENTITY_WORDS);
        std::vector<std::string> merged =
            stored && foundation::truthy(*stored) ? texts_of(stored) : std::vector<std::string>();
        for (const std::string& word : words) {
            merged.push_back(foundation::text::lower(word));
        }
        Json list = sorted_union(std::move(merged));
        if (stored && *stored == list) {
            return false;
        }
        prefs[USER_IDENTITY_WORDS] = std::move(list);
        return true;
    });
}

std::optional<std::string> firm_label_from_email(const std::optional<std::string>& address) {
    const std::string text =
        foundation::text::lower(foundation::text::strip(address ? *address : std::string()));
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> labels;
    for (std::string& label : foundation::text::split(std::string_view(text).substr(at + 1), ".")) {
        if (!label.empty()) {
            labels.push_back(std::move(label));
        }
    }
    const std::size_t n = labels.size();
    if (n < 2) {
        return std::nullopt;
    }
    const std::string& second_last = labels[n - 2];
    std::string chosen = second_last;
    if (n >= 3 && (second_last == ONMICROSOFT || one_of(_SECOND_LEVEL, second_last))) {
        chosen = labels[n - 3];
    }
    if (one_of(PUBLIC_MAIL_PROVIDERS, chosen) ||
        foundation::text::length(chosen) < MIN_FIRM_LABEL) {
        return std::nullopt;
    }
    return chosen;
}

std::vector<std::string> _saved_token_addresses() {
    std::vector<std::string> addresses;
    using Reader = std::optional<Json> (*)();
    for (Reader read :
         {Reader(&calendar_auth::saved_token), Reader(&google_calendar_auth::saved_token)}) {
        try {
            const std::vector<std::string> found = token_addresses(read());
            addresses.insert(addresses.end(), found.begin(), found.end());
        } catch (const std::exception&) {
            // This sign-in adds nothing; the next one is read.
        }
    }
    return addresses;
}

std::vector<std::string> get_user_firm_labels() {
    const SettingValue value = read_setting(USER_FIRM_LABELS);
    Json list;
    if (value.usable) {
        list = *value.usable;
    } else {
        std::vector<std::string> labels;
        for (const std::string& address : _saved_token_addresses()) {
            if (std::optional<std::string> label = firm_label_from_email(address)) {
                labels.push_back(std::move(*label));
            }
        }
        list = sorted_union(std::move(labels));
        // Stored only in place of no value: a value of the user's stays as it was written.
        if (!list.empty() && !value.found) {
            // Not stored over a document that cannot be read: the labels are derived because
            // the key seemed absent, which an unreadable document does not show.
            update_readable_prefs([&](Json& current) {
                // Another writer may have stored a value since; it is kept.
                if (const Json* now = foundation::find(current, USER_FIRM_LABELS);
                    now && !now->is_null()) {
                    return false;
                }
                current[USER_FIRM_LABELS] = list;
                return true;
            });
        }
    }
    std::vector<std::string> result;
    for (const Json& item : list) {
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
            result.push_back(item.get<std::string>());
        }
    }
    return result;
}

void update_user_firm_labels(const std::vector<std::string>& addresses) {
    std::vector<std::string> collected;
    for (const std::string& address : addresses) {
        if (std::optional<std::string> label = firm_label_from_email(address)) {
            collected.push_back(std::move(*label));
        }
    }
    if (collected.empty()) {
        return;
    }
    update_prefs([&](Json& prefs) {
        const Json* stored = foundation::find(prefs, USER_FIRM_LABELS);
        const Json current = stored && stored->is_array() ? *stored : Json::array();
        std::vector<std::string> merged = texts_of(&current);
        merged.insert(merged.end(), collected.begin(), collected.end());
        Json list = sorted_union(std::move(merged));
        if (list == current) {
            return false;
        }
        prefs[USER_FIRM_LABELS] = std::move(list);
        return true;
    });
}

std::string get_firm_name() {
    return user_settings::get_firm_name();
}

std::string get_own_firm_name() {
    const SettingValue value = read_setting(FIRM_NAME_PREF_KEY);
    if (!value.usable) {
        return std::string();
    }
    return foundation::text::strip(value.usable->get_ref<const std::string&>());
}

void set_firm_name(const std::optional<std::string>& name) {
    const std::string cleaned = foundation::text::cut(
        foundation::text::collapse_whitespace(name ? *name : std::string()), MAX_FIRM_NAME);
    update_prefs([&](Json& prefs) {
        if (cleaned.empty()) {
            prefs.erase(FIRM_NAME_PREF_KEY);
        } else {
            prefs[FIRM_NAME_PREF_KEY] = cleaned;
        }
        return true;
    });
}

std::vector<std::string> firm_labels_from_name(const std::optional<std::string>& name) {
    const std::string text = foundation::text::lower(name ? *name : std::string());
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == '.') {
            continue;  // dots vanish before words are found
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        return {};
    }
    const std::string full = foundation::text::join(words, "");
    std::size_t kept = words.size();
    while (kept > 1 && one_of(_LEGAL_SUFFIXES, words[kept - 1])) {
        --kept;
    }
    if (kept == words.size()) {
        return {full};
    }
    return {
        foundation::text::join(std::vector<std::string>(words.begin(), words.begin() + kept), ""),
        full};
}

}  // namespace quillbrook_core::screenshot_memory
