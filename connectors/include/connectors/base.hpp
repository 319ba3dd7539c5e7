// The connectors' base: the Connector class and its traits (base/connector.hpp), the records
// and errors every service shares (base/records.hpp), paged listings (base/listing.hpp) and
// finding a create whose answer was lost (base/creates.hpp).
#pragma once

#include "connectors/base/connector.hpp"
#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/base/records.hpp"
