// The Connector base: what every service shares, and the operations each must supply.
#include <algorithm>
#include <stdexcept>

#include "connectors/base/connector.hpp"
#include "connectors/secrets.hpp"
#include "connectors/values.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace connectors::base {

bool available(const Traits& traits) {
    return !traits.oauth || !traits.oauth->client_id.empty();
}

Connector::Connector(const Traits& traits, Json credentials_,
                     std::shared_ptr<connectors::http::JsonHttp> http_)
    : credentials(credentials_.is_null() ? Json::object() : std::move(credentials_)),
      http(http_ ? std::move(http_) : std::make_shared<connectors::http::JsonHttp>()),
      traits_(&traits) {
    if (!credentials.is_object()) {
        throw std::invalid_argument("A connector's credentials must be a map.");
    }
    own_sign_in_ = sign_in_of(credentials);
}

Json Connector::sign_in_of(const Json& map) const {
    Json named;
    if (traits_->oauth) {
        if (std::string token = foundation::truthy_member_text(map, "refresh_token");
            !token.empty()) {
            named = std::move(token);
        }
        return named;
    }
    for (const CredentialField& field : traits_->credential_fields) {
        if (std::string value = foundation::truthy_member_text(map, field.key); !value.empty()) {
            named[field.key] = std::move(value);
        }
    }
    return named;
}

bool Connector::holds_own_sign_in(const Json& stored) const {
    const Json theirs = sign_in_of(stored);
    return theirs == own_sign_in_ || theirs == sign_in_of(credentials);
}

bool Connector::store_credentials(const std::string& kind) {
    if (!holds_own_sign_in(secrets::load_credentials(kind))) {
        credentials_changed = false;
        return false;
    }
    secrets::save_credentials(kind, credentials);
    own_sign_in_ = sign_in_of(credentials);
    credentials_changed = false;
    return true;
}

std::string Connector::account_key() const {
    for (const std::string& key : traits_->ACCOUNT_KEYS) {
        const std::string value =
            foundation::text::strip(foundation::truthy_member_text(credentials, key));
        if (!value.empty()) {
            return key + ":" + value;
        }
    }
    return {};
}

bool Connector::revoke() {
    if (!traits_->oauth) {
        return false;
    }
    std::string token = foundation::truthy_member_text(credentials, "refresh_token");
    if (token.empty()) {
        token = foundation::truthy_member_text(credentials, "access_token");
    }
    return oauth::revoke(*traits_->oauth, token, *http);
}

std::string Connector::access_token() {
    const std::string token = foundation::truthy_member_text(credentials, "access_token");
    if (token.empty()) {
        throw ConnectorError(AUTH, "Sign in to " + traits_->label + " again to keep sending time.");
    }
    // Without OAuth settings there is nothing to renew it with: the service judges the token.
    if (!traits_->oauth || !oauth::needs_refresh(credentials)) {
        return token;
    }
    const std::string used = foundation::truthy_member_text(credentials, "refresh_token");
    Json renewed;
    {
        // The renewal makes no record, even on a create's way: it is tried again after a 503
        // asking to wait, and its failure is a renewal's, not a create that may have been made.
        const http::Creating renewing(*http, false);
        renewed = oauth::refresh(*traits_->oauth, used, *http, credentials);
    }
    credentials.update(renewed);
    credentials_changed = true;
    // Written only over the sign-in that was renewed: a connection removed meanwhile (no refresh
    // token stored any more) keeps none, and one signed in anew keeps its own, which this map may
    // then never replace.
    const Json stored = secrets::load_credentials(traits_->kind);
    if (!used.empty() && holds_own_sign_in(stored)) {
        secrets::save_credentials(traits_->kind, credentials);
        own_sign_in_ = sign_in_of(credentials);
    } else if (!sign_in_of(stored).is_null()) {
        credentials_changed = false;
    }
    return foundation::truthy_member_text(credentials, "access_token");
}

