// Whole passes for each service kind: the first creates, the second sends nothing, an edit
// updates and a deletion deletes at the service (or asks the user to, where the kind cannot
// delete), the office's removal reaches the day file where the kind reads back, and no entry
// reaches the service twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "connectors/registry.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/held_back.hpp"
#include "connectors/sync/pass.hpp"
#include "foundation/files.hpp"
#include "kinds_fixture.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/notices.hpp"
#include "secrets/internal.hpp"
#include "sync/internal.hpp"

namespace connectors_test {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;
using connectors::base::Found;

namespace {

std::map<std::string, KindCase>& rows() {
    static std::map<std::string, KindCase> by_kind;
    return by_kind;
}

}  // namespace

const KindCase& kind_row(KindCase row) {
    const std::string kind = row.kind;
    return rows().emplace(kind, std::move(row)).first->second;
}

const KindCase* find_row(const std::string& kind) {
    const auto found = rows().find(kind);
    return found == rows().end() ? nullptr : &found->second;
}

std::vector<std::string> registered_kinds() {
    std::vector<std::string> kinds;
    for (const connectors::registry::ConnectorClass& entry : connectors::registry::AVAILABLE()) {
        kinds.push_back(entry.kind());
    }
    return kinds;
}

void KindFixture::SetUp() {
    StateTest::SetUp();
    memory_ = std::make_shared<connectors::secrets::MemoryBackend>();
    previous_ = connectors::secrets::_set_backend(memory_);
    scope_ = std::make_unique<platform::http::ScopedTransport>(fake.transport());
    serve_row();
}

void KindPass::SetUp() {
    KindFixture::SetUp();
    // A row the tables drawn from the registry cannot find leaves its kind out of them.
    EXPECT_NE(find_row(GetParam().kind), nullptr)
        << GetParam().kind << "'s row is instantiated without kind_row";
}

void RegisteredKind::SetUp() {
    KindFixture::SetUp();
    if (row() == nullptr) {
        GTEST_SKIP() << GetParam() << " has no row in the kinds tests to play its service";
    }
}

// The tables drawn from the registry (test_kinds_resend.cpp, test_kinds_reconnect.cpp), each
// test named after its kind.
INSTANTIATE_TEST_SUITE_P(Registry, RegisteredKind, ::testing::ValuesIn(registered_kinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

void KindFixture::begin_again() {
    clock_.reset();
    fake.drop_routes();
    side.reset();
    StateTest::SetUp();
    serve_row();
}

void KindFixture::serve_row() {
    if (row() == nullptr) {
        return;
    }
    const KindCase& c = *row();
    connectors::secrets::save_credentials(c.kind, c.credentials);
    Json settings = {{"since", "2025-03-03"}, {"auto_add", false}};
    for (const auto& item : c.settings.items()) {
        settings[item.key()] = item.value();
    }
    store::save_connection_settings(c.kind, settings);
    side = c.serve(fake);
    if (c.prepare) {
        c.prepare();
    }
}

void KindFixture::TearDown() {
    scope_.reset();
    connectors::secrets::_set_backend(previous_);
    StateTest::TearDown();
}

namespace {

// The requests of the fake that would change what the service holds.
std::size_t writes(const FakeService& fake) {
    std::size_t n = 0;
    for (const Received& r : fake.requests()) {
        n += r.method != "GET" ? 1 : 0;
    }
    return n;
}

// The entry e1 on Monday as the pass sent it: its ledger record, a connector made afresh from
// the stored credentials, and the entry as that connector is given it.
struct Sent {
    Json record;
    std::unique_ptr<connectors::base::Connector> connector;
    connectors::base::PushEntry entry;
};

Sent sent_e1(const std::string& kind, const Pass& pass) {
    const ConnectionState state = store::load_state(kind);
    const Json& record = state.ledger["e1"];
    return {record,
            connectors::registry::make_connector(kind, connectors::secrets::load_credentials(kind)),
            sync::_push(pass.day(MON).at(0), store::link_value(record, "project_id"),
                        store::link_value(record, "task_id"), &state)};
}

bool can_look(const KindCase& c) {
    return connectors::registry::AVAILABLE().find(c.kind)->traits().can_find_created;
}

// The create that arrives as the nth of a pass is taken, and its answer lost to a server error.
void lose_answer(FakeService& fake, const Place& create, int nth,
                 const std::shared_ptr<std::atomic<int>>& seen) {
    fake.on(create.method, create.pattern, [create, nth, seen](const Received& r) {
        if ((create.only && !create.only(r)) || ++*seen != nth) {
            return Reply::pass();
        }
        return Reply::pass_then(qb_test::faults::status(500));
    });
}

bool has_notice(const std::string& key) {
    for (const Json& notice : quillbrook_core::notices::active_notices()) {
        if (notice.value("key", "") == key) {
            return true;
        }
    }
    return false;
}

// The sentence a screen lists for an entry held back: held_back's, which plans again from the
// state as the pass saved it.
std::string listed_reason(const std::string& kind, const std::string& entry_id) {
    const ConnectionState state = store::load_state(kind);
    for (const auto& [id, reason] : sync::held_back(kind, state.problems, {})) {
        if (id == entry_id) {
            return reason;
        }
    }
    return "(not held back)";
}

// The requests of the fake at the place a row's lookup reads.
std::size_t looks(const FakeService& fake, const Place& found) {
    const std::vector<Received> at = fake.requests(found.method, found.pattern);
    return static_cast<std::size_t>(
        std::count_if(at.begin(), at.end(),
                      [&found](const Received& r) { return !found.only || found.only(r); }));
}

const std::string& label_of(const KindCase& c) {
    return connectors::registry::AVAILABLE().find(c.kind)->traits().label;
}

// The entry saved on Monday and passed, its create taken by the service and its answer lost:
// the id the service holds the create's record under ("" where that did not happen).
std::string sent_unanswered(FakeService& fake, ServiceSide& side, const KindCase& c,
                            const Pass& pass, const TimeEntry& e) {
    const auto seen = std::make_shared<std::atomic<int>>(0);
    lose_answer(fake, c.hostile->create, 1, seen);
    pass.save_day(MON, {e});
    pass.run();
    std::scoped_lock lock(side.mutex);
    return seen->load() == 1 && side.held.size() == 1 ? side.held.begin()->first : "";
}

}  // namespace

TEST_P(KindPass, WholePassesEndToEnd) {
    const KindCase& c = GetParam();
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    pass.save_day(TUE, {work("e2", TUE, "drawings")});
    pass.save_day(WED, {work("e3", WED, "details")});

    sync::SyncResult res = pass.run();
    ASSERT_EQ(res.sent, 3) << res.error << " " << ::testing::PrintToString(res.notes);
    EXPECT_EQ(res.problems, 0);
    {
        std::scoped_lock lock(side->mutex);
        EXPECT_EQ(side->creates, 3);
        EXPECT_EQ(side->held.size(), 3U);
        for (const char* id : {"e1", "e2", "e3"}) {
            EXPECT_TRUE(side->held.contains(pass.remote_of(id))) << id;
        }
    }

    // Nothing changed: nothing is written at the service.
    expect_all_routed(fake);
    fake.clear();
    res = pass.run();
    EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(writes(fake), 0U);

    // An edit updates the record the service holds; a deletion deletes it.
    const std::string e3 = pass.remote_of("e3");
    pass.save_day(TUE, {work("e2", TUE, "drawings and details")});
    pass.save_day(WED, {});
    res = pass.run();
    EXPECT_EQ(res.updated, 1) << res.error;
    EXPECT_EQ(res.deleted, 1) << res.error;
    {
        std::scoped_lock lock(side->mutex);
        const auto e2 = side->held.find(pass.remote_of("e2"));
        ASSERT_NE(e2, side->held.end());
        EXPECT_EQ(side->note_of(e2->second), "drawings and details");
        if (connectors::registry::AVAILABLE().find(c.kind)->traits().can_delete) {
            EXPECT_FALSE(side->held.contains(e3));
            EXPECT_EQ(side->held.size(), 2U);
        } else {
            // A service that lets no app delete time keeps the record: the user is asked to
            // delete it there.
            EXPECT_TRUE(side->held.contains(e3));
            EXPECT_TRUE(has_notice("connector:" + c.kind + ":delete:e3"));
        }
    }

    // Where the kind reads back, the office's removal at the service reaches the day file.
    if (connectors::registry::AVAILABLE().find(c.kind)->traits().can_read_back) {
        {
            std::scoped_lock lock(side->mutex);
            side->held.erase(pass.remote_of("e1"));
        }
        res = pass.run();
        EXPECT_EQ(res.their_changes.size(), 1U) << res.error;
        EXPECT_TRUE(pass.day(MON).empty());
        EXPECT_EQ(pass.removed(MON).size(), 1U);
    }

    // And then all is up to date, with every entry created once.
    expect_all_routed(fake);
    fake.clear();
    res = pass.run();
    EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
    EXPECT_EQ(writes(fake), 0U);
    expect_all_routed(fake);
    std::scoped_lock lock(side->mutex);
    EXPECT_EQ(side->creates, 3);
}

// A pass was killed before its save, and a line its checkpoint left in the journal was changed in
// place (by a failing disk, or a hand) yet is still JSON: the next pass obeys none of it. It
// passes the line over as one that does not read and says so, and it sends, changes and deletes
// nothing for it: no DELETE for a record whose entry's id was changed, no second create for an
// entry whose ledger record lost its name.
TEST_P(KindPass, AJournalLineChangedInPlaceIsPassedOver) {
    const KindCase& c = GetParam();
    struct Damage {
        const char* name;
        std::string from;  // the first of it in the line is made `to`
        std::string to;
    };
    const Damage damages[] = {
        {"a changed id", "\"e1\"", "\"f1\""},
        {"a renamed member", "\"ledger\"", "\"ledgar\""},
        {"a dropped check", ",\"check\":\"", ""},
        {"a changed check", ",\"check\":\"", ""},
        {"an unknown member", "\"e1\",", "\"e1\",\"seen\":true,"},
    };
    bool first = true;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        if (!std::exchange(first, false)) {
            begin_again();
        }
        const Pass pass(c);
        pass.save_day(MON, {work("e1", MON, "site visit")});
        ASSERT_EQ(pass.run().sent, 1);
        const std::string remote = pass.remote_of("e1");

        // The line of e1 a checkpoint appends, as a pass killed before its save leaves it.
        ConnectionState state = store::load_state(c.kind);
        state.touch("e1");
        store::journal_touched(state);
        const fs::path journal = store::_journal_path(store::_state_path(c.kind));
        std::string line = read(journal);
        const std::size_t at = line.find(d.from);
        ASSERT_NE(at, std::string::npos) << d.from << " in " << line;
        if (d.to.empty()) {
            // The check value: its first digit changed, or the whole member dropped.
            const std::size_t digit = at + d.from.size();
            if (std::string_view(d.name) == "a changed check") {
                line[digit] = line[digit] == '0' ? '1' : '0';
            } else {
                line.erase(at, line.find('"', digit) + 1 - at);
            }
        } else {
            line.replace(at, d.from.size(), d.to);
        }
        write(journal, line);

        fake.clear();
        const sync::SyncResult res = pass.run();
        EXPECT_TRUE(res.error.empty()) << res.error;
        EXPECT_EQ(res.sent + res.updated + res.deleted, 0);
        EXPECT_EQ(writes(fake), 0U);
        EXPECT_TRUE(std::any_of(res.notes.begin(), res.notes.end(), [](const std::string& note) {
            return note.find(".journal) couldn't be read") != std::string::npos;
        })) << ::testing::PrintToString(res.notes);
        EXPECT_EQ(pass.remote_of("e1"), remote);
        EXPECT_FALSE(store::load_state(c.kind).ledger.contains("f1"));
        std::scoped_lock lock(side->mutex);
        EXPECT_EQ(side->creates, 1);
        EXPECT_TRUE(side->held.contains(remote));
    }
}

// A tool rewrote the journal's line ends as "\r\n": the lines are whole, so the next pass reads
// them as they are: nothing is told, copied aside or sent.
TEST_P(KindPass, AJournalWithCrlfLineEndsIsNoDamage) {
    const KindCase& c = GetParam();
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    pass.save_day(TUE, {work("e2", TUE, "drawings")});
    ASSERT_EQ(pass.run().sent, 2);

    // The lines a checkpoint appends, as a pass killed before its save leaves them.
    ConnectionState state = store::load_state(c.kind);
    state.touch("e1");
    state.touch("e2");
    store::journal_touched(state);
    const fs::path journal = store::_journal_path(store::_state_path(c.kind));
    std::string text = read(journal);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, "\r");
    }
    write(journal, text);

