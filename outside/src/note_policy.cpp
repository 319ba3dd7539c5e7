// The note policy comes from the team settings.
#include "outside/note_policy.hpp"

#include "quillbrook_core/user_settings.hpp"

namespace outside::note_policy {

bool is_required() {
    namespace us = quillbrook_core::user_settings;
    return us::get_note_policy() == us::NOTE_REQUIRED;
}

}  // namespace outside::note_policy
