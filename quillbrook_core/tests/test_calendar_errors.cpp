// The wording of failed calendar requests: every sentence chosen by status and error body, the
// failures that are not statuses, the bounded body read and the passing outages.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "calendar_errors/internal.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "platform/http.hpp"
#include "quillbrook_core/calendar_errors.hpp"

namespace ce = quillbrook_core::calendar_errors;
using foundation::Json;

namespace {

platform::http::HttpError http_error(int status, const std::string& body,
                                     const std::string& reason = "") {
    platform::http::Response response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    return platform::http::HttpError(response);
}

std::string google_error(int code, const std::string& reason_field, const std::string& list,
                         const std::string& message = "") {
    Json err = {{"code", code}, {"status", "PERMISSION_DENIED"}};
    if (!message.empty()) {
        err["message"] = message;
    }
    err[list] = Json::array({{{"reason", reason_field}}});
    return foundation::write_json(Json{{"error", err}});
}

std::string graph_error(const std::string& code, const std::string& message = "") {
    Json err = {{"code", code}};
    if (!message.empty()) {
        err["message"] = message;
    }
    return foundation::write_json(Json{{"error", err}});
}

struct Case {
    const char* name;
    int status;
    std::string body;
    std::string reason;
    std::string expected;
};

}  // namespace

TEST(CalendarErrors, EachHttpSentenceByStatusAndBody) {
    const std::string denied_tail = ". An administrator may need to approve calendar access.";
    const Case cases[] = {
        {"google busy reason under any status", 400, google_error(400, "quotaExceeded", "errors"),
         "", ce::_BUSY},
        {"google rate limit on a 403", 403, google_error(403, "userRateLimitExceeded", "errors"),
         "", ce::_BUSY},
        {"google 403 no scope, mixed case", 403,
         google_error(403, "InsufficientPermissions", "errors"), "", ce::_NO_SCOPE},
        {"google 403 no scope in details, capitals", 403,
         google_error(403, "ACCESS_TOKEN_SCOPE_INSUFFICIENT", "details"), "", ce::_NO_SCOPE},
        {"google 403 api off", 403, google_error(403, "accessNotConfigured", "errors"), "",
         ce::_API_OFF()},
        {"google 403 admin", 403, google_error(403, "notACalendarUser", "errors"), "", ce::_ADMIN},
        {"google 403 domain policy", 403, google_error(403, "domainPolicy", "details"), "",
         ce::_ADMIN},
        {"google 403 other reason with message", 403,
         google_error(403, "somethingElse", "errors", "Nope."), "",
         "Google refused calendar access: Nope."},
        {"google 403 other reason without message", 403,
         google_error(403, "somethingElse", "errors"), "", "Google refused calendar access."},
        {"401 whatever the body", 401, "<html>", "Unauthorized", ce::_EXPIRED},
        {"graph auth code under another status", 400, graph_error("InvalidAuthenticationToken"), "",
         ce::_EXPIRED},
        {"oauth invalid_grant", 400,
         R"({"error": "invalid_grant", "error_description": "expired"})", "", ce::_EXPIRED},
        {"graph access denied code is the mailbox sentence", 403, graph_error("ErrorAccessDenied"),
         "", ce::_MAILBOX},
        {"404 whatever the body", 404, graph_error("Something", "Gone"), "", ce::_MAILBOX},
        {"graph 403 with another code", 403, graph_error("Forbidden"), "",
         "Calendar access was denied (Forbidden)" + denied_tail},
        {"403 with an empty body", 403, "", "Forbidden",
         "Calendar access was denied" + denied_tail},
        {"429", 429, "", "", ce::_BUSY},
        {"500", 500, "", "", ce::_BUSY},
        {"503 html", 503, "<html>down</html>", "", ce::_BUSY},
        {"499 is generic", 499, "", "Client Closed",
         "The calendar service returned an error (499): Client Closed."},
        {"400 graph message", 400, graph_error("BadRequest", "Bad range"), "Bad Request",
         "The calendar service returned an error (400): Bad range."},
        {"400 code without message", 400, graph_error("BadRequest"), "Bad Request",
         "The calendar service returned an error (400): BadRequest."},
        {"400 empty body and reason", 400, "", "", "The calendar service returned an error (400)."},
        {"json list body: status decides", 403, "[1, 2]", "",
         "Calendar access was denied" + denied_tail},
        {"not json: status decides", 400, "oops", "Bad Request",
         "The calendar service returned an error (400): Bad Request."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ce::describe_fetch_error(http_error(c.status, c.body, c.reason)), c.expected)
            << c.name;
    }
}

