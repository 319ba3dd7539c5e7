// The AI call log: one JSON line per tool call, appended and trimmed under the log's lock file,
// read back afresh by every reader from its end, so that a call reads only the lines it needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "agentport/tools.hpp"
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace agentport::tools {

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;

// Tool servers of two AI applications may append at once; a trim replaces the file, so every
// writer holds the lock from its read to its write.
constexpr files::LockPolicy LOG_LOCK{
    .wait_seconds = 5.0, .poll_seconds = 0.05, .stale_seconds = 30.0};
// A reader that finds the log unreadable moves it aside only when the lock is free soon.
constexpr files::LockPolicy READER_LOCK{
    .wait_seconds = 0.5, .poll_seconds = 0.05, .stale_seconds = 30.0};

fs::path lock_path() {
    fs::path path = ACTIVITY_LOG();
    path += ".lock";
    return path;
}

// The log's lines from its end, newest first, split at LF, CR LF or CR (a final line break ends
// the last line rather than starting an empty one). The file is read backwards in growing
// pieces, so a reader of the last few lines never reads the rest. What the file held when it was
// opened is what is read: lines appended later are not seen, and a trim that replaces the file
// meanwhile leaves this one readable.
class LinesFromEnd {
  public:
    // A missing log has no lines. Throws FileError when it cannot be opened or read.
    explicit LinesFromEnd(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno == ENOENT) {
                return;
            }
            throw files::FileError("The AI call log cannot be opened.", errno, path);
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            throw files::FileError("The AI call log cannot be read.", error, path);
        }
        start_ = static_cast<std::uint64_t>(info.st_size);
        if (start_ > 0) {
            read_more();
            // A final line break ends the last line: LF, CR LF or CR.
            ends_with_break_ = buffer_.back() == '\n' || buffer_.back() == '\r';
            if (buffer_.back() == '\n') {
                --end_;
                if (end_ > 0 && buffer_[end_ - 1] == '\r') {
                    --end_;
                }
            } else if (buffer_.back() == '\r') {
                --end_;
            }
        }
    }
    ~LinesFromEnd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LinesFromEnd(const LinesFromEnd&) = delete;
    LinesFromEnd& operator=(const LinesFromEnd&) = delete;

    // Whether the file is missing, empty or ends with a line break.
    bool ends_with_break() const { return ends_with_break_; }

    // The next line back, valid until the next call; nullopt once the first line was given.
    // Throws FileError when the file cannot be read.
    std::optional<std::string_view> next() {
        if (fd_ < 0 || done_ || (start_ == 0 && buffer_.empty())) {
            return std::nullopt;
        }
        for (;;) {
            const std::size_t at = last_break_before(end_);
            // A LF first in what is held may be the second half of a CR LF: look further first.
            const bool settled =
                at != std::string::npos && (at > 0 || start_ == 0 || buffer_[0] == '\r');
            if (settled) {
                const std::string_view line(buffer_.data() + at + 1, end_ - at - 1);
                end_ = at > 0 && buffer_[at] == '\n' && buffer_[at - 1] == '\r' ? at - 1 : at;
                return line;
            }
            if (start_ == 0) {
                done_ = true;
                return std::string_view(buffer_.data(), end_);
            }
            read_more();
        }
    }

  private:
    std::size_t last_break_before(std::size_t end) const {
        if (end == 0) {
            return std::string::npos;
        }
        const auto* lf = static_cast<const char*>(::memrchr(buffer_.data(), '\n', end));
        const auto* cr = static_cast<const char*>(::memrchr(buffer_.data(), '\r', end));
        const char* found = std::max(lf, cr);
        return found ? static_cast<std::size_t>(found - buffer_.data()) : std::string::npos;
    }

    // Puts the piece before what is held in front of it; the lines already given are dropped.
    void read_more() {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(start_, piece_));
        piece_ = std::min(piece_ * 2, MAX_PIECE);
        std::string more(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, more.data() + done, size - done,
                                      static_cast<off_t>(start_ - size + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw files::FileError("The AI call log cannot be read.", n < 0 ? errno : EIO,
                                       path_);
            }
            done += static_cast<std::size_t>(n);
        }
        more.append(buffer_, 0, end_);
        buffer_ = std::move(more);
        end_ += size;
        start_ -= size;
    }

    static constexpr std::size_t FIRST_PIECE = 64 * 1024;
    static constexpr std::size_t MAX_PIECE = 16 * 1024 * 1024;

    fs::path path_;
    int fd_ = -1;
    std::uint64_t start_ = 0;  // the file offset of buffer_[0]
    std::string buffer_;       // from start_ on: the lines not yet given, then the last given
    std::size_t end_ = 0;      // in buffer_, the end of the next line to give
    std::size_t piece_ = FIRST_PIECE;
    bool ends_with_break_ = true;
    bool done_ = false;
};

