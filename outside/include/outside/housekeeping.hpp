// The start-up and hourly housekeeping steps of the tray program that belong to outside units:
// installing into the user's program folder, the first-run decision, retiring data before a fresh
// start, removing temporary files, the firm administrator's check-in and notices, the AI
// assistant's onboarding, the experience report and error reports.
//
// On Linux the program is installed and moved by the package manager, and this build sends no
// reports anywhere, so those steps have nothing to do; each is a real call site that returns
// at once, kept so that the tray's order and guards are those of a full installation. Removing
// temporary files does its work.
#pragma once

#include <vector>

#include "quillbrook_core/project_data/store.hpp"

namespace outside {

namespace install_move {
// Start-up work of an installation that moved (none: the package manager installs).
void on_start();
// Notices about a pending move.
void refresh_notices();
}  // namespace install_move

namespace first_run {
// The first-run decision (nothing to decide: the tray starts recording at once).
void decide();
}  // namespace first_run

namespace fresh_start {
// Retires data dated before the fresh-start date; returns how many items were retired.
int retire();
}  // namespace fresh_start

namespace temp_cleanup {
// Removes what screenshot writers that were killed left in the day folders of SCREENSHOT_ROOT:
// their temporaries (of writers of this host that no longer run), and pictures that no record
// of their day names, once older than a minute. Returns how many files went; never throws.
int clean();
}  // namespace temp_cleanup

namespace firm_admin {
void check_in();
void admin_notices();
}  // namespace firm_admin

namespace ai_onboarding {
void check_missed();
}  // namespace ai_onboarding

namespace experience_report {
void remind(const quillbrook_core::project_data::ProjectList& projects);
}  // namespace experience_report

namespace error_reports {
void tick();
}  // namespace error_reports

}  // namespace outside