    fake.clear();
    const sync::SyncResult res = pass.run();
    EXPECT_TRUE(res.error.empty()) << res.error;
    for (const std::string& note : res.notes) {
        EXPECT_EQ(note.find(".journal"), std::string::npos) << note;
    }
    EXPECT_EQ(res.sent + res.updated + res.deleted, 0);
    EXPECT_EQ(writes(fake), 0U);
    for (const std::string& name : folder_names()) {
        EXPECT_FALSE(name.starts_with("unreadable-")) << name;
    }
    EXPECT_FALSE(store::load_state(c.kind).torn);
}

// A pass of 30 creates: where the kind can look a lost create up, the intents of each 25 reach
// the disk together, so the pass makes a handful of flushes (the batches', the save's); where it
// cannot, each create waits for its own.
TEST_P(KindPass, APassFlushesTheIntentsOfABatchOfCreatesTogether) {
    const KindCase& c = GetParam();
    const Pass pass(c);
    for (const Date& day : {MON, TUE, WED}) {
        std::vector<TimeEntry> entries;
        for (int i = 0; i < 10; ++i) {
            const std::string d = day.isoformat() + "T" + std::to_string(10 + i);
            entries.push_back(entry({"e" + std::to_string(day.day()) + "-" + std::to_string(i),
                                     d + ":00:00", d + ":45:00", PROJECT_NUMBER, std::nullopt,
                                     std::nullopt, "sheet " + std::to_string(i)}));
        }
        pass.save_day(day, entries);
    }
    const std::uint64_t before = foundation::files::disk_syncs();
    const sync::SyncResult res = pass.run();
    const std::uint64_t flushes = foundation::files::disk_syncs() - before;
    ASSERT_EQ(res.sent, 30) << res.error;
    if (connectors::registry::AVAILABLE().find(c.kind)->traits().can_find_created) {
        EXPECT_LE(flushes, 2U + 4U);
    } else {
        EXPECT_GE(flushes, 30U);
    }
}

