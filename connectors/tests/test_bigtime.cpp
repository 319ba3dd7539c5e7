// The BigTime connector against BigTime's real host on a FakeService: the session from the
// e-mail and password (renewed once when refused, and never again right after a renewal), the
// firms and the staff record, picklist projects with their open tasks and the pacing of their
// task requests, time records, submitted time, the faults of a service, and a create whose reply
// named no record found again by its marker. Neither the password nor a session token
// reaches a log line or an error sentence.
#include <gtest/gtest.h>

#include "connectors/base/creates.hpp"
#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "foundation/errors.hpp"
#include "quillbrook_core/notices.hpp"
#include "service_fixture.hpp"
#include "services/bigtime/bigtime.hpp"
#include "services/bigtime/internal.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::bigtime::_get;
using connectors::bigtime::BigTimeConnector;

constexpr const char* API = "/BigtimeData/api/v2";
constexpr const char* PASSWORD = " s3cret-Pa55 ";

std::string at(const std::string& path) {
    return std::string("iq.bigtime.net") + API + path;
}

Json session(const std::string& token = "tok-1", Json extra = Json::object()) {
    Json reply = {{"token", token}, {"firm", "ABC1"}, {"staffsid", 42},
                  {"fname", "Dav"}, {"sname", "Lee"}, {"FirmCount", 1}};
    for (const auto& [key, value] : extra.items()) {
        reply[key] = value;
    }
    return reply;
}

PushEntry entry_of() {
    PushEntry e;
    e.date = foundation::Date(2024, 5, 1);
    e.start = foundation::LocalDateTime(2024, 5, 1, 9, 0);
    e.end = foundation::LocalDateTime(2024, 5, 1, 10, 30);
    e.hours = 1.23456;
    e.notes = "Site visit";
    e.project_id = "901";
    e.task_id = "77";
    e.entry_id = "a1b2c3d4";
    return e;
}

class BigTimeTest : public FakeServiceTest {
  protected:
    std::unique_ptr<BigTimeConnector> bigtime(Json credentials = {{"user", " dav@abc.example "},
                                                                  {"password", PASSWORD},
                                                                  {"token", "old-token"},
                                                                  {"firm", "ABC1"},
                                                                  {"staff_id", "42"}}) {
        return std::make_unique<BigTimeConnector>(std::move(credentials), http);
    }
    // Nothing the service or the log keeps shows a secret.
    void expect_no_secret_logged() {
        for (const std::string& line : log_lines()) {
            for (const char* secret : {"s3cret-Pa55", "old-token", "tok-1", "tok-2"}) {
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
            }
        }
    }
};

TEST_F(BigTimeTest, IsTheRegistrysBigTime) {
    const auto made = connectors::registry::make_connector("bigtime", Json::object(), http);
    EXPECT_NE(dynamic_cast<BigTimeConnector*>(made.get()), nullptr);
    EXPECT_EQ(BigTimeConnector::TRAITS().token_help_url, "https://iq.bigtime.net/");
    EXPECT_EQ(bigtime()->account_key(), "firm:ABC1");
}

TEST(BigTimeGet, FieldsWithoutRegardToCase) {
    const Json row = {{"IsInactive", false}, {"Name", ""}, {"name", "later"},
                      {"Code", nullptr},     {"Alt", "x"}, {"Zero", 0}};
    EXPECT_EQ(_get(row, {"isinactive"}), Json(false)) << "false is a value";
    EXPECT_EQ(_get(row, {"NAME"}), Json("later")) << "the later of keys differing in case";
    EXPECT_EQ(_get(row, {"code", "alt"}), Json("x"));
    EXPECT_EQ(_get(row, {"zero"}), Json(0));
    EXPECT_EQ(_get(row, {"missing"}), std::nullopt);
    EXPECT_EQ(_get(Json::array({row}), {"alt"}), std::nullopt);
    EXPECT_EQ(_get(nullptr, {"alt"}), std::nullopt);
    EXPECT_EQ(_get(Json{{"Name", ""}}, {"name"}), std::nullopt);
}

