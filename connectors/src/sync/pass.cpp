// One connection's sync pass.
#include "connectors/sync/pass.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "connectors/registry.hpp"
#include "connectors/secrets.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/linking.hpp"
#include "connectors/sync/restore.hpp"
#include "connectors/sync/run.hpp"
#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "internal.hpp"
#include "outside/activities.hpp"
#include "outside/note_policy.hpp"

namespace connectors::sync {
namespace {

namespace tb = quillbrook_core::time_blocks;
using foundation::Duration;
using foundation::LocalDateTime;

bool needs_second_look(const std::vector<Op>& ops) {
    return std::any_of(ops.begin(), ops.end(), [](const Op& o) {
        return o.code() == UNLINKED_PROJECT || o.code() == NO_TASK;
    });
}

}  // namespace

SyncResult sync_connection(const std::string& kind, const std::vector<Project>& projects,
                           const PassOptions& options) {
    std::lock_guard pass_lock(_lock());
    if (const std::optional<Json> settings = store::connection_settings(kind);
        !settings || settings->empty()) {
        return SyncResult{.error = NOT_CONNECTED};
    }
    // A pass of this connection in another program plans and sends from the same state: this
    // one waits for it to end, then plans from what it saved.
    std::optional<foundation::files::LockFile> other_programs;
    try {
        other_programs.emplace(_pass_lock_path(kind), PASS_LOCK_POLICY);
        if (!other_programs->acquire()) {
            return SyncResult{.error = _label(kind) + PASS_BUSY};
        }
    } catch (const foundation::files::FileError& e) {
        return SyncResult{.error = e.what()};
    }
    // Read again under the lock: the pass that ended may have changed them.
    const std::optional<Json> settings = store::connection_settings(kind);
    if (!settings || settings->empty()) {
        return SyncResult{.error = NOT_CONNECTED};
    }
    const LocalDateTime now = options.now ? *options.now : foundation::clock::now();
    const Date today = options.today ? *options.today : now.date();
    Date since = today;
    try {
        since = Date::fromisoformat(store::link_value(*settings, "since"));
    } catch (const std::exception&) {
        since = today;
    }
    since = std::max(since, today - Duration(LOOKBACK_DAYS));

    std::unique_ptr<base::Connector> made;
    base::Connector* connector = options.connector;
    if (connector == nullptr) {
        made = registry::make_connector(kind, secrets::load_credentials(kind));
        connector = made.get();
    }
    const base::Traits& traits = connector->traits();
    const std::string& label = connector->label();

    ConnectionState state = state_for(kind, connector->account_key(), label);
    if (state.unreadable) {
        return SyncResult{.error = STATE_UNREADABLE};
    }
    std::vector<Project> working = projects;
    bool refreshed = false;
    const bool pass_through = !traits.needs_links;
    const bool auto_add = store::setting_on(settings, "auto_add");
    Duration every = options.refresh_every;
    if (auto_add) {
        every = std::min(every, AUTO_ADD_REFRESH);
    }
    Duration retry = RETRY_REFRESH_AFTER;
    if (traits.min_refresh && *traits.min_refresh != Duration()) {
        every = std::max(every, *traits.min_refresh);
        retry = std::max(retry, *traits.min_refresh);
    }
    std::vector<std::string> their_words;
    std::vector<std::string> notes;
    const setup::SaveProjects saver = options.save_projects ? options.save_projects
                                                            : setup::SaveProjects(_save_projects);
    const LoadEntries tolerant =
        options.load_entries ? options.load_entries
                             : LoadEntries([](const Date& d, const std::vector<Project>& p) {
                                   return tb::load_entries_for_date(d, p);
                               });

    auto refresh = [&] {
        try {
            refresh_remote(*connector, state, now);
            refreshed = true;
            if (!connector->partial_listing.empty()) {
                notes.push_back(connector->partial_listing);
            }
        } catch (const base::ConnectorError& e) {
            if (e.kind == base::AUTH) {
                throw;
            }
        }
    };
    auto adopt = [&] {
        if (!refreshed) {
            return;
        }
        try {
            const std::vector<Project> existing = _current_projects(working);
            if (auto_add) {
                const std::vector<Project> added = setup::auto_add_projects(state, existing, saver);
                working.insert(working.end(), added.begin(), added.end());
            }
            if (store::link_value(*settings, "mode") == setup::MODE_FOLLOW && !_list_is_shared()) {
                std::vector<Project> current = _current_projects(working);
                setup::mirror_archived(state, current, saver);
            }
        } catch (const std::exception&) {
            // The pass goes on with the projects it has.
        }
    };
    auto read_window = [&] {
        DayRead read = read_days(since, today, working, options.load_entries);
        for (const auto& [day, sentence] : read.unreadable) {
            if (std::find(notes.begin(), notes.end(), sentence) == notes.end()) {
                notes.push_back(sentence);
            }
        }
        return std::move(read.days);
    };
    auto plan_all = [&] {
        if (!pass_through) {
            auto_link(state, working);
        }
        const EntriesByDate days = read_window();
        const bool require_notes = outside::note_policy::is_required();
        const bool require_activity = outside::activities::required();
        return plan(state, days, since,
                    PlanOptions{.require_notes = require_notes,
                                .pass_through = pass_through,
                                .task_optional = traits.task_optional,
                                .require_activity = require_activity,
                                .categories_unlinked = traits.categories_unlinked});
    };

    std::vector<Op> ops;
    Settled settled;
    const Checkpoint journal = [&state] { store::journal_touched(state, _label(state.kind)); };
    try {
        settled = _settle_intents(*connector, state);
        try {
            journal();
        } catch (const std::exception&) {
            // What was found is kept in memory and saved at the end of the pass.
        }
        if (!pass_through && _due(state.remote_fetched_at, now, every)) {
            refresh();
            adopt();
        }
        if (traits.can_read_back && !pass_through) {
            const EntriesByDate days = read_window();
            ReadBack changes;
            try {
                changes = read_back(*connector, state, days);
            } catch (const base::ConnectorError& e) {
                if (e.kind == base::AUTH) {
                    throw;
                }
            }
            if (!changes.partial.empty()) {
                notes.push_back(changes.partial);
            }
            if (!changes.changes.empty()) {
                their_words = apply_their_side(changes.changes, state, working, label, tolerant,
                                               options.save_entries, &notes);
                _save_pass(state);
            }
        }
        ops = plan_all();
        if (needs_second_look(ops) && !pass_through && !refreshed &&
            _due(state.remote_fetched_at, now, retry)) {
            refresh();
            adopt();
            ops = plan_all();
        }
        ops = _hold_unsettled(std::move(ops), settled.unsettled, traits);
        _drop_unplanned_intents(state, settled.unsettled, ops, traits);
    } catch (const base::ConnectorError& e) {
        _save_refreshed(kind, *connector);
        state.signed_out = true;
        SyncResult res{.auth_failed = true, .error = e.message};
        state.last_sync = store::now_iso();
        state.last_summary = res.summary(label);
        _save_pass(state);
        _sign_in_notice(kind, label, res);
        return res;
    }

    SyncResult res = run(*connector, state, ops, journal, journal);
    if (settled.found != 0) {
        // Made by an earlier pass whose answer was lost: they reached the service all the same.
        res.sent += settled.found;
        state.last_summary = res.summary(label);
    }
    if (res.auth_failed) {
        state.signed_out = true;
    } else if (refreshed || res.sent != 0 || res.updated != 0 || res.deleted != 0) {
        state.signed_out = false;
    }
    if (state.signed_out && !res.auth_failed) {
        res.auth_failed = true;
        state.last_summary = res.summary(label);
    }
    res.notes = std::move(notes);
    _save_pass(state);
    _save_refreshed(kind, *connector);
    _sign_in_notice(kind, label, res);
    if (!res.restore.empty()) {
        restore_locked(res, working, tolerant, options.save_entries);
    }
    for (const Json& again : res.remove_again) {
        try {
            tb::mark_removed(Date::fromisoformat(store::link_value(again, "date")),
                             {store::link_value(again, "entry_id")}, label);
        } catch (const foundation::files::FileError&) {
            continue;
        } catch (const foundation::ValueError&) {
            continue;
        }
    }
    res.their_changes = their_words;
    if (!their_words.empty()) {
        _office_notice(kind, label, their_words);
    }
    return res;
}

}  // namespace connectors::sync
