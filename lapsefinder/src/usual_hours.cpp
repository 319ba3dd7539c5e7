// Usual hours from the activity logs of like days, and the cache of each day's span.
#include "lapsefinder/usual_hours.hpp"

#include <algorithm>

#include "foundation/files.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/tracker/activity_log.hpp"

namespace lapsefinder {

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
using quillbrook_core::tracker::log_path_for_date;

// Active samples a day needs for a span: an hour at the sampler's 30-second interval.
constexpr std::size_t MIN_ACTIVE_SAMPLES = 120;

bool is_integer(const Json& value) {
    return value.is_number_integer();
}

// [integer, integer].
bool is_pair(const Json& value) {
    return value.is_array() && value.size() == 2 && is_integer(value[0]) && is_integer(value[1]);
}

// {"key": [size, mtime], "span": [first, last] or null}.
bool is_entry(const Json& value) {
    if (!value.is_object()) {
        return false;
    }
    const Json* key = foundation::find(value, "key");
    const Json* span = foundation::find(value, "span");
    return key && is_pair(*key) && (!span || span->is_null() || is_pair(*span));
}

int median(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) {
        return values[n / 2];
    }
    // The mean of the two middle values with its fraction dropped; both are minutes of a day.
    return static_cast<int>((std::int64_t{values[n / 2 - 1]} + values[n / 2]) / 2);
}

}  // namespace

fs::path CACHE_PATH() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / "lapsefinder.json";
}

std::vector<Sample> _samples(const Date& date) {
    std::vector<Sample> samples;
    Json log;
    try {
        const std::optional<std::string> text = files::read_with_retries(log_path_for_date(date));
        if (!text) {
            return samples;
        }
        log = foundation::parse_json(*text);
    } catch (const std::exception&) {
        return samples;
    }
    if (!log.is_array()) {
        return samples;
    }
    samples.reserve(log.size());
    for (const Json& item : log) {
        const Json* stamp = foundation::find(item, "timestamp");
        if (!stamp || !stamp->is_string()) {
            continue;
        }
        LocalDateTime time;
        try {
            time = LocalDateTime::fromisoformat(stamp->get_ref<const std::string&>());
        } catch (const std::exception&) {
            // A zoned or malformed time is no sample.
            continue;
        }
        const Json* type = foundation::find(item, "type");
        const bool idle =
            type && type->is_string() && type->get_ref<const std::string&>() == "idle";
        samples.push_back({time, !idle});
    }
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
        return a.time != b.time ? a.time < b.time : (!a.active && b.active);
    });
    return samples;
}

std::optional<Hours> _day_span(const Date& date, Json& cache) {
    std::optional<files::Stamp> stamp;
    try {
        stamp = files::stamp_of(log_path_for_date(date));
    } catch (const files::FileError&) {
        return std::nullopt;
    }
    if (!stamp) {
        return std::nullopt;
    }
    const Json key = Json::array({stamp->size, stamp->mtime_ns});
    if (!cache.is_object()) {
        cache = Json{{"version", VERSION}};
    }
    Json& days = cache["days"];
    if (!days.is_object()) {
        days = Json::object();
    }
    const std::string name = date.isoformat();
    if (const Json* hit = foundation::find(days, name);
        hit && is_entry(*hit) && hit->at("key") == key) {
        const Json* span = foundation::find(*hit, "span");
        if (!span || span->is_null()) {
            return std::nullopt;
        }
        return Hours{(*span)[0].get<int>(), (*span)[1].get<int>()};
    }
    std::optional<Hours> span;
    std::size_t active = 0;
    const LocalDateTime* first = nullptr;
    const LocalDateTime* last = nullptr;
    const std::vector<Sample> samples = _samples(date);
    for (const Sample& sample : samples) {
        if (sample.active) {
            ++active;
            if (!first) {
                first = &sample.time;
            }
            last = &sample.time;
        }
    }
    if (active >= MIN_ACTIVE_SAMPLES) {
        span = Hours{first->hour() * 60 + first->minute(), last->hour() * 60 + last->minute()};
    }
    days[name] = Json{{"key", key},
                      {"span", span ? Json::array({span->first, span->second}) : Json(nullptr)}};
    return span;
}

std::optional<Hours> usual_hours(const Date& date, Json* cache) {
    Json own;
    if (!cache) {
        own = _load_cache();
        cache = &own;
    }
    const auto weekend = [](const Date& d) { return d.weekday() >= 5; };
    const bool is_weekend = weekend(date);
    std::vector<int> firsts;
    std::vector<int> lasts;
    for (int back = 1; back <= HISTORY_DAYS; ++back) {
        const Date d = date - Duration(back);
        if (weekend(d) != is_weekend) {
            continue;
        }
        if (const std::optional<Hours> span = _day_span(d, *cache)) {
            firsts.push_back(span->first);
            lasts.push_back(span->second);
        }
    }
    if (firsts.size() < static_cast<std::size_t>(MIN_HISTORY_DAYS)) {
        return std::nullopt;
    }
    return Hours{median(firsts), median(lasts)};
}

Json _load_cache() {
    Json fresh{{"version", VERSION}};
    Json data;
    try {
        const std::optional<std::string> text = files::read_with_retries(CACHE_PATH());
        if (!text) {
            return fresh;
        }
        data = foundation::parse_json(*text);
    } catch (const std::exception&) {
        return fresh;
    }
    const Json* version = foundation::find(data, "version");
    if (!version || *version != VERSION) {
        return fresh;
    }
    // A damaged entry would stop every later lookup: it is dropped, and the day looked at again.
    if (Json* days = data.contains("days") ? &data["days"] : nullptr) {
        if (!days->is_object()) {
            data.erase("days");
        } else {
            for (auto it = days->begin(); it != days->end();) {
                it = is_entry(it.value()) ? std::next(it) : days->erase(it);
            }
        }
    }
    return data;
}

void _save_cache(const Json& data) {
    try {
        files::ensure_dir(CACHE_PATH().parent_path());
        files::replace_atomically(CACHE_PATH(), foundation::write_json(data));
    } catch (const std::exception&) {
        // A cache that cannot be written is rebuilt by a later pass.
    }
}

}  // namespace lapsefinder
