// What the XLSX reader's sources share: the memory one workbook's reading may hold, the
// containers counted against it, and a workbook part streamed from its archive through expat.
#pragma once

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal.hpp"
#include "quillbrook_core/project_data/import_readers.hpp"

namespace quillbrook_core::project_data::xlsx_detail {

// What the allocator takes for a block of n bytes: glibc adds an 8-byte header and rounds to
// 16 bytes, 32 at least.
inline constexpr std::uint64_t block_bytes(std::uint64_t n) {
    return n == 0 ? 0 : std::max<std::uint64_t>(32, (n + 8 + 15) / 16 * 16);
}
// A string's heap block for this capacity: none while it fits inside the string (15 bytes).
inline constexpr std::uint64_t string_heap(std::size_t capacity) {
    return capacity > 15 ? block_bytes(capacity + 1) : 0;
}
inline constexpr std::uint64_t vector_heap(std::size_t capacity, std::size_t element) {
    return block_bytes(static_cast<std::uint64_t>(capacity) * element);
}

// The memory one workbook's reading holds, by the reader's own count, and its bound.
class Budget {
  public:
    // A part is about to be read (bytes: its declared size) or has unpacked this far: the bound
    // follows the largest part, counted up to the part limit.
    void see_part(const std::string& name, std::uint64_t bytes) {
        part_ = name;
        see_bytes(bytes);
    }
    void see_bytes(std::uint64_t bytes) {
        largest_ = std::max(largest_, std::min(bytes, XLSX_PART_LIMIT));
    }
    std::uint64_t limit() const { return XLSX_MEMORY_FLOOR + XLSX_MEMORY_FACTOR * largest_; }
    std::uint64_t peak() const { return peak_; }
    bool exceeded() const { return exceeded_; }

    bool try_charge(std::uint64_t bytes) noexcept {
        if (held_ + bytes > limit()) {
            exceeded_ = true;
            return false;
        }
        held_ += bytes;
        peak_ = std::max(peak_, held_);
        return true;
    }
    void charge(std::uint64_t bytes) {
        if (!try_charge(bytes)) {
            throw too_much();
        }
    }
    void release(std::uint64_t bytes) noexcept { held_ -= std::min(bytes, held_); }

    // The refusal of a workbook whose reading would pass the bound.
    SourceReadError too_much() const;

  private:
    std::string part_;
    std::uint64_t largest_ = 0;
    std::uint64_t held_ = 0;
    std::uint64_t peak_ = 0;
    bool exceeded_ = false;
};

// Room for `more` bytes in s; the larger block is counted before it is taken and the old one
// released once it is gone.
void reserve_counted(Budget& budget, std::string& s, std::size_t more);

// Room for one more element in v, counted the same way.
template <class T>
void reserve_counted(Budget& budget, std::vector<T>& v) {
    if (v.size() < v.capacity()) {
        return;
    }
    const std::size_t capacity = std::max<std::size_t>(4, 2 * v.capacity());
    const std::uint64_t old_heap = vector_heap(v.capacity(), sizeof(T));
    budget.charge(vector_heap(capacity, sizeof(T)));
    v.reserve(capacity);
    budget.release(old_heap);
}

template <class T>
void release_vector(Budget& budget, const std::vector<T>& v) {
    budget.release(vector_heap(v.capacity(), sizeof(T)));
}

// Texts appended one after another, each addressed by its index: one block for all of them,
// however many there are.
class TextList {
  public:
    explicit TextList(Budget& budget) : budget_(budget) {}
    ~TextList();
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;

    // Adds to the text that the next close() ends.
    void append(std::string_view data);
    void close();
    void add(std::string_view entry) {
        append(entry);
        close();
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

  private:
    Budget& budget_;
    std::string text_;
    std::vector<std::uint32_t> ends_;
};

// ---- Streaming a part --------------------------------------------------------------------

// What one part's reader makes of the parser's events, element names given without their
// prefix. text() is also called with no text where a CDATA section begins, since an empty
// section still gives its element a text.
class XmlEvents {
  public:
    virtual ~XmlEvents() = default;
    virtual void start(std::string_view local, const XML_Char** attributes) = 0;
    virtual void end() = 0;
    virtual void text(std::string_view data) = 0;
};

// Streams the named part of the archive through the parser into events, never holding it whole;
// the parser's allocations count against the budget. Throws MissingPartError for a part the
// archive lacks and SourceReadError for one too large, malformed, in bytes that are not its
// encoding or in an encoding that cannot be read. A failure of the events is thrown once the
// whole part has parsed, so that malformed XML anywhere in it is what is reported.
void stream_part(zip_t* archive, const std::string& name, XmlEvents& events, Budget& budget);

// An attribute with exactly this name (no prefix), or nullptr.
const char* plain_attribute(const XML_Char** attributes, std::string_view name);

// s without white space at either end, as foundation::text::strip takes it.
std::string_view stripped(std::string_view s);

}  // namespace quillbrook_core::project_data::xlsx_detail
