// The sync plan of a 62-day window: 2,000 entries over 200 linked projects against a ledger of
// 5,000 records (most of them sent unchanged), and how it grows at 10,000 entries; one whole
// pass of 200 creates, of 200 updates and of nothing to send against a local fake service over
// TLS, with the time the fake spent answering counted apart.
//
// Then what users get from a pass that grows a ledger: Harvest's connector, through the
// product's transport verifying against the system's certificate bundle (with the test
// authority appended), creating 200 or 2,000 entries while the ledger already holds 1,000,
// 5,000 or 20,000 records of earlier months, shaped as a pass writes them; the same over a
// 50 ms round trip (a delaying relay before the fake). Beside each, in the same run, the
// floors it is held against: the same requests sent on one kept-alive TLS connection, and the
// least a pass writes (one read of the state, the intents of each batch of creates on the disk
// together before the first goes out, each answer in the journal, one whole save); the flushes
// a pass makes; and the pass's peak of memory against its state file.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_support.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/pass.hpp"
#include "connectors/sync/plan.hpp"
#include "connectors/sync/run.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "ledger_service.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "services/harvest/harvest.hpp"
#include "store/internal.hpp"
#include "sync/internal.hpp"

namespace qb_test {
void set_temp_root(const std::filesystem::path& root);
}

namespace {

namespace sync = connectors::sync;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::time_blocks::TimeEntry;

constexpr int DAYS = 62;
constexpr int LINKS = 200;
constexpr int LEDGER = 5000;

struct Window {
    connectors::store::ConnectionState state{.kind = "acme"};
    sync::EntriesByDate days;
    Date since;
};

// entries spread over the window; every other one sent unchanged, every tenth changed since,
// and the rest of the ledger older entries of the window deleted locally.
Window make_window(int entries) {
    Window w;
    const Date today(2025, 6, 30);
    w.since = today - Duration(DAYS - 1);
    for (int p = 0; p < LINKS; ++p) {
        const std::string id = std::to_string(1000 + p);
        w.state.remote_projects.push_back(
            {.id = id, .name = bench::numbered("Project ", p), .tasks = {{id + "-t", "Design"}}});
        w.state.projects[bench::numbered("P-", p)] = Json{{"project_id", id}};
    }
    int sent = 0;
    for (int i = 0; i < entries; ++i) {
        const Date day = w.since + Duration(i % DAYS);
        const LocalDateTime start(day.year(), day.month(), day.day(), 8 + (i / DAYS) % 10);
        TimeEntry e{.start = start, .end = start + Duration(0, 3000)};
        e.entry_id = bench::numbered("e", i);
        e.note = bench::numbered("Drawings and coordination, sheet ", i);
        e.project = quillbrook_core::project_data::Project{
            .number = bench::numbered("P-", i % LINKS), .name = "Project"};
        e.phase = "Design";
        if (i % 2 == 0 && sent < LEDGER) {
            const std::string pid = std::to_string(1000 + i % LINKS);
            TimeEntry as_sent = e;
            if (i % 10 == 0) {
                as_sent.note += " (draft)";
            }
            w.state.ledger[e.entry_id] = Json{{"remote_id", bench::numbered("r", i)},
                                              {"hash", sync::entry_hash(as_sent, pid, pid + "-t")},
                                              {"date", day.isoformat()},
                                              {"project_id", pid},
                                              {"task_id", pid + "-t"},
                                              {"sent", as_sent.to_dict()}};
            ++sent;
        }
        w.days[day].push_back(std::move(e));
    }
    for (int i = 0; sent < LEDGER; ++i, ++sent) {
        w.state.ledger[bench::numbered("gone", i)] =
            Json{{"remote_id", bench::numbered("g", i)},
                 {"hash", "0000000000000000"},
                 {"date", (w.since + Duration(i % DAYS)).isoformat()}};
    }
    return w;
}

void BM_Plan(benchmark::State& state) {
    const Window w = make_window(static_cast<int>(state.range(0)));
    std::size_t ops = 0;
    for (auto _ : state) {
        const std::vector<sync::Op> planned = sync::plan(w.state, w.days, w.since);
        ops = planned.size();
        benchmark::DoNotOptimize(planned.data());
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_Plan)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ChangeHash(benchmark::State& state) {
    const Window w = make_window(1);
    const TimeEntry& e = w.days.begin()->second.front();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sync::entry_hash(e, "1000", "1000-t"));
    }
}
BENCHMARK(BM_ChangeHash);

