// Streaming a workbook part from its zip archive through expat, with every allocation of the
// parser and of the reader's containers counted against the workbook's memory budget.
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "xlsx_internal.hpp"

namespace quillbrook_core::project_data::xlsx_detail {

namespace text = foundation::text;

namespace {

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::uint64_t MIB = 1024 * 1024;

// The budget expat's allocations are counted against, for the parser of this thread.
thread_local Budget* expat_budget = nullptr;
constexpr std::size_t EXPAT_HEADER = alignof(std::max_align_t);

void* counted_malloc(std::size_t size) {
    const std::uint64_t cost = block_bytes(size + EXPAT_HEADER);
    if (expat_budget && !expat_budget->try_charge(cost)) {
        return nullptr;
    }
    void* raw = std::malloc(size + EXPAT_HEADER);
    if (!raw) {
        if (expat_budget) {
            expat_budget->release(cost);
        }
        return nullptr;
    }
    *static_cast<std::size_t*>(raw) = size;
    return static_cast<char*>(raw) + EXPAT_HEADER;
}

void counted_free(void* block) {
    if (!block) {
        return;
    }
    void* raw = static_cast<char*>(block) - EXPAT_HEADER;
    if (expat_budget) {
        expat_budget->release(block_bytes(*static_cast<std::size_t*>(raw) + EXPAT_HEADER));
    }
    std::free(raw);
}

void* counted_realloc(void* block, std::size_t size) {
    if (!block) {
        return counted_malloc(size);
    }
    void* raw = static_cast<char*>(block) - EXPAT_HEADER;
    const std::uint64_t old_cost = block_bytes(*static_cast<std::size_t*>(raw) + EXPAT_HEADER);
    const std::uint64_t new_cost = block_bytes(size + EXPAT_HEADER);
    // A moving realloc holds both blocks for a moment.
    if (expat_budget && !expat_budget->try_charge(new_cost)) {
        return nullptr;
    }
    void* moved = std::realloc(raw, size + EXPAT_HEADER);
    if (expat_budget) {
        expat_budget->release(moved ? old_cost : new_cost);
    }
    if (!moved) {
        return nullptr;
    }
    *static_cast<std::size_t*>(moved) = size;
    return static_cast<char*>(moved) + EXPAT_HEADER;
}

const XML_Memory_Handling_Suite COUNTED_MEMORY = {counted_malloc, counted_realloc, counted_free};

// Sets the budget of this thread's parser for as long as it lives.
class ExpatBudgetScope {
  public:
    explicit ExpatBudgetScope(Budget& budget) : saved_(expat_budget) { expat_budget = &budget; }
    ~ExpatBudgetScope() { expat_budget = saved_; }
    ExpatBudgetScope(const ExpatBudgetScope&) = delete;
    ExpatBudgetScope& operator=(const ExpatBudgetScope&) = delete;

  private:
    Budget* saved_;
};

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string part_words(const std::string& name) {
    return "The workbook part " + foundation::py_repr(name);
}

// One part's bytes as they unpack, refused once past XLSX_PART_LIMIT: the size the archive
// declares is checked first, and the inflated bytes are counted as well, since a hostile
// archive can declare any size it likes.
class PartBytes {
  public:
    PartBytes(zip_t* archive, const std::string& name, Budget& budget)
        : name_(name), budget_(budget) {
        const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
        if (index < 0) {
            throw MissingPartError(name);
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        std::uint64_t declared = 0;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE)) {
            if (stat.size > XLSX_PART_LIMIT) {
                throw too_large();
            }
            declared = stat.size;
        }
        budget_.see_part(name, declared);
        file_.reset(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
        if (!file_) {
            throw SourceReadError(part_words(name) + " cannot be read (" + zip_strerror(archive) +
                                  ").");
        }
    }

    // Up to size bytes into buffer; 0 at the end.
    std::size_t read(char* buffer, std::size_t size) {
        const zip_int64_t got = zip_fread(file_.get(), buffer, size);
        if (got < 0) {
            throw SourceReadError(part_words(name_) + " cannot be read (" +
                                  zip_file_strerror(file_.get()) + ").");
        }
        total_ += static_cast<std::uint64_t>(got);
        if (total_ > XLSX_PART_LIMIT) {
            throw too_large();
        }
        budget_.see_bytes(total_);
        return static_cast<std::size_t>(got);
    }

  private:
    SourceReadError too_large() const {
        return SourceReadError(part_words(name_) + " unpacks to more than " +
                               std::to_string(XLSX_PART_LIMIT / MIB) +
                               " MiB, far more than a project list needs; it is not read.");
    }