// Where the kind can look for a create's record (a reply lost, a pass killed), the marker of
// an entry sent finds the record its create made; the service holding none gives none; and a
// listing that does not read says so, never "not there".
TEST_P(KindPass, ACreatesRecordIsFoundByItsMarker) {
    const KindCase& c = GetParam();
    if (!connectors::registry::AVAILABLE().find(c.kind)->traits().can_find_created) {
        GTEST_SKIP() << c.kind << " cannot look for a create's record";
    }
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    ASSERT_EQ(pass.run().sent, 1);
    const auto [record, connector, sent] = sent_e1(c.kind, pass);
    fake.clear();
    const Json marker = connector->create_marker(sent);
    // A marker may ask what the create's body asks (BQE CORE the activity it takes), and
    // changes nothing.
    EXPECT_EQ(writes(fake), 0U) << "a marker is made without a write";
    EXPECT_EQ(connector->find_created(marker, {}),
              Found::ours(store::link_value(record, "remote_id")));

    {
        std::scoped_lock lock(side->mutex);
        side->held.clear();
    }
    EXPECT_EQ(connector->find_created(marker, {}), Found::absent());

    if (c.hostile && !c.hostile->found.method.empty()) {
        const Place& found = c.hostile->found;
        fake.on(found.method, found.pattern, [found](const Received& r) {
            return !found.only || found.only(r) ? Reply::json({{"unexpected", true}})
                                                : Reply::pass();
        });
        EXPECT_THROW(connector->find_created(marker, {}), connectors::base::ConnectorError);
    }
    expect_all_routed(fake);
}

