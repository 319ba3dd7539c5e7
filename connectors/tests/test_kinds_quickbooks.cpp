// QuickBooks Online's row: active customers with their sub-customers, linked as a user links
// them (customers carry no number), service items, time activities of the employee record
// posted whole (an update names the activity and its SyncToken, a deletion asks for it), and
// the read-back's query by ids.
#include <atomic>

#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

constexpr const char* JOB = "59";  // the sub-customer "Smith House" under "Smith"

class QuickBooksSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override {
        return record.value("Description", "");
    }
};

// A query's answer; QuickBooks leaves the entity and the counts out when no row matches.
Json query_response(const std::string& entity, const Json& rows) {
    Json response = Json::object();
    if (!rows.empty()) {
        response = {{entity, rows}, {"startPosition", 1}, {"maxResults", rows.size()}};
    }
    return {{"QueryResponse", response}, {"time", "2025-03-05T10:00:00.000-08:00"}};
}

Json fault(const std::string& message, const std::string& code) {
    return {{"Fault",
             {{"Error", {{{"Message", message}, {"Detail", message}, {"code", code}}}},
              {"type", "ValidationFault"}}}};
}

constexpr const char* COMPANY = "quickbooks.api.intuit.com/v3/company/4620816365";

// The statement of a query, without its page.
std::string statement_of(const Received& r) {
    const std::string query = r.query_value("query").value_or("");
    return query.substr(0, query.find(" STARTPOSITION "));
}

// QuickBooks playing a company with the active customers given.
std::unique_ptr<ServiceSide> serve_company(FakeService& fake, const Json& customers) {
    auto side = std::make_unique<QuickBooksSide>();
    QuickBooksSide* s = side.get();
    const std::string company = COMPANY;
    fake.on("GET", company + "/query", [s, customers](const Received& r) {
        const std::string statement = statement_of(r);
        if (statement == "select * from Customer where Active = true") {
            return Reply::json(query_response("Customer", customers));
        }
        if (statement == "select * from Item where Type = 'Service' and Active = true") {
            return Reply::json(query_response(
                "Item",
                {{{"Id", "7"}, {"Name", "Design"}, {"Type", "Service"}, {"Active", true}}}));
        }
        if (statement.starts_with("select * from TimeActivity where TxnDate >= ")) {
            std::scoped_lock lock(s->mutex);
            Json rows = Json::array();
            const std::vector<std::string> days = quoted_texts(statement);
            for (const auto& [id, record] : s->held) {
                const std::string day = record.value("TxnDate", "");
                if (days.size() == 2 && day >= days[0] && day <= days[1]) {
                    rows.push_back(record);
                }
            }
            return Reply::json(query_response("TimeActivity", rows));
        }
        if (statement.starts_with("select * from TimeActivity where Id in (")) {
            std::scoped_lock lock(s->mutex);
            Json rows = Json::array();
            for (const std::string& id : quoted_texts(statement)) {
                if (const auto found = s->held.find(id); found != s->held.end()) {
                    rows.push_back(found->second);
                }
            }
            return Reply::json(query_response("TimeActivity", rows));
        }
        return Reply::json(fault("Error parsing query", "4000"), 400);
    });
    fake.on("GET", company + "/employee/55", [](const Received&) {
        return Reply::json(
            {{"Employee", {{"Id", "55"}, {"DisplayName", "Kim Lee"}, {"BillRate", 0}}}});
    });
    fake.on("GET", company + "/timeactivity/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        return found == s->held.end() ? Reply::json(fault("Object Not Found", "610"), 400)
                                      : Reply::json({{"TimeActivity", found->second}});
    });
    // A create without an Id, a whole update with the Id and the current SyncToken, and a
    // deletion with operation=delete.
    fake.on("POST", company + "/timeactivity", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json body = r.json();
        const std::string id = foundation::to_text(body.value("Id", Json("")));
        if (id.empty()) {
            const std::string made = s->take(body);
            Json& record = s->held[made];
            record["Id"] = made;
            record["SyncToken"] = "0";
            record["domain"] = "QBO";
            return Reply::json({{"TimeActivity", record}});
        }
        const auto found = s->held.find(id);
        if (found == s->held.end()) {
            return Reply::json(fault("Object Not Found", "610"), 400);
        }
        if (body.value("SyncToken", Json("")) != found->second["SyncToken"]) {
            return Reply::json(fault("Stale Object Error", "5010"), 400);
        }
        if (r.query_value("operation") == "delete") {
            s->held.erase(found);
            return Reply::json({{"TimeActivity", {{"Id", id}, {"status", "Deleted"}}}});
        }
        const int token = std::stoi(found->second["SyncToken"].get<std::string>());
        body["SyncToken"] = std::to_string(token + 1);
        body["domain"] = "QBO";
        found->second = body;
        return Reply::json({{"TimeActivity", body}});
    });
    return side;
}

