// A day's entries file ("entries_YYYY-MM-DD.json"), which the review program writes too: the
// strict and the tolerant readers, then the writers that merge into the rows as they find them
// (a changed and a new entry saved, an entry marked removed at a service).
#include <utility>

#include "foundation/files.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "support.hpp"

namespace {

namespace tb = quillbrook_core::time_blocks;

// The store's refusals: EntriesUnreadable and EntriesBusy are file errors too.
template <class Call>
void tolerated(Call&& call) {
    qb_fuzz::tolerated<tb::EntriesConflict, foundation::files::FileError>(std::forward<Call>(call));
}

}  // namespace

void qb_fuzz::prepare() {
    qb_fuzz::use_projects();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const foundation::Date day = qb_fuzz::today();
    qb_fuzz::write_file(qb_fuzz::entries_file(), qb_fuzz::text_of(data, size));
    static const auto projects = quillbrook_core::project_data::load_projects().to_vector();
    (void)tb::load_entries_for_date(day, projects);
    (void)tb::load_removed_entries(day, projects);
    tolerated([&] { (void)tb::read_entry_rows(day); });
    std::optional<tb::DayEntries> read;
    tolerated([&] { read = tb::read_day_entries(day, projects); });
    if (!read) {
        return 0;
    }
    for (const tb::TimeEntry& entry : read->live) {
        (void)entry.duration_hours();
        (void)tb::TimeEntry::from_dict(entry.to_dict(), projects);
    }
    std::set<std::string> base;
    std::vector<tb::TimeEntry> changed = read->live;
    for (const tb::TimeEntry& entry : changed) {
        base.insert(entry.entry_id);
    }
    if (!changed.empty()) {
        changed.front().note += " (checked)";
        changed.pop_back();  // the last one deleted, unless it is also the first
    }
    changed.push_back(
        tb::TimeEntry{.start = qb_fuzz::at(17, 0), .end = qb_fuzz::at(17, 30), .note = "Wrap-up"});
    tolerated([&] { tb::save_entries_for_date(day, changed, base); });
    if (!read->live.empty()) {
        tolerated([&] { (void)tb::mark_removed(day, {read->live.front().entry_id}, "Harvest"); });
    }
    return 0;
}