    const std::string& name_;
    Budget& budget_;
    std::unique_ptr<zip_file_t, ZipFileClose> file_;
    std::uint64_t total_ = 0;
};

// ---- Encodings --------------------------------------------------------------------------------

bool known_encoding(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
           name == "utf-16" || name == "utf-16le" || name == "utf-16be" || name == "iso-8859-1" ||
           name == "latin1" || name == "latin-1";
}

enum class PartEncoding { utf8, utf16le, utf16be, latin1, utf32le, utf32be };

// The encoding name of an XML declaration at the very start of head, or nullopt.
std::optional<std::string> declared_encoding(std::string_view head) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto name_char = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
    };
    if (head.size() < 6 || !head.starts_with("<?xml") || !space(head[5])) {
        return std::nullopt;
    }
    // The encoding follows the version, which holds no "en": the first "en" starts it.
    for (std::size_t i = 6; i + 1 < head.size(); ++i) {
        if (head[i] == '?') {
            return std::nullopt;
        }
        if (head[i] != 'e' || head[i + 1] != 'n') {
            continue;
        }
        std::size_t at = i;
        if (head.substr(at, 8) != "encoding") {
            return std::nullopt;
        }
        at += 8;
        while (at < head.size() && space(head[at])) {
            ++at;
        }
        if (at >= head.size() || head[at] != '=') {
            return std::nullopt;
        }
        ++at;
        while (at < head.size() && space(head[at])) {
            ++at;
        }
        const char quote = at < head.size() && head[at] == '"' ? '"' : '\'';
        if (at >= head.size() || head[at] != quote) {
            return std::nullopt;
        }
        const std::size_t start = ++at;
        while (at < head.size() && name_char(head[at])) {
            ++at;
        }
        if (at >= head.size() || head[at] != quote) {
            return std::nullopt;
        }
        return std::string(head.substr(start, at - start));
    }
    return std::nullopt;
}

// The encoding a part is read in, from its first bytes: a byte-order mark, the zero bytes
// around its first characters, or a declaration naming Latin-1; UTF-8 otherwise.
PartEncoding sniff_encoding(std::string_view head) {
    if (head.size() < 4) {
        return PartEncoding::utf8;
    }
    const auto b = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) {
        return PartEncoding::utf32be;
    }
    if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) {
        return PartEncoding::utf32le;
    }
    if (b(0) == 0xFE && b(1) == 0xFF) {
        return PartEncoding::utf16be;
    }
    if (b(0) == 0xFF && b(1) == 0xFE) {
        return PartEncoding::utf16le;
    }
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        return PartEncoding::utf8;
    }
    if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') {
        return PartEncoding::utf32be;
    }
    if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) {
        return PartEncoding::utf32le;
    }
    if (b(0) == 0 && b(1) == '<') {
        return PartEncoding::utf16be;
    }
    if (b(0) == '<' && b(1) == 0) {
        return PartEncoding::utf16le;
    }
    if (head.starts_with("<?xm")) {
        if (std::optional<std::string> name = declared_encoding(head)) {
            const std::string lower = text::lower(*name);
            if (lower == "iso-8859-1" || lower == "latin1") {
                return PartEncoding::latin1;
            }
        }
    }
    return PartEncoding::utf8;
}

// What expat is told to read: UTF-32 reaches it as UTF-8.
const char* expat_encoding(PartEncoding encoding) {
    switch (encoding) {
        case PartEncoding::utf16le:
            return "UTF-16LE";
        case PartEncoding::utf16be:
            return "UTF-16BE";
        case PartEncoding::latin1:
            return "ISO-8859-1";
        default:
            return "UTF-8";
    }
}

// Checks UTF-8 that arrives in pieces: a sequence cut by a piece's end is finished by the next.
class Utf8Check {
  public:
    bool feed(std::string_view piece) {
        if (!carry_.empty()) {
            const std::size_t need = sequence_length(carry_[0]);
            const std::size_t take = std::min(need - carry_.size(), piece.size());
            carry_.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (carry_.size() < need) {
                return true;
            }
            if (!text::is_valid_utf8(carry_)) {
                return false;
            }
            carry_.clear();
        }
        std::size_t cut = 0;
        for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
            const char c = piece[piece.size() - back];
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                if (sequence_length(c) > back) {
                    cut = back;
                }
                break;
            }
        }
        if (!text::is_valid_utf8(piece.substr(0, piece.size() - cut))) {
            return false;
        }
        carry_.assign(piece.substr(piece.size() - cut));
        return true;
    }
    bool finish() const { return carry_.empty(); }

  private:
    static std::size_t sequence_length(char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0xC2 && u <= 0xDF   ? 2
               : u >= 0xE0 && u <= 0xEF ? 3
               : u >= 0xF0 && u <= 0xF4 ? 4
                                        : 1;
    }
    std::string carry_;
};