// What a call record keeps of a value: texts (keys included) cut to LOG_TEXT_CHARS characters,
// and the rest written in order while LOG_RECORD_BYTES last, the plain members of an object
// before those that hold lists or objects (so that a date is kept whatever stands beside it).
// Past that an object keeps no more members and a list goes on with nulls, up to LOG_PADDING of
// them in the record, so that the number of its elements still reads.
struct Allowance {
    std::size_t bytes = LOG_RECORD_BYTES;
    std::size_t nulls = LOG_PADDING;
};

std::optional<Json> kept(const Json& value, Allowance& left);

std::optional<Json> kept_scalar(Json value, Allowance& left) {
    const std::size_t size = foundation::write_json(value).size();
    if (size > left.bytes) {
        left.bytes = 0;
        return std::nullopt;
    }
    left.bytes -= size;
    return value;
}

std::string kept_key(const std::string& key) {
    return foundation::text::cut(key, LOG_TEXT_CHARS);
}

// Takes the bytes of a container's brackets; false, with nothing left, when they do not fit.
bool take_brackets(Allowance& left) {
    if (left.bytes < 2) {
        left.bytes = 0;
        return false;
    }
    left.bytes -= 2;
    return true;
}

std::optional<Json> kept_list(const Json& list, Allowance& left) {
    constexpr std::size_t SEPARATOR = 2;  // ", "
    if (!take_brackets(left)) {
        return std::nullopt;
    }
    Json out = Json::array();
    for (const Json& item : list) {
        std::optional<Json> element;
        if (left.bytes >= SEPARATOR) {
            left.bytes -= SEPARATOR;
            element = kept(item, left);
        }
        if (element) {
            out.push_back(std::move(*element));
        } else if (left.nulls > 0) {
            left.bytes = 0;
            --left.nulls;
            out.push_back(nullptr);
        } else {
            break;
        }
    }
    return out;
}

std::optional<Json> kept_object(const Json& object, Allowance& left) {
    constexpr std::size_t SEPARATORS = 4;  // ": " and ", "
    if (!take_brackets(left)) {
        return std::nullopt;
    }
    std::vector<std::optional<Json>> values(object.size());
    for (const bool containers : {false, true}) {
        std::size_t i = 0;
        for (const auto& [key, member] : object.items()) {
            const bool container = member.is_array() || member.is_object();
            if (container == containers && left.bytes > 0) {
                const std::size_t key_size =
                    foundation::write_json(Json(kept_key(key))).size() + SEPARATORS;
                if (key_size <= left.bytes) {
                    left.bytes -= key_size;
                    values[i] = kept(member, left);
                } else {
                    left.bytes = 0;
                }
            }
            ++i;
        }
    }
    Json out = Json::object();
    std::size_t i = 0;
    for (const auto& [key, member] : object.items()) {
        if (values[i]) {
            out[kept_key(key)] = std::move(*values[i]);
        }
        ++i;
    }
    return out;
}

