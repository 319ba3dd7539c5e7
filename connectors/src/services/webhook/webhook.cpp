// The webhook outlet: every entry the sync engine creates, changes or deletes goes as one JSON
// event to the address the user pasted, signed with HMAC-SHA256 when a secret is set, and
// connecting posts one sample. Receivers (Zapier, Make, n8n, Power Automate, the user's own)
// verify the body byte for byte, so the body is written once and every retry sends those bytes.
// Delivery is at least once, as webhooks go: an event whose answer was lost is sent again, and
// the local entry's id in every event lets the receiver take a repeat as the one entry.
#include "services/webhook/webhook.hpp"

#include <algorithm>
#include <utility>

#include "connectors/values.hpp"
#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "outside/app_version.hpp"
#include "outside/user_profile.hpp"

namespace connectors::webhook {
namespace {

using base::ConnectorError;
using base::PushEntry;

// The address's host part cannot be taken apart: "[" without its "]".
bool unclosed_bracket(const http::SplitUrl& parts) {
    const std::string host = parts.host_and_port();
    return host.find('[') != std::string::npos && host.find(']') == std::string::npos;
}

Json text_or_null(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// What of the address a receiver repeating the request must not bring into a log or a
// sentence: its path and query (often the hook's own secret) and any user information.
std::vector<std::string> address_secrets(const std::string& url) {
    const http::SplitUrl parts = http::split_url(url);
    std::vector<std::string> secrets;
    const std::size_t at = parts.netloc.rfind('@');
    if (at != std::string::npos) {
        secrets.push_back(parts.netloc.substr(0, at));
    }
    // Without the first "/", so that what is left of a redacted address still names its host.
    std::string rest = parts.path.starts_with("/") ? parts.path.substr(1) : parts.path;
    if (!parts.query.empty()) {
        rest += "?" + parts.query;
    }
    secrets.push_back(rest);
    return secrets;
}

// For one event the client treats the receiver as what it is: its address's path is a secret
// (failure lines name the host only), and whatever a 2xx reply holds counts as delivered.
class ReceiverCall {
  public:
    explicit ReceiverCall(http::JsonHttp& client)
        : client_(client), path_in_log_(client.path_in_log), json_expected_(client.json_expected) {
        client_.path_in_log = false;
        client_.json_expected = false;
    }
    ~ReceiverCall() {
        client_.path_in_log = path_in_log_;
        client_.json_expected = json_expected_;
    }
    ReceiverCall(const ReceiverCall&) = delete;
    ReceiverCall& operator=(const ReceiverCall&) = delete;

  private:
    http::JsonHttp& client_;
    bool path_in_log_;
    bool json_expected_;
};

}  // namespace

std::string _check_url(const std::string& url) {
    const std::string trimmed = foundation::text::strip(url);
    const http::SplitUrl parts = http::split_url(trimmed);
    if (trimmed.empty() || parts.netloc.empty() || unclosed_bracket(parts)) {
        throw ConnectorError(base::AUTH,
                             "Paste the webhook address your automation service gave you.");
    }
    const std::string host = parts.hostname();
    const bool local = std::find(LOCAL_HOSTS.begin(), LOCAL_HOSTS.end(), host) != LOCAL_HOSTS.end();
    if (parts.scheme != "https" && !(parts.scheme == "http" && local)) {
        throw ConnectorError(base::AUTH,
                             "The webhook address must start with https:// so your time is sent "
                             "privately.");
    }
    return trimmed;
}

std::string host_of(const std::string& url) {
    const http::SplitUrl parts = http::split_url(foundation::text::strip(url));
    return unclosed_bracket(parts) ? std::string() : parts.hostname();
}

std::string _when(const foundation::LocalDateTime& local) {
    return values::local_timestamp(local);
}

std::string _person() {
    try {
        return outside::user_profile::get_user_name();
    } catch (...) {
        return {};  // an event never waits on the user's name
    }
}

std::string _signature(std::string_view key, std::string_view body) {
    return "sha256=" + foundation::crypto::hmac_sha256_hex(key, body);
}

WebhookConnector::WebhookConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)) {}