// A lookup takes only the connected user's own record: a colleague's of the same day, project,
// task, length and note is none of ours, even the newer one, where the kind's lookup reads a
// listing that holds everyone's.
TEST_P(KindPass, ALookupPassesOverAColleaguesRecord) {
    const KindCase& c = GetParam();
    if (!c.colleague) {
        GTEST_SKIP() << c.kind << "'s row lists no colleague's records to a lookup";
    }
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    ASSERT_EQ(pass.run().sent, 1);
    const auto [record, connector, sent] = sent_e1(c.kind, pass);
    const Json marker = connector->create_marker(sent);
    const std::string ours = pass.remote_of("e1");
    {
        std::scoped_lock lock(side->mutex);
        c.colleague(*side, side->held.at(ours));
    }
    EXPECT_EQ(connector->find_created(marker, {}),
              Found::ours(store::link_value(record, "remote_id")))
        << "ours, beside a colleague's newer one";
    {
        std::scoped_lock lock(side->mutex);
        side->held.erase(ours);
    }
    EXPECT_EQ(connector->find_created(marker, {}), Found::absent()) << "a colleague's alone";
    expect_all_routed(fake);
}

// Records beside ours that the kind's lookup must not take for our lost create: a copy of ours of
// another length, and of another task or activity, is passed over beside ours and not taken
// alone (where the kind cannot tell it apart, the look is unsure: neither is taken); a twin the
// ledger holds for another entry is never ours, whichever is listed first or is the newer; and
// of two twins the ledger holds neither of, none is guessed.
TEST_P(KindPass, ALookupTakesNoLookAlikeOfOurRecord) {
    const KindCase& c = GetParam();
    if (!can_look(c)) {
        GTEST_SKIP() << c.kind << " cannot look for a create's record";
    }
    ASSERT_FALSE(c.look_alikes.empty()) << "the row names its look-alikes";
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    ASSERT_EQ(pass.run().sent, 1);
    const auto [record, connector, sent] = sent_e1(c.kind, pass);
    const Json marker = connector->create_marker(sent);
    const std::string remote = store::link_value(record, "remote_id");
    const std::string held = pass.remote_of("e1");
    for (const LookAlike& alike : c.look_alikes) {
        SCOPED_TRACE(alike.name);
        Json ours;
        std::string copy;
        {
            std::scoped_lock lock(side->mutex);
            ours = side->held.at(held);
            Json changed = ours;
            alike.change(changed);
            copy = take_copy(*side, std::move(changed), c.id_field, c.numbered, held);
        }
        EXPECT_EQ(connector->find_created(marker, {}),
                  alike.told_apart && !alike.marked ? Found::ours(remote) : Found::unsure())
            << "ours beside it";
        {
            std::scoped_lock lock(side->mutex);
            side->held.erase(held);
        }
        EXPECT_EQ(connector->find_created(marker, {}),
                  alike.marked       ? Found::ours(remote_like(remote, held, copy))
                  : alike.told_apart ? Found::absent()
                                     : Found::unsure())
            << "it alone";
        std::scoped_lock lock(side->mutex);
        side->held.erase(copy);
        side->held[held] = ours;
    }

    std::string twin;
    {
        std::scoped_lock lock(side->mutex);
        twin = take_copy(*side, side->held.at(held), c.id_field, c.numbered, held);
    }
    const std::string twin_remote = remote_like(remote, held, twin);
    EXPECT_EQ(connector->find_created(marker, {}), Found::unsure())
        << "two alike, the ledger's neither: not guessed";
    EXPECT_EQ(connector->find_created(marker, {remote}), Found::ours(twin_remote))
        << "the ledger holds the one listed first";
    EXPECT_EQ(connector->find_created(marker, {twin_remote}), Found::ours(remote))
        << "the ledger holds the newer";
    expect_all_routed(fake);
}

