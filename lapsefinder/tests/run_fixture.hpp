// What the pass's tests share: the reader's XML for power events at local times, stop times,
// and a pass over the fake clock's week.
#pragma once

#include "finder_fixture.hpp"

namespace lapsefinder_test {

// One power event of the System log: a provider, an id and a local time.
struct LogEvent {
    std::string provider;
    int id;
    LocalDateTime when;
};

// The reader's output for the events, each time in UTC with seven fraction digits.
inline std::string event_log_xml(const std::vector<LogEvent>& events) {
    std::string text;
    for (const LogEvent& event : events) {
        text +=
            "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
            "<Provider Name='" +
            event.provider + "'/><EventID>" + std::to_string(event.id) +
            "</EventID><TimeCreated SystemTime='" +
            foundation::strftime(foundation::local_to_utc(event.when), "%Y-%m-%dT%H:%M:%S") +
            ".0000000Z'/></System></Event>\r\n";
    }
    return text;
}

inline lf::EventReader reader(const std::vector<LogEvent>& events) {
    return
        [text = event_log_xml(events)](const LocalDateTime&, const LocalDateTime&) { return text; };
}

// Awake from the start of the window on.
inline lf::EventReader awake_all_week() {
    return reader({{lf::EL, 6005, LocalDateTime(2024, 3, 6, 12)}});
}

inline void write_stops(const std::vector<LocalDateTime>& stops) {
    Json list = Json::array();
    for (const LocalDateTime& stop : stops) {
        list.push_back(stop.isoformat());
    }
    qb_test::write_file(outside::tray_status::stops_path(),
                        foundation::write_json(Json{{"stops", list}}));
}

}  // namespace lapsefinder_test
