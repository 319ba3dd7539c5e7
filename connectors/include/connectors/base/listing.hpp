// What every paged listing of a service shares: the rows it brought and, when it stopped short
// of the service's whole list, why; the watch for a page that repeats one already read (a
// service that ignores the page asked for answers every page alike, and would otherwise be read
// to the page cap with its rows many times over); and the order of remote project lists.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "foundation/json.hpp"

namespace connectors::base {

class Connector;

// While it lives, a read-back is under way: the sentence a connector's paged listing leaves in
// partial_listing when it is cut short goes to partial_read instead, and partial_listing keeps
// what list_projects left there. Starts with partial_read empty.
class ReadingBack {
  public:
    explicit ReadingBack(Connector& connector);
    ~ReadingBack();
    ReadingBack(const ReadingBack&) = delete;
    ReadingBack& operator=(const ReadingBack&) = delete;

  private:
    Connector& connector_;
    std::string listing_;
};

// The rows of one listing, in the service's order. cut_short is empty when the listing read to
// its end; otherwise the sentence saying why it is partial.
struct Listing {
    std::vector<Json> rows;
    std::string cut_short;
};

// The pages of one listing seen so far.
class SeenPages {
  public:
    // Whether these rows are those of a page already seen; remembers them when they are not.
    // A page without rows never repeats.
    bool repeats(const std::vector<Json>& rows);

  private:
    std::vector<std::string> digests_;
};

// "Toggl Track has more projects than the 20 pages Quillbrook reads, so the list is partial."
std::string over_page_cap(std::string_view label, std::string_view rows_word, int max_pages);
// "Toggl Track sent the same page of projects twice, so the list is partial."
std::string page_repeated(std::string_view label, std::string_view rows_word);
// A listing cut short, as one line of the connection failure log under the status "partial":
// the address of the last page read and the sentence.
void log_cut_short(const std::string& url, const std::string& sentence);

// The accounts a listing offers: for each row whose "id" is not empty, in order, its id as
// text and its "name" (the id when the name is empty).
std::vector<std::pair<std::string, std::string>> account_pairs(const std::vector<Json>& rows);
// The pairs whose id is the default one first, the others in their order.
void default_first(std::vector<std::pair<std::string, std::string>>& pairs,
                   const std::string& default_id);

// The "billable" flag of each project row by its id as text: nullopt where the row has none
// (absent or null); a later row of an id replaces an earlier one.
std::map<std::string, std::optional<bool>> billable_flags(const std::vector<Json>& projects);

// The projects by their name lower-cased (full Unicode mapping), equal names in their order.
void sort_by_name(std::vector<RemoteProject>& projects);

}  // namespace connectors::base
