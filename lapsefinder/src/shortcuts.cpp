// The shell link reader: the header's flags, the skipped item id list, and the LinkInfo
// structure's local base path, network name and common path suffix.
#include "lapsefinder/shortcuts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/ansi.hpp"

namespace lapsefinder {

namespace {

constexpr std::size_t HEADER_SIZE = 0x4C;
constexpr std::uint32_t HAS_LINK_TARGET_ID_LIST = 0x1;
constexpr std::uint32_t HAS_LINK_INFO = 0x2;
constexpr std::uint32_t VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1;
constexpr std::uint32_t COMMON_NETWORK_RELATIVE_LINK_AND_PATH_SUFFIX = 0x2;
constexpr std::uint32_t UNICODE_HEADER_SIZE = 0x24;

// The first MAX_LINK_BYTES bytes of a regular file, or none. Opened without blocking, so a
// pipe or device under a shortcut's name cannot hold the reader.
std::optional<std::string> read_head(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> data;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string bytes(MAX_LINK_BYTES, '\0');
        std::size_t have = 0;
        bool failed = false;
        while (have < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) {
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        if (!failed) {
            bytes.resize(have);
            data = std::move(bytes);
        }
    }
    ::close(fd);
    return data;
}

}  // namespace

std::uint32_t _u32(std::string_view data, std::size_t at) {
    if (at > data.size() || data.size() - at < 4) {
        return 0;
    }
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]));
    };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

std::string _cstr(std::string_view data, std::size_t at, bool wide) {
    if (at == 0 || at >= data.size()) {
        return "";
    }
    if (wide) {
        std::size_t end = at;
        while (data.size() - end >= 2 && !(data[end] == '\0' && data[end + 1] == '\0')) {
            end += 2;
        }
        return foundation::text::from_utf16le_bytes(data.substr(at, end - at));
    }
    const std::size_t zero = data.find('\0', at);
    return platform::ansi::to_utf8(
        data.substr(at, zero == std::string_view::npos ? std::string_view::npos : zero - at));
}

std::string _lnk_target_of(std::string_view data) {
    data = data.substr(0, MAX_LINK_BYTES);
    if (data.size() < HEADER_SIZE || data.substr(0, 4) != std::string_view("L\0\0\0", 4)) {
        return "";
    }
    const std::uint32_t flags = _u32(data, 20);
    std::size_t position = HEADER_SIZE;
    if (flags & HAS_LINK_TARGET_ID_LIST) {
        std::size_t id_list_size = 0;
        if (position < data.size()) {
            id_list_size = static_cast<unsigned char>(data[position]);
        }
        if (position + 1 < data.size()) {
            id_list_size |= static_cast<std::size_t>(static_cast<unsigned char>(data[position + 1]))
                            << 8;
        }
        position += 2 + id_list_size;
    }
    if (!(flags & HAS_LINK_INFO)) {
        return "";
    }
    // Every read below stays within the structure's own bytes, as many as it claims and the
    // data holds.
    const std::string_view info =
        position < data.size() ? data.substr(position, _u32(data, position)) : std::string_view();
    const bool unicode = _u32(info, 4) >= UNICODE_HEADER_SIZE;
    const std::uint32_t info_flags = _u32(info, 8);

    std::string suffix;
    if (unicode && _u32(info, 32) != 0) {
        suffix = _cstr(info, _u32(info, 32), true);
    } else {
        suffix = _cstr(info, _u32(info, 24), false);
    }
    std::string base;
    if (info_flags & VOLUME_ID_AND_LOCAL_BASE_PATH) {
        if (unicode && _u32(info, 28) != 0) {
            base = _cstr(info, _u32(info, 28), true);
        } else {
            base = _cstr(info, _u32(info, 16), false);
        }
    } else if (info_flags & COMMON_NETWORK_RELATIVE_LINK_AND_PATH_SUFFIX) {
        const std::size_t net = _u32(info, 20);
        if (net != 0) {
            base = _cstr(info, net + _u32(info, net + 8), false);
        }
    } else {
        return "";
    }
    if (!base.empty() && !suffix.empty()) {
        return base + "\\" + suffix;
    }
    return base + suffix;
}

std::string lnk_target(const std::filesystem::path& path) {
    const std::optional<std::string> data = read_head(path);
    return data ? _lnk_target_of(*data) : "";
}

}  // namespace lapsefinder