std::unique_ptr<ServiceSide> serve_quickbooks(FakeService& fake) {
    return serve_company(fake, {{{"Id", "58"}, {"DisplayName", CLIENT_NAME}, {"Active", true}},
                                {{"Id", JOB},
                                 {"DisplayName", PROJECT_NAME},
                                 {"ParentRef", {{"value", "58"}}},
                                 {"Job", true},
                                 {"Active", true}}});
}

// A firm whose customers carry their numbers at the head of their names, as QuickBooks has no
// codes.
std::unique_ptr<ServiceSide> serve_firm(FakeService& fake) {
    return serve_company(
        fake, {{{"Id", "70"}, {"DisplayName", "24017 Riverside Library"}, {"Active", true}},
               {{"Id", "71"}, {"DisplayName", "24018 Harbour Bridge"}, {"Active", true}}});
}

INSTANTIATE_TEST_SUITE_P(
    QuickBooks, KindPass,
    ::testing::Values(
        kind_row(KindCase{
            .kind = "quickbooks",
            .credentials = {{"access_token", "at-1"},
                            {"refresh_token", "rt-1"},
                            {"expires_at", 4'102'444'800},
                            {"realm_id", "4620816365"},
                            {"employee_id", "55"}},
            .serve = serve_quickbooks,
            .prepare = [] { link_project("quickbooks", JOB); },
            .hostile = Hostile{.create = {"POST", std::string(COMPANY) + "/timeactivity",
                                          [](const Received& r) {
                                              return !r.json().contains("Id");
                                          }},
                               .listing = {"GET", std::string(COMPANY) + "/query",
                                           [](const Received& r) {
                                               return statement_of(r).starts_with(
                                                   "select * from Customer");
                                           }},
                               .read_back = {"GET", std::string(COMPANY) + "/query",
                                             [](const Received& r) {
                                                 return statement_of(r).starts_with(
                                                     "select * from TimeActivity where Id in");
                                             }},
                               .found = {"GET", std::string(COMPANY) + "/query",
                                         [](const Received& r) {
                                             return statement_of(r).starts_with(
                                                 "select * from TimeActivity where TxnDate");
                                         }},
                               .created =
                                   [](const std::string& id) {
                                       return R"({"TimeActivity": {"Id": )" + id +
                                              R"(, "SyncToken": "0"}})";
                                   },
                               .read_row =
                                   [](const std::string& remote, const std::string& id,
                                      const std::string& hours) {
                                       return R"({"QueryResponse": {"TimeActivity": [{"Id": )" +
                                              (id.empty() ? "\"" + remote + "\"" : id) +
                                              R"(, "TxnDate": "2025-03-03", "Hours": )" + hours +
                                              R"(, "Minutes": 30, "Description": "site visit",)"
                                              R"( "CustomerRef": {"value": "59"}}]}})";
                                   },
                               .text_ids = true},
            // The day's time activities are the whole company's.
            .colleague = colleague_in("EmployeeRef", {{"value", "56"}}, "Id", false),
            .look_alikes = {{"another length", [](Json& r) { r["Hours"] = 2; }},
                            {"another service item", [](Json& r) { r["ItemRef"]["value"] = "8"; }}},
            .id_field = "Id",
            .numbered = false})));

// A create QuickBooks turns away as signed out is sent again with a renewed token, and the
// renewal meets a 503 asking to wait: it is tried again as any renewal is, the entry is made
// once, and nothing is left to look for.
class QuickBooksRenewal : public RegisteredKind {};

TEST_P(QuickBooksRenewal, ARenewalOnACreatesWayIsTriedAgainAndTheEntryMadeOnce) {
    const KindCase& c = *row();
    const Place create = c.hostile->create;
    const Place found = c.hostile->found;
    const auto turned_away = std::make_shared<std::atomic<int>>(0);
    fake.on(create.method, create.pattern, [create, turned_away](const Received& r) {
        if (!create.only(r) || turned_away->exchange(1) != 0) {
            return Reply::pass();
        }
        return qb_test::faults::status(401, "Token expired");
    });
    const std::string renewal = renewal_route(c.kind);
    fake.on("POST", renewal,
            std::vector<Reply>{
                qb_test::faults::unavailable("0"),
                Reply::json(
                    {{"access_token", "at-2"}, {"refresh_token", "rt-2"}, {"expires_in", 3600}})});
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});

    const connectors::sync::SyncResult res = pass.run();
    EXPECT_EQ(res.sent, 1) << res.error;
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(fake.count("POST", renewal), 2U) << "the renewal is tried again after its wait";
    EXPECT_TRUE(store::load_state(c.kind).intents.empty());
    for (const Received& r : fake.requests(found.method, found.pattern)) {
        EXPECT_FALSE(found.only(r)) << "looked for a create that was never made";
    }
    EXPECT_EQ(connectors::secrets::load_credentials(c.kind)["refresh_token"], "rt-2");
    {
        std::scoped_lock lock(side->mutex);
        EXPECT_EQ(side->creates, 1);
        EXPECT_EQ(side->held.size(), 1U);
    }
    expect_all_routed(fake);
}

