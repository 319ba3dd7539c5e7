// Application data: the name, the per-user folders and file locations (screenshot_memory/
// folders.hpp); the preferences document and the settings kept in it (prefs.hpp); the table of
// every setting of that document (setting_table.hpp); the per-day screenshot records and block
// states (records.hpp).
#pragma once

#include "quillbrook_core/screenshot_memory/folders.hpp"
#include "quillbrook_core/screenshot_memory/prefs.hpp"
#include "quillbrook_core/screenshot_memory/records.hpp"
#include "quillbrook_core/screenshot_memory/setting_table.hpp"
