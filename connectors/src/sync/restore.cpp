// Putting back locked entries from the copy last sent.
#include "connectors/sync/restore.hpp"

#include <algorithm>
#include <map>

#include "internal.hpp"

namespace connectors::sync {

namespace tb = quillbrook_core::time_blocks;

void restore_locked(SyncResult& res, const std::vector<Project>& projects,
                    const LoadEntries& load_entries, const SaveEntries& save_entries) {
    const SaveEntries save = save_entries
                                 ? save_entries
                                 : SaveEntries([](const Date& d, const std::vector<TimeEntry>& e,
                                                  const std::set<std::string>& ids) {
                                       tb::save_entries_for_date(d, e, ids);
                                   });
    std::vector<std::pair<std::string, std::vector<const Json*>>> days;
    for (const Json& record : res.restore) {
        const std::string date = store::link_value(record, "date");
        auto at = std::find_if(days.begin(), days.end(),
                               [&date](const auto& d) { return d.first == date; });
        if (at == days.end()) {
            days.emplace_back(date, std::vector<const Json*>{});
            at = days.end() - 1;
        }
        at->second.push_back(&record);
    }
    for (const auto& [date_text, records] : days) {
        std::vector<std::pair<std::string, TimeEntry>> rebuilt;
        Date day;
        try {
            day = Date::fromisoformat(date_text);
            const std::vector<TimeEntry> current = load_entries(day, projects);
            for (const Json* record : records) {
                TimeEntry sent = TimeEntry::from_dict(
                    record->contains("sent") ? (*record)["sent"] : Json::object(), projects);
                sent.entry_id = store::link_value(*record, "entry_id");
                // Put back over whatever is stored now, on purpose: no revision to check.
                sent.extra.erase("revision");
                auto same = std::find_if(rebuilt.begin(), rebuilt.end(),
                                         [&](const auto& r) { return r.first == sent.entry_id; });
                if (same != rebuilt.end()) {
                    same->second = std::move(sent);
                } else {
                    rebuilt.emplace_back(sent.entry_id, std::move(sent));
                }
            }
            std::vector<TimeEntry> entries;
            std::set<std::string> base_ids;
            for (const TimeEntry& e : current) {
                base_ids.insert(e.entry_id);
                if (std::none_of(rebuilt.begin(), rebuilt.end(),
                                 [&](const auto& r) { return r.first == e.entry_id; })) {
                    entries.push_back(e);
                }
            }
            for (const auto& r : rebuilt) {
                entries.push_back(r.second);
            }
            std::stable_sort(
                entries.begin(), entries.end(),
                [](const TimeEntry& a, const TimeEntry& b) { return a.start < b.start; });
            save(day, entries, base_ids);
        } catch (const std::exception&) {
            continue;  // this day waits for the next pass
        }
        for (const Json* record : records) {
            const std::string id = store::link_value(*record, "entry_id");
            const auto r = std::find_if(rebuilt.begin(), rebuilt.end(),
                                        [&](const auto& x) { return x.first == id; });
            const TimeEntry& e = r->second;
            std::string what = e.project ? e.project->display() : e.overhead.value_or("");
            if (what.empty()) {
                what = "an entry";
            }
            const Json* deleted = foundation::find(*record, "deleted");
            res.put_back.push_back(
                std::string(deleted != nullptr && foundation::truthy(*deleted) ? "Restored"
                                                                               : "Put back") +
                " " + what + " on " + _day_text(day) + ": " + store::link_value(*record, "reason"));
        }
    }
}

}  // namespace connectors::sync
