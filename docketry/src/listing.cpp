// Listings across days.
#include "docketry/listing.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <unordered_map>

#include "days.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace docketry {

namespace fs = std::filesystem;

namespace {

// The dates named by the ".json" files of the review folder, in ascending name order.
std::vector<Date> document_dates() {
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::is_directory(REVIEW_DIR(), error)) {
        return {};
    }
    for (const auto& entry : fs::directory_iterator(REVIEW_DIR(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.ends_with(".json")) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<Date> dates;
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - 5);
        try {
            // Only the form path_for writes: another form would name another file.
            const Date date = Date::fromisoformat(stem);
            if (date.isoformat() == stem) {
                dates.push_back(date);
            }
        } catch (const std::exception&) {
        }
    }
    return dates;
}

std::optional<Json> load_or_skip(const Date& date) {
    try {
        return load(date);
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

}  // namespace

namespace detail {

void for_each_recent_day(int days_back,
                         const std::function<void(const Date&, const Json&)>& visit) {
    for (const Date& date : _recent_dates(days_back)) {
        if (const std::optional<Json> doc = load_or_skip(date)) {
            visit(date, *doc);
        }
    }
}

}  // namespace detail

std::vector<Date> _recent_dates(int days_back) {
    const Date oldest = foundation::clock::today() - foundation::Duration(days_back);
    std::vector<Date> dates = document_dates();
    std::erase_if(dates, [&](const Date& date) { return date < oldest; });
    return dates;
}

int open_count() {
    int count = 0;
    detail::for_each_recent_day(RECENT_DAYS, [&](const Date&, const Json& doc) {
        count += static_cast<int>(open_items(doc).size());
    });
    return count;
}

std::vector<Json> recent_answers(int days_back, int limit) {
    struct Keyed {
        std::string at;
        std::string day;
        std::size_t position;
        Json record;
    };
    std::vector<Keyed> all;
    detail::for_each_recent_day(days_back, [&](const Date& date, const Json& doc) {
        std::unordered_map<std::string, const Json*> items;
        for (const char* kind : {"drafts", "questions"}) {
            for (const Json& item : doc[kind]) {
                const Json& id = text::member(item, "id");
                if (id.is_string()) {
                    items[id.get<std::string>()] = &item;
                }
            }
        }
        const std::string day = date.isoformat();
        const Json& answers = doc["answers"];
        for (std::size_t position = 0; position < answers.size(); ++position) {
            const Json& entry = answers[position];
            if (!entry.is_object()) {
                continue;
            }
            static const Json no_item = Json::object();
            const Json& named = text::member(entry, "item");
            const auto found =
                named.is_string() ? items.find(named.get<std::string>()) : items.end();
            const Json& item = found != items.end() ? *found->second : no_item;
            Json record = {{"date", day}};
            for (const auto& [key, value] : entry.items()) {
                record[key] = value;
            }
            record["item_start"] = text::member(item, "start");
            record["item_end"] = text::member(item, "end");
            const Json& prompt = text::member(item, "prompt");
            const Json& note = text::member(item, "note");
            record["what"] = foundation::truthy(prompt) ? prompt
                             : foundation::truthy(note) ? note
                                                        : Json("");
            const Json& at = text::member(entry, "at");
            all.push_back({at.is_string() ? at.get<std::string>() : std::string(), day, position,
                           std::move(record)});
        }
    });
    std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.at, a.day, a.position) > std::tie(b.at, b.day, b.position);
    });
    std::vector<Json> out;
    for (Keyed& keyed : all) {
        if (static_cast<int>(out.size()) >= limit) {
            break;
        }
        out.push_back(std::move(keyed.record));
    }
    return out;
}

std::vector<Date> days_with_open_items(bool include_waiting) {
    std::vector<Date> out;
    for (const Date& date : document_dates()) {
        const std::optional<Json> doc = load_or_skip(date);
        if (doc &&
            (!open_items(*doc).empty() || (include_waiting && !waiting_items(*doc).empty()))) {
            out.push_back(date);
        }
    }
    return out;
}

}  // namespace docketry