// Two local entries alike in all the kind compares. The create of one reaches the service but
// its answer is lost, while the other goes whole: whichever of them it was, the next pass finds
// the lost one's record beside the other's, which the ledger holds, and nothing is sent twice.
// Where one record holds both entries' time (Everhour), the lost one is held back instead.
TEST_P(KindPass, ALostCreateBesideAnAlikeEntrysRecordIsNotSentAgain) {
    const KindCase& c = GetParam();
    if (!can_look(c)) {
        GTEST_SKIP() << c.kind << " cannot look for a create's record: it delivers at least once";
    }
    for (const bool first_lost : {true, false}) {
        SCOPED_TRACE(first_lost ? "the first create's answer lost, its look failing once"
                                : "the second create's answer lost");
        begin_again();
        const auto seen = std::make_shared<std::atomic<int>>(0);
        lose_answer(fake, c.hostile->create, first_lost ? 1 : 2, seen);
        const Pass pass(c);
        pass.save_day(MON, {work("e1", MON, "site visit"), work("e2", MON, "site visit")});
        sync::SyncResult res = pass.run();
        if (seen->load() < (first_lost ? 1 : 2)) {
            // Both entries went in one request, or the second into the first one's record: no
            // second create to lose.
            ASSERT_TRUE(c.shares_records ||
                        connectors::registry::AVAILABLE().find(c.kind)->traits().batch)
                << "the fault was not played";
            continue;
        }
        const std::string lost = first_lost ? "e1" : "e2";
        const std::string other = first_lost ? "e2" : "e1";
        ASSERT_TRUE(store::load_state(c.kind).intents.contains(lost));
        if (first_lost) {
            // The lost create's look fails once, so the other entry goes meanwhile and its
            // record is the newer.
            const Place found = c.hostile->found;
            const auto looks = std::make_shared<std::atomic<int>>(0);
            fake.on(found.method, found.pattern, [found, looks](const Received& r) {
                if ((found.only && !found.only(r)) || ++*looks != 1) {
                    return Reply::pass();
                }
                return qb_test::faults::status(500);
            });
            res = pass.run();
            ASSERT_FALSE(pass.remote_of(other).empty()) << res.error;
            EXPECT_EQ(pass.remote_of(lost), "");
        }
        res = pass.run();
        // Found, it counts as sent: it reached the service in the pass that lost its answer.
        EXPECT_EQ(res.sent, c.shares_records ? 0 : 1) << res.error;
        const ConnectionState state = store::load_state(c.kind);
        std::scoped_lock lock(side->mutex);
        if (c.shares_records) {
            EXPECT_EQ(state.problems[lost].value("code", ""), "maybe_sent");
            EXPECT_TRUE(state.intents.contains(lost));
            ASSERT_EQ(side->held.size(), 1U);
            EXPECT_EQ(side->held.begin()->second.value("time", 0), 2 * 5400)
                << "each entry's time is in the record once";
        } else {
            EXPECT_TRUE(res.error.empty()) << res.error;
            EXPECT_EQ(res.problems, 0);
            EXPECT_TRUE(state.intents.empty());
            EXPECT_EQ(side->creates, 2);
            EXPECT_EQ(side->held.size(), 2U);
            EXPECT_NE(pass.remote_of(lost), pass.remote_of(other));
            for (const std::string& id : {lost, other}) {
                EXPECT_TRUE(side->held.contains(pass.remote_of(id))) << id;
            }
        }
        expect_all_routed(fake);
    }
}

