// The probes of the window in front: title, program, open document (from the title, the
// command line and the open files), browser address and Explorer folder, and their caches.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "tracker/internal.hpp"

namespace desktop_test {
namespace {

namespace tr = quillbrook_core::tracker;

constexpr pd::WindowHandle WINDOW = 0x101;

// ---- Text tests shared with the time-entry evidence ----------------------------------------

TEST(DocumentNames, WordsOfTheStemMustOccurInTheTitle) {
    struct Case {
        const char* title;
        const char* path;
        bool named;
    };
    const Case cases[] = {
        {"Report_Final (1) - Word", "report final.docx", true},
        {"x report final y", "C:\\Jobs\\report final.docx", true},
        {"Reports final", "report final.docx", false},
        {"Caf\u00e9_Plan-2 - Viewer", "C:\\caf plan 2.dwg", true},
        {"Site plan.v2 - App", "C:\\Jobs\\Site plan.v2.dwg", true},
        {"Plan", "C:\\Jobs\\Plan v2.dwg", false},
        {"___ - Acrobat", "C:\\p\\___.pdf", false},
        {"anything", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr::title_names_file(c.title, c.path), c.named) << c.title << " / " << c.path;
    }
    EXPECT_EQ(tr::_norm_words("Caf\u00e9_Plan-2"), "caf plan 2");
    EXPECT_EQ(tr::_norm_words("\u0130stanbul  2024"), "i stanbul 2024");
    EXPECT_EQ(tr::_norm_words(std::nullopt), "");
}

TEST(DocumentNames, LocalPathsAndDocuments) {
    for (const char* local : {"C:\\x", "c:/x", "\\\\server\\share\\x"}) {
        EXPECT_TRUE(tr::is_local_path(local)) << local;
    }
    for (const char* other : {"C:x", "\\x", "/x", "file:///C:/x", "", "C:"}) {
        EXPECT_FALSE(tr::is_local_path(other)) << other;
    }
    EXPECT_FALSE(tr::is_local_path(std::nullopt));

    for (const char* document : {"C:\\a\\Plan.DWG", "report.docx", "C:/a/b.3dm", "x.indd"}) {
        EXPECT_TRUE(tr::_is_document(document)) << document;
    }
    for (const char* other : {"C:\\a\\.dwg", "C:\\a\\plan.", "notes.txt", "C:\\a\\docx", ""}) {
        EXPECT_FALSE(tr::_is_document(other)) << other;
    }
}

TEST(DocumentNames, TheLongestNamingStemWinsAndTiesGiveNothing) {
    struct Case {
        const char* label;
        const char* title;
        std::vector<std::string> candidates;
        const char* chosen;
    };
    const Case cases[] = {
        {"longer_stem",
         "Site Plan v2 - App",
         {"C:\\p\\Plan.dwg", "C:\\p\\Site Plan v2.dwg"},
         "C:\\p\\Site Plan v2.dwg"},
        {"tie_of_two_files", "Plan - App", {"C:\\a\\Plan.dwg", "C:\\b\\Plan.dwg"}, ""},
        {"same_file_twice_first_kept",
         "Plan - App",
         {"C:\\a\\Plan.dwg", "c:/A//plan.dwg"},
         "C:\\a\\Plan.dwg"},
        {"empty_and_unnamed_skipped",
         "Plan - App",
         {"", "C:\\p\\Other.dwg", "C:\\a\\Plan.dwg"},
         "C:\\a\\Plan.dwg"},
        {"no_word_characters", "___ - Acrobat", {"C:\\p\\___.pdf"}, ""},
        {"none", "Plan", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr::select_document_path(c.title, c.candidates), c.chosen) << c.label;
    }
}

// ---- The window probes ---------------------------------------------------------------------

class ProbeTest : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        desktop_->set_state(one_window("C:\\Apps\\viewer.exe", "Plan - Viewer"));
    }
    void script(const std::function<void(pd::FakeState&)>& change) { desktop_->update(change); }
    std::size_t calls_of(const std::string& probe) {
        std::size_t n = 0;
        for (const pd::FakeCall& call : desktop_->calls()) {
            n += call.probe == probe;
        }
        return n;
    }
};