TEST(CalendarErrors, FailuresThatAreNotStatuses) {
    using Kind = platform::http::TransportError::Kind;
    EXPECT_EQ(ce::describe_fetch_error(ce::CalendarError("Own sentence.")), "Own sentence.");
    for (Kind kind : {Kind::resolve, Kind::connect, Kind::tls, Kind::timeout, Kind::dropped}) {
        EXPECT_EQ(ce::describe_fetch_error(platform::http::TransportError(kind, "x")),
                  ce::_NETWORK);
    }
    EXPECT_EQ(ce::describe_fetch_error(
                  std::system_error(std::make_error_code(std::errc::connection_reset))),
              ce::_NETWORK);
    EXPECT_EQ(ce::describe_fetch_error(std::runtime_error("  bad JSON at 1:1  ")),
              "Calendar could not be loaded: bad JSON at 1:1");
    EXPECT_EQ(ce::describe_fetch_error(std::runtime_error(" \n\t")),
              "Calendar could not be loaded.");
    EXPECT_EQ(ce::describe_fetch_error(std::exception_ptr()), "Calendar could not be loaded.");
    EXPECT_EQ(ce::describe_fetch_error(std::make_exception_ptr(http_error(401, ""))), ce::_EXPIRED);
}

TEST(CalendarErrors, TheErrorBodyIsReadOnlyUpToItsBound) {
    // The reason that would make it busy lies beyond the bound: only the status decides.
    const std::string padding(ce::ERROR_BODY_LIMIT, ' ');
    const std::string late = "{\"pad\": \"" + padding + "\", " +
                             google_error(403, "rateLimitExceeded", "errors").substr(1);
    EXPECT_EQ(ce::_error_body(http_error(403, late)).reasons.size(), 0u);
    EXPECT_EQ(ce::describe_fetch_error(http_error(403, late)),
              "Calendar access was denied. An administrator may need to approve calendar access.");
    // Within the bound it is read.
    const ce::ErrorBody body =
        ce::_error_body(http_error(403, google_error(403, "rateLimitExceeded", "errors", "m")));
    EXPECT_EQ(body.code, "403");
    EXPECT_EQ(body.message, "m");
    EXPECT_EQ(body.reasons, (std::set<std::string>{"permission_denied", "ratelimitexceeded"}));
    // Malformed UTF-8 is replaced, not refused.
    EXPECT_EQ(ce::_error_body(http_error(400, "{\"error\": {\"code\": \"a\xff\"}}")).code,
              "a\xEF\xBF\xBD");
}

TEST(CalendarErrors, PassingOutages) {
    EXPECT_TRUE(ce::is_passing(std::string(ce::_NETWORK)));
    EXPECT_TRUE(ce::is_passing(std::string(ce::_BUSY) + "\n"));
    EXPECT_FALSE(ce::is_passing(foundation::text::upper(ce::_BUSY)));
    EXPECT_FALSE(ce::is_passing(std::string(ce::_EXPIRED)));
    EXPECT_FALSE(ce::is_passing(std::string()));
    EXPECT_FALSE(ce::is_passing(std::nullopt));
}

TEST(CalendarErrors, TheApiOffSentenceNamesTheSupportContact) {
    EXPECT_EQ(ce::_API_OFF(),
              std::string("Google's calendar service isn't available to Quillbrook right now. "
                          "Please let ") +
                  ce::SUPPORT_CONTACT + " know so we can fix it.");
}