// One pass of each kind: 200 entries created, the same 200 changed, then nothing to send.
void BM_Pass(benchmark::State& state) {
    namespace tb = quillbrook_core::time_blocks;
    qb_test::FakeService fake;
    ledger_service::LedgerService service(fake);
    platform::http::ScopedTransport scope(fake.transport());
    ledger_service::LedgerConnector connector(std::make_shared<connectors::http::JsonHttp>());
    connectors::store::save_connection_settings("acme", Json{{"since", "2025-06-01"}});
    const std::vector<quillbrook_core::project_data::Project> projects = {
        {.number = "P1", .name = "Smith"}};
    const Date day(2025, 6, 2);
    auto write_day = [&](const std::string& note) {
        std::vector<TimeEntry> entries;
        std::set<std::string> ids;
        for (int i = 0; i < 200; ++i) {
            const LocalDateTime start(2025, 6, 2, 8, 0, 0);
            TimeEntry e{.start = start + Duration(0, i * 60),
                        .end = start + Duration(0, i * 60 + 50)};
            e.entry_id = bench::numbered("e", i);
            e.note = note;
            e.project = projects[0];
            entries.push_back(e);
            ids.insert(e.entry_id);
        }
        tb::save_entries_for_date(day, entries, ids);
    };
    const int what = static_cast<int>(state.range(0));  // 0 creates, 1 updates, 2 nothing
    double inside = 0;
    for (auto _ : state) {
        state.PauseTiming();
        connectors::store::forget_state("acme");
        write_day("first");
        const connectors::sync::PassOptions options{.connector = &connector,
                                                    .now = LocalDateTime(2025, 6, 2, 18, 0, 0)};
        if (what > 0) {
            connectors::sync::sync_connection("acme", projects, options);
        }
        if (what == 1) {
            write_day("second");
        }
        {
            std::scoped_lock lock(service.mutex);
            service.seconds_inside = 0;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(connectors::sync::sync_connection("acme", projects, options));
        state.PauseTiming();
        {
            std::scoped_lock lock(service.mutex);
            inside += service.seconds_inside;
        }
        state.ResumeTiming();
    }
    state.counters["fake_ms"] = benchmark::Counter(inside * 1000.0 / state.iterations());
}
BENCHMARK(BM_Pass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- What users get from a pass that grows a ledger ---------------------------------------------

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace store = connectors::store;
using Clock = std::chrono::steady_clock;
using qb_test::Received;
using qb_test::Reply;

constexpr const char* KIND = "harvest";
constexpr const char* PROJECT_ID = "3001";
constexpr const char* TASK_ID = "5001";
constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr int WINDOW_DAYS = 28;
// Months after the days BM_Pass writes.
const Date FIRST_WINDOW(2026, 3, 1);
constexpr auto ONE_WAY = std::chrono::milliseconds(25);

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A TCP relay on 127.0.0.1 before a port: each chunk read from either side is passed on one
// way's delay later, and the first bytes of a new connection wait a round trip more, the TCP
// handshake a real network costs before anything can be sent. One thread serves every
// connection, so chunks in flight overlap as they would on a wire.
class DelayingProxy {
  public:
    DelayingProxy(int target_port, Clock::duration one_way)
        : target_port_(target_port), one_way_(one_way) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe(wake_) != 0) {
            throw std::runtime_error("the delaying relay could not listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~DelayingProxy() {
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    // Every host's https port sent here.
    std::vector<std::string> connect_to() const {
        return {":443:127.0.0.1:" + std::to_string(port_)};
    }

  private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the sender closed its side
    };
    struct Direction {
        int from = -1;
        int to = -1;
        bool reading = true;
        bool done = false;  // the close was passed on, or the receiver went away
        std::deque<Chunk> queue;
    };
    struct Link {
        Direction up;            // client to service
        Direction down;          // service to client
        Clock::time_point open;  // when the client's first bytes could have left
    };

    static void no_delay(int fd) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // Passes on what is due; a receiver gone away ends the direction.
    static void deliver(Direction& d, Clock::time_point now) {
        while (!d.done && !d.queue.empty() && d.queue.front().due <= now) {
            const std::string& bytes = d.queue.front().bytes;
            if (bytes.empty()) {
                ::shutdown(d.to, SHUT_WR);
                d.done = true;
                break;
            }
            for (std::size_t sent = 0; sent < bytes.size();) {
                const ssize_t n =
                    ::send(d.to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    d.done = true;
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            d.queue.pop_front();
        }
        if (d.done) {
            d.queue.clear();
        }
    }

    void take(Direction& d, Clock::time_point due) {
        char buffer[65536];
        const ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            d.reading = false;
            d.queue.push_back({due, {}});
        } else {
            d.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(n))});
        }
    }

    void accept_one() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        const int service = qb_test::connect_loopback(static_cast<std::uint16_t>(target_port_));
        if (service < 0) {
            ::close(client);
            return;
        }
        no_delay(client);
        no_delay(service);
        Link& link = links_.emplace_back();
        link.up.from = link.down.to = client;
        link.up.to = link.down.from = service;
        link.open = Clock::now() + 2 * one_way_;
    }

    void serve() {
        while (true) {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> next;
            for (auto link = links_.begin(); link != links_.end();) {
                for (Direction* d : {&link->up, &link->down}) {
                    deliver(*d, now);
                    if (!d->done && !d->queue.empty()) {
                        next = next ? std::min(*next, d->queue.front().due) : d->queue.front().due;
                    }
                }
                if (link->up.done && link->down.done) {
                    ::close(link->up.from);
                    ::close(link->up.to);
                    link = links_.erase(link);
                } else {
                    ++link;
                }
            }
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            std::vector<std::pair<Link*, Direction*>> polled;
            for (Link& link : links_) {
                for (Direction* d : {&link.up, &link.down}) {
                    if (d->reading && !d->done) {
                        fds.push_back({d->from, POLLIN, 0});
                        polled.emplace_back(&link, d);
                    }
                }
            }
            int timeout = -1;
            if (next) {
                timeout = static_cast<int>(std::max<long long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                break;
            }
            if (fds[1].revents != 0) {
                accept_one();
            }
            const Clock::time_point arrived = Clock::now();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (fds[i + 2].revents == 0) {
                    continue;
                }
                auto [link, d] = polled[i];
                const Clock::time_point sent =
                    d == &link->up ? std::max(arrived, link->open) : arrived;
                take(*d, sent + one_way_);
            }
        }
        for (const Link& link : links_) {
            ::close(link.up.from);
            ::close(link.up.to);
        }
        links_.clear();
    }

    int target_port_;
    Clock::duration one_way_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::list<Link> links_;  // the serving thread's own
    std::thread thread_;
};

