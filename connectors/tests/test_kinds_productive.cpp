// Productive's row: JSON:API projects with their numbers and companies, the services marked for
// tracking on their deals, and time entries on a service for the user's person.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class ProductiveSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override {
        return record["attributes"].value("note", "");
    }
};

Json relation(const char* type, const char* id) {
    return {{"data", {{"type", type}, {"id", id}}}};
}

std::unique_ptr<ServiceSide> serve_productive(FakeService& fake) {
    auto side = std::make_unique<ProductiveSide>();
    ProductiveSide* s = side.get();
    const std::string api = "api.productive.io/api/v2";
    fake.on("GET", api + "/projects", [](const Received&) {
        const Json project = {
            {"id", "3001"},
            {"type", "projects"},
            {"attributes", {{"name", PROJECT_NAME}, {"project_number", PROJECT_NUMBER}}},
            {"relationships", {{"company", relation("companies", "4001")}}}};
        const Json company = {
            {"id", "4001"}, {"type", "companies"}, {"attributes", {{"name", CLIENT_NAME}}}};
        return Reply::json({{"data", Json::array({project})},
                            {"included", Json::array({company})},
                            {"links", Json::object()}});
    });
    fake.on("GET", api + "/services", [](const Received&) {
        const Json service = {{"id", "5001"},
                              {"type", "services"},
                              {"attributes", {{"name", "Design"}}},
                              {"relationships", {{"deal", relation("deals", "6001")}}}};
        const Json deal = {{"id", "6001"},
                           {"type", "deals"},
                           {"attributes", {{"name", "Budget"}}},
                           {"relationships", {{"project", relation("projects", "3001")}}}};
        return Reply::json({{"data", Json::array({service})},
                            {"included", Json::array({deal})},
                            {"links", Json::object()}});
    });
    fake.on("POST", api + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json data = r.json()["data"];
        const std::string id = s->take(data);
        data["id"] = id;
        s->held[id] = data;
        return Reply::json({{"data", data}}, 201);
    });
    // The person's time entries on a service within some days, as a create is looked for.
    fake.on("GET", api + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json entries = Json::array();
        for (const auto& [id, record] : s->held) {
            const Json& relationships = record["relationships"];
            const std::string date = record["attributes"].value("date", "");
            if (relationships["person"]["data"].value("id", "") ==
                    r.query_value("filter[person_id]") &&
                relationships["service"]["data"].value("id", "") ==
                    r.query_value("filter[service_id]") &&
                date >= r.query_value("filter[after]") && date <= r.query_value("filter[before]")) {
                entries.push_back(record);
            }
        }
        return Reply::json({{"data", entries}, {"links", Json::object()}});
    });
    fake.on("PATCH", api + "/time_entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Not found");
        }
        const Json data = r.json()["data"];
        for (const auto& item : data["attributes"].items()) {
            found->second["attributes"][item.key()] = item.value();
        }
        return Reply::json({{"data", found->second}});
    });
    fake.on("DELETE", api + "/time_entries/{id}",
            [s](const Received& r) { return s->drop(*r.param("id"), Reply::empty(204)); });
    return side;
}

// The person is the one connecting found and stored.
INSTANTIATE_TEST_SUITE_P(
    Productive, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "productive",
        .credentials = {{"organisation", "https://app.productive.io/12345-abc"},
                        {"token", "token-1"},
                        {"person_id", "7"}},
        .serve = serve_productive,
        .hostile = Hostile{.create = {"POST", "api.productive.io/api/v2/time_entries"},
                           .listing = {"GET", "api.productive.io/api/v2/projects"},
                           .found = {"GET", "api.productive.io/api/v2/time_entries"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"data": {"id": )" + id +
                                          R"(, "type": "time_entries"}})";
                               },
                           .text_ids = true},
        .look_alikes = {{"another length", [](Json& r) { r["attributes"]["time"] = 120; }},
                        {"another service",
                         [](Json& r) { r["relationships"]["service"]["data"]["id"] = "5002"; }}},
        .id_field = "id",
        .numbered = false})));

}  // namespace
}  // namespace connectors_test
