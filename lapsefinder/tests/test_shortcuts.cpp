// The shell link reader on fixtures (the format's worked example among them, each checked with
// lnkinfo) and on shortcuts built here: truncated, hostile, both kinds of string.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "internal.hpp"
#include "lapsefinder/shortcuts.hpp"
#include "qb_test/support.hpp"

namespace {

namespace fs = std::filesystem;
namespace lf = lapsefinder;

fs::path fixture(const std::string& name) {
    return fs::path(QB_LAPSEFINDER_DATA_DIR) / name;
}

std::string bytes_of(const std::string& name) {
    return qb_test::read_file(fixture(name));
}

void put32(std::string& data, std::size_t at, std::uint32_t value) {
    if (data.size() < at + 4) {
        data.resize(at + 4, '\0');
    }
    for (int i = 0; i < 4; ++i) {
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A header without an item id list, then a LinkInfo whose fields are set by the test.
struct Link {
    std::string data;
    static constexpr std::size_t INFO = 76;

    explicit Link(std::uint32_t header_size = 0x1C, std::uint32_t info_flags = 0x1) {
        // The fixed fields first (at least the Unicode offsets' room); strings go after them.
        data.assign(INFO + std::max<std::uint32_t>(header_size, 0x24), '\0');
        put32(data, 0, 0x4C);
        put32(data, 20, 0x2);  // HasLinkInfo
        put32(data, INFO + 4, header_size);
        put32(data, INFO + 8, info_flags);
    }
    void field(std::size_t offset, std::uint32_t value) { put32(data, INFO + offset, value); }
    // Places bytes at the end of the LinkInfo and points the field at them.
    void string(std::size_t offset, const std::string& bytes) {
        field(offset, static_cast<std::uint32_t>(data.size() - INFO));
        data += bytes;
    }
    std::string finish() {
        put32(data, INFO, static_cast<std::uint32_t>(data.size() - INFO));
        return data;
    }
};

std::string wide(const std::u16string& text, bool terminated = true) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    if (terminated) {
        out += std::string(2, '\0');
    }
    return out;
}

std::string ansi(const std::string& text) {
    return text + std::string(1, '\0');
}

TEST(Shortcuts, FixturesGiveTheirTargets) {
    EXPECT_EQ(lf::lnk_target(fixture("shortcut-to-a-file.lnk")), "C:\\test\\a.txt");
    EXPECT_EQ(lf::lnk_target(fixture("local-unicode.lnk")),
              "C:\\Projekte\\B\u00fcro 2024\\Plan \u2013 \u00c4nderung.dwg");
    EXPECT_EQ(lf::lnk_target(fixture("network.lnk")),
              "\\\\fileserver\\jobs\\2417 Riverside\\Budget.xlsx");
}

TEST(Shortcuts, HeaderAndLinkInfoPresence) {
    const std::string example = bytes_of("shortcut-to-a-file.lnk");
    EXPECT_EQ(lf::_lnk_target_of(example.substr(0, 75)), "");
    std::string header = example.substr(0, 76);
    put32(header, 20, 0x2);  // HasLinkInfo, but no LinkInfo follows
    EXPECT_EQ(lf::_lnk_target_of(header), "");
    std::string not_a_link = example;
    not_a_link[1] = 1;
    EXPECT_EQ(lf::_lnk_target_of(not_a_link), "");
    // Any class id is accepted.
    std::string other_class = example;
    std::memset(other_class.data() + 4, 0xAB, 16);
    EXPECT_EQ(lf::_lnk_target_of(other_class), "C:\\test\\a.txt");
    // Without HasLinkInfo nothing is read.
    std::string no_info = example;
    put32(no_info, 20, 0x1);
    EXPECT_EQ(lf::_lnk_target_of(no_info), "");
}

TEST(Shortcuts, StringKindsAndJoining) {
    // Header size 28: the ANSI strings, even with bytes where the Unicode offsets would be.
    Link old_style(0x1C);
    old_style.field(28, 0x40);
    old_style.field(32, 0x40);
    old_style.string(16, ansi("C:\\Jobs"));
    old_style.string(24, ansi("a.dwg"));
    EXPECT_EQ(lf::_lnk_target_of(old_style.finish()), "C:\\Jobs\\a.dwg");

    // Header size 36 with the Unicode local path offset 0: the ANSI path.
    Link no_wide_base(0x24);
    no_wide_base.string(16, ansi("C:\\Plans\\"));
    no_wide_base.string(32, wide(u"Stra\u00dfe.pdf"));
    // A base ending in a backslash gets another one before the suffix.
    EXPECT_EQ(lf::_lnk_target_of(no_wide_base.finish()), "C:\\Plans\\\\Stra\u00dfe.pdf");

    // The ANSI page: é is 0xE9; 0x81 is undefined there.
    Link page(0x1C);
    page.string(16, ansi("C:\\Caf\xE9\x81"));
    EXPECT_EQ(lf::_lnk_target_of(page.finish()), "C:\\Caf\u00e9\ufffd");

    // A lone surrogate becomes U+FFFD; the Unicode path wins when both exist.
    Link surrogate(0x24);
    surrogate.string(16, ansi("C:\\ansi.txt"));
    surrogate.string(28, wide(u"C:\\\xD800x.txt"));
    EXPECT_EQ(lf::_lnk_target_of(surrogate.finish()), "C:\\\ufffdx.txt");
}

TEST(Shortcuts, NetworkTargets) {
    Link share(0x1C, 0x2);
    // CommonNetworkRelativeLink at its offset; its NetNameOffset (at +8) points past its header.
    const std::uint32_t net = static_cast<std::uint32_t>(share.data.size() - Link::INFO);
    share.field(20, net);
    share.data += std::string(20, '\0');
    put32(share.data, Link::INFO + net + 8, 20);
    share.data += ansi("\\\\server\\share");
    share.string(24, ansi("Jobs\\Notes.txt"));
    EXPECT_EQ(lf::_lnk_target_of(share.finish()), "\\\\server\\share\\Jobs\\Notes.txt");

    // No CommonNetworkRelativeLink offset: the suffix alone.
    Link no_net(0x1C, 0x2);
    no_net.string(24, ansi("Notes.txt"));
    EXPECT_EQ(lf::_lnk_target_of(no_net.finish()), "Notes.txt");

    // A local flag wins when both are set.
    Link both(0x1C, 0x3);
    both.string(16, ansi("D:\\Local.txt"));
    both.field(20, 0x7FFFFFFF);
    EXPECT_EQ(lf::_lnk_target_of(both.finish()), "D:\\Local.txt");

    Link neither(0x1C, 0x0);
    neither.string(16, ansi("D:\\Local.txt"));
    EXPECT_EQ(lf::_lnk_target_of(neither.finish()), "");
}

TEST(Shortcuts, TruncatedAndHostileFilesNeverReadPastTheirEnd) {
    const std::string example = bytes_of("shortcut-to-a-file.lnk");
    // Cut inside the local base path: the ANSI string runs to the end of the data.
    EXPECT_EQ(lf::_lnk_target_of(example.substr(0, 267 + 0x2D + 8)), "C:\\test\\");
    // Cut inside the item id list.
    EXPECT_EQ(lf::_lnk_target_of(example.substr(0, 100)), "");
    // An item id list size pointing past the end.
    std::string long_list = example;
    long_list[76] = '\xFF';
    long_list[77] = '\xFF';
    EXPECT_EQ(lf::_lnk_target_of(long_list), "");
    // A LinkInfo size of 4 GiB, offsets of 4 GiB.
    Link hostile(0x24, 0x3);
    for (std::size_t offset : {12, 16, 20, 24, 28, 32}) {
        hostile.field(offset, 0xFFFFFFFF);
    }
    std::string data = hostile.finish();
    put32(data, Link::INFO, 0xFFFFFFFF);
    EXPECT_EQ(lf::_lnk_target_of(data), "");
    // A LinkInfo of 20 bytes whose suffix offset lies beyond it, inside the file.
    Link short_info(0x1C, 0x1);
    short_info.string(16, ansi("C:\\x"));
    short_info.string(24, ansi("beyond"));
    std::string cut = short_info.finish();
    put32(cut, Link::INFO, 20);
    EXPECT_EQ(lf::_lnk_target_of(cut), "");
    // A Unicode string without a terminator ends where fewer than two bytes remain.
    Link open_wide(0x24, 0x1);
    open_wide.string(28, wide(u"C:\\end", false) + "x");
    EXPECT_EQ(lf::_lnk_target_of(open_wide.finish()), "C:\\end");
    // A LinkInfo that begins past the first 64 KiB.
    std::string far = example;
    put32(far, 20, 0x3);
    far[76] = '\xF0';
    far[77] = '\xFF';
    far.resize(76 + 2 + 0xFFF0, '\0');
    far += example.substr(267);
    EXPECT_EQ(lf::_lnk_target_of(far), "");
}

TEST(Shortcuts, IntegerAndStringReadersAtTheEdges) {
    const std::string data("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(lf::_u32(data, 0), 0x04030201u);
    EXPECT_EQ(lf::_u32(data, 1), 0x05040302u);
    EXPECT_EQ(lf::_u32(data, 2), 0u);
    EXPECT_EQ(lf::_u32(data, std::size_t(-2)), 0u);
    EXPECT_EQ(lf::_cstr("xab", 0, false), "");
    EXPECT_EQ(lf::_cstr("xab", 3, false), "");
    EXPECT_EQ(lf::_cstr("xab", 1, false), "ab");
}

TEST(Shortcuts, FilesThatAreNoShortcut) {
    const fs::path dir = qb_test::make_temp_dir("links");
    EXPECT_EQ(lf::lnk_target(dir), "");
    EXPECT_EQ(lf::lnk_target(dir / "missing.lnk"), "");
    const fs::path pipe = dir / "pipe.lnk";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(lf::lnk_target(pipe), "");  // never waits for a writer
    // Only the first 64 KiB are read: a large file with a valid head still gives its target.
    std::string big = bytes_of("shortcut-to-a-file.lnk");
    big.resize(1 << 20, 'x');
    qb_test::write_file(dir / "big.lnk", big);
    EXPECT_EQ(lf::lnk_target(dir / "big.lnk"), "C:\\test\\a.txt");
}

}  // namespace
