// A calendar service's reply to the day's events: Microsoft Graph's calendar view and Google
// Calendar's event list, signed in with fresh tokens, the reply's body the input, read through
// the calendar integration as the planners ask for a day, with a success status and with an
// error status.
#include <memory>

#include "calendar_auth/internal.hpp"
#include "credential_store/internal.hpp"
#include "foundation/clock.hpp"
#include "google_calendar_auth/internal.hpp"
#include "platform/http.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "support.hpp"

namespace {

namespace ci = quillbrook_core::calendar_integration;
namespace http = platform::http;
using foundation::Json;

// Answers every request with the input.
class Reply final : public http::Transport {
  public:
    int status = 200;
    std::string body;
    http::Response send(const http::Request&) override {
        http::Response response;
        response.status = status;
        response.reason = status == 200 ? "OK" : "Forbidden";
        response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
        response.body = body;
        return response;
    }
};

std::shared_ptr<Reply> g_reply;

}  // namespace

void qb_fuzz::prepare() {
    quillbrook_core::credential_store::_set_backend(
        std::make_shared<quillbrook_core::credential_store::MemoryBackend>());
    const double expires = foundation::clock::time() + 1e7;
    quillbrook_core::calendar_auth::_save_token(
        {{"access_token", "ms-at"},
         {"refresh_token", "ms-rt"},
         {"expires_at", expires},
         {"client_id", quillbrook_core::calendar_auth::CLIENT_ID}});
    quillbrook_core::google_calendar_auth::_save_token(
        {{"access_token", "g-at"}, {"refresh_token", "g-rt"}, {"expires_at", expires}});
    g_reply = std::make_shared<Reply>();
    http::set_transport(g_reply);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_reply->body.assign(qb_fuzz::text_of(data, size));
    for (const char* provider : ci::PROVIDERS) {
        ci::set_selected_provider(provider);
        for (const int status : {200, 403}) {
            g_reply->status = status;
            (void)ci::load_calendar_events_with_status(qb_fuzz::today());
        }
    }
    return 0;
}
