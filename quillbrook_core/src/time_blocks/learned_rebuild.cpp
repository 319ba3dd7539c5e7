// Replaying the saved entries into the learned stores: which days and rows count, and the
// rebuild of the learned matches from them and from the logged rejections.
#include <algorithm>

#include "../learned_common/internal.hpp"
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"

namespace quillbrook_core::time_blocks {

namespace fs = std::filesystem;
namespace la = learned_answers;
namespace pd = project_data;
using foundation::member_text;

namespace {

constexpr std::string_view ENTRIES_PREFIX = "entries_";
constexpr std::string_view ENTRIES_SUFFIX = ".json";

void replay_rejection(pd::LearnedMatches& store, const Json& rejection) {
    if (!rejection.is_object()) {
        return;
    }
    const std::string project = member_text(rejection, "project");
    if (project.empty()) {
        return;  // names no project: nothing to replay
    }
    store.reject(project,
                 {{member_text(rejection, "app"), member_text(rejection, "title"),
                   member_text(rejection, "file_path")}},
                 member_text(rejection, "date"), false);
}

}  // namespace

std::optional<Date> _day_of_file(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".json";
    constexpr std::size_t date_length = 10;
    if (name.size() != prefix.size() + date_length + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view date = name.substr(prefix.size(), date_length);
    for (std::size_t i = 0; i < date.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) {
            return std::nullopt;
        }
    }
    try {
        return Date::fromisoformat(date);
    } catch (const foundation::ValueError&) {
        return std::nullopt;  // "entries_2024-02-30.json"
    }
}

std::vector<Date> _saved_entry_days() {
    std::vector<Date> days;
    std::error_code error;
    for (fs::directory_iterator it(LOG_DIR, error), end; !error && it != end; it.increment(error)) {
        if (std::optional<Date> day =
                _day_of_file(it->path().filename().string(), ENTRIES_PREFIX)) {
            days.push_back(*day);
        }
    }
    std::sort(days.begin(), days.end());
    return days;
}

std::optional<Json> _saved_rows(const Date& date) {
    try {
        const std::optional<std::string> bytes = foundation::files::read_with_retries(
            LOG_DIR /
                (std::string(ENTRIES_PREFIX) + date.isoformat() + std::string(ENTRIES_SUFFIX)),
            ENTRIES_READ_ATTEMPTS, ENTRIES_RETRY_DELAY_SECONDS);
        if (!bytes) {
            return std::nullopt;
        }
        Json rows = foundation::parse_json(*bytes, {.refuse_bom = true});
        return rows.is_array() ? std::move(rows) : Json::array();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool _replayable_row(const Json& row) {
    if (!row.is_object()) {
        return false;
    }
    if (const Json* deleted = foundation::find(row, "is_deleted");
        deleted && foundation::truthy(*deleted)) {
        return false;
    }
    const std::string actor = _entry_actor_id();
    if (actor.empty()) {
        return true;
    }
    const Json* person = foundation::find(row, "person_id");
    if (!person || !foundation::truthy(*person)) {
        return true;
    }
    const std::string owner = foundation::text::casefold(member_text(row, "person_id"));
    return owner.empty() || owner == actor;
}

std::optional<std::pair<LocalDateTime, LocalDateTime>> _row_span(const Json& row) {
    const Json* start = foundation::find(row, "start");
    const Json* end = foundation::find(row, "end");
    if (!start || !end || !start->is_string() || !end->is_string()) {
        return std::nullopt;
    }
    try {
        return std::pair{LocalDateTime::fromisoformat(start->get_ref<const std::string&>()),
                         LocalDateTime::fromisoformat(end->get_ref<const std::string&>())};
    } catch (const foundation::ValueError&) {
        return std::nullopt;
    }
}

Json rebuild_learned_matches(pd::LearnedMatches* given) {
    pd::LearnedMatches& store = given ? *given : pd::get_learned_matches();
    const pd::LearnedMatches::Hold hold(store);

    std::vector<Json> rejections;
    if (const Json stored = store.data()["rejections"]; stored.is_array()) {
        rejections.assign(stored.begin(), stored.end());
    }
    std::stable_sort(rejections.begin(), rejections.end(), [](const Json& a, const Json& b) {
        return member_text(a, "date") < member_text(b, "date");
    });

    std::int64_t days = 0;
    std::int64_t entries = 0;
    std::int64_t evidence = 0;
    learned_common::LearnedDocument::Steps::_replay(store, [&] {
        std::size_t next = 0;
        for (const Date& day : _saved_entry_days()) {
            const std::string iso = day.isoformat();
            for (; next < rejections.size() && member_text(rejections[next], "date") < iso;
                 ++next) {
                replay_rejection(store, rejections[next]);
            }
            const std::optional<Json> rows = _saved_rows(day);
            if (!rows) {
                continue;
            }
            ++days;
            std::optional<Json> log;  // read once, for the first entry that needs it
            for (const Json& row : *rows) {
                if (!_replayable_row(row)) {
                    continue;
                }
                const Json* number = foundation::find(row, "project_number");
                const auto span = _row_span(row);
                if (!number || !foundation::truthy(*number) || !span) {
                    continue;
                }
                if (!log) {
                    log = load_raw_log(day);
                }
                const std::vector<EvidenceWindow> windows =
                    entry_evidence(span->first, span->second, *log);
                ++entries;
                evidence += static_cast<std::int64_t>(windows.size());
                store.learn(member_text(row, "project_number"), windows, iso);
            }
        }
        for (; next < rejections.size(); ++next) {
            replay_rejection(store, rejections[next]);
        }
    });
    return Json{{"days", days}, {"entries", entries}, {"evidence", evidence}};
}

namespace {

// The answer a saved row gives: its project, else its overhead category, else none.
std::optional<std::string> answer_of_row(const Json& row) {
    if (const Json* number = foundation::find(row, "project_number");
        number && foundation::truthy(*number)) {
        return la::project_answer(member_text(row, "project_number"));
    }
    if (const Json* overhead = foundation::find(row, "overhead");
        overhead && foundation::truthy(*overhead)) {
        return la::category_answer(member_text(row, "overhead"));
    }
    return std::nullopt;
}

}  // namespace

Json rebuild_learned_answers(la::LearnedAnswers* given) {
    la::LearnedAnswers& store = given ? *given : la::get_learned_answers(/*rebuild=*/false);
    const la::LearnedAnswers::Hold hold(store);
    std::int64_t days = 0;
    std::int64_t entries = 0;
    learned_common::LearnedDocument::Steps::_replay(store, [&] {
        for (const Date& day : _saved_entry_days()) {
            const std::optional<Json> rows = _saved_rows(day);
            if (!rows) {
                continue;
            }
            ++days;
            const std::string iso = day.isoformat();
            std::optional<Json> log;  // read once, for the first entry that needs it
            for (const Json& row : *rows) {
                if (!_replayable_row(row)) {
                    continue;
                }
                const std::optional<std::string> answer = answer_of_row(row);
                const auto span = answer ? _row_span(row) : std::nullopt;
                if (!span) {
                    continue;
                }
                if (!log) {
                    log = load_raw_log(day);
                }
                const std::vector<EvidenceWindow> windows =
                    entry_evidence(span->first, span->second, *log);
                if (!windows.empty()) {
                    store.learn_title(*answer, windows, iso);
                    ++entries;
                }
            }
        }
    });
    return Json{{"days", days}, {"entries", entries}};
}

}  // namespace quillbrook_core::time_blocks
