// The preferences document ("prefs.json"): the store's load, then the readers of its settings
// across the units (team-setting resolution, screenshots, identity, privacy lists, project list
// mode, matching words, phases and overhead categories, working hours, activities), the
// sentences on the settings they cannot use, and a read-change-write that must keep a document
// it cannot read.
#include <stdexcept>

#include "outside/activities.hpp"
#include "outside/note_policy.hpp"
#include "outside/work_hours.hpp"
#include "privacy/internal.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "support.hpp"

namespace {

namespace sm = quillbrook_core::screenshot_memory;
namespace us = quillbrook_core::user_settings;
namespace pd = quillbrook_core::project_data;
using foundation::Json;

}  // namespace

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qb_fuzz::write_file(sm::PREFS_PATH, qb_fuzz::text_of(data, size));
    bool unreadable = false;
    const Json prefs = sm::load_prefs(unreadable);
    for (const us::KnownSetting& setting : us::KNOWN) {
        (void)us::resolve(std::string(setting.key), std::nullopt, Json());
        (void)us::resolve(std::string(setting.key), prefs, Json("builtin"));
    }
    (void)us::get_increment();
    (void)us::get_slot_minutes();
    (void)us::get_billing_rounding();
    (void)us::get_hours_format();
    (void)us::get_note_policy();
    (void)us::get_activity_policy();
    (void)us::get_ask_level();
    (void)us::get_firm_name();

    (void)sm::get_screenshots_enabled();
    (void)sm::get_screenshot_keep_days();
    (void)sm::get_fresh_start();
    (void)sm::get_away_prompt_enabled();
    (void)sm::get_review_launcher_path();
    (void)sm::screenshots_are_paused();
    (void)sm::get_user_identity_words();
    (void)sm::get_user_firm_labels();
    (void)sm::get_firm_name();

    quillbrook_core::privacy::_reset_snapshot();
    (void)quillbrook_core::privacy::get_lists();
    (void)quillbrook_core::privacy::get_labels();
    (void)quillbrook_core::privacy::is_private("Signal", "https://bank.example.com/account");

    (void)pd::get_project_list_mode();
    (void)pd::get_project_list_shared_path();
    (void)pd::get_matcher_ignore_words();
    (void)pd::get_overhead_site_words();
    (void)pd::get_own_phases();
    (void)pd::get_global_phases();
    (void)pd::get_overhead_categories();
    (void)quillbrook_core::calendar_integration::get_selected_provider();

    (void)sm::setting_troubles();
    (void)sm::prefs_set_aside();
    (void)outside::work_hours::minutes(qb_fuzz::today());
    (void)outside::activities::available();
    (void)outside::activities::required();
    (void)outside::note_policy::is_required();

    try {
        sm::update_prefs([](Json& stored) {
            stored["screenshots_intro_shown"] = true;
            return true;
        });
    } catch (const sm::PrefsNotSaved&) {
        // An unreadable document is kept as it is; the change is refused with a sentence.
    }
    return 0;
}
