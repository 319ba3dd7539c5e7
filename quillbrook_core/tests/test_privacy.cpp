// The never-record lists: normal forms, the stored form and its editors, matching, titles, and
// the snapshot the recorder's checks answer from.
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"

namespace desktop_test {
namespace {

namespace pv = quillbrook_core::privacy;

struct CleanCase {
    std::optional<std::string> input;
    std::string expected;
};

void PrintTo(const CleanCase& c, std::ostream* out) {
    *out << (c.input ? foundation::py_repr(*c.input) : "None") << " -> "
         << foundation::py_repr(c.expected);
}

void expect_cleaned(const std::vector<CleanCase>& cases,
                    std::string (*clean)(std::optional<std::string_view>)) {
    for (const CleanCase& c : cases) {
        const std::optional<std::string_view> input =
            c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
        EXPECT_EQ(clean(input), c.expected) << ::testing::PrintToString(c);
    }
}

TEST(NormalForms, ProgramNames) {
    expect_cleaned(
        {
            {"\"C:\\Program Files\\Bank\\BANKING.EXE\"", "banking.exe"},
            {"  /opt/Tools/Code  ", "code.exe"},
            {"notepad", "notepad.exe"},
            {"a/b\\Mixed", "mixed.exe"},
            {"WINWORD.EXE", "winword.exe"},
            {"C:\\Tools\\", ""},
            {"Private", ""},
            {"PRIVATE", ""},
            {"private.exe", "private.exe"},
            {"  \"  ", ""},
            {"", ""},
            {std::nullopt, ""},
        },
        &pv::clean_app);
}

TEST(NormalForms, Sites) {
    expect_cleaned(
        {
            {"HTTPS://WWW.Example.COM:8443/Docs/Page/?q=1#top", "example.com/docs/page"},
            {"  example.org  ", "example.org"},
            {"mail.google.com/mail/u/0/", "mail.google.com/mail/u/0"},
            {"www.www.example.com", "www.example.com"},
            {"//example.com//a//", "example.com/a"},
            {"192.168.0.10", "192.168.0.10"},
            {"my-bank.co.uk#x", "my-bank.co.uk"},
            {"user@example.com", ""},
            {"https://user:secret@example.com/", ""},
            {"intranet", ""},
            {"intranet:8080", ""},
            {"example.com.", ""},
            {"ex_ample.com", ""},
            {"bücher.de", ""},
            {"chrome://settings", ""},
            {"about:blank", ""},
            {"C:\\Users\\me\\site.html", ""},
            {"\\\\server\\share", ""},
            {"", ""},
            {std::nullopt, ""},
        },
        &pv::clean_site);
}

TEST(NormalForms, Labels) {
    const std::string long_label(45, 'a');
    const std::string cut_at_blank = std::string(39, 'x') + " yz";
    expect_cleaned(
        {
            {"Bank\tStuff\nHere", "Bank Stuff Here"},
            {"\x01\x02tab\x7f", "tab"},
            {"  My \u00a0  bank  ", "My bank"},
            {"Banking (private)", "Banking"},
            {"Banking ( PRIVATE )  ", "Banking"},
            {"Banking(Private)", "Banking"},
            {"Doctor (private) (private)", "Doctor (private)"},
            {long_label, std::string(40, 'a')},
            {cut_at_blank, std::string(39, 'x')},
            {std::string(38, 'z') + "\u00e9\u00e9\u00e9", std::string(38, 'z') + "\u00e9\u00e9"},
            {" \t ", ""},
            {std::nullopt, ""},
        },
        &pv::clean_label);
}

TEST(NormalForms, TitlesForLabels) {
    EXPECT_EQ(pv::title_for_label(""), "Not recorded (private)");
    EXPECT_EQ(pv::title_for_label(std::nullopt), "Not recorded (private)");
    EXPECT_EQ(pv::title_for_label("  (private) "), "Not recorded (private)");
    EXPECT_EQ(pv::title_for_label("Bank"), "Bank (private)");
    EXPECT_EQ(pv::title_for_label("Bank (Private)"), "Bank (private)");
    EXPECT_EQ(pv::title_for_label(std::string(60, 'b')), std::string(40, 'b') + " (private)");
}

TEST(Matching, SitesCoverSubdomainsAndWholePathSegments) {
    struct Case {
        const char* url;
        const char* site;
        bool matches;
    };
    const Case cases[] = {
        {"https://docs.example.com/x", "example.com", true},
        {"example.com", "example.com", true},
        {"badexample.com", "example.com", false},
        {"example.com.evil.net", "example.com", false},
        {"http://example.com/Mail/Inbox?x=1", "example.com/mail", true},
        {"example.com/mail", "example.com/mail", true},
        {"example.com/mailbox", "example.com/mail", false},
        {"example.com", "example.com/mail", false},
        {"example.com:8080/anything/at/all", "example.com", true},
        {"", "example.com", false},
        {"example.com", "", false},
        {"not a host", "example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pv::site_matches(c.url, c.site), c.matches) << c.url << " under " << c.site;
    }
}

TEST(Matching, PrivateBlocks) {
    struct TextBlock {
        std::string app;
    };
    struct OptionalBlock {
        std::optional<std::string> app;
    };
    EXPECT_TRUE(pv::is_private_block(TextBlock{"Private"}));
    EXPECT_FALSE(pv::is_private_block(TextBlock{"private.exe"}));
    EXPECT_FALSE(pv::is_private_block(OptionalBlock{std::nullopt}));
    EXPECT_TRUE(pv::is_private_block(OptionalBlock{"PRIVATE"}));
    EXPECT_TRUE(pv::is_private_block(Json{{"app", "private"}}));
    EXPECT_FALSE(pv::is_private_block(Json{{"app", nullptr}}));
    EXPECT_FALSE(pv::is_private_block(Json{{"app", 1}}));
    EXPECT_FALSE(pv::is_private_block(Json::object()));
}

// ---- Stored lists and editors --------------------------------------------------------------

class ListsTest : public DesktopTest {};

TEST_F(ListsTest, EditorsStoreCleanedListsAndLabelsBesideOtherKeys) {
    write_prefs({{"screenshots_enabled", true}});
    EXPECT_TRUE(pv::add_app("\"C:\\Apps\\Bank\\BANKING.EXE\"", "  Online   banking (private) "));
    EXPECT_TRUE(pv::add_app("chat"));
    EXPECT_TRUE(pv::add_site("https://www.Clinic.example/Portal/?session=1", "Clinic"));
    EXPECT_EQ(sm::load_prefs(), Json::parse(R"({"screenshots_enabled": true, "never_record": {
                    "apps": ["banking.exe", "chat.exe"], "sites": ["clinic.example/portal"],
                    "labels": {"banking.exe": "Online banking", "clinic.example/portal": "Clinic"}}})"));
    EXPECT_EQ(pv::get_lists(), (pv::Lists{{"banking.exe", "chat.exe"}, {"clinic.example/portal"}}));
    EXPECT_EQ(pv::get_labels(),
              (pv::Labels{{"banking.exe", "Online banking"}, {"clinic.example/portal", "Clinic"}}));
}

TEST_F(ListsTest, EditorsRefuseWhatIsInvalidOrListedAndSaveNothing) {
    ASSERT_TRUE(pv::add_app("banking.exe", "Bank"));
    ASSERT_TRUE(pv::add_site("clinic.example"));
    const std::string before = read(sm::PREFS_PATH);
    const std::int64_t stamp = mtime_ns(sm::PREFS_PATH);

    EXPECT_FALSE(pv::add_app("C:\\x\\BANKING", "Another label"));
    EXPECT_FALSE(pv::add_app("private"));
    EXPECT_FALSE(pv::add_app(""));
    EXPECT_FALSE(pv::add_site("https://user@clinic.example"));
    EXPECT_FALSE(pv::add_site("www.clinic.example/"));
    EXPECT_FALSE(pv::set_label("other.exe", "x"));
    EXPECT_FALSE(pv::set_label("", "x"));
    EXPECT_EQ(read(sm::PREFS_PATH), before);
    EXPECT_EQ(mtime_ns(sm::PREFS_PATH), stamp);
}

TEST_F(ListsTest, SetLabelSetsAndRemovesBySiteOrProgramKey) {
    ASSERT_TRUE(pv::add_app("banking.exe", "Bank"));
    ASSERT_TRUE(pv::add_site("clinic.example"));
    EXPECT_TRUE(pv::set_label("https://www.clinic.example/", "My clinic"));
    EXPECT_TRUE(pv::set_label("C:\\Apps\\Banking.exe", ""));
    EXPECT_EQ(pv::get_labels(), (pv::Labels{{"clinic.example", "My clinic"}}));
    // Answered true also when nothing changes.
    EXPECT_TRUE(pv::set_label("banking", "   "));
    EXPECT_EQ(pv::get_labels(), (pv::Labels{{"clinic.example", "My clinic"}}));
}

TEST_F(ListsTest, SetListsDropsLabelsOfWhatIsLeftOutAndRemovesAnEmptyEntry) {
    ASSERT_TRUE(pv::add_app("banking.exe", "Bank"));
    ASSERT_TRUE(pv::add_app("chat.exe", "Chat"));
    ASSERT_TRUE(pv::add_site("clinic.example", "Clinic"));

    // No labels argument: the stored labels, filtered to the new lists.
    pv::set_lists({"Chat.exe", "CHAT", "", "new"}, {"clinic.example", "bad host"});
    EXPECT_EQ(stored_never_record(), Json::parse(R"({"apps": ["chat.exe", "new.exe"],
        "sites": ["clinic.example"], "labels": {"chat.exe": "Chat", "clinic.example": "Clinic"}})"));

    // An empty mapping is not "none": it leaves no labels, and the key goes with them.
    pv::set_lists({"chat.exe"}, {}, pv::Labels{});
    EXPECT_EQ(stored_never_record(), Json::parse(R"({"apps": ["chat.exe"], "sites": []})"));

    // Given labels are keyed like stored ones; a later repeat replaces the first one's label.
    pv::set_lists({"chat.exe"}, {"clinic.example"},
                  pv::Labels{{"CHAT", "First"},
                             {"nothere.exe", "x"},
                             {"www.clinic.example", ""},
                             {"chat.exe", "Second"}});
    EXPECT_EQ(stored_never_record()["labels"], Json({{"chat.exe", "Second"}}));

    write_prefs({{"never_record", {{"apps", {"chat.exe"}}}}, {"other", 1}});
    pv::set_lists({}, {});
    EXPECT_EQ(sm::load_prefs(), Json({{"other", 1}}));
}

TEST_F(ListsTest, MalformedStoredDataReadsAsWhatCanBeUsed) {
    struct Case {
        const char* label;
        const char* stored;
        pv::Lists lists;
        pv::Labels labels;
    };
    const Case cases[] = {
        {"entry_not_an_object", R"({"never_record": ["banking.exe"]})", {}, {}},
        {"lists_not_lists",
         R"({"never_record": {"apps": "banking.exe", "sites": {"a": 1}}})",
         {},
         {}},
        {"elements_cleaned_and_deduplicated",
         R"({"never_record": {"apps": ["Banking", "banking.exe", "", 7, null, "Private", true],
             "sites": ["Example.com", "example.com/", "bad host", "www.example.com"]}})",
         {{"banking.exe"}, {"example.com"}},
         {}},
        {"labels_filtered_to_the_lists",
         R"({"never_record": {"apps": ["banking.exe"], "sites": ["example.com"],
             "labels": {"BANKING.EXE": " Bank ", "example.com": "", "nothere.exe": "x",
                        "www.example.com": 5, "banking": "Later"}}})",
         {{"banking.exe"}, {"example.com"}},
         {{"banking.exe", "Later"}}},
        {"labels_not_an_object",
         R"({"never_record": {"apps": ["banking.exe"], "labels": ["banking.exe"]}})",
         {{"banking.exe"}, {}},
         {}},
    };
    for (const Case& c : cases) {
        write(sm::PREFS_PATH, c.stored);
        EXPECT_EQ(pv::get_lists(), c.lists) << c.label;
        EXPECT_EQ(pv::get_labels(), c.labels) << c.label;
        EXPECT_EQ(read(sm::PREFS_PATH), c.stored) << c.label << ": readers never write";
    }
}

