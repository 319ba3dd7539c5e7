// The steps the learned stores' own sources and tests take on a learned document; nobody else
// sees them.
#pragma once

#include <functional>
#include <optional>

#include "foundation/files.hpp"
#include "quillbrook_core/learned_common.hpp"

namespace quillbrook_core::learned_common {

// Each step runs under the store's mutex, as the members do.
struct LearnedDocument::Steps {
    // Raises the generation, tells the project matchers, saves.
    static void _bump(LearnedDocument& store);
    // A rebuild, for a caller that holds the store: the reset, the replay with saving deferred,
    // then one bump and so one save. Saving is no longer deferred however the replay ends; a
    // replay that throws leaves the store unsaved and the exception goes on.
    static void _replay(LearnedDocument& store, const std::function<void()>& replay);
    // The file's stamp as last seen by a load, a save or a change check; none until seen.
    static std::optional<foundation::files::Stamp> _mtime(const LearnedDocument& store);
};

}  // namespace quillbrook_core::learned_common