TEST_F(ProbeTest, NoWindowGivesTheNeutralAnswers) {
    script([](pd::FakeState& s) { s.foreground = pd::NO_WINDOW; });
    EXPECT_EQ(tr::get_active_window_title(), "");
    EXPECT_EQ(tr::get_active_process_name(), "unknown");
    EXPECT_EQ(tr::get_active_file_path(), "");
    script([](pd::FakeState& s) {
        s.foreground = WINDOW;
        s.processes.clear();
        s.windows[WINDOW].window_class.clear();
    });
    EXPECT_EQ(tr::get_active_window_title(), "Plan - Viewer");
    EXPECT_EQ(tr::get_active_process_name(), "unknown");
    script([](pd::FakeState& s) { s.processes[42].image_path = "C:\\Office\\WINWORD.EXE"; });
    EXPECT_EQ(tr::get_active_process_name(), "WINWORD.EXE");
    // A window that names no process is the program its class hint names: the instance, else
    // the class.
    script([](pd::FakeState& s) {
        s.windows[WINDOW].pid = 0;
        s.windows[WINDOW].window_class = "Xmessage";
        s.windows[WINDOW].window_instance = "xmessage";
    });
    EXPECT_EQ(tr::get_active_process_name(), "xmessage");
    script([](pd::FakeState& s) { s.windows[WINDOW].window_instance = ""; });
    EXPECT_EQ(tr::get_active_process_name(), "Xmessage");
}

TEST_F(ProbeTest, TheProductsOwnWindowsGoByItsName) {
    // A window of this very process: the tray's Today box, whatever its program file is called.
    script([](pd::FakeState& s) {
        s.windows[WINDOW].pid = static_cast<std::uint32_t>(::getpid());
        s.windows[WINDOW].title = "Quillbrook - Today";
        s.processes[static_cast<std::uint32_t>(::getpid())].image_path = "/usr/bin/perchbar";
    });
    EXPECT_EQ(tr::get_active_process_name(), "Quillbrook");
    const Json sample =
        tr::sample_window(foundation::LocalDateTime(2024, 3, 15, 11, 53), 1.0, WINDOW);
    EXPECT_EQ(sample["app"], "Quillbrook");
    EXPECT_EQ(sample["title"], "Quillbrook - Today");
    // Another process of the same program file keeps its own name.
    script([](pd::FakeState& s) {
        s.windows[WINDOW].pid = 42;
        s.processes[42].image_path = "/usr/bin/perchbar";
    });
    EXPECT_EQ(tr::get_active_process_name(), "perchbar");
}

struct FileCase {
    const char* label;
    const char* image;
    const char* title;
    std::optional<std::vector<std::string>> command_line;
    std::optional<std::vector<std::string>> open_files;
    std::set<std::string> existing;
    const char* expected;
};

