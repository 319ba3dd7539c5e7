// One connection's sync pass, as the named steps sync_connection runs in turn.
#include "connectors/sync/pass.hpp"

#include <algorithm>
#include <filesystem>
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
#include "store/internal.hpp"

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

// The sentence of a pass that cannot start because its state loaded unreadable: the state
// file's, or one that names the journal when the file read and the journal did not.
std::string unreadable_sentence(const ConnectionState& state, const std::string& label) {
    if (state.unreadable_file.empty() ||
        state.unreadable_file == store::_state_path(state.kind).filename().string()) {
        return STATE_UNREADABLE;
    }
    return "Quillbrook couldn't read " + state.unreadable_file +
           ", its record of what it was sending to " + label +
           ", so it sent nothing. It will try again.";
}

// After the label: the pass sent, but its record of that could not be saved.
constexpr const char* SAVE_DROPPED =
    " can't be read just now, so Quillbrook couldn't save its record of what it sent. It keeps "
    "that record beside the file and will save it once the file reads again.";

// The sentence of a pass whose connection was removed, or removed and set up again, while it
// ran; kept names the file that holds its record (empty: none could be written).
std::string gone_sentence(const std::string& kind, const std::string& label,
                          const std::string& kept) {
    const bool again = std::filesystem::exists(store::_state_path(kind));
    std::string words =
        again ? "The " + label +
                    " connection was set up again while Quillbrook was still sending to the one "
                    "before, so Quillbrook stopped sending to that one. "
              : "The " + label +
                    " connection was removed while Quillbrook was sending to it, so Quillbrook "
                    "stopped sending. ";
    words += kept.empty() ? "Its record of what it sent could not be kept"
                          : "Its record of what it sent is kept aside as " + kept;
    return words + (again ? "; the new connection sends its own entries." : ".");
}

// One pass and its working values, which live for one call only.
class Pass {
  public:
    Pass(const std::string& kind, const std::vector<Project>& projects, const PassOptions& options)
        : kind_(kind), options_(options), working_(projects) {}

    // Settings, the pass lock held against passes of other programs, the window, the
    // connector, and the state under both locks, recovered from journal lines that do not
    // read. A result when the pass cannot start.
    std::optional<SyncResult> load_under_the_locks();
    // Creates whose answer an earlier pass lost: looked for at the service, or sent again.
    void settle_kept_intents();
    // The service's project list when due, and what it brings adopted.
    void refresh_when_due();
    // What the office changed on the service's side, applied to the local entries.
    void read_back_changes();
    // The operations: automatic links and the plan (again after a second refresh when links or
    // tasks are missing); holds of entries deleted here dropped; entries a lost journal line may
    // name looked for at the service; what may already be there held back; intents with nothing
    // left to send dropped.
    void plan_operations();
    // The plan run against the connector, and the signed-out flag.
    SyncResult send();
    // The state saved; a save dropped says so in the result, and so does a connection found
    // forgotten (kept_aside_if_forgotten).
    void save(SyncResult& res);
    // Where the connection was found forgotten, or set up again, the state is written aside and
    // the result's error says so.
    void kept_aside_if_forgotten(SyncResult& res);
    // Renewed credentials, the sign-in notice, locked entries put back, entries removed
    // again, the office's changes told.
    void follow_up(SyncResult& res);
    // The result of a refused sign-in before the run, the state saved with it.
    SyncResult signed_out(const base::ConnectorError& e);
    // The result of any other connector error before the run: the pass's error, nothing sent,
    // the connection not signed out; the state saved with what the steps before found.
    SyncResult failed(const base::ConnectorError& e);