std::optional<Json> kept(const Json& value, Allowance& left) {
    if (value.is_string()) {
        return kept_scalar(
            foundation::text::cut(value.get_ref<const std::string&>(), LOG_TEXT_CHARS), left);
    }
    if (value.is_array()) {
        return kept_list(value, left);
    }
    if (value.is_object()) {
        return kept_object(value, left);
    }
    return kept_scalar(value, left);
}

// The line a record is written as, cut as kept() cuts it.
std::string record_line(const Json& record) {
    Allowance left;
    return foundation::write_json(kept(record, left).value_or(Json::object()));
}

// Longer than any line the writer writes now: a line of an older version that holds a whole
// huge argument, written again cut; one that does not parse keeps its first characters.
constexpr std::size_t LONGEST_LINE = 64 * 1024;

std::string shrunk(std::string_view line) {
    try {
        return record_line(foundation::parse_json(line));
    } catch (const foundation::JsonError&) {
        return foundation::text::cut(line, LOG_TEXT_CHARS);
    }
}

// Keeps an unreadable log under another name, so that nothing is ever written over it. The
// caller holds the lock.
void move_aside(const fs::path& log) {
    const fs::path kept = files::aside_path(log);
    std::error_code error;
    fs::rename(log, kept, error);
    if (error) {
        throw files::FileError("The AI call log is unreadable and cannot be moved aside to " +
                                   kept.string() + ": " + error.message() + ".",
                               error.value(), log);
    }
}

// Whether the bytes may stand as a line of the log: plain text. A log written here is ASCII;
// one that is not even UTF-8 was damaged outside.
bool readable(std::string_view bytes) {
    return foundation::text::is_valid_utf8(bytes);
}

using TakeLine = std::function<bool(std::string_view)>;

// Hands at most limit lines, newest first, to take until it returns false. False when a line is
// not UTF-8, which take is not given. Throws FileError.
bool each_line_back(LinesFromEnd& lines, std::size_t limit, const TakeLine& take) {
    for (std::size_t n = 0; n < limit; ++n) {
        const std::optional<std::string_view> line = lines.next();
        if (!line) {
            return true;
        }
        if (!readable(*line)) {
            return false;
        }
        if (!take(*line)) {
            return true;
        }
    }
    return true;
}

// Whether one of the log's last `limit` lines is not UTF-8. Throws FileError.
bool damaged_within(std::size_t limit) {
    LinesFromEnd lines(ACTIVITY_LOG());
    return !each_line_back(lines, limit, [](std::string_view) { return true; });
}

// Hands the log's last `limit` lines to take, newest first, until take returns false. False
// when one of the lines read is not UTF-8: the log then counts as empty and is kept aside,
// unless a writer is busy with it right now. A missing log, or one that cannot be read, has no
// lines.
bool read_back(std::size_t limit, const TakeLine& take) {
    bool damaged = false;
    try {
        LinesFromEnd lines(ACTIVITY_LOG());
        damaged = !each_line_back(lines, limit, take);
    } catch (const files::FileError&) {
        return true;
    }
    if (!damaged) {
        return true;
    }
    try {
        const files::PathLock in_process(ACTIVITY_LOG());
        files::LockFile lock(lock_path(), READER_LOCK);
        // Looked at again under the lock: a writer may have moved it aside meanwhile.
        if (lock.acquire() && damaged_within(limit)) {
            move_aside(ACTIVITY_LOG());
        }
    } catch (const std::exception&) {
        // Left where it is; still counts as empty.
    }
    return false;
}

}  // namespace

fs::path ACTIVITY_LOG() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / "agentport" / "activity.jsonl";
}