// One libcurl handle for every request, so that one TLS connection, opened and verified once,
// carries them all: the least a pass needs to say the same things to the service.
class KeptAlive {
  public:
    KeptAlive(const fs::path& ca_file, const std::vector<std::string>& connect_to)
        : easy_(curl_easy_init()) {
        if (easy_ == nullptr) {
            throw std::runtime_error("libcurl could not start a handle");
        }
        for (const std::string& entry : connect_to) {
            connect_to_ = curl_slist_append(connect_to_, entry.c_str());
        }
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &KeptAlive::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, static_cast<void*>(&body_));
    }
    ~KeptAlive() {
        curl_easy_cleanup(easy_);
        curl_slist_free_all(connect_to_);
        curl_slist_free_all(headers_);
    }
    KeptAlive(const KeptAlive&) = delete;
    KeptAlive& operator=(const KeptAlive&) = delete;

    // Sends the request as the fake received it (method, address, headers, body); whether a
    // 2xx reply came back.
    bool send(const Received& r) {
        const std::string url = r.url();
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        if (r.method == "GET") {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST,
                             r.method == "POST" ? nullptr : r.method.c_str());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, r.body.data());
        }
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        for (const auto& [name, value] : r.headers) {
            // libcurl writes these itself, from the address and the body.
            if (name != "Host" && name != "Content-Length") {
                headers = curl_slist_append(headers, (name + ": " + value).c_str());
            }
        }
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
        curl_slist_free_all(headers_);
        headers_ = headers;
        body_.clear();
        long status = 0;
        const bool sent = curl_easy_perform(easy_) == CURLE_OK &&
                          curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
        return sent && status >= 200 && status <= 299;
    }

  private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    }

    CURL* easy_;
    curl_slist* connect_to_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

