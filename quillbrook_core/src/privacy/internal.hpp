// The privacy unit's steps that only its own sources use.
#pragma once

namespace quillbrook_core::privacy {

// Marks the snapshot stale so that the next check reads the lists again.
void _forget_snapshot();

}  // namespace quillbrook_core::privacy