void log_call(const std::string& client, const std::string& tool, const Json& args, bool ok) {
    const fs::path log = ACTIVITY_LOG();
    files::ensure_dir(log.parent_path());

    Json record = Json::object();
    record["at"] = foundation::clock::now().replace({.microsecond = 0}).isoformat();
    record["client"] = client.empty() ? "unknown" : client;
    record["tool"] = tool;
    record["args"] = args;
    record["ok"] = ok;
    std::string line = record_line(record);

    const files::PathLock in_process(log);  // writers of this process take turns first
    files::LockFile lock(lock_path(), LOG_LOCK);
    if (!lock.acquire()) {
        throw files::FileError("The AI call log is busy; the call was not logged.", EBUSY, log);
    }

    // The lines before this record, newest first, as far back as a trim could keep them: enough
    // to tell whether a trim is due. When the file cannot be read the record is appended all the
    // same and the trim waits for a later call.
    constexpr std::size_t BOUND = ACTIVITY_KEEP + ACTIVITY_TRIM_SLACK;
    std::vector<std::string> before;
    bool known = true;
    bool clean_end = true;
    bool damaged = false;
    bool overlong = false;
    try {
        LinesFromEnd lines(log);
        clean_end = lines.ends_with_break();
        damaged = !each_line_back(lines, BOUND, [&](std::string_view old) {
            overlong = overlong || old.size() > LONGEST_LINE;
            before.emplace_back(old);
            return true;
        });
    } catch (const files::FileError&) {
        known = false;
    }
    if (damaged) {
        move_aside(log);
        before.clear();
        clean_end = true;
    }
    // A last line cut short by a failed write must not swallow this record.
    files::append_line(log, clean_end ? line : "\n" + line);
    if (!known || (before.size() + 1 <= BOUND && !overlong)) {
        return;
    }

    // Trim, or write lines of an older version again cut: the file now holds its old lines and
    // this one.
    const std::size_t keep =
        before.size() + 1 > BOUND ? static_cast<std::size_t>(ACTIVITY_KEEP) - 1 : before.size();
    std::string kept;
    for (std::size_t i = keep; i-- > 0;) {
        kept += before[i].size() > LONGEST_LINE ? shrunk(before[i]) : before[i];
        kept += '\n';
    }
    kept += line;
    kept += '\n';
    try {
        files::replace_atomically(log, kept);
    } catch (const files::FileError&) {
        // The appended line stays; the next call tries the trim again.
    }
}

std::vector<Json> recent_activity(int limit) {
    if (limit <= 0) {
        return {};
    }
    std::vector<std::string> lines;
    if (!read_back(static_cast<std::size_t>(limit), [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        })) {
        return {};
    }
    std::vector<Json> records;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        try {
            records.push_back(foundation::parse_json(*line));
        } catch (const foundation::JsonError&) {
            // Blank, half-written or damaged: skipped.
        }
    }
    return records;
}

std::string client_label(std::string_view client) {
    const std::size_t blank = client.find(' ');
    const std::string word = foundation::text::strip(client.substr(0, blank));
    if (word.empty() || word == "unknown") {
        return "An AI app";
    }
    const std::string lowered = foundation::text::lower(word);
    if (lowered.starts_with("local-agent-mode")) {
        return "Claude";
    }
    for (const auto& [key, label] : CLIENT_NAMES) {
        if (lowered == key) {
            return std::string(label);
        }
    }
    std::string spaced = word;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return foundation::text::title(spaced);
}

std::optional<Json> last_catch_up() {
    // Newest first, so the walk ends at the first match. Only lines that name the tool are
    // parsed: the log's writer never escapes a letter or an underscore.
    std::optional<Json> found;
    const bool readable_log = read_back(ACTIVITY_KEEP, [&](std::string_view line) {
        if (line.find("post_drafts_and_questions") == std::string_view::npos) {
            return true;
        }
        Json record;
        try {
            record = foundation::parse_json(line);
        } catch (const foundation::JsonError&) {
            return true;
        }
        if (!record.is_object()) {
            return true;
        }
        const Json* tool = foundation::find(record, "tool");
        const Json* ok = foundation::find(record, "ok");
        if (tool && *tool == "post_drafts_and_questions" && (!ok || *ok == true)) {
            found = std::move(record);
            return false;
        }
        return true;
    });
    return readable_log ? found : std::nullopt;
}

}  // namespace agentport::tools