TEST_F(ListsTest, AFailedSaveIsReportedAndChangesNothing) {
    ASSERT_TRUE(pv::add_app("banking.exe"));
    ASSERT_FALSE(pv::is_private_app("chat.exe"));
    const std::string before = read(sm::PREFS_PATH);
    {
        appdata_test::RenameSpy refuse([](int) { return EACCES; });
        EXPECT_THROW(pv::add_app("chat.exe"), pv::ListsNotSaved);
        EXPECT_THROW(pv::set_lists({}, {}), pv::ListsNotSaved);
    }
    EXPECT_EQ(read(sm::PREFS_PATH), before);
    EXPECT_FALSE(pv::is_private_app("chat.exe"));
    EXPECT_TRUE(pv::is_private_app("banking.exe"));
}

// ---- Checks and the snapshot ---------------------------------------------------------------

class ChecksTest : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        write_prefs(Json::parse(R"({"never_record": {
            "apps": ["bank.exe", "chat.exe"],
            "sites": ["example.com", "example.com/health", "clinic.example"],
            "labels": {"bank.exe": "Bank app", "example.com/health": "Health",
                       "clinic.example": "Clinic"}}})"));
    }
};

TEST_F(ChecksTest, ProgramsAndAddressesAndTheirTitles) {
    struct Case {
        const char* app;
        const char* url;
        bool is_private;
        const char* title;
    };
    const Case cases[] = {
        {"BANK.EXE", "https://clinic.example", true, "Bank app (private)"},
        {"C:\\Apps\\Chat.exe", "", true, "Not recorded (private)"},
        {"chat.exe", "portal.clinic.example/x", true, "Clinic (private)"},
        {"word.exe", "example.com/news", true, "Not recorded (private)"},
        // A matching site without a label is passed over for a later labelled one.
        {"word.exe", "https://www.example.com/Health/records", true, "Health (private)"},
        {"word.exe", "", false, "Not recorded (private)"},
        {"word.exe", "unclinic.example", false, "Not recorded (private)"},
        {"word.exe", "C:\\Jobs\\clinic.example.docx", false, "Not recorded (private)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pv::is_private(c.app, c.url), c.is_private) << c.app << " " << c.url;
        EXPECT_EQ(pv::private_title(c.app, c.url), c.title) << c.app << " " << c.url;
    }
    EXPECT_TRUE(pv::is_private_site("docs.example.com"));
    EXPECT_FALSE(pv::is_private_site(""));
    EXPECT_FALSE(pv::is_private_app("word.exe"));
}

TEST_F(ChecksTest, AnEditFromAnotherProcessIsInForceAtTheNextCheck) {
    ASSERT_FALSE(pv::is_private_app("word.exe"));
    write_prefs({{"never_record", {{"apps", {"word.exe"}}, {"sites", Json::array()}}}});
    EXPECT_TRUE(pv::is_private_app("word.exe"));
    EXPECT_FALSE(pv::is_private_app("bank.exe"));
    EXPECT_FALSE(pv::is_private("x.exe", "clinic.example"));
}

TEST_F(ChecksTest, ADeletedDocumentMakesNothingPrivate) {
    ASSERT_TRUE(pv::is_private_app("bank.exe"));
    fs::remove(sm::PREFS_PATH);
    EXPECT_FALSE(pv::is_private_app("bank.exe"));
    EXPECT_FALSE(pv::is_private("word.exe", "clinic.example"));
}

TEST_F(ChecksTest, ADocumentThatStopsParsingLeavesTheListsReadInForce) {
    ASSERT_TRUE(pv::is_private_app("bank.exe"));
    write(sm::PREFS_PATH, "{\"never_record\": ");
    EXPECT_TRUE(pv::is_private_app("bank.exe"));
    EXPECT_FALSE(pv::is_private_app("word.exe"));
    EXPECT_EQ(pv::private_title("bank.exe"), "Bank app (private)");
    write_prefs({{"never_record", {{"apps", {"word.exe"}}}}});
    EXPECT_TRUE(pv::is_private_app("word.exe"));
    EXPECT_FALSE(pv::is_private_app("bank.exe"));
}

// While the lists have never been read, samples are recorded as with no lists: a slip in the
// file on a first start does not record the whole day as private.
TEST_F(ListsTest, UntilTheListsCanBeReadNoSampleIsPrivate) {
    write(sm::PREFS_PATH, "{not json");
    EXPECT_FALSE(pv::is_private_app("word.exe"));
    EXPECT_FALSE(pv::is_private("unknown"));
    EXPECT_FALSE(pv::is_private_site("example.org"));
    EXPECT_EQ(read(sm::PREFS_PATH), "{not json");

    write_prefs({{"never_record", {{"apps", {"bank.exe"}}}}});
    EXPECT_FALSE(pv::is_private_app("word.exe"));
    EXPECT_TRUE(pv::is_private_app("bank.exe"));
}

}  // namespace
}  // namespace desktop_test
