// The requests and listings every service shares.
#include "http/service_api.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/encoding.hpp"
#include "foundation/text.hpp"

namespace connectors::http {
namespace {

using base::ConnectorError;

// The host of an address for a sentence: at most 100 characters, "no host" for none.
std::string host_for_sentence(const std::string& url) {
    const std::string host = foundation::text::cut(split_url(url).hostname(), 100);
    return host.empty() ? std::string("no host") : host;
}

}  // namespace

namespace auth {

Credential bearer(const std::string& token, std::string_view word) {
    return {{{"Authorization", word.empty() ? token : std::string(word) + " " + token}}};
}

Credential basic(const std::string& user, const std::string& password) {
    return {
        {{"Authorization", "Basic " + foundation::encoding::base64_encode(user + ":" + password)}},
        {user, password}};
}

Credential key(const std::string& header, const std::string& value) {
    return {{{header, value}}};
}

}  // namespace auth

namespace rows {

std::function<std::optional<std::vector<Json>>(const Json&)> list(bool null_is_empty) {
    return [null_is_empty](const Json& reply) -> std::optional<std::vector<Json>> {
        if (reply.is_null() && null_is_empty) {
            return std::vector<Json>();
        }
        if (!reply.is_array()) {
            return std::nullopt;
        }
        return std::vector<Json>(reply.begin(), reply.end());
    };
}

std::function<std::optional<std::vector<Json>>(const Json&)> at(std::vector<std::string> path,
                                                                bool missing_is_empty) {
    return [path = std::move(path),
            missing_is_empty](const Json& reply) -> std::optional<std::vector<Json>> {
        const Json* value = &reply;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (!value->is_object()) {
                return std::nullopt;
            }
            const Json* member = foundation::find(*value, path[i]);
            if (member == nullptr) {
                if (missing_is_empty && i + 1 == path.size()) {
                    return std::vector<Json>();
                }
                return std::nullopt;
            }
            value = member;
        }
        if (!value->is_array()) {
            return std::nullopt;
        }
        return std::vector<Json>(value->begin(), value->end());
    };
}

}  // namespace rows

Paging unpaged(std::string rows_word,
               std::function<std::optional<std::vector<Json>>(const Json& reply)> rows) {
    return {.rows_word = std::move(rows_word),
            .rows = std::move(rows),
            .max_pages = 1,
            .silent_cap = true,
            .page_fields = [](int) { return Form{}; }};
}

std::vector<std::string> distinct(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        if (!id.empty() && seen.insert(id).second) {
            out.push_back(id);
        }
    }
    return out;
}

ServiceApi::ServiceApi(base::Connector& owner, Service service)
    : owner_(owner), service_(std::move(service)) {}

void ServiceApi::refuse(const std::string& url) const {
    // The credential goes nowhere but the service's own addresses.
    const std::string host = host_for_sentence(url);
    throw ConnectorError(base::REFUSED, service_.foreign_address
                                            ? service_.foreign_address(host)
                                            : owner_.label() +
                                                  " pointed to an address outside its API (" +
                                                  host + "), so Quillbrook sent nothing there.");
}

std::string ServiceApi::checked_base(std::string base) const {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    if (!on_service_hosts(base, service_.domains)) {
        if (service_.foreign_base) {
            throw service_.foreign_base();
        }
        refuse(base);
    }
    return base;
}

std::string ServiceApi::base_address() const {
    return checked_base(service_.base());
}

Json ServiceApi::call(const std::string& method, const std::string& path_or_url, const Call& call) {
    std::string url;
    if (!path_or_url.starts_with("https://")) {
        url = (call.base.empty() ? base_address() : checked_base(call.base)) + path_or_url;
    } else if (on_service_hosts(path_or_url, service_.domains)) {
        url = path_or_url;
    } else {
        refuse(path_or_url);  // an address a reply handed us
    }
    url = with_query(url, call.query);
    Credential credential = service_.credential();
    Headers headers = std::move(credential.headers);
    for (const auto& header : call.headers) {
        const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& field) {
            return foundation::text::ascii_lower(field.first) ==
                   foundation::text::ascii_lower(header.first);
        });
        if (same != headers.end()) {
            *same = header;
        } else {
            headers.push_back(header);
        }
    }
    Parts parts;
    parts.headers = headers;
    parts.body = call.body;
    parts.secrets = owner_.secret_values();
    parts.secrets.insert(parts.secrets.end(), credential.secrets.begin(), credential.secrets.end());
    last_sent_ = {std::move(headers), std::move(credential.secrets)};
    return owner_.http->request(method, url, parts);
}