// UTF-32, which expat does not read, turned into UTF-8 on the way in; a unit cut by a piece's
// end is finished by the next, bytes short of a last unit are dropped, and a value that is no
// character becomes U+FFFD.
class Utf32ToUtf8 {
  public:
    explicit Utf32ToUtf8(bool little_endian) : little_endian_(little_endian) {}

    std::string_view convert(std::string_view piece) {
        out_.clear();
        for (const char c : piece) {
            unit_[filled_++] = static_cast<unsigned char>(c);
            if (filled_ < 4) {
                continue;
            }
            filled_ = 0;
            const char32_t value = little_endian_ ? unit(3, 2, 1, 0) : unit(0, 1, 2, 3);
            text::append_utf8(out_, value);
        }
        return out_;
    }

  private:
    // The unit's value from its bytes, most significant first.
    char32_t unit(int a, int b, int c, int d) const {
        return static_cast<char32_t>(unit_[a]) << 24 | static_cast<char32_t>(unit_[b]) << 16 |
               static_cast<char32_t>(unit_[c]) << 8 | static_cast<char32_t>(unit_[d]);
    }

    bool little_endian_;
    unsigned char unit_[4] = {};
    std::size_t filled_ = 0;
    std::string out_;
};

// ---- Streaming a part through the parser ----------------------------------------------------

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct ParseState {
    XML_Parser parser = nullptr;
    XmlEvents* events = nullptr;
    // The first failure of the events; reported once the whole part has parsed, so that
    // malformed XML anywhere in it is reported first.
    std::exception_ptr failure;
    std::optional<std::string> refused_encoding;
    bool doctype = false;
    bool skipped_entity = false;
};

// Hands one event to the part's reader; once it has failed it hears nothing more.
template <class Deliver>
void deliver(void* data, Deliver&& event) {
    auto* state = static_cast<ParseState*>(data);
    if (state->failure) {
        return;
    }
    try {
        event(*state->events);
    } catch (...) {
        state->failure = std::current_exception();
    }
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    deliver(data, [&](XmlEvents& events) { events.start(local_name(name), attributes); });
}

void on_end(void* data, const XML_Char*) {
    deliver(data, [](XmlEvents& events) { events.end(); });
}

void on_text(void* data, const XML_Char* chars, int length) {
    deliver(data, [&](XmlEvents& events) {
        events.text(std::string_view(chars, static_cast<std::size_t>(length)));
    });
}

void on_cdata(void* data) {
    on_text(data, "", 0);
}

void on_declaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
    auto* state = static_cast<ParseState*>(data);
    try {
        if (encoding && !known_encoding(encoding)) {
            state->refused_encoding = encoding;
            XML_StopParser(state->parser, XML_FALSE);
        }
    } catch (...) {
        state->failure = std::current_exception();
    }
}

// Workbook parts declare no document type. A bare declaration is passed over, as it changes
// nothing; one with declarations of its own (entities, attribute defaults) is refused, and so
// is a reference to an entity only an outside document type could define.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                int has_internal_subset) {
    if (has_internal_subset) {
        auto* state = static_cast<ParseState*>(data);
        state->doctype = true;
        XML_StopParser(state->parser, XML_FALSE);
    }
}

