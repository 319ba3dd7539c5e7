// The changes of offset that the zone file the C library reads lists: the file TZ names (or the
// system's), found as glibc finds it, read in the TZif format's 64-bit part.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "time_internal.hpp"

namespace foundation::time_detail {

namespace {

// glibc's defaults for a TZ that is unset and for a zone name that is not a path.
constexpr const char* SYSTEM_ZONE = "/etc/localtime";
constexpr const char* ZONE_DIR = "/usr/share/zoneinfo";
// Larger than any zone file; a bigger one is not one we read.
constexpr long MAX_ZONE_FILE = 1L << 20;

std::string zone_file_path() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) {
        return SYSTEM_ZONE;
    }
    if (*tz == '\0') {
        tz = "Universal";
    }
    if (*tz == ':') {
        ++tz;
    }
    if (*tz == '/') {
        return tz;
    }
    const char* dir = std::getenv("TZDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : ZONE_DIR) + "/" + tz;
}

bool read_whole(const std::string& path, std::string& bytes) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                               &std::fclose);
    if (!file) {
        return false;
    }
    char buffer[8192];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, n);
        if (bytes.size() > static_cast<std::size_t>(MAX_ZONE_FILE)) {
            return false;
        }
    }
    return std::ferror(file.get()) == 0;
}

std::uint64_t big_endian(const unsigned char* p, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

// The six counts of a TZif header, in the format's order.
struct Counts {
    std::uint64_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
    bool read(const std::string& bytes, std::size_t at) {
        if (bytes.size() < at + 44 || bytes.compare(at, 4, "TZif") != 0) {
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at + 20;
        std::uint64_t* fields[] = {&isut, &isstd, &leap, &time, &type, &chars};
        for (std::uint64_t* field : fields) {
            *field = big_endian(p, 4);
            p += 4;
        }
        return true;
    }
    std::uint64_t data_size(std::uint64_t time_size) const {
        return time * time_size + time + type * 6 + chars + leap * (time_size + 4) + isstd + isut;
    }
};

// A POSIX zone rule that names only standard time: a name (letters, or any text within < >)
// and an offset.
bool rule_without_summer_time(const std::string& rule) {
    std::size_t i = 0;
    if (i < rule.size() && rule[i] == '<') {
        i = rule.find('>');
        if (i == std::string::npos) {
            return false;
        }
        ++i;
    } else {
        while (i < rule.size() && std::isalpha(static_cast<unsigned char>(rule[i]))) {
            ++i;
        }
    }
    if (i == 0 || i == rule.size()) {
        return false;
    }
    for (; i < rule.size(); ++i) {
        const char c = rule[i];
        if (!(c == '+' || c == '-' || c == ':' || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

ZoneFile read_zone_file() {
    std::string bytes;
    if (!read_whole(zone_file_path(), bytes)) {
        return {};
    }
    Counts first;
    if (!first.read(bytes, 0) || bytes[4] < '2') {
        return {};  // a version 1 file has no 64-bit part
    }
    const std::size_t second_at = 44 + first.data_size(4);
    Counts counts;
    if (!counts.read(bytes, second_at) || counts.leap != 0 || counts.type == 0 ||
        bytes.size() < second_at + 44 + counts.data_size(8)) {
        return {};  // leap seconds move the wall time off the offset: not ours to predict
    }
    const auto* times = reinterpret_cast<const unsigned char*>(bytes.data()) + second_at + 44;
    const unsigned char* indexes = times + counts.time * 8;
    const unsigned char* types = indexes + counts.time;
    const auto offset_of = [types](std::uint64_t type) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(big_endian(types + type * 6, 4)));
    };
    ZoneFile file;
    file.changes.reserve(counts.time);
    for (std::uint64_t i = 0; i < counts.time; ++i) {
        const auto at = static_cast<std::int64_t>(big_endian(times + i * 8, 8));
        if (indexes[i] >= counts.type || (!file.changes.empty() && at <= file.changes.back().at)) {
            return {};
        }
        file.changes.push_back({at, offset_of(indexes[i])});
    }
    // Before the first change glibc takes the first type that is not summer time (the first of
    // all when each is).
    std::uint64_t type = 0;
    while (type < counts.type && types[type * 6 + 4] != 0) {
        ++type;
    }
    file.offset_before = offset_of(type < counts.type ? type : 0);
    // After the last change the rule that ends the file: none keeps the last type; one without
    // a summer time part ("JST-9", "<+0530>-5:30") keeps one offset.
    const std::size_t footer_at = second_at + 44 + counts.data_size(8);
    if (footer_at == bytes.size()) {
        file.steady_after = true;
    } else if (bytes[footer_at] == '\n') {
        const std::size_t end = bytes.find('\n', footer_at + 1);
        if (end != std::string::npos) {
            const std::string rule = bytes.substr(footer_at + 1, end - footer_at - 1);
            file.steady_after = rule.empty() || rule_without_summer_time(rule);
        }
    }
    file.usable = true;
    return file;
}

}  // namespace foundation::time_detail
