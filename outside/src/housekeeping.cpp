// Housekeeping steps with nothing to do on this platform (see the header).
#include "outside/housekeeping.hpp"

namespace outside {

void install_move::on_start() {}
void install_move::refresh_notices() {}
void first_run::decide() {}
int fresh_start::retire() {
    return 0;
}
int temp_cleanup::clean() {
    return 0;
}
void firm_admin::check_in() {}
void firm_admin::admin_notices() {}
void ai_onboarding::check_missed() {}
void experience_report::remind(const quillbrook_core::project_data::ProjectList&) {}
void error_reports::tick() {}

}  // namespace outside
