// Builders of scripted days for the tests of the core and the programs above it: date-times,
// projects, time entries, a day's saved entries and the ids of what a call lists.
//
// Each fixture makes the day-bound builders over its own test day, in one line each
// (`inline constexpr qb_test::At at{DAY};`), so that a time, an entry or a save falls on that
// day unless the call names another date.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace qb_test {

// The fake clock's today (FakeClockScope's default now falls on it), and the day before it, the
// day the planner's and the gap finder's tests script.
inline const foundation::Date TODAY(2024, 3, 15);
inline const foundation::Date DAY(2024, 3, 14);

// Date-times on the bound day: from "HH:MM" or "HH:MM:SS" ("+HH:MM" is on the next date), or
// from hours and minutes.
class At {
  public:
    constexpr explicit At(const foundation::Date& day) : day_(&day) {}

    foundation::LocalDateTime operator()(const std::string& clock,
                                         const foundation::Date& date) const {
        if (clock.starts_with("+")) {
            return foundation::LocalDateTime::combine(
                date + foundation::Duration(1), foundation::Time::fromisoformat(clock.substr(1)));
        }
        return foundation::LocalDateTime::combine(date, foundation::Time::fromisoformat(clock));
    }
    foundation::LocalDateTime operator()(const std::string& clock) const {
        return (*this)(clock, *day_);
    }
    foundation::LocalDateTime operator()(int hour, int minute, const foundation::Date& date) const {
        return foundation::LocalDateTime::combine(date, foundation::Time(hour, minute));
    }
    foundation::LocalDateTime operator()(int hour, int minute = 0, int second = 0) const {
        return foundation::LocalDateTime::combine(*day_, foundation::Time(hour, minute, second));
    }

  private:
    const foundation::Date* day_;
};

inline quillbrook_core::project_data::Project project(
    const std::string& number, const std::string& name = "",
    const std::string& status = quillbrook_core::project_data::PROJECT_STATUS_ACTIVE) {
    return quillbrook_core::project_data::Project{
        .number = number, .name = name.empty() ? "Project " + number : name, .status = status};
}

// What an entry holds besides its span; an empty id keeps the fresh one a new entry gets.
struct EntryWith {
    std::optional<quillbrook_core::project_data::Project> project{};
    std::optional<std::string> phase{};
    std::optional<std::string> overhead{};
    std::string note{};
    std::string id{};
    std::optional<foundation::Date> date{};  // the bound day unless given
};

// Time entries: over "HH:MM" texts of the bound day (an end not after the start falls on the next
// day), or over two date-times with an id.
class Entry {
  public:
    constexpr explicit Entry(const foundation::Date& day) : day_(&day) {}

    quillbrook_core::time_blocks::TimeEntry operator()(const std::string& from,
                                                       const std::string& to,
                                                       const EntryWith& with = {}) const {
        const At at(*day_);
        const foundation::Date& date = with.date ? *with.date : *day_;
        quillbrook_core::time_blocks::TimeEntry e{.start = at(from, date), .end = at(to, date)};
        if (e.end <= e.start) {
            e.end += foundation::Duration(1);
        }
        e.note = with.note;
        e.project = with.project;
        e.phase = with.phase;
        e.overhead = with.overhead;
        if (!with.id.empty()) {
            e.entry_id = with.id;
        }
        return e;
    }
    quillbrook_core::time_blocks::TimeEntry operator()(std::string id,
                                                       foundation::LocalDateTime start,
                                                       foundation::LocalDateTime end,
                                                       std::string note = "") const {
        return quillbrook_core::time_blocks::TimeEntry{
            .start = start, .end = end, .note = std::move(note), .entry_id = std::move(id)};
    }

  private:
    const foundation::Date* day_;
};

// Makes these a date's saved entries (the bound day's unless given), in place of those it had.
// Spans of "HH:MM" texts make plain entries with the ids e1, e2, ...
class SaveEntries {
  public:
    using Spans = std::vector<std::pair<std::string, std::string>>;

    constexpr explicit SaveEntries(const foundation::Date& day) : day_(&day) {}

    void operator()(const std::vector<quillbrook_core::time_blocks::TimeEntry>& entries,
                    const foundation::Date& date) const {
        std::set<std::string> replaced;
        for (const auto& loaded : quillbrook_core::time_blocks::load_entries_for_date(date)) {
            replaced.insert(loaded.entry_id);
        }
        quillbrook_core::time_blocks::save_entries_for_date(date, entries, replaced);
    }
    void operator()(const std::vector<quillbrook_core::time_blocks::TimeEntry>& entries) const {
        (*this)(entries, *day_);
    }
    void operator()(const Spans& spans, const foundation::Date& date) const {
        const Entry entry(*day_);
        std::vector<quillbrook_core::time_blocks::TimeEntry> entries;
        for (const auto& [from, to] : spans) {
            entries.push_back(
                entry(from, to, {.id = "e" + std::to_string(entries.size() + 1), .date = date}));
        }
        (*this)(entries, date);
    }
    void operator()(const Spans& spans) const { (*this)(spans, *day_); }

  private:
    const foundation::Date* day_;
};

// The "id" members of listed items, "(no id)" for one without.
inline std::vector<std::string> ids_of(const foundation::Json& items) {
    std::vector<std::string> ids;
    for (const foundation::Json& item : items) {
        ids.push_back(item.contains("id") ? item["id"].get<std::string>() : "(no id)");
    }
    return ids;
}

inline std::vector<std::string> ids_of(const std::vector<foundation::Json>& items) {
    return ids_of(foundation::Json(items));
}

inline std::vector<std::string> ids_of(
    const std::vector<quillbrook_core::time_blocks::TimeEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries) {
        ids.push_back(e.entry_id);
    }
    return ids;
}

}  // namespace qb_test