// Harvest's side, as far as a pass that creates needs it: the user's one project assignment
// (P1, one task), the company's clock mode, and time entries taken; a look for an unconfirmed
// create finds none.
void serve_harvest(qb_test::FakeService& fake, std::atomic<long>& taken) {
    const std::string api = "api.harvestapp.com/v2";
    fake.on("GET", api + "/users/me", Reply::json({{"id", 1782959}, {"first_name", "Kim"}}));
    fake.on("GET", api + "/company",
            Reply::json({{"name", "ABC Architects"}, {"wants_timestamp_timers", false}}));
    fake.on(
        "GET", api + "/users/me/project_assignments",
        Reply::json(
            {{"project_assignments",
              Json::array({{{"id", 2001},
                            {"is_active", true},
                            {"project", {{"id", 3001}, {"name", "Smith House"}, {"code", "P1"}}},
                            {"client", {{"id", 4001}, {"name", "Smith"}}},
                            {"task_assignments",
                             {{{"id", 1},
                               {"is_active", true},
                               {"task", {{"id", 5001}, {"name", "Design"}}}}}}}})},
             {"links", {{"next", nullptr}}}}));
    fake.on("GET", api + "/time_entries", Reply::json({{"time_entries", Json::array()}}));
    fake.on("POST", api + "/time_entries", [&taken](const Received& r) {
        Json record = r.json();
        record["id"] = 7000000 + ++taken;
        return Reply::json(record, 201);
    });
}

// The system's certificate bundle with the test authority appended, in a file of its own.
fs::path bundle_with_test_authority() {
    const std::optional<std::string> system = foundation::files::read_with_retries(SYSTEM_BUNDLE);
    if (!system) {
        throw std::runtime_error(std::string("no system certificate bundle at ") + SYSTEM_BUNDLE);
    }
    const fs::path bundle = qb_test::make_temp_dir("bundle") / "ca-certificates.crt";
    qb_test::write_file(bundle,
                        *system + "\n" + qb_test::read_file(qb_test::test_certificates().ca_file));
    return bundle;
}

// The fake service and the two ways to it, made once for the process.
struct Rig {
    Rig()
        : bundle(bundle_with_test_authority()),
          proxy(fake.port(), ONE_WAY),
          direct(transport_to(connect_to(false))),
          delayed(transport_to(connect_to(true))) {
        serve_harvest(fake, taken);
        pd::Project p{.number = "P1", .name = "Smith House"};
        p.client = "Smith";
        projects.push_back(p);
    }
    // The product's transport, trusting the bundle, to the fake straight or through the relay.
    std::shared_ptr<platform::http::Transport> transport_to(std::vector<std::string> connect_to) {
        return std::make_shared<platform::http::CurlTransport>(
            platform::http::CurlOptions{.connect_to = std::move(connect_to), .ca_file = bundle});
    }
    std::vector<std::string> connect_to(bool slow) const {
        return slow ? proxy.connect_to()
                    : std::vector<std::string>{":443:127.0.0.1:" + std::to_string(fake.port())};
    }

