// Paged listings: repeated pages, partial lists and the order of project lists.
#include "connectors/base/listing.hpp"

#include <algorithm>

#include "connectors/base/connector.hpp"
#include "connectors/http.hpp"
#include "connectors/values.hpp"
#include "foundation/crypto.hpp"
#include "foundation/text.hpp"

namespace connectors::base {

ReadingBack::ReadingBack(Connector& connector)
    : connector_(connector), listing_(std::exchange(connector.partial_listing, {})) {
    connector_.partial_read.clear();
}

ReadingBack::~ReadingBack() {
    connector_.partial_read = std::exchange(connector_.partial_listing, std::move(listing_));
}

bool SeenPages::repeats(const std::vector<Json>& rows) {
    if (rows.empty()) {
        return false;
    }
    std::string text;
    for (const Json& row : rows) {
        text += row.dump();
        text += '\n';
    }
    std::string digest = foundation::crypto::sha256_bytes(text);
    if (std::find(digests_.begin(), digests_.end(), digest) != digests_.end()) {
        return true;
    }
    digests_.push_back(std::move(digest));
    return false;
}

std::string over_page_cap(std::string_view label, std::string_view rows_word, int max_pages) {
    return std::string(label) + " has more " + std::string(rows_word) + " than the " +
           std::to_string(max_pages) + " pages Quillbrook reads, so the list is partial.";
}

std::string page_repeated(std::string_view label, std::string_view rows_word) {
    return std::string(label) + " sent the same page of " + std::string(rows_word) +
           " twice, so the list is partial.";
}

void log_cut_short(const std::string& url, const std::string& sentence) {
    http::log_failure("GET", url, "partial", sentence);
}

std::vector<std::pair<std::string, std::string>> account_pairs(const std::vector<Json>& rows) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Json& row : rows) {
        if (!values::present(row, "id")) {
            continue;
        }
        const std::string id = values::text_of(row, "id");
        const std::string name = values::text_of(row, "name");
        pairs.emplace_back(id, name.empty() ? id : name);
    }
    return pairs;
}

void default_first(std::vector<std::pair<std::string, std::string>>& pairs,
                   const std::string& default_id) {
    std::stable_partition(pairs.begin(), pairs.end(),
                          [&](const auto& pair) { return pair.first == default_id; });
}

std::map<std::string, std::optional<bool>> billable_flags(const std::vector<Json>& projects) {
    std::map<std::string, std::optional<bool>> flags;
    for (const Json& row : projects) {
        const Json* billable = foundation::find(row, "billable");
        flags[values::text_of(row, "id")] =
            billable == nullptr || billable->is_null()
                ? std::nullopt
                : std::optional<bool>(foundation::truthy(*billable));
    }
    return flags;
}

void sort_by_name(std::vector<RemoteProject>& projects) {
    values::stable_sort_by(projects, [](const RemoteProject& project) {
        return foundation::text::lower(project.name);
    });
}

}  // namespace connectors::base