// A lost create whose record the service holds twice (another program's copy, or the user's):
// the pass does not guess which is the entry's. It holds the entry back as one that may have
// been sent, saying how many records are alike and what ends the hold, in the pass's problem
// as in the list of entries held back, and sends nothing. Once one of the two is gone, the one
// left is no more the entry's than before, unless the mark the create wrote into it names the
// entry: a later delete of the entry here deletes nothing at the service that is not provably
// its own, drops the entry's intent and says so, and its create is looked up no more; deleting
// the record left at the service instead sends the entry once more.
TEST_P(KindPass, TwoRecordsLikeALostCreateHoldTheEntryBack) {
    const KindCase& c = GetParam();
    if (!can_look(c)) {
        GTEST_SKIP() << c.kind << " cannot look for a create's record";
    }
    const bool exact = marks_exactly(c);
    const std::string& label = label_of(c);
    for (const bool deleted_here : {true, false}) {
        SCOPED_TRACE(deleted_here ? "a copy deleted there, the entry here"
                                  : "a copy deleted there, then the other");
        begin_again();
        const Pass pass(c);
        const std::string ours =
            sent_unanswered(fake, *side, c, pass, work("e1", MON, "site visit"));
        ASSERT_FALSE(ours.empty());
        std::string copy;
        {
            std::scoped_lock lock(side->mutex);
            copy = take_copy(*side, side->held.at(ours), c.id_field, c.numbered, ours);
        }
        sync::SyncResult res = pass.run();
        EXPECT_EQ(res.sent, 0) << res.error;
        EXPECT_EQ(res.problems, 1) << res.error;
        ConnectionState state = store::load_state(c.kind);
        EXPECT_EQ(state.problems["e1"].value("code", ""), "maybe_sent");
        EXPECT_EQ(state.problems["e1"].value("reason", ""), sync::_unsure_reason(label, 2));
        EXPECT_EQ(listed_reason(c.kind, "e1"), sync::_unsure_reason(label, 2));
        EXPECT_TRUE(state.intents.contains("e1"));
        EXPECT_EQ(pass.remote_of("e1"), "");
        {
            std::scoped_lock lock(side->mutex);
            EXPECT_EQ(side->held.size(), 2U) << "nothing sent again";
            side->held.erase(copy);
        }
        if (deleted_here) {
            // The user: read the hold, removed one copy there, deleted the entry here.
            pass.save_day(MON, {});
            res = pass.run();
            EXPECT_TRUE(res.error.empty()) << res.error;
            EXPECT_TRUE(store::load_state(c.kind).intents.empty());
            std::scoped_lock lock(side->mutex);
            EXPECT_EQ(side->creates, 2) << "ours and the copy, nothing sent again";
            if (exact) {
                // Its mark names the entry: it was the entry's (found, as sent), and goes with
                // it.
                EXPECT_EQ(res.sent, 1);
                EXPECT_EQ(res.deleted, 1);
                const bool can_delete =
                    connectors::registry::AVAILABLE().find(c.kind)->traits().can_delete;
                EXPECT_EQ(side->held.size(), can_delete ? 0U : 1U);
                continue;
            }
            EXPECT_EQ(res.sent + res.deleted, 0);
            EXPECT_EQ(side->held.size(), 1U) << "the record the user kept stays";
            EXPECT_TRUE(std::any_of(res.notes.begin(), res.notes.end(), [&](const std::string& n) {
                return n.find("was deleted in Quillbrook. Quillbrook deleted nothing at " +
                              label) != std::string::npos;
            })) << ::testing::PrintToString(res.notes);
        } else {
            res = pass.run();
            if (exact) {
                EXPECT_EQ(res.sent, 1) << "found by its mark, as sent: " << res.error;
                EXPECT_EQ(pass.remote_of("e1"), ours);
                EXPECT_TRUE(store::load_state(c.kind).intents.empty());
                continue;
            }
            EXPECT_EQ(res.sent, 0) << "the one left is not taken on that alone: " << res.error;
            EXPECT_EQ(res.problems, 1) << res.error;
            state = store::load_state(c.kind);
            EXPECT_EQ(state.problems["e1"].value("reason", ""), sync::_unsure_reason(label, 1));
            EXPECT_EQ(listed_reason(c.kind, "e1"), sync::_unsure_reason(label, 1));
            EXPECT_EQ(pass.remote_of("e1"), "");
            {
                std::scoped_lock lock(side->mutex);
                EXPECT_EQ(side->held.size(), 1U);
                side->held.erase(ours);
            }
            // None left like it: the entry goes once more, and is the service's one record.
            res = pass.run();
            EXPECT_EQ(res.sent, 1) << res.error;
            EXPECT_EQ(res.problems, 0) << res.error;
            EXPECT_TRUE(store::load_state(c.kind).intents.empty());
            std::scoped_lock lock(side->mutex);
            EXPECT_EQ(side->held.size(), 1U);
            EXPECT_TRUE(side->held.contains(pass.remote_of("e1")));
        }
        // Nothing is left to look up for the entry.
        fake.clear();
        res = pass.run();
        EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
        EXPECT_EQ(looks(fake, c.hostile->found), 0U);
        expect_all_routed(fake);
    }
}

