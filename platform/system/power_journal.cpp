// Power events from the systemd journal through sd-journal.
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>
#include <systemd/sd-messages.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>

#include "platform/power.hpp"

namespace platform::power {

namespace {

using foundation::LocalDateTime;

// Closes the journal whatever way the read ends.
struct Journal {
    sd_journal* handle = nullptr;
    ~Journal() {
        if (handle) {
            sd_journal_close(handle);
        }
    }
};

[[noreturn]] void fail(const char* what, int r) {
    throw JournalError(std::string("The system journal could not be read (") + what +
                           "): " + std::strerror(-r) + ".",
                       -r);
}

void check(int r, const char* what) {
    if (r < 0) {
        fail(what, r);
    }
}

// The text of a field of the current entry without "NAME="; none when the entry lacks it.
std::optional<std::string> field(sd_journal* j, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    const int r = sd_journal_get_data(j, name, &data, &length);
    if (r == -ENOENT) {
        return std::nullopt;
    }
    check(r, "an entry's field");
    const std::string_view text(static_cast<const char*>(data), length);
    const std::size_t skip = std::strlen(name) + 1;
    return std::string(text.size() >= skip ? text.substr(skip) : std::string_view());
}

std::uint64_t realtime(sd_journal* j) {
    std::uint64_t usec = 0;
    check(sd_journal_get_realtime_usec(j, &usec), "an entry's time");
    return usec;
}

std::uint64_t usec_of(const LocalDateTime& local) {
    const double seconds = foundation::to_timestamp(local);
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

LocalDateTime local_second(std::uint64_t usec) {
    return foundation::from_timestamp(static_cast<double>(usec / 1'000'000));
}

std::string machine_boot() {
    sd_id128_t id;
    if (sd_id128_get_boot(&id) < 0) {
        return {};
    }
    char text[SD_ID128_STRING_MAX];
    return sd_id128_to_string(id, text);
}

struct Found {
    std::uint64_t usec;
    int rank;  // boot starts, then messages, then boot ends, at one instant
    std::size_t seq;
    const char* kind;
};

// The first and last entry time of every boot whose entries reach into [from, to].
void add_boots(sd_journal* j, std::uint64_t from, std::uint64_t to, const std::string& running,
               std::vector<Found>& found) {
    std::vector<std::string> boots;
    check(sd_journal_query_unique(j, "_BOOT_ID"), "the boots");
    const void* data = nullptr;
    size_t length = 0;
    SD_JOURNAL_FOREACH_UNIQUE(j, data, length) {
        boots.emplace_back(static_cast<const char*>(data), length);
    }
    for (const std::string& match : boots) {
        sd_journal_flush_matches(j);
        check(sd_journal_add_match(j, match.data(), match.size()), "a boot");
        check(sd_journal_seek_head(j), "a boot's start");
        if (sd_journal_next(j) <= 0) {
            continue;
        }
        const std::uint64_t first = realtime(j);
        check(sd_journal_seek_tail(j), "a boot's end");
        if (sd_journal_previous(j) <= 0) {
            continue;
        }
        const std::uint64_t last = realtime(j);
        if (last < from || first > to) {
            continue;
        }
        found.push_back({first, 0, found.size(), "up"});
        const std::string boot = match.substr(match.find('=') + 1);
        if (boot != running && last <= to) {
            found.push_back({last, 2, found.size(), "down"});
        }
    }
    sd_journal_flush_matches(j);
}

void add_messages(sd_journal* j, std::uint64_t from, std::uint64_t to, uid_t user,
                  std::vector<Found>& found) {
    const std::string sleep_start = "MESSAGE_ID=" SD_MESSAGE_SLEEP_START_STR;
    const std::string sleep_stop = "MESSAGE_ID=" SD_MESSAGE_SLEEP_STOP_STR;
    const std::string shutdown = "MESSAGE_ID=" SD_MESSAGE_SHUTDOWN_STR;
    const std::string session_start = "MESSAGE_ID=" SD_MESSAGE_SESSION_START_STR;
    const std::string session_stop = "MESSAGE_ID=" SD_MESSAGE_SESSION_STOP_STR;
    for (const std::string* match :
         {&sleep_start, &sleep_stop, &shutdown, &session_start, &session_stop}) {
        check(sd_journal_add_match(j, match->data(), match->size()), "a message kind");
    }
    check(sd_journal_seek_realtime_usec(j, from), "the window's start");
    const std::string own_user = std::to_string(user);
    while (true) {
        const int r = sd_journal_next(j);
        check(r, "the next entry");
        if (r == 0) {
            break;
        }
        const std::uint64_t usec = realtime(j);
        if (usec > to) {
            break;
        }
        if (usec < from) {
            continue;
        }
        const std::string id = "MESSAGE_ID=" + field(j, "MESSAGE_ID").value_or("");
        const char* kind = nullptr;
        if (id == sleep_start || id == shutdown) {
            kind = "down";
        } else if (id == sleep_stop) {
            kind = "up";
        } else if ((id == session_start || id == session_stop) && field(j, "USER_ID") == own_user) {
            kind = id == session_start ? "up" : "down";
        }
        if (kind) {
            found.push_back({usec, 1, found.size(), kind});
        }
    }
    sd_journal_flush_matches(j);
}

}  // namespace

std::optional<std::vector<PowerEvent>> journal_events(const LocalDateTime& start,
                                                      const LocalDateTime& end,
                                                      const JournalSource& source) {
    Journal journal;
    const int opened = source.folder
                           ? sd_journal_open_directory(&journal.handle, source.folder->c_str(), 0)
                           : sd_journal_open(&journal.handle, SD_JOURNAL_LOCAL_ONLY);
    if (opened == -ENOENT || opened == -ENOTDIR) {
        return std::nullopt;
    }
    check(opened, "opening it");
    sd_journal* j = journal.handle;
    check(sd_journal_seek_head(j), "its start");
    const int any = sd_journal_next(j);
    check(any, "its first entry");
    if (any == 0) {
        return std::nullopt;
    }
    const std::uint64_t from = usec_of(start);
    const std::uint64_t to = usec_of(end);
    std::vector<Found> found;
    add_boots(j, from, to, source.current_boot.value_or(machine_boot()), found);
    add_messages(j, from, to, source.user.value_or(::getuid()), found);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.usec, a.rank, a.seq) < std::tie(b.usec, b.rank, b.seq);
    });
    std::vector<PowerEvent> events;
    events.reserve(found.size());
    for (const Found& f : found) {
        events.push_back({local_second(f.usec), f.kind});
    }
    return events;
}

}  // namespace platform::power