std::string Connector::credential(std::string_view key) const {
    return foundation::text::strip(foundation::truthy_member_text(credentials, key));
}

std::vector<std::string> Connector::secret_values() const {
    std::vector<std::string> values;
    for (const auto& item : credentials.items()) {
        const std::string& key = item.key();
        const bool secret_field = std::any_of(
            traits_->credential_fields.begin(), traits_->credential_fields.end(),
            [&](const CredentialField& field) { return field.secret && field.key == key; });
        if (item.value().is_string() && (secret_field || http::names_a_credential(key))) {
            values.push_back(item.value().get<std::string>());
        }
    }
    return values;
}

std::vector<Account> Connector::choose_account() {
    return {};
}

void Connector::use_account(const std::string&) {}

Json Connector::account_info() {
    return Json::object();
}

std::vector<RemoteTask> Connector::list_activities() {
    return {};
}

std::string Connector::note_as_sent(const std::string& note) {
    return collapse(note);
}

std::string Connector::pasted(std::string_view key, const std::string& refusal) const {
    std::string value = credential(key);
    if (value.empty()) {
        throw ConnectorError(AUTH, refusal);
    }
    return value;
}

void Connector::not_supplied(const char* operation) const {
    throw NotImplementedError((traits_->label.empty() ? std::string("This connector")
                                                      : "The " + traits_->label + " connector") +
                              " does not supply " + operation + ".");
}

std::string Connector::replace_entry(const std::string& remote_id, const PushEntry& entry) {
    const std::string created = create_entry(entry);
    try {
        delete_entry(remote_id);
    } catch (const ConnectorError& error) {
        if (error.kind != NOT_FOUND) {
            try {
                delete_entry(created);
            } catch (const std::exception&) {
                // Not taken back either: the old one's failure is still the one to report.
            }
            throw;
        }
    }
    return created;
}

std::optional<std::string> Connector::update_log(
    const std::string& remote_id, const std::string& parent, const PushEntry& entry,
    const std::function<void(const std::string& log)>& change) {
    const values::LogId id = values::log_id(remote_id, label());
    if (id.parent != parent) {
        return replace_entry(remote_id, entry);
    }
    change(id.log);
    return std::nullopt;
}

std::string Connector::whoami() {
    not_supplied("whoami");
}

std::vector<RemoteProject> Connector::list_projects() {
    not_supplied("list_projects");
}

std::string Connector::create_entry(const PushEntry& entry) {
    const http::Creating creating(*http);
    return make_entry(entry);
}

std::string Connector::make_entry(const PushEntry&) {
    not_supplied("create_entry");
}

std::optional<std::string> Connector::update_entry(const std::string&, const PushEntry&) {
    not_supplied("update_entry");
}

void Connector::delete_entry(const std::string&) {
    not_supplied("delete_entry");
}

std::map<std::string, std::optional<RemoteEntry>> Connector::read_entries(
    const std::vector<std::string>&) {
    not_supplied("read_entries");
}

std::vector<Created> Connector::create_entries(const std::vector<PushEntry>& entries) {
    const http::Creating creating(*http);
    return make_entries(entries);
}

std::vector<Created> Connector::make_entries(const std::vector<PushEntry>&) {
    not_supplied("create_entries");
}

std::vector<std::optional<ConnectorError>> Connector::update_entries(
    const std::vector<std::pair<std::string, PushEntry>>&) {
    not_supplied("update_entries");
}

Json Connector::create_marker(const PushEntry& entry) {
    return Json{{"date", entry.date.isoformat()},    {"project_id", entry.project_id},
                {"task_id", entry.task_id},          {"start", entry.start.isoformat()},
                {"end", entry.end.isoformat()},      {"hours", entry.hours},
                {"notes", note_as_sent(entry.notes)}};
}

Found Connector::find_created(const Json& /*marker*/,
                              const std::unordered_set<std::string>& /*taken*/) {
    not_supplied("find_created");
}

}  // namespace connectors::base