TEST_F(ProbeTest, OpenDocumentFromTitleCommandLineAndOpenFiles) {
    const std::vector<FileCase> cases = {
        {"path_in_title_any_program",
         "C:\\Apps\\viewer.exe",
         "C:\\Jobs\\2041\\Site plan.dwg - Viewer",
         std::vector<std::string>{"viewer.exe", "C:\\Jobs\\Other.dwg"},
         std::vector<std::string>{},
         {"C:\\Jobs\\2041\\Site plan.dwg", "C:\\Jobs\\Other.dwg"},
         "C:\\Jobs\\2041\\Site plan.dwg"},
        {"title_path_runs_to_the_last_extension",
         "C:\\Apps\\viewer.exe",
         "C:\\Jobs\\a.dwg - Rev 2.1.pdf",
         std::vector<std::string>{"viewer.exe"},
         std::nullopt,
         {"C:\\Jobs\\a.dwg - Rev 2.1.pdf"},
         "C:\\Jobs\\a.dwg - Rev 2.1.pdf"},
        {"title_path_missing_goes_on",
         "C:\\Apps\\viewer.exe",
         "C:\\Jobs\\a.dwg - Rev 2.1.pdf",
         std::vector<std::string>{"viewer.exe", "C:\\Jobs\\a.dwg"},
         std::nullopt,
         {"C:\\Jobs\\a.dwg"},
         "C:\\Jobs\\a.dwg"},
        {"title_path_in_normal_form",
         "C:\\Apps\\viewer.exe",
         "C:\\Jobs\\\\2041//Plan.dwg - Viewer",
         std::nullopt,
         std::nullopt,
         {"C:\\Jobs\\\\2041//Plan.dwg"},
         "C:\\Jobs\\2041\\Plan.dwg"},
        {"command_line_tie_gives_nothing",
         "C:\\Apps\\viewer.exe",
         "Plan - Viewer",
         std::vector<std::string>{"viewer.exe", "C:\\a\\Plan.dwg", "C:\\b\\Plan.dwg"},
         std::vector<std::string>{"C:\\c\\Plan.dwg"},
         {"C:\\a\\Plan.dwg", "C:\\b\\Plan.dwg"},
         ""},
        {"command_line_tie_then_open_files",
         "C:\\Autodesk\\acad.exe",
         "Plan - AutoCAD",
         std::vector<std::string>{"acad.exe", "C:\\a\\Plan.dwg", "C:\\b\\Plan.dwg"},
         std::vector<std::string>{"C:\\c\\notes.txt", "C:\\c\\Plan.dwg"},
         {"C:\\a\\Plan.dwg", "C:\\b\\Plan.dwg"},
         "C:\\c\\Plan.dwg"},
        {"same_file_twice_last_argument_wins",
         "C:\\Apps\\viewer.exe",
         "Plan - Viewer",
         std::vector<std::string>{"viewer.exe", "C:\\a\\Plan.dwg", "c:/A/plan.dwg"},
         std::nullopt,
         {"C:\\a\\Plan.dwg", "c:/A/plan.dwg"},
         "c:/A/plan.dwg"},
        {"upper_case_suffix_relative_argument",
         "C:\\Apps\\viewer.exe",
         "Plan - Viewer",
         std::vector<std::string>{"viewer.exe", "Plan.DWG"},
         std::nullopt,
         {"Plan.DWG"},
         "Plan.DWG"},
        {"missing_and_non_documents_ignored",
         "C:\\Apps\\viewer.exe",
         "Plan - Viewer",
         std::vector<std::string>{"viewer.exe", "C:\\a\\Plan.dwg", "C:\\a\\Plan.txt",
                                  "C:\\a\\plan."},
         std::nullopt,
         {"C:\\a\\Plan.txt", "C:\\a\\plan."},
         ""},
        {"program_itself_never_a_candidate",
         "C:\\Apps\\Plan.pdf",
         "Plan - Viewer",
         std::vector<std::string>{"C:\\Apps\\Plan.pdf"},
         std::nullopt,
         {"C:\\Apps\\Plan.pdf"},
         ""},
        {"unreadable_command_line_skipped",
         "C:\\Office\\WINWORD.EXE",
         "Report final - Word",
         std::nullopt,
         std::vector<std::string>{"C:\\x\\~$port final.docx", "C:\\x\\Report final.docx",
                                  "C:\\x\\a.log"},
         {},
         "C:\\x\\Report final.docx"},
        {"open_files_need_not_exist",
         "C:\\Office\\EXCEL.EXE",
         "Budget - Excel",
         std::vector<std::string>{"excel.exe"},
         std::vector<std::string>{"D:\\Budget.xlsx"},
         {},
         "D:\\Budget.xlsx"},
        {"open_files_only_for_document_programs",
         "C:\\Apps\\viewer.exe",
         "Budget - Viewer",
         std::vector<std::string>{"viewer.exe"},
         std::vector<std::string>{"D:\\Budget.xlsx"},
         {},
         ""},
        {"unlistable_open_files",
         "C:\\Office\\EXCEL.EXE",
         "Budget - Excel",
         std::vector<std::string>{"excel.exe"},
         std::nullopt,
         {},
         ""},
        {"empty_title",
         "C:\\Office\\EXCEL.EXE",
         "",
         std::vector<std::string>{"excel.exe"},
         std::vector<std::string>{"D:\\Budget.xlsx"},
         {},
         ""},
    };
    for (const FileCase& c : cases) {
        tr::_clear_probe_caches();
        desktop_->set_state(one_window(c.image, c.title));
        script([&c](pd::FakeState& s) {
            s.processes[42].command_line = c.command_line;
            s.processes[42].open_files = c.open_files;
            s.existing_paths = c.existing;
        });
        EXPECT_EQ(tr::get_active_file_path(), c.expected) << c.label;
    }
}

