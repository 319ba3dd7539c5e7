// The registry of service connectors.
#include "connectors/registry.hpp"

#include <stdexcept>

#include "services/avaza/avaza.hpp"
#include "services/bigtime/bigtime.hpp"
#include "services/bqe/bqe.hpp"
#include "services/clickup/clickup.hpp"
#include "services/clockify/clockify.hpp"
#include "services/everhour/everhour.hpp"
#include "services/harvest/harvest.hpp"
#include "services/paymo/paymo.hpp"
#include "services/productive/productive.hpp"
#include "services/quickbooks/quickbooks.hpp"
#include "services/synergy/synergy.hpp"
#include "services/teamwork/teamwork.hpp"
#include "services/toggl/toggl.hpp"
#include "services/webhook/webhook.hpp"
#include "services/wrike/wrike.hpp"
#include "services/xero/xero.hpp"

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
