#include "qb_test/fake_service.hpp"

#include <algorithm>
#include <chrono>

#include "foundation/encoding.hpp"
#include "foundation/text.hpp"

namespace qb_test {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::string> find_field(const Fields& fields, std::string_view name,
                                      bool any_case = false) {
    for (const auto& [key, value] : fields) {
        if (any_case ? lower(key) == lower(name) : key == name) {
            return value;
        }
    }
    return std::nullopt;
}

Fields form_fields(std::string_view text) {
    Fields fields;
    if (text.empty()) {
        return fields;
    }
    for (const std::string& field : foundation::text::split(text, "&")) {
        const std::size_t equals = field.find('=');
        fields.emplace_back(foundation::encoding::url_decode_form(field.substr(0, equals)),
                            equals == std::string::npos
                                ? std::string()
                                : foundation::encoding::url_decode_form(field.substr(equals + 1)));
    }
    return fields;
}

std::vector<std::string> segments_of(std::string_view path) {
    std::vector<std::string> segments = foundation::text::split(path, "/");
    if (!segments.empty() && segments.front().empty()) {
        segments.erase(segments.begin());
    }
    return segments;
}

// A route's pattern: an optional host and the path's segments.
struct Pattern {
    std::string host;
    std::vector<std::string> segments;

    explicit Pattern(const std::string& text) {
        std::string path = text;
        if (!text.empty() && text.front() != '/') {
            const std::size_t slash = text.find('/');
            host = lower(text.substr(0, slash));
            path = slash == std::string::npos ? "/" : text.substr(slash);
        }
        segments = segments_of(path);
    }

    // The captures when the request fits.
    std::optional<Fields> match(const std::string& request_host, const std::string& path) const {
        if (!host.empty() && host != request_host) {
            return std::nullopt;
        }
        const std::vector<std::string> parts = segments_of(path);
        Fields captures;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string& want = segments[i];
            if (want == "**" && i + 1 == segments.size()) {
                return captures;
            }
            if (i >= parts.size()) {
                return std::nullopt;
            }
            if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
                if (parts[i].empty()) {
                    return std::nullopt;
                }
                captures.emplace_back(want.substr(1, want.size() - 2), parts[i]);
            } else if (want != "*" && want != parts[i]) {
                return std::nullopt;
            }
        }
        if (parts.size() != segments.size()) {
            return std::nullopt;
        }
        return captures;
    }
};

bool method_fits(const std::string& want, const std::string& method) {
    return want == "*" || want == method;
}

}  // namespace

struct FakeService::Route {
    std::string method;
    Pattern pattern;
    Handler handler;
};

std::optional<std::string> Received::header(std::string_view name) const {
    return find_field(headers, name, true);
}

std::optional<std::string> Received::query_value(std::string_view name) const {
    return find_field(query, name);
}

std::optional<std::string> Received::param(std::string_view name) const {
    return find_field(params, name);
}

foundation::Json Received::json() const {
    return foundation::parse_json(body);
}

Fields Received::form() const {
    return form_fields(body);
}

Reply Reply::json(const foundation::Json& value, int status, Fields headers) {
    Reply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    reply.body = foundation::write_json(value);
    return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(content_type)}};
    reply.body = std::move(body);
    return reply;
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

Reply Reply::pass() {
    Reply reply;
    reply.fault = Fault::pass;
    return reply;
}

Reply Reply::pass_then(Reply instead) {
    Reply reply = pass();
    reply.instead = std::make_shared<const Reply>(std::move(instead));
    return reply;
}

namespace faults {

Reply bom(const foundation::Json& value) {
    Reply reply = Reply::json(value);
    reply.body = "\xEF\xBB\xBF" + reply.body;
    return reply;
}

Reply status(int status, const std::string& message) {
    return Reply::json({{"message", message}}, status);
}

Reply rate_limited(std::optional<std::string> retry_after) {
    Reply reply = Reply::json({{"message", "Too many requests"}}, 429);
    if (retry_after) {
        reply.headers.emplace_back("Retry-After", *retry_after);
    }
    return reply;
}

Reply unavailable(std::optional<std::string> retry_after) {
    Reply reply = Reply::json({{"message", "Service unavailable"}}, 503);
    if (retry_after) {
        reply.headers.emplace_back("Retry-After", *retry_after);
    }
    return reply;
}

Reply html(int status) {
    return Reply::text(status,
                       "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>" +
                           std::to_string(status) + " Error</h1><p>Something went wrong.</p>" +
                           "</body></html>",
                       "text/html; charset=utf-8");
}

Reply not_json(int status) {
    return Reply::text(status, "Request accepted");
}

Reply dropped() {
    Reply reply = Reply::json({{"message", "this reply never arrives whole"}});
    reply.fault = Reply::Fault::dropped;
    return reply;
}

Reply silent() {
    Reply reply;
    reply.fault = Reply::Fault::silent;
    return reply;
}

Reply unanswered() {
    Reply reply;
    reply.fault = Reply::Fault::unanswered;
    return reply;
}

}  // namespace faults

FakeService::FakeService() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    httplib::Server& server = server_.server();
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
}

FakeService::~FakeService() {
    // Silent replies hold server threads; they must let go before the server can stop.
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    released_.notify_all();
}

FakeService& FakeService::on(const std::string& method, const std::string& pattern,
                             Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back(std::make_shared<Route>(Route{method, Pattern(pattern), std::move(handler)}));
    return *this;
}

