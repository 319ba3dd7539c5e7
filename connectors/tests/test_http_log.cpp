// The connection failure log: the line's fields, the redaction of addresses, the service's
// reference, the set-aside copy at its size, and a log that cannot be written.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"
#include "foundation/regex.hpp"
#include "http/internal.hpp"

namespace connectors_test {
namespace {

namespace http = connectors::http;

class FailureLog : public ConnectorsTest {};

TEST_F(FailureLog, TheLineHasTheTimeMethodAddressStatusAndMessage) {
    http::log_failure("GET", "https://api.example.com:8443/v1/items?token=secret#frag", 404,
                      "  Not\tfound\r\n here ");
    const std::string raw = qb_test::read_file(log_path());
    const foundation::Regex shape(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  GET api.example.com:8443/v1/items  404  "
        "Not found here\n",
        {.full_match = true});
    EXPECT_TRUE(shape.search(raw)) << raw;
}

TEST_F(FailureLog, NumbersAndCompaniesInThePathAreRedacted) {
    struct Case {
        const char* path;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"/v3/company/123456/query", "/v3/company/<id>/query"},
        {"/api/v9/workspaces/1234567/time_entries/123456",
         "/api/v9/workspaces/<id>/time_entries/<id>"},
        {"/projects/api/v3/time/1234567.json", "/projects/api/v3/time/1234567.json"},
        {"/api/v2/time_entries/12345", "/api/v2/time_entries/12345"},
        {"/v3/company/abc/item/1234567/", "/v3/company/<id>/item/<id>/"},
        {"/v3/Company/abc/x", "/v3/Company/abc/x"},
    };
    for (const Case& c : cases) {
        http::log_failure("POST", std::string("https://user:pw@h.example") + c.path + "?q=1",
                          "offline", "m");
    }
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], std::string("POST h.example") + cases[i].written + "  offline  m");
    }
}

TEST_F(FailureLog, OnlyTheMessageIsCutAndAnEmptyOneLeavesTheStatus) {
    http::log_failure("GET", "https://h.example/x", 500, std::string(300, 'a'));
    http::log_failure("GET", "https://h.example/x", 500, std::string(301, 'b'));
    http::log_failure("GET", "https://h.example/x", "error", std::nullopt);
    http::log_failure("GET", "https://h.example/x", "error", "",
                      http::Headers{{"X-Request-ID", "r-1"}});
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "GET h.example/x  500  " + std::string(300, 'a'));
    EXPECT_EQ(lines[1], "GET h.example/x  500  " + std::string(300, 'b'));
    EXPECT_EQ(lines[2], "GET h.example/x  error  ");
    EXPECT_EQ(lines[3], "GET h.example/x  error    ref=r-1");
}

TEST(FailureLogReference, IntuitFirstThenTheRequestId) {
    struct Case {
        std::optional<http::Headers> headers;
        std::string reference;
    };
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {http::Headers{}, ""},
        {http::Headers{{"X-REQUEST-ID", "r1"}}, "r1"},
        {http::Headers{{"x-request-id", "r1"}, {"Intuit_Tid", "i1"}}, "i1"},
        {http::Headers{{"intuit_tid", ""}, {"X-Request-Id", "r2"}}, "r2"},
        {http::Headers{{"Content-Type", "text/plain"}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::_reference(c.headers), c.reference);
    }
}

TEST_F(FailureLog, IsSetAsideAboveItsSize) {
    const fs::path old = fs::path(log_path()) += ".old";
    qb_test::write_file(old, "an older copy\n");
    qb_test::write_file(log_path(), std::string(http::ERROR_LOG_MAX, 'x'));
    http::log_failure("GET", "https://h.example/a", 500, "one");
    EXPECT_EQ(qb_test::read_file(old), "an older copy\n") << "exactly the limit stays";
    const std::size_t line = 21 + std::string("GET h.example/a  500  one").size() + 1;
    EXPECT_EQ(fs::file_size(log_path()), http::ERROR_LOG_MAX + line);

    http::log_failure("GET", "https://h.example/b", 500, "two");
    EXPECT_EQ(fs::file_size(old), http::ERROR_LOG_MAX + line) << "replaces the older copy";
    EXPECT_EQ(log_lines(), std::vector<std::string>{"GET h.example/b  500  two"});
}

TEST_F(FailureLog, AMissingFolderIsMadeAndALogThatCannotBeOpenedIsPassedOver) {
    fs::remove_all(quillbrook_core::screenshot_memory::DATA_ROOT);
    http::log_failure("GET", "https://h.example/a", 500, "made");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"GET h.example/a  500  made"});

    // A folder where the log should be: no file can be opened there, whoever runs the test.
    fs::remove(log_path());
    fs::create_directory(log_path());
    EXPECT_NO_THROW(http::log_failure("GET", "https://h.example/a", 500, "lost"));
    EXPECT_TRUE(fs::is_directory(log_path()));
    fs::remove(log_path());
}

}  // namespace
}  // namespace connectors_test