    qb_test::FakeService fake;
    std::atomic<long> taken{0};
    fs::path bundle;
    DelayingProxy proxy;
    std::shared_ptr<platform::http::Transport> direct;
    std::shared_ptr<platform::http::Transport> delayed;
    std::vector<pd::Project> projects;
};

Rig& rig() {
    static Rig made;
    return made;
}

// The entries a pass creates: as many as asked, over the 28 days of a window of their own
// (later for each new count), written to the day files once.
struct CreateWindow {
    Date since;
    LocalDateTime now;
    std::vector<TimeEntry> entries{};
};

TimeEntry made_entry(const std::string& id, const Date& day, int minute, const std::string& note) {
    const LocalDateTime start =
        LocalDateTime(day.year(), day.month(), day.day(), 7) + Duration(0, minute * 60);
    TimeEntry e{.start = start, .end = start + Duration(0, 300)};
    e.entry_id = id;
    e.note = note;
    e.project = rig().projects.front();
    return e;
}

const CreateWindow& window_for(int creates) {
    static std::map<int, CreateWindow> made;
    if (const auto found = made.find(creates); found != made.end()) {
        return found->second;
    }
    const Date since = FIRST_WINDOW + Duration(40 * static_cast<long>(made.size()));
    const Date last = since + Duration(WINDOW_DAYS + 1);
    CreateWindow w{.since = since, .now = LocalDateTime(last.year(), last.month(), last.day(), 18)};
    std::map<Date, std::vector<TimeEntry>> days;
    for (int i = 0; i < creates; ++i) {
        const Date day = since + Duration(1 + i % WINDOW_DAYS);
        TimeEntry e =
            made_entry(bench::numbered("new-" + std::to_string(creates) + "-", i), day,
                       6 * (i / WINDOW_DAYS), bench::numbered("Site visit and markup, sheet ", i));
        days[day].push_back(e);
        w.entries.push_back(std::move(e));
    }
    for (const auto& [day, entries] : days) {
        quillbrook_core::time_blocks::save_entries_for_date(day, entries, {});
    }
    return made.emplace(creates, std::move(w)).first->second;
}

sync::Op create_of(const TimeEntry& e) {
    return sync::Op{.action = sync::CREATE,
                    .entry_id = e.entry_id,
                    .date = e.start.date(),
                    .entry = e,
                    .project_id = PROJECT_ID,
                    .task_id = TASK_ID};
}

// A connection state whose ledger holds that many records of the year before the first
// window, each written by the pass's own record writer, of a connection that has its identity.
const store::ConnectionState& held_state(int held) {
    static std::map<int, store::ConnectionState> made;
    if (const auto found = made.find(held); found != made.end()) {
        return found->second;
    }
    store::ConnectionState state{.kind = KIND, .connection_id = store::_new_connection_id()};
    const Date before = FIRST_WINDOW - Duration(1);
    for (int i = 0; i < held; ++i) {
        const Date day = before - Duration(i % 360);
        const TimeEntry e = made_entry(bench::numbered("old-", i), day, 10 * (i / 360),
                                       bench::numbered("Drawings and coordination, sheet ", i));
        sync::_record(state, create_of(e), std::to_string(5000000 + i));
    }
    return made.emplace(held, std::move(state)).first->second;
}

// The connection's files as a pass finds them; with last_release, as the last release wrote
// them, without the connection's identity, which the first pass after an upgrade writes.
void start_from(int held, bool last_release = false) {
    store::forget_state(KIND);
    store::ConnectionState state = held_state(held);
    if (last_release) {
        state.connection_id.clear();
    }
    store::save_state(state);
}

// The files the process replaced whole (the state file, a day file), and their bytes.
std::atomic<long> g_replaced{0};
std::atomic<long long> g_replaced_bytes{0};

void count_replacements() {
    foundation::files::set_rename_hook([](const fs::path& from, const fs::path& to) {
        struct stat st {};
        if (::stat(from.c_str(), &st) == 0) {
            g_replaced += 1;
            g_replaced_bytes += st.st_size;
        }
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    });
}