std::string ServiceApi::redacted(std::string_view text) const {
    // The stored values and what the latest request carried: making a credential anew could
    // renew a token, which is no business of a sentence.
    Redactor redact(owner_.secret_values());
    redact.add_headers(last_sent_.headers);
    for (const std::string& secret : last_sent_.secrets) {
        redact.add(secret);
    }
    return redact(text);
}

std::string ServiceApi::unreadable(const std::string& rows_word) const {
    return owner_.label() + " sent a page of " + rows_word +
           " that Quillbrook couldn't read, so the list is partial.";
}

void ServiceApi::cut(base::Listing& listing, const std::string& url,
                     const std::string& sentence) const {
    if (listing.cut_short.empty()) {
        listing.cut_short = sentence;
        base::log_cut_short(url.starts_with("https://") ? url : base_address() + url, sentence);
    }
}

base::Listing ServiceApi::pages(const std::string& path, const Form& query, const Paging& paging) {
    base::Listing listing;
    base::SeenPages seen;
    std::set<std::string> addresses;  // of the pages read by address
    std::string address = path;
    for (int read = 0; read < paging.max_pages; ++read) {
        const int page = paging.first_page + read;
        Form fields = query;
        if (!paging.next) {
            if (paging.page_fields) {
                for (const auto& [name, value] : paging.page_fields(page)) {
                    set_in_place(fields, name, value);
                }
            } else {
                set_in_place(fields, paging.page_param, std::to_string(page));
                if (!paging.size_param.empty()) {
                    set_in_place(fields, paging.size_param, std::to_string(paging.page_size));
                }
            }
        } else if (read > 0) {
            fields.clear();  // a next address carries its own query
        }
        addresses.insert(address);
        const Json reply = service_.own_call ? service_.own_call("GET", address, {.query = fields})
                                             : call("GET", address, {.query = fields});
        const std::optional<std::vector<Json>> elements = paging.rows(reply);
        if (!elements) {
            cut(listing, address, unreadable(paging.rows_word));
            return listing;
        }
        std::vector<Json> rows;
        for (const Json& element : *elements) {
            if (element.is_object()) {
                rows.push_back(element);
            }
        }
        if (rows.size() != elements->size()) {
            cut(listing, address, unreadable(paging.rows_word));
        }
        if (seen.repeats(rows)) {
            // A service that ignores the page asked for answers every page alike.
            cut(listing, address, base::page_repeated(owner_.label(), paging.rows_word));
            return listing;
        }
        const std::size_t got = rows.size();
        std::move(rows.begin(), rows.end(), std::back_inserter(listing.rows));
        if (paging.next) {
            const std::string following = paging.next(reply);
            if (following.empty()) {
                return listing;
            }
            if (addresses.contains(following)) {
                cut(listing, address, base::page_repeated(owner_.label(), paging.rows_word));
                return listing;
            }
            address = following;
            continue;
        }
        if (got == 0) {
            return listing;
        }
        const std::optional<bool> last =
            paging.last ? paging.last(reply, page, listing.rows.size()) : std::nullopt;
        if (last ? *last
                 : paging.page_size > 0 && got < static_cast<std::size_t>(paging.page_size)) {
            return listing;
        }
    }
    if (!paging.silent_cap) {
        // A service that always names a further page would hold the pass for ever: what came
        // so far is kept, and the list says it is partial.
        cut(listing, address,
            base::over_page_cap(owner_.label(), paging.rows_word, paging.max_pages));
    }
    return listing;
}

}  // namespace connectors::http