const base::Traits& WebhookConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "webhook";
        t.label = "Webhook";
        t.title = "Webhook (Zapier, Make, n8n, Power Automate)";
        t.blurb =
            "Send each confirmed entry to Zapier, Make, n8n, Power Automate, or your own system as "
            "you save it. Edits and deletions follow. Every event carries the entry's id, and an "
            "event whose answer was lost is sent again, so treat a repeated entry id as one "
            "entry.";
        t.credential_fields = {
            {"url", "Webhook address", false,
             "From your automation service: a Zapier or Make catch hook, an n8n webhook, or a "
             "Power Automate HTTP request trigger."},
            {"secret", "Signing secret (optional)", true,
             "If your receiver checks signatures, Quillbrook signs each request with this."},
        };
        t.needs_links = false;
        // Its receiver cannot be asked what it holds; each event names the entry it is of.
        t.at_least_once = true;
        return t;
    }();
    return traits;
}

std::string WebhookConnector::account_key() const {
    const std::string url =
        foundation::text::strip(values::text_of(values::at(credentials, "url")));
    if (url.empty()) {
        return {};
    }
    return "url:" + foundation::crypto::sha256_hex(url).substr(0, 16);
}

Json WebhookConnector::_entry(const PushEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.entry_id;
    out["date"] = entry.date.isoformat();
    out["start"] = _when(entry.start);
    out["end"] = _when(entry.end);
    out["hours"] = values::hours4(entry.hours);
    out["minutes"] = values::minutes_of(entry.hours);
    out["project_number"] = text_or_null(entry.project_number);
    out["project_name"] = text_or_null(entry.project_name);
    out["client"] = text_or_null(entry.client);
    out["phase"] = text_or_null(entry.phase);
    out["category"] = text_or_null(entry.category);
    out["notes"] = entry.notes;
    return out;
}

void WebhookConnector::_send(const std::string& event, const Json& entry) {
    const std::string url = _check_url(values::text_of(values::at(credentials, "url")));
    Json document = Json::object();
    document["event"] = event;
    document["app"] = "Quillbrook";
    document["app_version"] = outside::app_version::APP_VERSION;
    document["format"] = FORMAT;
    document["sent_at"] = _when(foundation::clock::now());
    document["person"] = {{"name", _person()}};
    document["entry"] = entry;
    foundation::WriteOptions text;
    text.ensure_ascii = false;  // receivers see the notes as they are, in UTF-8
    const std::string body = foundation::write_json(document, text);

    http::Headers headers = {{"X-Quillbrook-Event", event}};
    const std::string secret =
        foundation::text::strip(values::text_of(values::at(credentials, "secret")));
    if (!secret.empty()) {
        headers.emplace_back("X-Quillbrook-Signature", _signature(secret, body));
    }
    http::Parts parts;
    parts.headers = std::move(headers);
    parts.raw = body;
    // The connection's own values, as every service's calls carry them: no credential goes to
    // the receiver, but its reply may repeat the request.
    parts.secrets = secret_values();
    for (std::string& secret : address_secrets(url)) {
        parts.secrets.push_back(std::move(secret));
    }
    try {
        const ReceiverCall receiver(*http);
        http->request("POST", url, parts);
    } catch (const ConnectorError& error) {
        // Nobody takes the events there: the pass stops as after a failed sign-in, and an update
        // is never sent again as a creation nor a deletion counted as done.
        if (error.kind == base::NOT_FOUND) {
            throw ConnectorError(base::AUTH,
                                 "Nothing answered at " + host_of(url) +
                                     ". Check that your flow is on, or paste its new address.",
                                 std::nullopt, error.status);
        }
        throw;
    }
}

std::string WebhookConnector::whoami() {
    const foundation::LocalDateTime now =
        foundation::clock::now().replace({.second = 0, .microsecond = 0});
    PushEntry sample;
    sample.date = now.date();
    sample.start = now - foundation::Duration::from_hours(1);
    sample.end = now;
    sample.hours = 1.0;
    sample.notes = "A sample entry from Quillbrook, sent when you connected.";
    sample.entry_id = "sample";
    sample.project_number = "24-101";
    sample.project_name = "Sample Project";
    sample.client = "Sample Client";
    sample.phase = "Design";
    Json entry = _entry(sample);
    entry["test"] = true;
    _send("test", entry);
    return "Sending to " + host_of(values::text_of(values::at(credentials, "url")));
}

std::vector<base::RemoteProject> WebhookConnector::list_projects() {
    return {};
}

std::string WebhookConnector::make_entry(const PushEntry& entry) {
    _send("entry.created", _entry(entry));
    return entry.entry_id;
}

std::optional<std::string> WebhookConnector::update_entry(const std::string&,
                                                          const PushEntry& entry) {
    _send("entry.updated", _entry(entry));
    return std::nullopt;
}

void WebhookConnector::delete_entry(const std::string& remote_id) {
    _send("entry.deleted", {{"id", remote_id}});
}

}  // namespace connectors::webhook
