// What the requests of every service share, in one place: the base address and the hosts a
// credential may go to (https only), the credential each request carries, the redaction of
// the credentials from whatever the service sends back, and the reading of listings page by
// page (the page cap and its sentence, the stop at a page that repeats one read before, the
// listing that is not the service's shape). Each service describes its API to it and keeps
// only its wire shapes and its own wording.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/http.hpp"
#include "foundation/json.hpp"

namespace connectors::http {

// The credential one request carries, made anew for each request (a token may be renewed
// between two).
struct Credential {
    Headers headers;
    // Values beside the headers' that a reply may repeat: the sides of a Basic pair.
    std::vector<std::string> secrets = {};
};

// The usual schemes.
namespace auth {
// "Authorization: <word> <token>"; ClickUp's bare token with an empty word.
Credential bearer(const std::string& token, std::string_view word = "Bearer");
// "Authorization: Basic <base64 of user:password>".
Credential basic(const std::string& user, const std::string& password);
// One header holding the key as it is ("X-Api-Key: <key>").
Credential key(const std::string& header, const std::string& value);
}  // namespace auth

// The optional parts of one call.
struct Call {
    Form query = {};
    std::optional<Json> body = std::nullopt;
    // Laid over the credential's headers (a name replaces one written in another case).
    Headers headers = {};
    // Another of the service's own base addresses, for this call only (a region being tried).
    std::string base = {};
};

// A service's API as its connector describes it.
struct Service {
    // The base address paths are appended to: a setting, or what the credentials hold now (a
    // region found at sign-in, a company's own address). Read for every request.
    std::function<std::string()> base;
    // The domains a credential may go to: the host itself or a name under it, over https.
    std::vector<std::string> domains;
    // The credential of one request; throws ConnectorError when there is none.
    std::function<Credential()> credential;
    // The refusal when the base address is not on the domains (a stored address edited or
    // made up); unset: that of a foreign address.
    std::function<base::ConnectorError()> foreign_base = {};
    // The sentence when a reply names an address outside the domains (its host given, "no
    // host" when it has none); unset: "<Label> pointed to an address outside its API (<host>),
    // so Quillbrook sent nothing there.".
    std::function<std::string(const std::string& host)> foreign_address = {};
    // The service's own wrapper of ServiceApi::call (headers some addresses want, refusals
    // worded for the user, a retry after a renewed sign-in), which the pages of a listing are
    // read through; unset: call itself.
    std::function<Json(const std::string& method, const std::string& path_or_url, const Call& call)>
        own_call = {};
};

// How one listing is read page by page: the listing rule of its service, as data.
struct Paging {
    // What the rows are, in the sentence of a partial listing ("projects", "time entries").
    std::string rows_word;
    // The elements of a page when the reply has the service's shape; nullopt when it has not
    // (then the listing is partial, never "nothing there"). An element that is not an object is
    // a row that does not read: it is left out and the listing is partial.
    std::function<std::optional<std::vector<Json>>(const Json& reply)> rows;
    // The most pages read; at the cap the listing is partial and says so, but for a listing
    // whose service's rule stops there without a word (silent_cap).
    int max_pages = 20;
    bool silent_cap = false;

    // Numbered pages: page_param holds the page number, from first_page on, and size_param
    // (when not empty) the page_size rows asked for. page_fields, when set, gives the page's
    // fields instead. A page without rows is the last. Otherwise last decides when it says
    // (from the reply, the page number and the rows read so far, with the page's); when it
    // does not (unset, or nullopt), a page with fewer than page_size rows is the last when
    // page_size is set.
    std::string page_param = "page";
    int first_page = 1;
    std::string size_param = {};
    int page_size = 0;
    std::function<Form(int page)> page_fields = {};
    std::function<std::optional<bool>(const Json& reply, int page, std::size_t rows_so_far)> last =
        {};

    // Pages by address: the address of the next page in a reply, empty at the end (a path, or
    // a full address that must be on the service's domains). A page without rows is followed.
    std::function<std::string(const Json& reply)> next = {};
};

// A listing the service gives whole in one reply: one request with no page fields, and no cap
// to speak of; its shape is read as any page's.
Paging unpaged(std::string rows_word,
               std::function<std::optional<std::vector<Json>>(const Json& reply)> rows);

// The readers of a page's rows for the usual shapes.
namespace rows {
// The reply is a list (null_is_empty: a null reply is an empty one, as a service that writes
// "null" for no rows has it).
std::function<std::optional<std::vector<Json>>(const Json&)> list(bool null_is_empty = false);
// The reply is an object and the list is under the path of members (missing_is_empty: the
// last member may be left out for no rows).
std::function<std::optional<std::vector<Json>>(const Json&)> at(std::vector<std::string> path,
                                                                bool missing_is_empty = false);
}  // namespace rows

// The ids in their first order, each once, without empty ones: what per-row fetches go over, so
// that a listing repeating one id costs one fetch.
std::vector<std::string> distinct(const std::vector<std::string>& ids);

// What fetch gives for each of the distinct ids, fetched once each in their first order (the
// fetch told how many went before it, for a service that paces them): id -> its result.
template <class T>
std::map<std::string, T> fetch_each(
    const std::vector<std::string>& ids,
    const std::function<T(const std::string& id, std::size_t before)>& fetch) {
    std::map<std::string, T> fetched;
    for (const std::string& id : distinct(ids)) {
        fetched.emplace(id, fetch(id, fetched.size()));
    }
    return fetched;
}

class ServiceApi {
  public:
    // The owner is the connector this API belongs to (its label, client and credentials); it
    // outlives the API, whose member it is.
    ServiceApi(base::Connector& owner, Service service);

    // One request: a path under the base address, or a full address ("https://...") that is on
    // the service's domains; refused (nothing sent) for an address that is not. The reply as
    // JsonHttp gives it; every failure a ConnectorError with the credentials redacted.
    Json call(const std::string& method, const std::string& path_or_url, const Call& call = {});

    // Every page of a listing, read as paging says: the rows, and cut_short empty when the
    // listing read to its end, otherwise the sentence saying why it is partial (the cap, a page
    // that repeated one read before, a reply or rows not of the service's shape), also written
    // to the connection failure log.
    base::Listing pages(const std::string& path, const Form& query, const Paging& paging);

    // The base address requests go to now; the foreign-base refusal when it is not on the
    // service's domains.
    std::string base_address() const;
    // A text the service sent, with the connection's credentials redacted: for what a
    // connector itself makes a sentence or a log line of.
    std::string redacted(std::string_view text) const;
    // The sentence of a listing whose reply is not the service's shape.
    std::string unreadable(const std::string& rows_word) const;

  private:
    // The foreign-address refusal for the address.
    [[noreturn]] void refuse(const std::string& url) const;
    // A base address without its final "/"s, when it is on the service's domains.
    std::string checked_base(std::string base) const;
    // The listing is partial: the sentence, kept when none was yet, and its log line.
    void cut(base::Listing& listing, const std::string& url, const std::string& sentence) const;

    base::Connector& owner_;
    Service service_;
    // The credential headers and secrets of the latest request, for redacted().
    Credential last_sent_;
};

}  // namespace connectors::http
