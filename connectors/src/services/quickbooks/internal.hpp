// What the QuickBooks unit's sources and tests share beyond the connector's own operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"

namespace connectors::quickbooks {

// The OAuth client identifiers of the build.
extern const char* const PRODUCTION_CLIENT_ID;
extern const char* const SANDBOX_CLIENT_ID;

// The Accounting API base and the OpenID user-info address of the current mode.
std::string _api();
std::string _userinfo_url();

// The plan sentence with what QuickBooks said, when the non-empty texts, joined by a blank, name
// a plan without time tracking; else empty.
std::string _plan_refusal(const std::vector<std::string>& said);

// A text value of the query language: in apostrophes, with a backslash before every apostrophe
// and backslash inside.
std::string _ql_quote(std::string_view value);

// The class's traits with the sign-in settings of one mode.
base::Traits _traits_for(bool sandbox);

}  // namespace connectors::quickbooks