INSTANTIATE_TEST_SUITE_P(QuickBooks, QuickBooksRenewal,
                         ::testing::Values(std::string("quickbooks")));

// A firm whose list holds a closed look-alike of a project: the project's time still reaches
// the customer that carries its number as written at the head of its name.
class QuickBooksFirm : public KindPass {};

TEST_P(QuickBooksFirm, ALookAlikeLeavesTheExactCustomerLinked) {
    const std::vector<pd::Project> projects = {
        local("24017", "Riverside Library", "City Libraries"),
        local("24-017", "Riverside Library Annex (old)", "City Libraries", "Closed"),
        local("24018", "Harbour Bridge", "Port Authority"),
    };
    const auto at_work = [](const std::string& id, const std::string& from, const std::string& to,
                            const std::string& number) {
        return entry({id, "2025-03-03T" + from, "2025-03-03T" + to, number, std::nullopt,
                      std::nullopt, id + " work"});
    };
    quillbrook_core::time_blocks::save_entries_for_date(
        MON,
        {at_work("library", "08:00", "11:00", "24017"),
         at_work("library-2", "11:30", "13:48", "24017"),
         at_work("bridge", "14:00", "16:36", "24018")},
        {});

    const connectors::sync::SyncResult res = connectors::sync::sync_connection(
        "quickbooks", projects, {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
    EXPECT_EQ(res.sent, 3) << res.error << " " << ::testing::PrintToString(res.notes);
    EXPECT_EQ(res.problems, 0);
    {
        std::scoped_lock lock(side->mutex);
        std::vector<std::string> sent;
        for (const auto& [id, record] : side->held) {
            sent.push_back(record.value("Description", "") + " > " +
                           record["CustomerRef"].value("value", ""));
        }
        EXPECT_EQ(sent, (std::vector<std::string>{"library work > 70", "library-2 work > 70",
                                                  "bridge work > 71"}));
    }
    EXPECT_EQ(store::load_state("quickbooks").projects,
              (Json{{"24017", {{"project_id", "70"}}}, {"24018", {{"project_id", "71"}}}}));
    expect_all_routed(fake);
}

INSTANTIATE_TEST_SUITE_P(QuickBooks, QuickBooksFirm,
                         ::testing::Values(KindCase{.kind = "quickbooks",
                                                    .credentials = {{"access_token", "at-1"},
                                                                    {"refresh_token", "rt-1"},
                                                                    {"expires_at", 4'102'444'800},
                                                                    {"realm_id", "4620816365"},
                                                                    {"employee_id", "55"}},
                                                    .serve = serve_firm}));

}  // namespace
}  // namespace connectors_test
