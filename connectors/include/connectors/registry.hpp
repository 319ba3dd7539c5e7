// The one entry to every service connector: AVAILABLE, the sixteen service classes by kind in
// a fixed order (their traits readable without making a connector), and make_connector.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/http.hpp"
#include "foundation/json.hpp"

namespace connectors::registry {

// Makes one connector of a class from the credentials and the client (none: its own).
using Factory = std::unique_ptr<base::Connector> (*)(foundation::Json credentials,
                                                     std::shared_ptr<http::JsonHttp> http);

template <class C>
std::unique_ptr<base::Connector> make(foundation::Json credentials,
                                      std::shared_ptr<http::JsonHttp> http) {
    return std::make_unique<C>(std::move(credentials), std::move(http));
}

// A service class as the registry holds it.
class ConnectorClass {
  public:
    // factory null: the class's connector is not built yet, and making one fails.
    ConnectorClass(const base::Traits& traits, Factory factory)
        : traits_(&traits), factory_(factory) {}

    const base::Traits& traits() const { return *traits_; }
    const std::string& kind() const { return traits_->kind; }
    // Whether the service can be offered: a connector exists and its OAuth, if any, has a
    // client identifier.
    bool available() const { return factory_ != nullptr && base::available(*traits_); }
    // A new connector; NotImplementedError while the class's connector is not built.
    std::unique_ptr<base::Connector> make(foundation::Json credentials,
                                          std::shared_ptr<http::JsonHttp> http) const;

  private:
    const base::Traits* traits_;
    Factory factory_;
};

// Read-only after it is filled (once, on first use); any thread may look at it.
class Registry {
  public:
    explicit Registry(std::vector<ConnectorClass> classes) : classes_(std::move(classes)) {}

    // The class under exactly this kind (case and blanks count), or nullptr.
    const ConnectorClass* find(std::string_view kind) const;
    std::vector<ConnectorClass>::const_iterator begin() const { return classes_.begin(); }
    std::vector<ConnectorClass>::const_iterator end() const { return classes_.end(); }
    std::size_t size() const { return classes_.size(); }

  private:
    std::vector<ConnectorClass> classes_;
};

// The sixteen service classes, "harvest" first and "webhook" last; each keyed by its traits'
// kind.
const Registry& AVAILABLE();

// A new connector of the kind, handed the credentials and the client unchanged. Throws
// std::invalid_argument "unknown connector '<kind>'" for a kind that is not registered, and
// base::NotImplementedError while that kind's connector is not built.
std::unique_ptr<base::Connector> make_connector(const std::string& kind,
                                                foundation::Json credentials,
                                                std::shared_ptr<http::JsonHttp> http = nullptr);

}  // namespace connectors::registry
