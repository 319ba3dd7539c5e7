// The deliverable's own surface: the base class, the sixteen service classes, the registry and
// make_connector.
#pragma once

#include "connectors/base.hpp"
#include "connectors/registry.hpp"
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

namespace connectors {

using avaza::AvazaConnector;
using base::Connector;
using bigtime::BigTimeConnector;
using bqe::BQEConnector;
using clickup::ClickUpConnector;
using clockify::ClockifyConnector;
using everhour::EverhourConnector;
using harvest::HarvestConnector;
using paymo::PaymoConnector;
using productive::ProductiveConnector;
using quickbooks::QuickBooksConnector;
using registry::AVAILABLE;
using registry::make_connector;
using synergy::SynergyConnector;
using teamwork::TeamworkConnector;
using toggl::TogglConnector;
using webhook::WebhookConnector;
using wrike::WrikeConnector;
using xero::XeroConnector;

}  // namespace connectors
