// The never-record lists: programs and web sites whose activity never reaches the activity log,
// each with an optional short label, kept under "never_record" in the preferences document; the
// normal forms of what is listed; and the checks the recorder makes for every sample.
//
// The checks read a per-process snapshot of the lists that is read again whenever the
// preferences file changes. While the preferences document does not read, the lists last read
// from it stay in force (none when it was never read), so a slip in the file neither lets a
// listed program into the record nor records the whole day as private.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace quillbrook_core::privacy {

inline constexpr const char* PREF = "never_record";
inline constexpr const char* PRIVATE_APP = "private";
inline constexpr const char* PRIVATE_TITLE = "Not recorded (private)";
inline constexpr const char* PRIVATE_SUFFIX = " (private)";
inline constexpr std::size_t MAX_LABEL = 40;

// Label key (a listed program or site) to label, in insertion order.
using Labels = nlohmann::ordered_map<std::string, std::string>;

// The two stored lists, in stored order.
struct Lists {
    std::vector<std::string> apps;
    std::vector<std::string> sites;

    bool operator==(const Lists&) const = default;
};

// The editors could not store the lists: the preferences document was not written.
class ListsNotSaved : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text as a program name: the last path component, lower-cased, ending in ".exe"; empty
// when it names no program (or names PRIVATE_APP).
std::string clean_app(std::optional<std::string_view> text);
// The text as a site: host without "www." (and without scheme, user, port, query, fragment),
// optionally "/" and a lower-cased path; empty when it holds no valid host.
std::string clean_site(std::optional<std::string_view> text);
// The text as a label: control characters and white space runs as single blanks, trimmed, a
// trailing "(private)" removed, at most MAX_LABEL characters; possibly empty.
std::string clean_label(std::optional<std::string_view> text);
// The title recorded for a label: the cleaned label and PRIVATE_SUFFIX, or PRIVATE_TITLE.
std::string title_for_label(std::optional<std::string_view> label);

// The stored lists, cleaned, read from the settings in force now.
Lists get_lists();
// The stored labels whose keys are on the stored lists.
Labels get_labels();

// Stores the lists (cleaned, repeats dropped) and the labels that fit them; nullopt keeps the
// labels stored now. Both lists empty removes the whole entry. Throws ListsNotSaved when the
// preferences document could not be written.
void set_lists(const std::vector<std::string>& apps, const std::vector<std::string>& sites,
               const std::optional<Labels>& labels = std::nullopt);
// Appends the program; false (nothing saved) when it is invalid or already listed. A label that
// cleans to text becomes its label. Throws ListsNotSaved.
bool add_app(std::string_view app, std::string_view label = "");
// Appends the site; false (nothing saved) when it is invalid or already listed. Throws
// ListsNotSaved.
bool add_site(std::string_view site, std::string_view label = "");
// Sets the label of a listed program or site (an empty label removes it); false when the key
// names nothing listed. Throws ListsNotSaved.
bool set_label(std::string_view key, std::string_view label);

// Whether the address falls under the site (a site in site form): the host or a subdomain of it
// at a dot, and the site's path as whole leading segments.
bool site_matches(std::string_view url, std::string_view site);
// Whether the program is never-record.
bool is_private_app(std::string_view app);
// Whether the address falls under a listed site.
bool is_private_site(std::string_view url);
// is_private_app of the program, else, for a non-empty address, is_private_site of it.
bool is_private(std::string_view app, std::string_view url = "");
// The title recorded for a never-record sample: the program's label, else the first labelled
// matching site's, else PRIVATE_TITLE.
std::string private_title(std::string_view app, std::string_view url = "");

// Whether a block (any record with an `app` member, text or optional text) stands for
// never-record samples: its app, lower-cased, is PRIVATE_APP (an absent app is not).
template <class Block>
requires requires(const Block& b) {
    b.app;
}
bool is_private_block(const Block& block) {
    if constexpr (requires { block.app.has_value(); }) {
        return block.app.has_value() &&
               foundation::text::lower(std::string_view(*block.app)) == PRIVATE_APP;
    } else {
        return foundation::text::lower(std::string_view(block.app)) == PRIVATE_APP;
    }
}
// The same for a stored row: a missing, null or non-text "app" counts as empty.
bool is_private_block(const foundation::Json& row);

}  // namespace quillbrook_core::privacy