  private:
    void refresh();
    void adopt();
    EntriesByDate read_window();
    std::vector<Op> plan_all();
    // Throws ConnectionGone once the connection is found forgotten, so that a create waiting for
    // it never goes.
    void journal(bool flush) {
        store::journal_touched(state_, label(), flush);
        if (state_.forgotten) {
            throw ConnectionGone();
        }
    }
    // Renewed credentials and the sign-in notice belong to the connection set up since, once
    // this one was found forgotten: then neither is written.
    void save_refreshed() {
        if (!state_.forgotten) {
            _save_refreshed(kind_, *connector_);
        }
    }
    void sign_in_notice(const SyncResult& res) {
        if (!state_.forgotten) {
            _sign_in_notice(kind_, label(), res);
        }
    }
    const std::string& label() const { return connector_->label(); }

    std::string kind_;
    const PassOptions& options_;
    std::optional<store::PassLock> other_programs_;
    std::optional<Json> settings_;
    LocalDateTime now_;
    Date today_;
    Date since_;
    std::unique_ptr<base::Connector> made_;
    base::Connector* connector_ = nullptr;
    ConnectionState state_;
    std::vector<Project> working_;
    bool refreshed_ = false;
    bool pass_through_ = false;
    bool auto_add_ = true;
    Duration every_;
    Duration retry_;
    setup::SaveProjects saver_;
    LoadEntries tolerant_;
    std::vector<std::string> their_words_;
    std::vector<std::string> notes_;
    Settled settled_;
    EntriesByDate window_;  // the entries the plan was made of
    std::vector<Op> ops_;
};

std::optional<SyncResult> Pass::load_under_the_locks() {
    if (const std::optional<Json> settings = store::connection_settings(kind_);
        !settings || settings->empty()) {
        return SyncResult{.error = NOT_CONNECTED};
    }
    // A pass of this connection in another program plans and sends from the same state: this
    // one waits for it to end, then plans from what it saved.
    try {
        other_programs_.emplace(kind_);
        if (!other_programs_->acquire()) {
            return SyncResult{.error = _label(kind_) + PASS_BUSY};
        }
    } catch (const foundation::files::FileError& e) {
        return SyncResult{.error = e.what()};
    }
    // Read again under the lock: the pass that ended may have changed them.
    settings_ = store::connection_settings(kind_);
    if (!settings_ || settings_->empty()) {
        return SyncResult{.error = NOT_CONNECTED};
    }
    now_ = options_.now ? *options_.now : foundation::clock::now();
    today_ = options_.today ? *options_.today : now_.date();
    try {
        since_ = Date::fromisoformat(store::link_value(*settings_, "since"));
    } catch (const std::exception&) {
        since_ = today_;
    }
    since_ = std::max(since_, today_ - Duration(LOOKBACK_DAYS));

    connector_ = options_.connector;
    if (connector_ == nullptr) {
        made_ = registry::make_connector(kind_, secrets::load_credentials(kind_));
        connector_ = made_.get();
    }
    const base::Traits& traits = connector_->traits();
    try {
        // Read under the state lock: a save holding it meanwhile folds the journal only where
        // no pass appends to it, and this one appends from what it reads here.
        store::StateLock lock(kind_, label());
        state_ = state_for(kind_, connector_->account_key(), label());
        if (!state_.unreadable && state_.connection_id.empty()) {
            // Who the connection is, on the disk before anything goes out: the pass saves only
            // into the connection it loaded, never into one set up after it began.
            state_.connection_id = store::_new_connection_id();
            store::save_state(state_, label());
            state_.on_disk = true;
        }
    } catch (const store::StateBusy& e) {
        return SyncResult{.error = e.what()};
    }
    if (state_.unreadable) {
        return SyncResult{.error = unreadable_sentence(state_, label())};
    }
    pass_through_ = !traits.needs_links;
    auto_add_ = store::setting_on(settings_, "auto_add");
    every_ = options_.refresh_every;
    if (auto_add_) {
        every_ = std::min(every_, AUTO_ADD_REFRESH);
    }
    retry_ = RETRY_REFRESH_AFTER;
    if (traits.min_refresh && *traits.min_refresh != Duration()) {
        every_ = std::max(every_, *traits.min_refresh);
        retry_ = std::max(retry_, *traits.min_refresh);
    }
    saver_ = options_.save_projects ? options_.save_projects : setup::SaveProjects(_save_projects);
    tolerant_ = options_.load_entries
                    ? options_.load_entries
                    : LoadEntries([](const Date& d, const std::vector<Project>& p) {
                          return tb::load_entries_for_date(d, p);
                      });
    if (state_.torn) {
        // Kept as intents of their own before the save folds the lines away.
        notes_.push_back(_recover_torn(state_, traits, read_window()));
        _save_pass(state_);
    }
    return std::nullopt;
}