// What one benchmark of the run found, for the ratios of those after it.
std::map<std::tuple<int, int, int>, double> g_pass_seconds;  // (held, creates, rtt) -> mean
std::map<int, std::vector<Received>> g_requests;             // creates -> a pass's requests
std::map<std::pair<int, int>, double> g_floor_seconds;       // (creates, rtt) -> best
std::map<std::pair<int, int>, double> g_writes_seconds;      // (held, creates) -> best

// One whole pass from a ledger of that many records: its seconds, the bytes of the files it
// replaced whole and the most memory it held beyond what the process held before, or why it
// failed.
struct PassRun {
    double seconds = 0;
    std::uint64_t flushes = 0;  // fsync and fdatasync calls
    long long replaced_bytes = 0;
    double peak_bytes = 0;
    std::string failed{};
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 where it cannot be read.
double status_bytes(const std::string& field) {
    const std::optional<std::string> text =
        foundation::files::read_with_retries("/proc/self/status");
    const std::size_t at = text ? text->find(field + ":") : std::string::npos;
    return at == std::string::npos
               ? 0
               : std::strtod(text->c_str() + at + field.size() + 1, nullptr) * 1024;
}

// Starts counting the process's peak resident memory afresh from what it holds now, freed
// memory given back first; what it holds then.
double reset_peak() {
    ::malloc_trim(0);
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "5", 1);
        ::close(fd);
    }
    return status_bytes("VmRSS");
}

PassRun one_pass(int held, int creates, bool slow, bool last_release = false) {
    Rig& r = rig();
    const CreateWindow& w = window_for(creates);
    store::save_connection_settings(KIND,
                                    Json{{"since", w.since.isoformat()}, {"auto_add", false}});
    start_from(held, last_release);
    r.fake.clear();
    connectors::harvest::HarvestConnector connector(
        Json{{"account_id", "123456"}, {"token", "token-1"}},
        std::make_shared<connectors::http::JsonHttp>());
    platform::http::ScopedTransport scope(slow ? r.delayed : r.direct);
    g_replaced_bytes = 0;
    const double before = reset_peak();
    const std::uint64_t synced = foundation::files::disk_syncs();
    const Clock::time_point from = Clock::now();
    const sync::SyncResult res =
        sync::sync_connection(KIND, r.projects, {.connector = &connector, .now = w.now});
    PassRun run{.seconds = seconds_since(from),
                .flushes = foundation::files::disk_syncs() - synced,
                .replaced_bytes = g_replaced_bytes,
                .peak_bytes = status_bytes("VmHWM") - before};
    if (res.sent != creates) {
        run.failed = "the pass sent " + std::to_string(res.sent) + " of " +
                     std::to_string(creates) + ": " + res.error;
    }
    return run;
}

// The requests a pass of that many creates makes, recorded from one (run once if need be).
const std::vector<Received>& requests_of(int creates) {
    if (!g_requests.contains(creates)) {
        one_pass(1000, creates, false);
        g_requests[creates] = rig().fake.requests();
    }
    return g_requests[creates];
}

// The same requests on one kept-alive connection; its seconds, or a message.
double replay(int creates, bool slow, std::string& failed) {
    const std::vector<Received>& requests = requests_of(creates);
    const Clock::time_point from = Clock::now();
    KeptAlive client(rig().bundle, rig().connect_to(slow));
    for (const Received& request : requests) {
        if (!client.send(request)) {
            failed = "the service refused " + request.method + " " + request.target;
            break;
        }
    }
    return seconds_since(from);
}

