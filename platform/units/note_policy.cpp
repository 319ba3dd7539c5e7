// The note policy comes from the team settings.
#include "platform/units/note_policy.hpp"

#include "quillbrook_core/user_settings.hpp"

namespace platform::units::note_policy {

bool is_required() {
    namespace us = quillbrook_core::user_settings;
    return us::get_note_policy() == us::NOTE_REQUIRED;
}

}  // namespace platform::units::note_policy