FakeService& FakeService::on(const std::string& method, const std::string& pattern,
                             std::vector<Reply> replies) {
    if (replies.empty()) {
        replies.push_back(Reply::empty());
    }
    auto script = std::make_shared<std::vector<Reply>>(std::move(replies));
    auto next = std::make_shared<std::size_t>(0);
    auto lock = std::make_shared<std::mutex>();
    return on(method, pattern, [script, next, lock](const Received&) {
        std::lock_guard guard(*lock);
        const std::size_t index = std::min(*next, script->size() - 1);
        ++*next;
        return (*script)[index];
    });
}

FakeService& FakeService::on(const std::string& method, const std::string& pattern, Reply reply) {
    return on(method, pattern, std::vector<Reply>{std::move(reply)});
}

std::vector<Received> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Received> FakeService::requests(const std::string& method,
                                            const std::string& pattern) const {
    const Pattern wanted(pattern);
    std::vector<Received> out;
    for (const Received& r : requests()) {
        if (method_fits(method, r.method) && wanted.match(r.host, r.path)) {
            out.push_back(r);
        }
    }
    return out;
}

std::size_t FakeService::count(const std::string& method, const std::string& pattern) const {
    return requests(method, pattern).size();
}

std::vector<Received> FakeService::unmatched() const {
    std::vector<Received> out;
    for (const Received& r : requests()) {
        if (!r.matched) {
            out.push_back(r);
        }
    }
    return out;
}

void FakeService::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

void FakeService::drop_routes() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    received_.clear();
}

std::shared_ptr<platform::http::Transport> FakeService::transport() const {
    platform::http::CurlOptions options;
    // Every host's https port: no test reaches a real service. Other ports (a plain http
    // receiver of the test's own on 127.0.0.1) are left alone.
    options.connect_to = {":443:127.0.0.1:" + std::to_string(server_.port())};
    options.ca_file = test_certificates().ca_file;
    return std::make_shared<platform::http::CurlTransport>(std::move(options));
}

std::shared_ptr<platform::http::Transport> FakeService::transport(double timeout_seconds) const {
    return std::make_shared<ShortTimeout>(transport(), timeout_seconds);
}

void FakeService::handle(const httplib::Request& request, httplib::Response& response) {
    Received r;
    r.method = request.method;
    r.host = lower(request.get_header_value("Host"));
    if (const std::size_t colon = r.host.rfind(':');
        colon != std::string::npos && r.host.find(']') == std::string::npos) {
        r.host.erase(colon);
    }
    r.target = request.target;
    r.path = r.target.substr(0, r.target.find('?'));
    if (const std::size_t mark = r.target.find('?'); mark != std::string::npos) {
        r.query = form_fields(r.target.substr(mark + 1));
    }
    for (const auto& [name, value] : request.headers) {
        r.headers.emplace_back(name, value);
    }
    r.body = request.body;
    r.reused = server_.note_request(request) > 0;

    // The routes that match, the one added last first; a route that passes leaves the request
    // to the next.
    std::vector<std::pair<Handler, Fields>> fitting;
    std::size_t recorded = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
            if (!method_fits((*route)->method, r.method)) {
                continue;
            }
            if (std::optional<Fields> captures = (*route)->pattern.match(r.host, r.path)) {
                fitting.emplace_back((*route)->handler, std::move(*captures));
            }
        }
        if (!fitting.empty()) {
            r.params = fitting.front().second;
        }
        r.matched = !fitting.empty();
        recorded = received_.size();
        received_.push_back(r);
    }
    Reply reply = Reply::pass();
    bool passed = false;
    std::shared_ptr<const Reply> instead;
    for (auto& [handler, captures] : fitting) {
        r.params = std::move(captures);
        reply = handler(r);
        if (reply.fault != Reply::Fault::pass) {
            break;
        }
        passed = true;
        if (!instead) {
            instead = reply.instead;
        }
    }
    if (instead && reply.fault != Reply::Fault::pass) {
        reply = *instead;
    }
    if (reply.fault == Reply::Fault::pass) {
        r.matched = false;
        r.params.clear();
        reply = Reply::json({{"message", "No route for " + r.method + " " + r.path}}, 404);
    }
    if (passed) {
        // The route that answered, in the record.
        std::lock_guard lock(mutex_);
        if (recorded < received_.size() && received_[recorded].target == r.target) {
            received_[recorded].params = r.params;
            received_[recorded].matched = r.matched;
        }
    }

    if (reply.fault == Reply::Fault::unanswered) {
        server_.drop_connection(request);
        return;
    }
    if (reply.fault == Reply::Fault::silent) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(60), [this] { return closing_; });
        response.status = 504;
        return;
    }
    response.status = reply.status;
    std::string content_type;
    for (const auto& [name, value] : reply.headers) {
        if (lower(name) == "content-type") {
            content_type = value;
        } else {
            response.set_header(name, value);
        }
    }
    if (reply.fault == Reply::Fault::dropped) {
        // The headers promise a body that never comes: the connection closes first.
        response.set_content_provider(
            reply.body.size() + 1024, content_type.empty() ? "application/json" : content_type,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (!reply.body.empty() || !content_type.empty()) {
        response.set_content(reply.body, content_type.empty() ? "text/plain" : content_type);
    }
}

}  // namespace qb_test