TEST_F(BigTimeTest, SigningInSendsTheAddressTrimmedAndThePasswordAsEntered) {
    fake.on("POST", at("/session"), Reply::json(session("tok-1", {{"firm", nullptr}})));
    auto connector = bigtime();
    connector->_sign_in();
    const Json body = fake.requests("POST", at("/session")).at(0).json();
    EXPECT_EQ(body, (Json{{"UserId", "dav@abc.example"}, {"Pwd", PASSWORD}, {"Firm", "ABC1"}}));
    EXPECT_FALSE(fake.requests().at(0).header("X-Auth-Token"));
    EXPECT_EQ(connector->credentials["token"], "tok-1");
    EXPECT_EQ(connector->credentials["firm"], "") << "a session without a firm clears it";
    EXPECT_EQ(connector->credentials["staff_id"], "42");
    EXPECT_TRUE(connector->credentials_changed);

    fake.clear();
    fake.on("POST", at("/session"), Reply::json({{"TOKEN", "tok-2"}, {"Firm", "XYZ"}}));
    Json without_firm = {{"user", "dav@abc.example"}, {"password", "   "}, {"firm", ""}};
    auto other = bigtime(without_firm);
    other->_sign_in();
    EXPECT_EQ(fake.requests().at(0).json(), (Json{{"UserId", "dav@abc.example"}, {"Pwd", "   "}}));
    EXPECT_EQ(other->credentials["token"], "tok-2");
    EXPECT_EQ(other->credentials["firm"], "XYZ");
    EXPECT_EQ(other->credentials["staff_id"], "");
}

