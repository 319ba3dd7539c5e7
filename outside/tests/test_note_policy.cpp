// Notes are required exactly when the firm's note policy says "required".
#include <gtest/gtest.h>

#include "foundation/json.hpp"
#include "outside/note_policy.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace sm = quillbrook_core::screenshot_memory;

TEST(NotePolicy, RequiredOnlyForTheRequiredPolicy) {
    quillbrook_core::init();
    qb_test::FakeClockScope clock;
    const std::vector<std::pair<foundation::Json, bool>> cases = {
        {"required", true}, {"recommended", false}, {"optional", false}, {"Required", false}};
    for (const auto& [policy, required] : cases) {
        sm::save_prefs({{"entry_note_policy", policy}});
        clock.advance(10);  // past the team settings' refresh
        EXPECT_EQ(outside::note_policy::is_required(), required) << policy.dump();
    }
    sm::save_prefs(foundation::Json::object());
    EXPECT_FALSE(outside::note_policy::is_required());
}

}  // namespace
