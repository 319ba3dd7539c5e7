// The registry of service connectors.
#include "connectors/registry.hpp"

#include <stdexcept>

#include "connectors/services/avaza.hpp"
#include "connectors/services/bigtime.hpp"
#include "connectors/services/bqe.hpp"
#include "connectors/services/clickup.hpp"
#include "connectors/services/clockify.hpp"
#include "connectors/services/everhour.hpp"
#include "connectors/services/harvest.hpp"
#include "connectors/services/paymo.hpp"
#include "connectors/services/productive.hpp"
#include "connectors/services/quickbooks.hpp"
#include "connectors/services/synergy.hpp"
#include "connectors/services/teamwork.hpp"
#include "connectors/services/toggl.hpp"
#include "connectors/services/webhook.hpp"
#include "connectors/services/wrike.hpp"
#include "connectors/services/xero.hpp"

namespace connectors::registry {

std::unique_ptr<base::Connector> ConnectorClass::make(foundation::Json credentials,
                                                      std::shared_ptr<http::JsonHttp> http) const {
    if (factory_ == nullptr) {
        throw base::NotImplementedError("The " + traits_->label + " connector isn't built yet.");
    }
    return factory_(std::move(credentials), std::move(http));
}

const ConnectorClass* Registry::find(std::string_view kind) const {
    for (const ConnectorClass& entry : classes_) {
        if (entry.kind() == kind) {
            return &entry;
        }
    }
    return nullptr;
}

const Registry& AVAILABLE() {
    // A class whose connector is built has make<ItsClass> as its factory.
    static const Registry registry({
        {harvest::HarvestConnector::TRAITS(), &make<harvest::HarvestConnector>},
        {synergy::SynergyConnector::TRAITS(), &make<synergy::SynergyConnector>},
        {xero::XeroConnector::TRAITS(), &make<xero::XeroConnector>},
        {quickbooks::QuickBooksConnector::TRAITS(), &make<quickbooks::QuickBooksConnector>},
        {bqe::BQEConnector::TRAITS(), &make<bqe::BQEConnector>},
        {clickup::ClickUpConnector::TRAITS(), &make<clickup::ClickUpConnector>},
        {teamwork::TeamworkConnector::TRAITS(), &make<teamwork::TeamworkConnector>},
        {paymo::PaymoConnector::TRAITS(), &make<paymo::PaymoConnector>},
        {wrike::WrikeConnector::TRAITS(), &make<wrike::WrikeConnector>},
        {avaza::AvazaConnector::TRAITS(), &make<avaza::AvazaConnector>},
        {productive::ProductiveConnector::TRAITS(), &make<productive::ProductiveConnector>},
        {bigtime::BigTimeConnector::TRAITS(), &make<bigtime::BigTimeConnector>},
        {toggl::TogglConnector::TRAITS(), &make<toggl::TogglConnector>},
        {clockify::ClockifyConnector::TRAITS(), &make<clockify::ClockifyConnector>},
        {everhour::EverhourConnector::TRAITS(), &make<everhour::EverhourConnector>},
        {webhook::WebhookConnector::TRAITS(), &make<webhook::WebhookConnector>},
    });
    return registry;
}

std::unique_ptr<base::Connector> make_connector(const std::string& kind,
                                                foundation::Json credentials,
                                                std::shared_ptr<http::JsonHttp> http) {
    const ConnectorClass* entry = AVAILABLE().find(kind);
    if (entry == nullptr) {
        throw std::invalid_argument("unknown connector '" + kind + "'");
    }
    return entry->make(std::move(credentials), std::move(http));
}

}  // namespace connectors::registry
