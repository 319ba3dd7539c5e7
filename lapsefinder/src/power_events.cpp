// Power events of the System log from the reader's XML, this machine's journal, awake spans.
#include "lapsefinder/power_events.hpp"

#include <cstdlib>
#include <mutex>

#include "foundation/files.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/launch.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace lapsefinder {

namespace {

namespace text = foundation::text;
using foundation::Regex;

// The patterns of the reader's output, compiled once.
struct Patterns {
    Regex event{R"(<Event[\s>].*?</Event>)", {.dotall = true}};
    Regex provider{R"(<Provider Name='([^']+)')"};
    Regex id{R"(<EventID[^>]*>(\d+)</EventID>)"};
    Regex time{R"(<TimeCreated SystemTime='([^']+)')"};
    Regex long_fraction{R"((\.\d{6})\d*)"};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

std::string utc_bound(const LocalDateTime& local) {
    const LocalDateTime whole = local.replace({.microsecond = 0});
    return foundation::strftime(foundation::local_to_utc(whole), "%Y-%m-%dT%H:%M:%S.000Z");
}

bool in(const auto& table, const EventKind& key) {
    for (const EventKind& pair : table) {
        if (pair == key) {
            return true;
        }
    }
    return false;
}

std::mutex journal_mutex;
platform::power::JournalSource journal_source;
bool said_no_journal = false;

}  // namespace

std::string _query(const LocalDateTime& start, const LocalDateTime& end) {
    std::vector<EventKind> kinds(UP.begin(), UP.end());
    kinds.insert(kinds.end(), DOWN.begin(), DOWN.end());
    std::stable_sort(kinds.begin(), kinds.end());
    std::vector<std::string> terms;
    for (const auto& [provider, id] : kinds) {
        terms.push_back("(Provider[@Name='" + std::string(provider) +
                        "'] and EventID=" + std::to_string(id) + ")");
    }
    return "*[System[(" + text::join(terms, " or ") + ") and TimeCreated[@SystemTime>='" +
           utc_bound(start) + "' and @SystemTime<='" + utc_bound(end) + "']]]";
}

std::string _wevtutil_path() {
    const char* root = std::getenv("SystemRoot");
    return std::string(root && *root ? root : "C:\\Windows") + "\\System32\\wevtutil.exe";
}

std::string _run_reader(const std::string& program, const LocalDateTime& start,
                        const LocalDateTime& end, double timeout) {
    // An argument list with the reader's absolute path: nothing is looked up, nothing goes
    // through a shell, and the query stays one argument whatever it holds.
    const platform::launch::RunOutput run = platform::launch::run_captured(
        {program, "qe", "System", "/q:" + _query(start, end), "/f:xml"}, timeout);
    if (run.exit_code != 0) {
        const std::string message = text::strip(text::to_valid_utf8(run.err));
        throw EventLogError(message.empty() ? "wevtutil failed" : message);
    }
    return text::to_valid_utf8(run.out);
}

std::string _wevtutil(const LocalDateTime& start, const LocalDateTime& end) {
    return _run_reader(_wevtutil_path(), start, end);
}

std::vector<PowerEvent> power_events(const LocalDateTime& start, const LocalDateTime& end,
                                     const EventReader& read) {
    const std::string output = text::to_valid_utf8(read ? read(start, end) : _wevtutil(start, end));
    const Patterns& p = patterns();
    std::vector<PowerEvent> events;
    for (const foundation::Match& element : p.event.find_all(output)) {
        const std::string_view body = *element.group(0);
        const std::optional<foundation::Match> provider = p.provider.search(body);
        const std::optional<foundation::Match> id = p.id.search(body);
        const std::optional<foundation::Match> time = p.time.search(body);
        if (!provider || !id || !time) {
            continue;
        }
        const std::optional<std::int64_t> number = foundation::parse_int(id->str(1));
        if (!number || *number < 0 || *number > INT32_MAX) {
            continue;
        }
        const EventKind key{*provider->group(1), static_cast<int>(*number)};
        std::string kind;
        if (in(UP, key)) {
            kind = "up";
        } else if (in(DOWN, key)) {
            kind = "down";
        } else {
            continue;
        }
        // The reader writes seven fraction digits; a microsecond field holds six.
        const std::string stamp =
            p.long_fraction.sub_template(text::replace_all(time->str(1), "Z", "+00:00"), R"(\1)");
        LocalDateTime when;
        try {
            when = foundation::to_local(foundation::parse_isoformat_datetime(stamp));
        } catch (const std::exception&) {
            continue;
        }
        events.push_back({when.replace({.microsecond = 0}), kind});
    }
    return events;
}

platform::power::JournalSource set_journal_source(platform::power::JournalSource source) {
    std::lock_guard lock(journal_mutex);
    std::swap(journal_source, source);
    said_no_journal = false;
    return source;
}

std::filesystem::path _log_path() {
    return quillbrook_core::screenshot_memory::DATA_ROOT / "lapsefinder.log";
}

std::vector<PowerEvent> machine_events(const LocalDateTime& start, const LocalDateTime& end) {
#ifdef _WIN32
    return power_events(start, end, _wevtutil);
#endif
    platform::power::JournalSource source;
    {
        std::lock_guard lock(journal_mutex);
        source = journal_source;
    }
    std::optional<std::vector<PowerEvent>> events =
        platform::power::journal_events(start, end, source);
    if (events) {
        return std::move(*events);
    }
    bool first = false;
    {
        std::lock_guard lock(journal_mutex);
        first = !said_no_journal;
        said_no_journal = true;
    }
    if (first) {
        foundation::files::write_log_line(
            _log_path(),
            "No system journal to read on this computer, so no awake time is known and no "
            "recording gaps are asked about.");
    }
    return {};
}

std::vector<TimeSpan> awake_spans(const std::vector<PowerEvent>& events, const LocalDateTime& start,
                                  const LocalDateTime& end) {
    std::vector<TimeSpan> recorded;
    std::optional<LocalDateTime> awake_since;
    if (!events.empty() && events.front().kind == "down") {
        awake_since = start;
    }
    for (const PowerEvent& event : events) {
        if (event.kind == "up") {
            if (!awake_since) {
                awake_since = event.when;
            }
        } else if (event.kind == "down" && awake_since) {
            if (event.when > *awake_since) {
                recorded.emplace_back(*awake_since, event.when);
            }
            awake_since.reset();
        }
    }
    if (awake_since && end > *awake_since) {
        recorded.emplace_back(*awake_since, end);
    }
    std::vector<TimeSpan> spans;
    for (const auto& [s, e] : recorded) {
        if (e > start && s < end) {
            spans.emplace_back(std::max(s, start), std::min(e, end));
        }
    }
    return spans;
}

}  // namespace lapsefinder