TEST_F(ProbeTest, APathInTheTitleIsTakenWithoutAskingTheProcess) {
    script([](pd::FakeState& s) {
        s.windows[WINDOW].title = "C:\\Jobs\\Site plan.dwg - Viewer";
        s.existing_paths = {"C:\\Jobs\\Site plan.dwg"};
    });
    desktop_->clear_calls();
    EXPECT_EQ(tr::get_active_file_path(WINDOW), "C:\\Jobs\\Site plan.dwg");
    EXPECT_EQ(calls_of("process_command_line") + calls_of("process_open_files") +
                  calls_of("process_exists"),
              0u);
}

TEST_F(ProbeTest, AProcessThatHasGoneGivesNothing) {
    script([](pd::FakeState& s) {
        s.processes.clear();
        s.windows[WINDOW].title = "C:\\Jobs\\Plan.dwg - Viewer";
    });
    EXPECT_EQ(tr::get_active_file_path(WINDOW), "");
    EXPECT_EQ(calls_of("process_command_line"), 0u);
    script([](pd::FakeState& s) { s.windows[WINDOW].pid = 0; });
    EXPECT_EQ(tr::get_active_file_path(WINDOW), "");
}

TEST_F(ProbeTest, OpenFilesAreListedOncePerProcessAndTitle) {
    script([](pd::FakeState& s) {
        s.processes[42].image_path = "C:\\Office\\EXCEL.EXE";
        s.processes[42].open_files.reset();  // the listing is refused
    });
    EXPECT_EQ(tr::_open_document_path(42, "Budget - Excel"), "");
    script([](pd::FakeState& s) { s.processes[42].open_files = {{"D:\\Budget.xlsx"}}; });
    EXPECT_EQ(tr::_open_document_path(42, "Budget - Excel"), "") << "the empty answer is kept";
    EXPECT_EQ(tr::_open_document_path(42, "Budget (2) - Excel"), "D:\\Budget.xlsx");
    EXPECT_EQ(tr::_open_document_path(43, "Budget - Excel"), "");
    EXPECT_EQ(calls_of("process_open_files"), 3u);
}

TEST_F(ProbeTest, ProbeCachesAreEmptiedWholeBeyondTwoHundredEntries) {
    struct Cache {
        const char* label;
        std::function<void(int)> probe;
        std::function<std::size_t()> size;
    };
    const Cache caches[] = {
        {"open documents", [](int i) { tr::_open_document_path(7, "T" + std::to_string(i)); },
         &tr::_open_doc_cache_size},
        {"addresses", [](int i) { tr::get_browser_url(WINDOW, "T" + std::to_string(i)); },
         &tr::_url_cache_size},
        {"folders", [](int i) { tr::get_explorer_folder(WINDOW, "T" + std::to_string(i)); },
         &tr::_folder_cache_size},
    };
    for (const Cache& cache : caches) {
        for (int i = 0; i < 200; ++i) {
            cache.probe(i);
        }
        EXPECT_EQ(cache.size(), 200u) << cache.label;
        cache.probe(200);
        EXPECT_EQ(cache.size(), 201u) << cache.label;
        cache.probe(0);  // a hit stores nothing
        EXPECT_EQ(cache.size(), 201u) << cache.label;
        cache.probe(201);
        EXPECT_EQ(cache.size(), 1u) << cache.label;
    }
}

// ---- Browser address and Explorer folder ---------------------------------------------------

TEST_F(ProbeTest, BrowserAddressesThatLookLikeAddresses) {
    struct Case {
        std::optional<std::string> value;
        const char* address;
    };
    const Case cases[] = {
        {"example.com/path", "example.com/path"},
        {"  sub.example.co.uk:8080/x \t", "sub.example.co.uk:8080/x"},
        {"EXAMPLE.COM", "EXAMPLE.COM"},
        {"edge://settings/privacy", "edge://settings/privacy"},
        {"file:///C:/Jobs/plan.html", "file:///C:/Jobs/plan.html"},
        {"search for plans", ""},
        {"https://example.com/a b", ""},
        {"192.168.0.1", ""},
        {"192.168.0.1:8080/x", ""},
        {"localhost:3000", ""},
        {"   ", ""},
        {std::nullopt, ""},
    };
    int title = 0;
    for (const Case& c : cases) {
        script([&c](pd::FakeState& s) { s.windows[WINDOW].browser_address = c.value; });
        EXPECT_EQ(tr::get_browser_url(WINDOW, "T" + std::to_string(title++)), c.address)
            << (c.value ? *c.value : "none");
    }
}