TEST_F(BigTimeTest, ASignInThatFailsSaysSoAndKeepsTheCredentials) {
    const struct {
        const char* name;
        Reply reply;
        const char* kind;
        std::string message;
        std::optional<int> status;
    } cases[] = {
        {"empty reply",
         Reply::empty(200),
         "auth",
         "BigTime didn't accept that email and password.",
         {}},
        {"null token",
         Reply::json({{"token", nullptr}}),
         "auth",
         "BigTime didn't accept that email and password.",
         {}},
        {"401 without text", Reply::empty(401), "auth",
         "BigTime didn't accept that email and password.", 401},
        {"400 with text", faults::status(400, "Invalid login"), "auth",
         "BigTime didn't accept that email and password (Invalid login).", 400},
        {"404", faults::status(404, "No such firm"), "auth",
         "BigTime didn't accept that email and password (No such firm).", 404},
        {"503", faults::unavailable(), "network", "Service unavailable", 503},
        {"dropped", faults::dropped(), "network", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on("POST", at("/session"), c.reply);
        auto connector = bigtime();
        const Json before = connector->credentials;
        const ConnectorError error = raised([&] { connector->_sign_in(); });
        EXPECT_EQ(error.kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(error.message, c.message);
        }
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(connector->credentials, before);
        EXPECT_FALSE(connector->credentials_changed);
    }
    fake.clear();
    for (const Json& missing : {Json{{"user", "  "}, {"password", "p"}}, Json{{"user", "u"}}}) {
        const ConnectorError error = raised([&] { bigtime(missing)->_sign_in(); });
        EXPECT_EQ(error.message, "Enter your BigTime email and password.");
        EXPECT_EQ(error.status, std::nullopt);
    }
    EXPECT_TRUE(fake.requests().empty());
    expect_no_secret_logged();
}

TEST_F(BigTimeTest, ARefusedSessionIsRenewedOnceAndARenewedOneRefusedEndsThePass) {
    fake.on("POST", at("/session"), Reply::json(session("tok-2")));
    fake.on("GET", at("/project"), [](const Received& r) {
        return r.header("X-Auth-Token") == "tok-2" ? Reply::json({{"ok", true}})
                                                   : faults::status(401, "Session expired");
    });
    auto connector = bigtime();
    EXPECT_EQ(connector->_call("GET", "/project"), (Json{{"ok", true}}));
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("X-Auth-Token"), "old-token");
    EXPECT_EQ(sent[0].header("X-Auth-Realm"), "ABC1");
    EXPECT_EQ(sent[2].header("X-Auth-Token"), "tok-2");
    EXPECT_EQ(sent[0].target, std::string(API) + "/project") << "no query, no '?'";

    // BigTime refuses the new session too: one renewal, then the sign-in sentence, and no more
    // sign-ins for this connector's requests.
    fake.clear();
    fake.on("GET", at("/project"), faults::status(401, "Session expired"));
    auto refused = bigtime();
    for (int pass = 0; pass < 3; ++pass) {
        const ConnectorError error = raised([&] { refused->_call("GET", "/project"); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, connectors::bigtime::SESSION_REFUSED);
        EXPECT_EQ(error.status, 401);
    }
    EXPECT_EQ(fake.count("POST", at("/session")), 1u);
    EXPECT_EQ(fake.count("GET", at("/project")), 2u);

    // A session made for the call itself and refused at once is not renewed again.
    fake.clear();
    auto fresh = bigtime({{"user", "dav@abc.example"}, {"password", PASSWORD}, {"firm", "ABC1"}});
    EXPECT_EQ(raised([&] { fresh->_call("GET", "/project"); }).message,
              connectors::bigtime::SESSION_REFUSED);
    EXPECT_EQ(fake.count("POST", at("/session")), 1u);
    EXPECT_EQ(fake.count("GET", at("/project")), 1u);

    // Other refusals are not repeated.
    fake.clear();
    fake.on("GET", at("/project"), faults::status(404, "Not found"));
    EXPECT_EQ(raised([&] { bigtime()->_call("GET", "/project"); }).kind, "not_found");
    EXPECT_EQ(fake.requests().size(), 1u);
    expect_no_secret_logged();
}

TEST_F(BigTimeTest, FirmsAreOfferedOnlyWhenThereAreSeveral) {
    for (const Json& count : {Json(1), Json(0), Json(nullptr), Json("1"), Json("x")}) {
        fake.clear();
        fake.on("POST", at("/session"), Reply::json(session("tok-1", {{"FirmCount", count}})));
        EXPECT_TRUE(bigtime()->choose_account().empty()) << count;
        EXPECT_EQ(fake.requests().size(), 1u);
    }
    fake.clear();
    fake.on("POST", at("/session"), Reply::json(session("tok-1", {{"FirmCount", "3"}})));
    fake.on("GET", at("/session/firms"),
            Reply::json({{{"id", "ABC1"}, {"name", "ABC Architects"}},
                         {{"name", "No id"}},
                         {{"ID", 77}},
                         "not a firm"}));
    auto connector = bigtime();
    EXPECT_EQ(connector->choose_account(),
              (std::vector<connectors::base::Account>{{"ABC1", "ABC Architects"}, {"77", "77"}}));
    const Received firms = fake.requests("GET", at("/session/firms")).at(0);
    EXPECT_EQ(firms.header("X-Auth-Token"), "tok-1");
    EXPECT_EQ(firms.header("X-Auth-Realm"), "ABC1");
    for (const Reply& reply :
         {Reply::empty(200), Reply::json({{"id", "A"}}), Reply::json({1, 2})}) {
        fake.on("GET", at("/session/firms"), reply);
        EXPECT_TRUE(bigtime()->choose_account().empty());
    }
}

TEST_F(BigTimeTest, AnotherFirmDropsTheSessionSoTheNextRequestOpensOneForIt) {
    auto connector = bigtime();
    connector->use_account("ABC1");
    EXPECT_EQ(connector->credentials["token"], "old-token");
    connector->use_account("XYZ");
    EXPECT_FALSE(connector->credentials.contains("token"));
    EXPECT_FALSE(connector->credentials_changed);
    fake.on("POST", at("/session"), Reply::json(session("tok-2", {{"firm", "XYZ"}})));
    fake.on("GET", at("/project"), Reply::json(Json::array()));
    connector->_call("GET", "/project");
    EXPECT_EQ(fake.requests().at(0).json()["Firm"], "XYZ");
    EXPECT_EQ(fake.requests().at(1).header("X-Auth-Realm"), "XYZ");
}

TEST_F(BigTimeTest, TheUserIsNamedFromANewSession) {
    const struct {
        Json extra;
        Json credentials;
        const char* named;
    } cases[] = {
        {Json::object(),
         {{"user", "dav@abc.example "}, {"password", "p"}},
         "Dav Lee (dav@abc.example )"},
        {{{"fname", ""}},
         {{"user", "dav@abc.example"}, {"password", "p"}},
         "Lee (dav@abc.example)"},
        {{{"fname", nullptr}, {"sname", ""}},
         {{"user", "dav@abc.example"}, {"password", "p"}},
         "dav@abc.example"},
    };
    for (const auto& c : cases) {
        fake.on("POST", at("/session"), Reply::json(session("tok-1", c.extra)));
        EXPECT_EQ(bigtime(c.credentials)->whoami(), c.named);
    }
}

TEST_F(BigTimeTest, TheStaffRecordIsTheSessionsOwn) {
    EXPECT_EQ(bigtime()->_staff(), 42);
    EXPECT_TRUE(fake.requests().empty());
    fake.on("POST", at("/session"), Reply::json(session("tok-1", {{"staffsid", " 17 "}})));
    EXPECT_EQ(bigtime({{"user", "u"}, {"password", "p"}, {"staff_id", ""}})->_staff(), 17);
    fake.on("POST", at("/session"), Reply::json({{"token", "tok-1"}}));
    const ConnectorError error = raised([&] {
        bigtime({{"user", "u"}, {"password", "p"}})->_staff();
    });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Reconnect BigTime so Quillbrook can find your staff record.");
}

TEST_F(BigTimeTest, ProjectsAreThePicklistsActiveOnesWithTheirOpenTasksSortedByName) {
    fake.on("GET", at("/picklist/projects"),
            Reply::json({{{"id", 3}, {"name", "Clinic"}},
                         {{"id", 1}, {"name", "picklist name"}},
                         {{"id", 2}, {"name", "Depot"}},
                         {{"id", 0}, {"name", "no id"}},
                         {{"id", 4}, {"name", "barn"}}}));
    fake.on("GET", at("/project"),
            Reply::json({{{"SystemId", 1}, {"Nm", "Archive"}, {"ProjectCode", "24-001"}},
                         {{"SystemId", 2}, {"IsInactive", true}},
                         {{"systemid", 3}, {"isinactive", "true"}, {"Nm", "Clinic"}}}));
    fake.on("GET", at("/task/listByProject/{id}"), [](const Received& r) {
        if (r.param("id") != "1") {
            return Reply::json(Json::array());
        }
        return Reply::json(
            {{{"TaskSid", 11}, {"FullName", "Design / Concept"}, {"TaskNm", "Concept"}},
             {{"TaskSid", 12}, {"FullName", ""}, {"TaskNm", "Build"}},
             {{"TaskSid", 13}, {"TaskNm", "Old"}, {"IsArchived", true}},
             {{"TaskNm", "No id"}}});
    });
    const auto projects = bigtime()->list_projects();
    ASSERT_EQ(projects.size(), 3u) << "the inactive one is left out";
    EXPECT_EQ(projects[0].name, "Archive");
    EXPECT_EQ(projects[0].code, "24-001");
    EXPECT_EQ(projects[0].tasks, (std::vector<connectors::base::RemoteTask>{
                                     {"11", "Design / Concept", true}, {"12", "Build", true}}));
    EXPECT_EQ(projects[1].name, "barn") << "names compare lower-cased";
    EXPECT_EQ(projects[2].name, "Clinic") << "only true itself makes a project inactive";
    EXPECT_EQ(fake.requests("GET", at("/picklist/projects")).at(0).query_value("staffsid"), "42");
    EXPECT_EQ(fake.requests("GET", at("/task/listByProject/{id}")).at(0).target,
              std::string(API) + "/task/listByProject/3?showCompleted=False");
    EXPECT_EQ(fake.count("GET", at("/task/listByProject/{id}")), 3u) << "none for the inactive";
    EXPECT_TRUE(sleeps.empty()) << "few picks: no pacing";

    // Without details the picklist's names stand; failing details of other kinds end it.
    fake.on("GET", at("/project"), faults::status(403, "No rights"));
    const auto plain = bigtime()->list_projects();
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[3].name, "picklist name");
    EXPECT_EQ(plain[3].code, "");
    fake.on("GET", at("/project"), faults::status(500));
    EXPECT_EQ(raised([&] { bigtime()->list_projects(); }).kind, "network");
}

