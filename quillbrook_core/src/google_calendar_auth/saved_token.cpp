#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::google_calendar_auth {

std::optional<foundation::Json> saved_token() {
    return credential_store::load_json(credential_store::calendar_target("google"),
                                       screenshot_memory::GOOGLE_TOKEN_PATH);
}

}  // namespace quillbrook_core::google_calendar_auth