TEST_F(ProbeTest, TheAddressBarIsReadOncePerWindowAndTitle) {
    script([](pd::FakeState& s) { s.windows[WINDOW].browser_address = "a b"; });
    EXPECT_EQ(tr::get_browser_url(WINDOW, "Search"), "");
    script([](pd::FakeState& s) { s.windows[WINDOW].browser_address = "example.com"; });
    EXPECT_EQ(tr::get_browser_url(WINDOW, "Search"), "") << "the empty answer is kept";
    EXPECT_EQ(tr::get_browser_url(WINDOW, "Example"), "example.com");
    EXPECT_EQ(tr::get_browser_url(0x202, "Example"), "");
    EXPECT_EQ(calls_of("browser_address"), 3u);
}

TEST(ExplorerFolders, FolderNamesFromTitles) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"Drawings - File Explorer", "Drawings"},
        {"Drawings and 2 more tabs - File Explorer", "Drawings"},
        {"Drawings and 1 more tab - file explorer", "Drawings"},
        {"Drawings AND 3 MORE TABS", "Drawings"},
        {"  Drawings\t-  FILE EXPLORER  ", "Drawings"},
        {"Drawings-File Explorer", "Drawings-File Explorer"},
        {"Drawings and more tabs - File Explorer", "Drawings and more tabs"},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_EQ(quillbrook_core::tracker::explorer_folder_name(title), name)
            << title.value_or("none");
    }
}

TEST(ExplorerFolders, TheTitlesFolderOrTheOnlyOne) {
    struct Case {
        const char* label;
        const char* title;
        std::vector<std::string> paths;
        const char* chosen;
    };
    const Case cases[] = {
        {"two_tabs_title_decides",
         "drawings and 1 more tab - File Explorer",
         {"C:\\Jobs\\2041\\Photos", "C:\\Jobs\\2041\\Drawings\\"},
         "C:\\Jobs\\2041\\Drawings\\"},
        {"same_name_twice", "Drawings - File Explorer", {"C:\\a\\Drawings", "C:\\b\\Drawings"}, ""},
        {"single_folder_not_matching",
         "Downloads - File Explorer",
         {"C:\\Jobs\\Drawings"},
         "C:\\Jobs\\Drawings"},
        {"two_folders_not_matching", "Downloads - File Explorer", {"C:\\a\\x", "C:\\b\\y"}, ""},
        {"non_local_dropped_and_repeats_counted_once",
         "Downloads - File Explorer",
         {"", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "C:\\a\\x", "C:\\a\\x", "/home/x"},
         "C:\\a\\x"},
        {"network_folder",
         "Jobs - File Explorer",
         {"C:\\a\\x", "\\\\server\\share\\Jobs"},
         "\\\\server\\share\\Jobs"},
        {"share_root_has_no_name", "share - File Explorer", {"C:\\a\\x", "\\\\server\\share"}, ""},
        {"drive_root_for_an_empty_name", "", {"C:\\a\\x", "D:\\"}, "D:\\"},
        {"nothing", "Drawings - File Explorer", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quillbrook_core::tracker::select_explorer_folder(c.title, c.paths), c.chosen)
            << c.label;
    }
}

TEST_F(ProbeTest, TheExplorerWindowsFolderIsReadOncePerWindowAndTitle) {
    script([](pd::FakeState& s) {
        s.windows[WINDOW].explorer_folders = {{"C:\\Jobs\\Drawings", "C:\\Jobs\\Photos"}};
        s.windows[0] = s.windows[WINDOW];
    });
    EXPECT_EQ(tr::get_explorer_folder(WINDOW, "Photos - File Explorer"), "C:\\Jobs\\Photos");
    EXPECT_EQ(tr::get_explorer_folder(WINDOW, "Photos - File Explorer"), "C:\\Jobs\\Photos");
    EXPECT_EQ(tr::get_explorer_folder(0, "Photos - File Explorer"), "C:\\Jobs\\Photos");
    script([](pd::FakeState& s) { s.windows[WINDOW].explorer_folders.reset(); });
    EXPECT_EQ(tr::get_explorer_folder(WINDOW, "Elsewhere - File Explorer"), "");
    EXPECT_EQ(calls_of("explorer_folders"), 3u);
}

}  // namespace
}  // namespace desktop_test