// A lost create whose record the user changed at the service since (its length, its category):
// where the create wrote the entry's own mark into the record, the record is the entry's all the
// same, and the entry is not sent again.
TEST_P(KindPass, ALostCreatesRecordChangedAtTheServiceIsFoundByItsMark) {
    const KindCase& c = GetParam();
    if (!marks_exactly(c)) {
        GTEST_SKIP() << c.kind << "'s records carry no mark of the entry";
    }
    bool first = true;
    for (const LookAlike& changed : c.look_alikes) {
        if (!changed.marked) {
            continue;
        }
        SCOPED_TRACE(changed.name);
        if (!std::exchange(first, false)) {
            begin_again();
        }
        const Pass pass(c);
        const std::string ours =
            sent_unanswered(fake, *side, c, pass, work("e1", MON, "site visit"));
        ASSERT_FALSE(ours.empty());
        {
            std::scoped_lock lock(side->mutex);
            changed.change(side->held.at(ours));
        }
        const sync::SyncResult res = pass.run();
        EXPECT_EQ(res.sent, 1) << "found, as sent: " << res.error;
        EXPECT_EQ(res.problems, 0) << res.error;
        EXPECT_EQ(pass.remote_of("e1"), ours);
        EXPECT_TRUE(store::load_state(c.kind).intents.empty());
        std::scoped_lock lock(side->mutex);
        EXPECT_EQ(side->creates, 1);
        EXPECT_EQ(side->held.size(), 1U);
    }
}

