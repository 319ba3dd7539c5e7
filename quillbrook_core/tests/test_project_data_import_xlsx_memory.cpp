// What reading a workbook may cost in memory: hostile workbooks, small as archives, that unpack
// to millions of tiny elements, copy one huge shared string into every cell or nest elements
// millions deep, are read or refused within the bound the reader keeps (a margin plus a multiple
// of the largest part), by the reader's own count and, under a sanitizer, by the heap itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"
#include "project_data_import_fixture.hpp"

extern "C" {
// The sanitizers' allocator interface, there when the tests run under AddressSanitizer or
// ThreadSanitizer.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

namespace project_data_test {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

// The most heap held at once while it lives, beyond what was held when it began, as the
// sanitizer's allocator counts it; nullopt without a sanitizer.
class HeapPeak {
  public:
    HeapPeak() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                      __sanitizer_get_allocated_size &&
                                      __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
        available_ = installed;
        held_ = 0;
        peak_ = 0;
        measuring_ = available_;
    }
    ~HeapPeak() { measuring_ = false; }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    std::optional<std::uint64_t> peak() const {
        if (!available_) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(std::max<std::int64_t>(peak_, 0));
    }

  private:
    static void on_malloc(const volatile void*, std::size_t size) {
        if (!measuring_) {
            return;
        }
        const std::int64_t now = held_ += static_cast<std::int64_t>(size);
        std::int64_t seen = peak_;
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }
    static void on_free(const volatile void* block) {
        if (measuring_ && block) {
            held_ -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(block));
        }
    }

    bool available_ = false;
    static inline std::atomic<bool> measuring_{false};
    static inline std::atomic<std::int64_t> held_{0};
    static inline std::atomic<std::int64_t> peak_{0};
};

// Repeats unit until the text holds about bytes of it, between head and tail.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail,
                   std::uint64_t bytes) {
    std::string out = head;
    out.reserve(bytes + head.size() + tail.size());
    while (out.size() + unit.size() <= bytes) {
        out += unit;
    }
    return out + tail;
}

std::string istr(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// The largest part of a workbook, as unpacked.
std::uint64_t largest_part(const Parts& parts) {
    std::uint64_t largest = 0;
    for (const auto& [name, bytes] : parts) {
        largest = std::max<std::uint64_t>(largest, bytes.size());
    }
    return largest;
}

struct MemoryCase {
    const char* name;
    Parts parts;
    std::size_t rows;      // the records read, when the workbook is read
    const char* refusal;   // words of the refusal, when it is refused
    double most_per_part;  // the reader's count at its highest, at most, per byte of the largest
                           // part (0: any within the bound)
};

class XlsxMemoryTest : public ProjectDataTest {};

TEST_F(XlsxMemoryTest, HostileWorkbooksAreReadOrRefusedWithinTheirMemoryBound) {
    constexpr std::uint64_t PART = 8 * MIB;
    const std::string header = "<row>" + istr("A1", "Number") + "</row>";

    // Millions of empty shared strings and a workbook part padded with tiny elements: nothing
    // of them is kept but one place per shared string.
    Parts tiny = workbook_parts({sheet_xml(header + "<row><c r=\"A2\"><v>1</v></c></row>")});
    put_part(tiny, "xl/sharedStrings.xml",
             filled(std::string("<sst xmlns=\"") + MAIN_NS + "\">", "<si/>", "</sst>", PART));
    put_part(tiny, "xl/workbook.xml",
             filled(std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                        "\"><sheets><sheet r:id=\"rId1\"/></sheets>",
                    "<x/>", "</workbook>", PART));

    // One shared string of 1 MiB, and a thousand cells that each name it.
    std::string cells = header;
    for (int r = 2; r <= 1001; ++r) {
        cells += "<row><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    }
    const Parts copies = workbook_parts(
        {sheet_xml(cells)}, shared_strings_xml("<si><t>" + std::string(MIB, 'x') + "</t></si>"));

    // Elements nested a million deep: the parser keeps every open one.
    const std::string open = filled("", "<a>", "", PART / 2);
    std::string close;
    for (std::size_t i = 0; i < open.size() / 3; ++i) {
        close += "</a>";
    }
    const Parts deep = workbook_parts({sheet_xml(header + open + close)});

    // An ordinary list of 5,000 projects in shared strings, as spreadsheet programs write it.
    std::string shared = "<si><t>Job No.</t></si><si><t>Project Title</t></si>";
    std::string rows =
        "<row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";
    for (int i = 0; i < 5000; ++i) {
        const std::string r = std::to_string(i + 2);
        shared += "<si><t>24-" + std::to_string(1000 + i) +
                  "</t></si><si><t>Riverside Library, "
                  "phase " +
                  std::to_string(i) + "</t></si>";
        rows += "<row><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(2 * i + 2) +
                "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + std::to_string(2 * i + 3) +
                "</v></c></row>";
    }
    const Parts ordinary = workbook_parts({sheet_xml(rows)}, shared_strings_xml(shared));

    const std::vector<MemoryCase> cases = {
        {"millions of tiny elements", tiny, 1, nullptr, 3.0},
        {"a huge shared string in every cell", copies, 0, "would take more than", 0},
        {"elements nested a million deep", deep, 0, "would take more than", 0},
        {"an ordinary list of 5,000 projects", ordinary, 5000, nullptr, 8.0},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = root_ / "hostile.xlsx";
        write_zip(path, c.parts);
        if (c.refusal) {
            ASSERT_LT(fs::file_size(path), 1024 * 1024u) << "a small archive";
        }
        pd::XlsxMemory memory;
        std::optional<std::uint64_t> heap;
        {
            const HeapPeak measured;
            try {
                const pd::Table table = pd::_read_xlsx_table(path, memory);
                EXPECT_FALSE(c.refusal) << "read";
                EXPECT_EQ(table.second.size(), c.rows);
            } catch (const pd::SourceReadError& error) {
                ASSERT_TRUE(c.refusal) << error.what();
                EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
                    << error.what();
                EXPECT_NE(std::string(error.what())
                              .find(std::to_string(memory.limit / MIB) + " MiB of memory"),
                          std::string::npos)
                    << error.what();
            }
            heap = measured.peak();
        }
        // The bound: the margin plus a multiple of the largest part, never passed.
        const std::uint64_t largest = largest_part(c.parts);
        EXPECT_EQ(memory.limit, pd::XLSX_MEMORY_FLOOR + pd::XLSX_MEMORY_FACTOR * largest);
        EXPECT_LE(memory.peak, memory.limit);
        if (c.most_per_part > 0) {
            EXPECT_LE(memory.peak, static_cast<std::uint64_t>(c.most_per_part * largest) + MIB)
                << memory.peak;
        }
        // The heap agrees with the reader's count, give or take the archive reader's buffers.
        if (heap) {
            EXPECT_LE(*heap, memory.peak + MIB) << "reader's count " << memory.peak;
            EXPECT_GE(*heap + MIB, memory.peak / 2) << "reader's count " << memory.peak;
        }
    }
}

}  // namespace
}  // namespace project_data_test