void Pass::settle_kept_intents() {
    settled_ = _settle_intents(*connector_, state_);
    try {
        journal(false);
    } catch (const std::exception&) {
        // What was found is kept in memory and saved at the end of the pass.
    }
}

void Pass::refresh() {
    try {
        refresh_remote(*connector_, state_, now_);
        refreshed_ = true;
        if (!connector_->partial_listing.empty()) {
            notes_.push_back(connector_->partial_listing);
        }
    } catch (const base::ConnectorError& e) {
        if (e.kind == base::AUTH) {
            throw;
        }
    }
}

void Pass::adopt() {
    if (!refreshed_) {
        return;
    }
    try {
        const std::vector<Project> existing = _current_projects(working_);
        if (auto_add_) {
            const std::vector<Project> added = setup::auto_add_projects(state_, existing, saver_);
            working_.insert(working_.end(), added.begin(), added.end());
        }
        if (store::link_value(*settings_, "mode") == setup::MODE_FOLLOW && !_list_is_shared()) {
            std::vector<Project> current = _current_projects(working_);
            setup::mirror_archived(state_, current, saver_);
        }
    } catch (const std::exception&) {
        // The pass goes on with the projects it has.
    }
}

void Pass::refresh_when_due() {
    if (!pass_through_ && _due(state_.remote_fetched_at, now_, every_)) {
        refresh();
        adopt();
    }
}

EntriesByDate Pass::read_window() {
    DayRead read = read_days(since_, today_, working_, options_.load_entries);
    for (const auto& [day, sentence] : read.unreadable) {
        if (std::find(notes_.begin(), notes_.end(), sentence) == notes_.end()) {
            notes_.push_back(sentence);
        }
    }
    return std::move(read.days);
}

void Pass::read_back_changes() {
    if (!connector_->traits().can_read_back || pass_through_) {
        return;
    }
    const EntriesByDate days = read_window();
    ReadBack changes;
    try {
        changes = read_back(*connector_, state_, days);
    } catch (const base::ConnectorError& e) {
        if (e.kind == base::AUTH) {
            throw;
        }
    }
    if (!changes.partial.empty()) {
        notes_.push_back(changes.partial);
    }
    if (!changes.changes.empty()) {
        their_words_ = apply_their_side(changes.changes, state_, working_, label(), tolerant_,
                                        options_.save_entries, &notes_);
        _save_pass(state_);
    }
}

std::vector<Op> Pass::plan_all() {
    if (!pass_through_) {
        auto_link(state_, working_);
    }
    window_ = read_window();
    const bool require_notes = outside::note_policy::is_required();
    const bool require_activity = outside::activities::required();
    const base::Traits& traits = connector_->traits();
    std::vector<Op> ops = plan(state_, window_, since_,
                               PlanOptions{.require_notes = require_notes,
                                           .pass_through = pass_through_,
                                           .task_optional = traits.task_optional,
                                           .require_activity = require_activity,
                                           .categories_unlinked = traits.categories_unlinked});
    if (!pass_through_) {
        _tell_contests(ops, state_, working_);
    }
    return ops;
}

