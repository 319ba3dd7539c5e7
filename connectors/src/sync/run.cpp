// Running a plan against a connector, one operation at a time or in two grouped calls.
#include "connectors/sync/run.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <variant>

#include "connectors/base/creates.hpp"
#include "connectors/http.hpp"
#include "internal.hpp"

namespace connectors::sync {
namespace {

using base::ConnectorError;

bool stops(const ConnectorError& e) {
    return e.kind == base::AUTH || e.kind == base::NETWORK || e.kind == base::RATE_LIMITED;
}

std::string type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

// A failure that is no connector error: one line in the failure log, then a refusal.
ConnectorError as_refusal(const base::Connector& connector, const std::exception& error) {
    const std::string what = error.what();
    http::log_failure("send", "https://" + connector.kind() + "/entry", "error",
                      type_name(error) + ": " + what);
    return ConnectorError(base::REFUSED, "Quillbrook couldn't send this one (" +
                                             (what.empty() ? std::string("no details") : what) +
                                             ")");
}

// The entry an operation sends; an operation planned without one is a fault, not the service's.
const TimeEntry& entry_of(const Op& o) {
    if (!o.entry) {
        throw std::invalid_argument("A " + o.action + " without its entry cannot be sent.");
    }
    return *o.entry;
}

base::PushEntry push_of(const Op& o, const ConnectionState& state) {
    return _push(entry_of(o), o.project_id, o.task_id, &state);
}

Json restore_record(const ConnectionState& state, const Op& o, const std::string& label) {
    const Json* found = foundation::find(state.ledger, o.entry_id);
    const Json record = found ? *found : Json::object();
    const std::string date = store::link_value(record, "date");
    Json restore = Json::object();
    restore["entry_id"] = o.entry_id;
    restore["date"] = date.empty() ? o.date.isoformat() : date;
    const Json* sent = foundation::find(record, "sent");
    restore["sent"] = sent ? *sent : Json(nullptr);
    restore["deleted"] = !o.entry.has_value();
    restore["reason"] = _lock_reason(store::link_value(record, "locked"), label);
    return restore;
}

// What goes out is written down first: a create is sent only once its intent is kept, so that a
// lost answer is looked for before the entry goes again.
void note_intents(const Checkpoint& intend) {
    if (!intend) {
        return;
    }
    try {
        intend();
    } catch (const ConnectionGone&) {
        throw;  // no failure to write: the connection went
    } catch (const std::exception& e) {
        throw ConnectorError(base::NETWORK,
                             std::string("Quillbrook couldn't write down what it was about to "
                                         "send, so it stopped sending for now (") +
                                 e.what() + "). It will try again.");
    }
}

// What the operation's create sends, its intent written into the state first.
base::PushEntry intended(base::Connector& connector, ConnectionState& state, const Op& o) {
    base::PushEntry push = push_of(o, state);
    _intend(state, connector, o, push);
    return push;
}

// Creates whose intents were written down ahead of them, by entry id: what each sends.
using WrittenAhead = std::map<std::string, base::PushEntry>;

// Where a create whose answer was lost can be looked up, the intents of the creates from
// todo[from] on, up to CREATES_PER_FLUSH of them, are written down at once, one flush before the
// first of them goes out. A create whose intent cannot be made is left to go on its own, where
// the same failure is that entry's.
void write_ahead(base::Connector& connector, ConnectionState& state, const std::vector<Op>& todo,
                 std::size_t from, WrittenAhead& ahead, const Checkpoint& intend) {
    int written = 0;
    for (std::size_t i = from; i < todo.size() && written < CREATES_PER_FLUSH; ++i) {
        const Op& o = todo[i];
        if (o.action != CREATE || ahead.contains(o.entry_id)) {
            continue;
        }
        try {
            ahead.emplace(o.entry_id, intended(connector, state, o));
            ++written;
        } catch (const std::exception&) {
            // Its intent is tried again as it goes.
        }
    }
    note_intents(intend);
}

// The create of an operation, its intent written down first (ahead, or now on its own flush); an
// answer that made nothing for sure settles the intent, one that may have made the record keeps
// it.
std::string create_noted(base::Connector& connector, ConnectionState& state, const Op& o,
                         const Checkpoint& intend, WrittenAhead& ahead) {
    base::PushEntry push;
    if (const auto found = ahead.find(o.entry_id); found != ahead.end()) {
        // On the disk already: only whether the connection is still there. Where it is not,
        // this create stays among those that never went out.
        note_intents(intend);
        push = std::move(found->second);
        ahead.erase(found);
    } else {
        push = intended(connector, state, o);
        try {
            note_intents(intend);
        } catch (...) {
            _settle(state, o.entry_id);  // not written down, so never sent
            throw;
        }
    }
    try {
        return connector.create_entry(push);
    } catch (const ConnectorError& e) {
        if (!base::outcome_unknown(e)) {
            _settle(state, o.entry_id);
        }
        throw;
    }
}

// One operation sent; throws what the connector throws.
void send_one(base::Connector& connector, ConnectionState& state, const Op& o, SyncResult& res,
              const std::function<void()>& saved, const Checkpoint& intend, WrittenAhead& ahead) {
    if (o.action == CREATE) {
        const std::string remote_id = create_noted(connector, state, o, intend, ahead);
        _record(state, o, remote_id);
        res.sent += 1;
        saved();
    } else if (o.action == UPDATE) {
        std::string remote_id;
        try {
            const std::optional<std::string> changed =
                connector.update_entry(o.remote_id, push_of(o, state));
            remote_id = changed && !changed->empty() ? *changed : o.remote_id;
        } catch (const ConnectorError& e) {
            if (e.kind != base::NOT_FOUND) {
                throw;
            }
            // Gone at the service: it goes there again as new.
            remote_id = create_noted(connector, state, o, intend, ahead);
        }
        _record(state, o, remote_id);
        res.updated += 1;
        saved();
    } else if (o.action == DELETE) {
        if (!connector.traits().can_delete) {
            _delete_by_hand(connector, state, o);
            res.deleted += 1;
            return;
        }
        try {
            connector.delete_entry(o.remote_id);
        } catch (const ConnectorError& e) {
            if (e.kind != base::NOT_FOUND) {
                throw;
            }
        }
        state.ledger.erase(o.entry_id);
        state.problems.erase(o.entry_id);
        state.touch(o.entry_id);
        res.deleted += 1;
        saved();
    }
}

}  // namespace

std::vector<Op> _run_batches(base::Connector& connector, ConnectionState& state,
                             const std::vector<Op>& todo, SyncResult& res,
                             std::set<std::string>& live, const Checkpoint& intend) {
    int to_send = 0;
    for (const Op& o : todo) {
        to_send += o.action == CREATE || o.action == UPDATE ? 1 : 0;
    }
    int handled = 0;  // answered in either group: recorded, refused or locked
    auto stop = [&](int done) {
        res.waiting += to_send - done;
        return std::vector<Op>{};
    };
    for (const char* action : {CREATE, UPDATE}) {
        std::vector<const Op*> group;
        for (const Op& o : todo) {
            if (o.action == action) {
                group.push_back(&o);
            }
        }
        if (group.empty()) {
            continue;
        }
        const bool creating = action == std::string_view(CREATE);
        std::vector<base::Created> created;
        std::vector<std::optional<ConnectorError>> changed;
        std::vector<base::PushEntry> entries;
        std::size_t answers = 0;
        try {
            if (creating) {
                for (const Op* o : group) {
                    entries.push_back(push_of(*o, state));
                    _intend(state, connector, *o, entries.back());
                }
                try {
                    note_intents(intend);
                } catch (...) {
                    for (const Op* o : group) {
                        _settle(state, o->entry_id);  // not written down, so never sent
                    }
                    throw;
                }
                try {
                    created = connector.create_entries(entries);
                } catch (const ConnectorError& e) {
                    for (const Op* o : group) {
                        if (!base::outcome_unknown(e)) {
                            _settle(state, o->entry_id);
                        }
                    }
                    throw;
                }
                answers = created.size();
            } else {
                std::vector<std::pair<std::string, base::PushEntry>> pairs;
                for (const Op* o : group) {
                    pairs.emplace_back(o->remote_id, push_of(*o, state));
                }
                changed = connector.update_entries(pairs);
                answers = changed.size();
            }
        } catch (const ConnectionGone&) {
            stop(handled);
            throw;
        } catch (const ConnectorError& e) {
            res.error = e.message;
            res.auth_failed = e.kind == base::AUTH;
            if (stops(e)) {
                return stop(res.sent + res.updated);
            }
            for (const Op* o : group) {
                _refused(state, connector, *o, e, live);
            }
            continue;
        }
        for (std::size_t i = 0; i < group.size() && i < answers; ++i) {
            const Op& o = *group[i];
            ++handled;
            const ConnectorError* refusal = creating ? std::get_if<ConnectorError>(&created[i])
                                                     : (changed[i] ? &*changed[i] : nullptr);
            if (creating && refusal != nullptr && !base::outcome_unknown(*refusal)) {
                _settle(state, o.entry_id);
            }
            if (refusal != nullptr && refusal->kind == base::LOCKED) {
                _locked(state, connector, o, *refusal, live, res);
            } else if (refusal != nullptr) {
                _refused(state, connector, o, *refusal, live);
            } else if (creating) {
                _record(state, o, std::get<std::string>(created[i]));
                res.sent += 1;
            } else {
                _record(state, o, o.remote_id);
                res.updated += 1;
            }
        }
        if (answers < group.size()) {
            // The service may hold the entries it did not answer for: sending them again now
            // would make them twice there. Their intents stay, so a later pass looks for them
            // before it sends them again; nothing more goes out this pass.
            res.error = connector.label() + " answered for " + std::to_string(answers) + " of " +
                        std::to_string(group.size()) +
                        " entries sent together, so Quillbrook stopped sending for now. It will "
                        "try again.";
            return stop(handled);
        }
    }
    std::vector<Op> deletions;
    for (const Op& o : todo) {
        if (o.action == DELETE) {
            deletions.push_back(o);
        }
    }
    return deletions;
}

SyncResult run(base::Connector& connector, ConnectionState& state, const std::vector<Op>& ops,
               const Checkpoint& checkpoint, const Checkpoint& intend) {
    SyncResult res;
    bool gone = false;  // the connection went: nothing more goes out
    const std::function<void()> saved = [&checkpoint, &gone] {
        if (checkpoint) {
            try {
                checkpoint();
            } catch (const ConnectionGone&) {
                gone = true;
            } catch (const std::exception&) {
                // The next checkpoint, or the pass's own save, writes it.
            }
        }
    };
    std::vector<Op> todo;
    std::set<std::string> live;
    std::vector<const Op*> problems;
    for (const Op& o : ops) {
        if (o.action == RESTORE) {
            res.restore.push_back(restore_record(state, o, connector.label()));
        } else if (o.action == REMOVE_AGAIN) {
            res.remove_again.push_back(
                Json{{"entry_id", o.entry_id}, {"date", o.date.isoformat()}});
        } else if (o.action == PROBLEM) {
            problems.push_back(&o);
            live.insert(o.entry_id);
        } else {
            todo.push_back(o);
        }
    }
    for (const Op* o : problems) {
        state.problems[o->entry_id] = _problem(*o);
    }
    if (connector.traits().batch && !todo.empty()) {
        try {
            todo = _run_batches(connector, state, todo, res, live, intend);
            saved();
        } catch (const ConnectionGone&) {
            todo.clear();
        }
    }
    const bool looked_up = connector.traits().can_find_created;
    WrittenAhead ahead;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (gone) {
            res.waiting += static_cast<int>(todo.size() - i);
            break;
        }
        const Op& o = todo[i];
        std::optional<ConnectorError> failure;
        try {
            if (looked_up && o.action == CREATE && !ahead.contains(o.entry_id)) {
                write_ahead(connector, state, todo, i, ahead, intend);
            }
            send_one(connector, state, o, res, saved, intend, ahead);
        } catch (const ConnectionGone&) {
            res.waiting += static_cast<int>(todo.size() - i);
            break;
        } catch (const ConnectorError& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = as_refusal(connector, e);
        }
        if (!failure) {
            continue;
        }
        if (stops(*failure)) {
            res.auth_failed = res.auth_failed || failure->kind == base::AUTH;
            res.error = failure->message;
            res.waiting += static_cast<int>(todo.size() - i);
            break;
        }
        if (failure->kind == base::LOCKED && (o.action == UPDATE || o.action == DELETE)) {
            _locked(state, connector, o, *failure, live, res);
        } else {
            _refused(state, connector, o, *failure, live);
        }
    }
    // Written down ahead of a stop: those creates never went out.
    for (const auto& [entry_id, push] : ahead) {
        _settle(state, entry_id);
    }
    Json kept = Json::object();
    for (const auto& item : state.problems.items()) {
        if (live.contains(item.key())) {
            kept[item.key()] = item.value();
        }
    }
    state.problems = std::move(kept);
    res.problems = static_cast<int>(state.problems.size());
    state.last_sync = store::now_iso();
    state.last_summary = res.summary(connector.label());
    return res;
}

}  // namespace connectors::sync