TEST_F(BigTimeTest, TaskRequestsArePacedForALongPicklist) {
    for (const std::size_t picks : {std::size_t{20}, std::size_t{21}}) {
        sleeps.clear();
        Json picklist = Json::array();
        for (std::size_t i = 0; i < picks; ++i) {
            picklist.push_back({{"id", 100 + i}, {"name", "P" + std::to_string(i)}});
        }
        fake.on("GET", at("/picklist/projects"), Reply::json(picklist));
        fake.on("GET", at("/project"), Reply::json({{{"SystemId", 100}, {"IsInactive", true}}}));
        fake.on("GET", at("/task/listByProject/{id}"), Reply::json(Json::array()));
        EXPECT_EQ(bigtime()->list_projects().size(), picks - 1);
        // The first pick is skipped as inactive; the second's request is paced all the same.
        EXPECT_EQ(sleeps, std::vector<double>(picks == 21 ? 20 : 0, 2.0)) << picks;
    }
}

TEST_F(BigTimeTest, ATimeRecordIsTheEntryOnTheStaffRecord) {
    fake.on("POST", at("/time"), Reply::json({{"sid", 123}}));
    PushEntry e = entry_of();
    EXPECT_EQ(bigtime()->create_entry(e), "123");
    const Received post = fake.requests("POST", at("/time")).at(0);
    EXPECT_EQ(post.target, std::string(API) + "/time?MarkSubmitted=false");
    EXPECT_EQ(post.json(), (Json{{"StaffSID", 42},
                                 {"ProjectSID", 901},
                                 {"Dt", "2024-05-01"},
                                 {"Hours_IN", 1.2346},
                                 {"Notes", "Site visit"},
                                 {"TaskSID", 77}}));

    e.task_id.clear();
    e.hours = 0.1 + 0.2;
    e.notes = std::string(1500, 'n');
    auto connector = bigtime();
    connector->create_entry(e);
    const Json second = fake.requests("POST", at("/time")).at(1).json();
    EXPECT_FALSE(second.contains("TaskSID"));
    EXPECT_EQ(second["Hours_IN"], 0.3);
    EXPECT_EQ(second["Notes"], std::string(1000, 'n'));
    e.notes.clear();
    connector->create_entry(e);
    EXPECT_EQ(fake.requests("POST", at("/time")).at(2).json()["Notes"], "");

    e.project_id = "9x";
    fake.clear();
    EXPECT_THROW(connector->create_entry(e), foundation::ValueError);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BigTimeTest, SubmittedTimeIsChangedAndDeletedOnlyInBigTime) {
    fake.on("POST", at("/time/{id}"), faults::status(404, "Not found"));
    fake.on("DELETE", at("/time/{id}"), faults::status(404, "Not found"));
    auto connector = bigtime();
    const ConnectorError submitted = raised([&] { connector->update_entry("-17", entry_of()); });
    EXPECT_EQ(submitted.kind, "refused");
    EXPECT_EQ(submitted.message, connectors::bigtime::SUBMITTED);
    EXPECT_EQ(submitted.status, 404);
    EXPECT_EQ(raised([&] { connector->update_entry("17", entry_of()); }).kind, "not_found");
    EXPECT_EQ(raised([&] { connector->delete_entry("17"); }).kind, "not_found");
    EXPECT_TRUE(quillbrook_core::notices::active_notices().empty());

    connector->delete_entry("-17");
    const auto notices = quillbrook_core::notices::active_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["key"], "connector:bigtime:submitted:-17");
    EXPECT_EQ(notices[0]["source"], "Quillbrook");
    EXPECT_EQ(notices[0]["level"], "info");
    EXPECT_EQ(notices[0]["message"],
              "An entry you deleted in Quillbrook had already been submitted in BigTime, so it's "
              "still there. Delete it in BigTime yourself, or ask your BigTime admin to.");
    EXPECT_EQ(fake.requests("DELETE", at("/time/{id}")).back().path,
              std::string(API) + "/time/-17");

    // A session refused twice is a sign-in failure, not submitted time.
    quillbrook_core::notices::clear_notice("connector:bigtime:submitted:-17");
    fake.on("POST", at("/session"), Reply::json(session("tok-2")));
    fake.on("DELETE", at("/time/{id}"), faults::status(401, "Session expired"));
    EXPECT_EQ(raised([&] { bigtime()->delete_entry("-17"); }).kind, "auth");
    EXPECT_TRUE(quillbrook_core::notices::active_notices().empty());
}