// A record of the service's that may hold a lost create's time among other time (one record of
// a task's day): the entry is held back saying so and what the user can do, in the pass's
// problem as in the list of entries held back; deleting the entry here then changes nothing at
// the service and ends the hold.
TEST_P(KindPass, ARecordThatMayHoldALostCreateAmongOtherTimeSaysWhatEndsTheHold) {
    const KindCase& c = GetParam();
    const auto roomy = std::find_if(c.look_alikes.begin(), c.look_alikes.end(),
                                    [](const LookAlike& a) { return !a.told_apart; });
    if (!can_look(c) || roomy == c.look_alikes.end()) {
        GTEST_SKIP() << c.kind << " keeps no record that may hold other time beside an entry's";
    }
    const std::string& label = label_of(c);
    const Pass pass(c);
    const std::string ours = sent_unanswered(fake, *side, c, pass, work("e1", MON, "site visit"));
    ASSERT_FALSE(ours.empty());
    Json before;
    {
        std::scoped_lock lock(side->mutex);
        roomy->change(side->held.at(ours));
        before = side->held.at(ours);
    }
    sync::SyncResult res = pass.run();
    EXPECT_EQ(res.sent, 0) << res.error;
    const std::string reason = sync::_unsure_reason(label, 1, true);
    EXPECT_EQ(store::load_state(c.kind).problems["e1"].value("reason", ""), reason);
    EXPECT_EQ(listed_reason(c.kind, "e1"), reason);
    EXPECT_NE(reason.find("delete the entry in Quillbrook"), std::string::npos) << reason;

    pass.save_day(MON, {});
    res = pass.run();
    EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
    EXPECT_TRUE(store::load_state(c.kind).intents.empty());
    std::scoped_lock lock(side->mutex);
    ASSERT_EQ(side->held.size(), 1U);
    EXPECT_EQ(side->held.begin()->second, before);
    expect_all_routed(fake);
}

// An intent the last release wrote: its marker lacks what the lookups compare now (the length,
// the activity). It is settled by the marker's fields with what the intent recorded of the push:
// the create's record alone is found, a record of another length alone is not taken (where no
// mark names the entry) and the entry is sent; where the intent recorded no activity the service
// took, the record cannot be told, and the hold's sentence says so.
TEST_P(KindPass, AnIntentOfTheLastReleaseIsSettledByWhatItRecordedOfThePush) {
    const KindCase& c = GetParam();
    if (c.newer_in_marker.empty()) {
        GTEST_SKIP() << c.kind << "'s marker holds what the last release wrote";
    }
    const bool activities =
        connectors::registry::AVAILABLE().find(c.kind)->traits().uses_activities;
    const auto longer =
        std::find_if(c.look_alikes.begin(), c.look_alikes.end(),
                     [](const LookAlike& a) { return a.name.starts_with("another length"); });
    ASSERT_NE(longer, c.look_alikes.end());
    struct Case {
        const char* name;
        bool longer;    // the record changed to another length at the service
        bool activity;  // the entry names its activity
    };
    bool first = true;
    for (const Case& k : {Case{"its record alone", false, true},
                          Case{"a record of another length alone", true, true},
                          Case{"no activity recorded", false, false}}) {
        if (!k.activity && !activities) {
            continue;
        }
        SCOPED_TRACE(k.name);
        if (!std::exchange(first, false)) {
            begin_again();
        }
        const Pass pass(c);
        TimeEntry e1 = work("e1", MON, "site visit");
        if (k.activity) {
            e1.extra["activity"] = "Design";
        }
        const std::string ours = sent_unanswered(fake, *side, c, pass, e1);
        ASSERT_FALSE(ours.empty());
        // The intent as the last release wrote it.
        ConnectionState state = store::load_state(c.kind);
        ASSERT_TRUE(state.intents.contains("e1"));
        for (const std::string& member : c.newer_in_marker) {
            ASSERT_TRUE(state.intents["e1"]["marker"].contains(member)) << member;
            state.intents["e1"]["marker"].erase(member);
        }
        state.touch("e1");
        store::journal_touched(state);
        if (k.longer) {
            std::scoped_lock lock(side->mutex);
            longer->change(side->held.at(ours));
        }
        const sync::SyncResult res = pass.run();
        if (!k.activity) {
            EXPECT_EQ(res.sent, 0) << res.error;
            const std::string reason = sync::_unsure_reason(label_of(c), 1);
            EXPECT_EQ(store::load_state(c.kind).problems["e1"].value("reason", ""), reason);
            EXPECT_EQ(listed_reason(c.kind, "e1"), reason);
            std::scoped_lock lock(side->mutex);
            EXPECT_EQ(side->creates, 1);
            continue;
        }
        EXPECT_EQ(res.sent, 1) << res.error;
        EXPECT_EQ(res.problems, 0) << res.error;
        EXPECT_TRUE(store::load_state(c.kind).intents.empty());
        const bool taken = !k.longer || longer->marked;
        std::scoped_lock lock(side->mutex);
        EXPECT_EQ(side->creates, taken ? 1 : 2);
        EXPECT_EQ(pass.remote_of("e1") == ours, taken);
        EXPECT_TRUE(side->held.contains(pass.remote_of("e1")));
    }
    expect_all_routed(fake);
}

}  // namespace connectors_test