// The least a pass must write: one read of the state, the intents of each batch of
// CREATES_PER_FLUSH creates appended to the journal beside it and on the disk together before
// the first of them goes out, each answer appended, one save of the whole state at the end,
// under the pass lock as a pass writes.
double least_writes(int held, int creates) {
    const std::vector<TimeEntry>& entries = window_for(creates).entries;
    start_from(held);
    store::PassLock pass(KIND);
    if (!pass.acquire()) {
        throw std::runtime_error("the pass lock stayed busy");
    }
    const Clock::time_point from = Clock::now();
    store::ConnectionState state = store::load_state(KIND);
    long remote = 8000000;
    const std::size_t batch = sync::CREATES_PER_FLUSH;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % batch == 0) {
            for (std::size_t j = i; j < std::min(i + batch, entries.size()); ++j) {
                state.intents[entries[j].entry_id] =
                    Json{{"record", Json::object()}, {"marker", Json::object()}};
                state.touch(entries[j].entry_id);
            }
            store::journal_touched(state, "", true);
        }
        sync::_record(state, create_of(entries[i]), std::to_string(++remote));
        store::journal_touched(state);
    }
    store::save_state(state);
    return seconds_since(from);
}

// The best of a few tries (one over the slow round trip), measured once a run.
double floor_seconds(int creates, int rtt, std::string& failed) {
    const std::pair key(creates, rtt);
    if (!g_floor_seconds.contains(key)) {
        double best = replay(creates, rtt != 0, failed);
        for (int i = 1; i < (rtt != 0 ? 1 : 3); ++i) {
            best = std::min(best, replay(creates, rtt != 0, failed));
        }
        g_floor_seconds[key] = best;
    }
    return g_floor_seconds[key];
}

double writes_seconds(int held, int creates) {
    const std::pair key(held, creates);
    if (!g_writes_seconds.contains(key)) {
        double best = least_writes(held, creates);
        for (int i = 1; i < 3; ++i) {
            best = std::min(best, least_writes(held, creates));
        }
        g_writes_seconds[key] = best;
    }
    return g_writes_seconds[key];
}

// The benchmark's passes, one an iteration, only sync_connection timed, and what they add up to.
struct PassRuns {
    double seconds = 0;
    long long replaced_bytes = 0;
    double peak = 0;
    std::uint64_t flushes = 0;
    std::string failed{};

    double mean(const benchmark::State& state) const {
        return seconds / static_cast<double>(state.iterations());
    }
    // The flushes and the bytes replaced of a pass on average.
    void count(benchmark::State& state) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["flushes"] = static_cast<double>(flushes) / n;
        state.counters["replaced_MB"] = static_cast<double>(replaced_bytes) / 1e6 / n;
    }
};