TEST_F(BigTimeTest, EveryFaultOfACreateIsItsConnectorErrorAndNothingIsSentTwice) {
    fake.on("POST", at("/session"), Reply::json(session("tok-2")));
    for (const FaultCase& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        fake.on("POST", at("/time"), c.replies);
        fake.clear();
        std::optional<platform::http::ScopedTransport> impatient;
        if (c.silent) {
            impatient.emplace(fake.transport(1.0));
        }
        auto connector = bigtime();
        const ConnectorError error = raised([&] { connector->create_entry(entry_of()); });
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.status, c.status);
        if (c.kind == "auth") {
            // The session is renewed once, and the renewed one refused ends the call.
            EXPECT_EQ(error.message, connectors::bigtime::SESSION_REFUSED);
            EXPECT_EQ(fake.count("POST", at("/time")), 2u);
            EXPECT_EQ(fake.count("POST", at("/session")), 1u);
        } else {
            EXPECT_EQ(fake.count("POST", at("/time")), c.sends) << "nothing sent twice";
        }
    }
}

TEST_F(BigTimeTest, ACreatesIdIsAnyIntegerButZeroAndWithoutOneTheRecordMayBeThere) {
    // A record not yet submitted is numbered below zero.
    for (const auto& [reply, id] : std::vector<std::pair<Json, std::string>>{
             {{{"SID", 123}}, "123"}, {{{"sid", -17}}, "-17"}}) {
        fake.on("POST", at("/time"), Reply::json(reply));
        EXPECT_EQ(bigtime()->create_entry(entry_of()), id);
    }
    for (const Reply& reply :
         {Reply::empty(200), Reply::json({{"SID", 0}}), Reply::json({{"SID", ""}}),
          Reply::json(Json::array()), Reply::json({{"SID", "123"}}), Reply::json({{"SID", 12.5}}),
          Reply::json({{"SID", {{"id", 123}}}}), Reply::json({{"SID", 1.2e29}})}) {
        SCOPED_TRACE(reply.body);
        fake.on("POST", at("/time"), reply);
        auto connector = bigtime();
        const ConnectorError error = raised([&] { connector->create_entry(entry_of()); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "BigTime didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made) << "looked for before the entry goes again";
        EXPECT_FALSE(connector->credentials_changed);
    }
}

TEST_F(BigTimeTest, ACreatesRecordIsFoundByItsMarker) {
    auto connector = bigtime();
    EXPECT_TRUE(connector->traits().can_find_created);
    const Json marker = connector->create_marker(entry_of());
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"project", 901},
                            {"task", 77},
                            {"notes", "Site visit"},
                            {"hours", 1.2346}}));
    PushEntry untasked = entry_of();
    untasked.task_id.clear();
    EXPECT_EQ(connector->create_marker(untasked)["task"], nullptr);
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const Json ours = {{"SID", -500},   {"Dt", "2024-05-01T00:00:00"}, {"ProjectSID", 901},
                       {"TaskSID", 77}, {"Hours_IN", 1.2346},          {"Notes", "Site visit"}};
    Json twin = ours;
    twin["SID"] = -499;
    Json longer = ours;  // typed at BigTime, or its timer's
    longer["SID"] = -498;
    longer["Hours_IN"] = 2.2346;
    Json next_day = ours;
    next_day["SID"] = -497;
    next_day["Dt"] = "2024-05-02T00:00:00";
    expect_found(
        fake, "GET", at("/time/Sheet/{staff}"),
        {{"ours beside others, fields in any case",
          Reply::json({ours,
                       longer,
                       next_day,
                       {{"sid", 501},
                        {"dt", "2024-05-01"},
                        {"projectsid", 901},
                        {"tasksid", 78},
                        {"hours_in", 1.2346},
                        {"notes", "Site visit"}},
                       {{"SID", 0},
                        {"Dt", "2024-05-01"},
                        {"ProjectSID", 901},
                        {"TaskSID", 77},
                        {"Hours_IN", 1.2346},
                        {"Notes", "Site visit"}}}),
          Found::ours("-500")},
         {"fields in any case, hours kept to two places",
          Reply::json(Json::array({{{"SID", -500},
                                    {"dt", "2024-05-01"},
                                    {"projectsid", 901},
                                    {"TASKSID", 77},
                                    {"hours_in", 1.23},
                                    {"notes", "Site visit"}}})),
          Found::ours("-500")},
         {"two alike: not guessed", Reply::json({ours, twin}), Found::unsure()},
         {"two alike, one the ledger's",
          Reply::json({twin, ours}),
          Found::ours("-500"),
          false,
          {"-499"}},
         {"another length alone", Reply::json(Json::array({longer})), Found::absent()},
         {"none alike", Reply::json(Json::array()), Found::absent()},
         {"a sheet of another shape", Reply::json(Json::object()), Found::absent(), true},
         {"an empty reply", Reply::empty(200), Found::absent(), true},
         {"rows that are not records", Reply::json({ours, "x"}), Found::absent(), true}},
        [&](const std::unordered_set<std::string>& taken) {
            return connector->find_created(marker, taken);
        },
        "BigTime sent a page of time records that Quillbrook couldn't read, so the list is "
        "partial.",
        [](const Received& r) {
            EXPECT_EQ(r.target,
                      std::string(API) + "/time/Sheet/42?startDt=2024-04-30&endDt=2024-05-02");
        });
}

