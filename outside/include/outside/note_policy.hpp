// Whether the firm wants a note on every time entry.
#pragma once

namespace outside::note_policy {

// True when every time entry must carry a note: the firm's note policy (the team setting
// "entry_note_policy" resolved against the user's own) is "required".
bool is_required();

}  // namespace outside::note_policy