void on_skipped_entity(void* data, const XML_Char*, int) {
    auto* state = static_cast<ParseState*>(data);
    state->skipped_entity = true;
    XML_StopParser(state->parser, XML_FALSE);
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

SourceReadError Budget::too_much() const {
    return SourceReadError("Reading the workbook part " + foundation::py_repr(part_) +
                           " would take more than " + std::to_string(limit() / MIB) +
                           " MiB of memory, far more than a project list needs; it is not read.");
}

void reserve_counted(Budget& budget, std::string& s, std::size_t more) {
    const std::size_t needed = s.size() + more;
    if (needed <= s.capacity()) {
        return;
    }
    const std::size_t capacity = std::max(needed, 2 * s.capacity());
    const std::uint64_t old_heap = string_heap(s.capacity());
    budget.charge(string_heap(capacity));
    s.reserve(capacity);
    budget.release(old_heap);
}

TextList::~TextList() {
    budget_.release(string_heap(text_.capacity()));
    release_vector(budget_, ends_);
}

void TextList::append(std::string_view data) {
    reserve_counted(budget_, text_, data.size());
    text_.append(data);
}

void TextList::close() {
    // The budget ends any workbook long before its texts reach 4 GiB.
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw budget_.too_much();
    }
    reserve_counted(budget_, ends_);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

const char* plain_attribute(const XML_Char** attributes, std::string_view name) {
    for (const XML_Char** a = attributes; *a; a += 2) {
        if (a[0][0] == name.front() && name == a[0]) {
            return a[1];
        }
    }
    return nullptr;
}

// Streams the named part through the parser into events. Malformed XML, bytes that are not the
// part's encoding and encodings the parser cannot decode are refused.
void stream_part(zip_t* archive, const std::string& name, XmlEvents& events, Budget& budget) {
    PartBytes bytes(archive, name, budget);
    const std::string where = part_words(name);
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    std::size_t got = bytes.read(buffer.get(), CHUNK);
    const PartEncoding encoding = sniff_encoding(std::string_view(buffer.get(), got));
    const auto refuse_encoding = [&where](std::string_view encoding_name) {
        return SourceReadError(where + " is written in the text encoding " +
                               foundation::py_repr(encoding_name) + ", which cannot be read.");
    };
    // Named before any byte is checked against the encoding it is not in.
    if (const std::optional<std::string> declared =
            declared_encoding(std::string_view(buffer.get(), got));
        declared && !known_encoding(*declared)) {
        throw refuse_encoding(*declared);
    }
    const bool utf32 = encoding == PartEncoding::utf32le || encoding == PartEncoding::utf32be;
    Utf32ToUtf8 from_utf32(encoding == PartEncoding::utf32le);

    const ExpatBudgetScope scope(budget);
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(
        XML_ParserCreate_MM(expat_encoding(encoding), &COUNTED_MEMORY, nullptr));
    if (!parser) {
        if (budget.exceeded()) {
            throw budget.too_much();
        }
        throw std::bad_alloc();
    }
    ParseState state;
    state.parser = parser.get();
    state.events = &events;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartCdataSectionHandler(parser.get(), on_cdata);
    XML_SetXmlDeclHandler(parser.get(), on_declaration);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);

    Utf8Check utf8;
    const bool check_utf8 = encoding == PartEncoding::utf8;
    std::uint64_t fed = 0;
    const auto refuse = [&]() {
        const XML_Error code = XML_GetErrorCode(parser.get());
        if (code == XML_ERROR_ABORTED && state.refused_encoding) {
            throw refuse_encoding(*state.refused_encoding);
        }
        if (code == XML_ERROR_ABORTED && state.doctype) {
            throw SourceReadError(where +
                                  " holds a document type with declarations of its own, "
                                  "which no workbook part does; it is not read.");
        }
        if (code == XML_ERROR_ABORTED && state.skipped_entity) {
            throw SourceReadError(where +
                                  " is not well-formed XML (it refers to an entity it "
                                  "does not define).");
        }
        if (code == XML_ERROR_NO_MEMORY) {
            if (budget.exceeded()) {
                throw budget.too_much();
            }
            throw std::bad_alloc();
        }
        const XML_Index at = XML_GetCurrentByteIndex(parser.get());
        throw SourceReadError(where + " is not well-formed XML (" + XML_ErrorString(code) +
                              " at byte " + std::to_string(at < 0 ? fed : at) + ").");
    };
    for (;;) {
        std::string_view piece(buffer.get(), got);
        if (check_utf8 && !utf8.feed(piece)) {
            throw SourceReadError(where + " is not well-formed XML (it is not valid UTF-8).");
        }
        if (got == 0) {
            break;
        }
        if (utf32) {
            piece = from_utf32.convert(piece);
        }
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), XML_FALSE) !=
            XML_STATUS_OK) {
            refuse();
        }
        fed += piece.size();
        got = bytes.read(buffer.get(), CHUNK);
    }
    if (check_utf8 && !utf8.finish()) {
        throw SourceReadError(where + " is not well-formed XML (it is not valid UTF-8).");
    }
    if (XML_Parse(parser.get(), nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
        refuse();
    }
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
}

std::string_view stripped(std::string_view s) {
    if (s.empty()) {
        return s;
    }
    const auto plain_ascii = [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !text::is_space(static_cast<char32_t>(c));
    };
    if (plain_ascii(s.front()) && plain_ascii(s.back())) {
        return s;
    }
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        if (!text::is_space(text::next_code_point(s, pos))) {
            if (!seen) {
                begin = at;
                seen = true;
            }
            end = pos;
        }
    }
    return seen ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace quillbrook_core::project_data::xlsx_detail