TEST_F(BigTimeTest, APicklistRepeatingAProjectFetchesItsTasksOnce) {
    Json picklist = Json::array();
    for (int i = 0; i < 1000; ++i) {
        picklist.push_back({{"id", 7}, {"name", "Depot"}});
    }
    picklist.push_back({{"id", 8}, {"name", "Archive"}});
    fake.on("GET", at("/picklist/projects"), Reply::json(picklist));
    fake.on("GET", at("/project"), Reply::json(Json::array()));
    fake.on("GET", at("/task/listByProject/{id}"), Reply::json(Json::array()));
    const auto projects = bigtime()->list_projects();
    EXPECT_EQ(projects.size(), 2u);
    EXPECT_EQ(fake.count("GET", at("/task/listByProject/{id}")), 2u);
    EXPECT_TRUE(sleeps.empty()) << "two projects: no pacing";
}

TEST_F(BigTimeTest, AListNotOfBigTimesShapeIsPartialNeverEmpty) {
    auto connector = bigtime();
    expect_partial_listings(
        fake, *connector,
        {{at("/picklist/projects"), Reply::json(Json::object()), 0, "projects"},
         {at("/picklist/projects"), Reply::empty(200), 0, "projects"},
         {at("/picklist/projects"), Reply::json({{{"id", 1}}, 7}), 1, "projects"},
         {at("/project"), Reply::json({{"SystemId", 1}}), 1, "project details"},
         {at("/task/listByProject/{id}"), Reply::json(nullptr), 1, "tasks"}},
        [&] {
            fake.on("GET", at("/picklist/projects"), Reply::json({{{"id", 1}, {"name", "Depot"}}}));
            fake.on("GET", at("/project"), Reply::json(Json::array()));
            fake.on("GET", at("/task/listByProject/{id}"), Reply::json(Json::array()));
        });
}

}  // namespace
}  // namespace connectors_test