void Pass::plan_operations() {
    ops_ = plan_all();
    if (needs_second_look(ops_) && !pass_through_ && !refreshed_ &&
        _due(state_.remote_fetched_at, now_, retry_)) {
        refresh();
        adopt();
        ops_ = plan_all();
    }
    const base::Traits& traits = connector_->traits();
    for (std::string& said : _drop_deleted_holds(state_, window_, label())) {
        notes_.push_back(std::move(said));
    }
    ops_ = _look_up_lost(*connector_, state_, std::move(ops_), settled_);
    ops_ = _hold_unsettled(std::move(ops_), settled_.unsettled, traits, state_.intents);
    _drop_unplanned_intents(state_, settled_.unsettled, ops_, traits);
}

SyncResult Pass::send() {
    // An intent is on the disk before its create goes out; an answer only needs to follow it.
    SyncResult res;
    if (!state_.forgotten) {
        res = run(
            *connector_, state_, ops_, [this] { journal(false); }, [this] { journal(true); });
    }
    if (settled_.found != 0) {
        // Made by an earlier pass whose answer was lost: they reached the service all the same.
        res.sent += settled_.found;
        state_.last_summary = res.summary(label());
    }
    if (res.auth_failed) {
        state_.signed_out = true;
    } else if (refreshed_ || res.sent != 0 || res.updated != 0 || res.deleted != 0) {
        state_.signed_out = false;
    }
    if (state_.signed_out && !res.auth_failed) {
        res.auth_failed = true;
        state_.last_summary = res.summary(label());
    }
    res.notes = std::move(notes_);
    return res;
}

void Pass::save(SyncResult& res) {
    if (!_save_pass(state_)) {
        res.error = store::_state_path(kind_).filename().string() + SAVE_DROPPED;
    }
    kept_aside_if_forgotten(res);
}

void Pass::kept_aside_if_forgotten(SyncResult& res) {
    if (!state_.forgotten) {
        return;
    }
    // What went out stays with the old connection's set-aside state, never in a new one.
    std::string kept;
    try {
        kept = store::keep_aside(state_).filename().string();
    } catch (const foundation::files::FileError&) {
    }
    res.error = gone_sentence(kind_, label(), kept);
}

void Pass::follow_up(SyncResult& res) {
    save_refreshed();
    sign_in_notice(res);
    if (!res.restore.empty()) {
        restore_locked(res, working_, tolerant_, options_.save_entries);
    }
    for (const Json& again : res.remove_again) {
        try {
            tb::mark_removed(Date::fromisoformat(store::link_value(again, "date")),
                             {store::link_value(again, "entry_id")}, label());
        } catch (const foundation::files::FileError&) {
            continue;
        } catch (const foundation::ValueError&) {
            continue;
        }
    }
    res.their_changes = their_words_;
    if (!their_words_.empty()) {
        _office_notice(kind_, label(), their_words_);
    }
}

SyncResult Pass::signed_out(const base::ConnectorError& e) {
    state_.signed_out = true;
    SyncResult res{.auth_failed = true, .error = e.message};
    state_.last_sync = store::now_iso();
    state_.last_summary = res.summary(label());
    _save_pass(state_);
    save_refreshed();  // after the save, which finds a connection set up since
    kept_aside_if_forgotten(res);
    sign_in_notice(res);
    return res;
}

SyncResult Pass::failed(const base::ConnectorError& e) {
    SyncResult res{.error = e.message};
    res.notes = std::move(notes_);
    save(res);
    save_refreshed();
    return res;
}

}  // namespace

SyncResult sync_connection(const std::string& kind, const std::vector<Project>& projects,
                           const PassOptions& options) {
    std::lock_guard in_process(_lock());
    Pass pass(kind, projects, options);
    if (std::optional<SyncResult> stopped = pass.load_under_the_locks()) {
        return *stopped;
    }
    try {
        pass.settle_kept_intents();
        pass.refresh_when_due();
        pass.read_back_changes();
        pass.plan_operations();
    } catch (const base::ConnectorError& e) {
        // Only the service refusing the sign-in signs the connection out.
        return e.kind == base::AUTH ? pass.signed_out(e) : pass.failed(e);
    }
    SyncResult res = pass.send();
    pass.save(res);
    pass.follow_up(res);
    return res;
}

}  // namespace connectors::sync