void run_passes(benchmark::State& state, int held, int creates, bool slow, bool last_release,
                PassRuns& runs) {
    count_replacements();
    for (auto _ : state) {
        const PassRun run = one_pass(held, creates, slow, last_release);
        if (!run.failed.empty()) {
            runs.failed = run.failed;
            state.SkipWithError(runs.failed.c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        runs.seconds += run.seconds;
        runs.replaced_bytes += run.replaced_bytes;
        runs.flushes += run.flushes;
        runs.peak = std::max(runs.peak, run.peak_bytes);
    }
    foundation::files::set_rename_hook({});
}

// A whole pass creating `creates` entries with `held` records already in the ledger, over a
// round trip of rtt_ms (0: straight to the fake on loopback); only sync_connection is timed.
// Beside the time: the requests it made, its flushes (fsync and fdatasync calls), the bytes of
// the files it replaced whole, the state file's size after, and the pass's own peak of resident
// memory (peak_MB, the most of the runs) and its ratio to that size (x_state_file); the floors
// of the same requests on one kept-alive connection (floor_ms, best of 3 on loopback) and of the
// least writes (writes_ms); the ratios to the first floor (x_floor), to both (x_floor_writes),
// and to the pass of 200 creates at 1,000 held over the same round trip (x_base), where it ran
// before.
void BM_SyncPass(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    const int creates = static_cast<int>(state.range(1));
    const int rtt = static_cast<int>(state.range(2));
    PassRuns runs;
    run_passes(state, held, creates, rtt != 0, false, runs);
    if (!runs.failed.empty()) {
        return;
    }
    const double mean = runs.mean(state);
    const double peak = runs.peak;
    std::string failed;
    g_pass_seconds[{held, creates, rtt}] = mean;
    g_requests.try_emplace(creates, rig().fake.requests());
    state.counters["requests"] = static_cast<double>(g_requests[creates].size());
    runs.count(state);
    const double state_bytes = static_cast<double>(fs::file_size(store::_state_path(KIND)));
    state.counters["state_MB"] = state_bytes / 1e6;
    // The pass's own peak of memory beyond what the process held before it, to the file's size.
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["x_state_file"] = peak / state_bytes;
    const double floor = floor_seconds(creates, rtt, failed);
    const double writes = writes_seconds(held, creates);
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    state.counters["floor_ms"] = floor * 1000;
    state.counters["writes_ms"] = writes * 1000;
    state.counters["x_floor"] = mean / floor;
    state.counters["x_floor_writes"] = mean / (floor + writes);
    const auto base = g_pass_seconds.find({1000, 200, rtt});
    if (base != g_pass_seconds.end() && (held != 1000 || creates != 200)) {
        state.counters["x_base"] = mean / base->second;
    }
}
// Few iterations: before connections were kept and checkpoints appended, the slowest of
// these took a minute and a half. The pass at 20,000 held varies most from one run to the next.
BENCHMARK(BM_SyncPass)
    ->ArgNames({"held", "creates", "rtt_ms"})
    ->Args({1000, 200, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SyncPass)
    ->ArgNames({"held", "creates", "rtt_ms"})
    ->Args({5000, 200, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SyncPass)
    ->ArgNames({"held", "creates", "rtt_ms"})
    ->Args({20000, 200, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SyncPass)
    ->ArgNames({"held", "creates", "rtt_ms"})
    ->Args({1000, 2000, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SyncPass)
    ->ArgNames({"held", "creates", "rtt_ms"})
    ->Args({1000, 200, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The first pass after an upgrade from the last release, whose state has no identity yet: the
// pass writes the whole state once with it before anything goes out, beside what an ordinary
// pass writes. Its time, flushes and bytes replaced, and its ratio to the ordinary pass of the
// same arguments (x_ordinary), where that ran before.
void BM_FirstPassAfterUpgrade(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    const int creates = static_cast<int>(state.range(1));
    PassRuns runs;
    run_passes(state, held, creates, false, true, runs);
    if (!runs.failed.empty()) {
        return;
    }
    runs.count(state);
    const auto ordinary = g_pass_seconds.find({held, creates, 0});
    if (ordinary != g_pass_seconds.end()) {
        state.counters["x_ordinary"] = runs.mean(state) / ordinary->second;
    }
}
BENCHMARK(BM_FirstPassAfterUpgrade)
    ->ArgNames({"held", "creates"})
    ->Args({1000, 200})
    ->Args({20000, 200})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The floor on its own: the requests of a pass of `creates` entries sent in turn on one
// kept-alive TLS connection (one libcurl handle, the same bundle), over rtt_ms.
void BM_KeptAliveFloor(benchmark::State& state) {
    const int creates = static_cast<int>(state.range(0));
    const bool slow = state.range(1) != 0;
    std::string failed;
    requests_of(creates);
    for (auto _ : state) {
        state.SetIterationTime(replay(creates, slow, failed));
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
    }
    state.counters["requests"] = static_cast<double>(requests_of(creates).size());
}
BENCHMARK(BM_KeptAliveFloor)
    ->ArgNames({"creates", "rtt_ms"})
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_KeptAliveFloor)
    ->ArgNames({"creates", "rtt_ms"})
    ->Args({200, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The least writes on their own: one read of a state of `held` records, the intents of each
// batch on the disk together, a journal line for each of `creates` records made by the pass's
// writer, one save of the whole state.
void BM_LeastWrites(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    const int creates = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.SetIterationTime(least_writes(held, creates));
    }
}
BENCHMARK(BM_LeastWrites)
    ->ArgNames({"held", "creates"})
    ->Args({1000, 200})
    ->Args({5000, 200})
    ->Args({20000, 200})
    ->Args({1000, 2000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    qb_test::set_temp_root(bench::make_profile());
    quillbrook_core::init();
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
