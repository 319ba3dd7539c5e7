// The project record: status words, labels, initials, stored rows read and written back, the
// derived words and badge colours.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "project_data/internal.hpp"
#include "quillbrook_core/project_data/project.hpp"

namespace {

namespace pd = quillbrook_core::project_data;
using foundation::Json;
using pd::Project;

// ---- Status words ---------------------------------------------------------------------------

struct StatusCase {
    Json raw;
    const char* expected;
};

TEST(NormalizeProjectStatus, ReducesToLettersAndLooksUpTheWholeText) {
    const std::vector<StatusCase> cases = {
        {"On-Hold", "Inactive"},
        {"on_hold", "Inactive"},
        {"ON HOLD", "Inactive"},
        {"  Closed 2023 ", "Inactive"},
        {"Finished!", "Inactive"},
        {"onhold", "Inactive"},
        {"Closed - Lost", "Active"},  // two words: not in the set
        {"Archivé", "Active"},        // reduces to "archiv"
        {"Active", "Active"},
        {"Inactive", "Inactive"},
        {"In progress", "Active"},
        {"", "Active"},
        {"   ", "Active"},
        {"2023", "Active"},
        {nullptr, "Active"},
        {false, "Active"},
        {0, "Active"},
        {Json::array({"closed"}), "Inactive"},  // its text is ['closed']
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(pd::normalize_project_status(c.raw), c.expected) << c.raw.dump();
    }
}

TEST(NormalizeProjectStatus, EveryInactiveWordInCapitalsIsInactive) {
    for (std::string_view word : pd::_INACTIVE_STATUS_WORDS) {
        std::string upper(word);
        for (char& c : upper) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        EXPECT_EQ(pd::normalize_project_status(upper), "Inactive") << upper;
    }
}

// ---- Labels and initials --------------------------------------------------------------------

TEST(SameLabel, CollapsesWhiteSpaceAndFoldsCaseButAnEmptyFirstLabelNeverMatches) {
    struct Case {
        std::optional<std::string_view> a, b;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Smith  Residence", "smith residence", true},
        {" Smith\tResidence\n", "SMITH RESIDENCE", true},
        {"Straße", "STRASSE", true},  // full case folding
        {"a\u00a0b", "a b", true},    // a no-break space is white space
        {"Smith Residence", "Smith Residences", false},
        {"", "", false},
        {std::nullopt, std::nullopt, false},
        {"   ", "", false},
        {"x", "", false},
        {"", "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::same_label(c.a, c.b), c.expected)
            << std::string(c.a.value_or("<none>")) << " / " << std::string(c.b.value_or("<none>"));
    }
}

TEST(ProjectLabel, JoinsNumberAndNameUnlessOneIsMissingOrTheyAreTheSame) {
    struct Case {
        std::optional<std::string_view> number, name;
        const char* sep;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, " ", ""},
        {"", "Smith Residence", " ", "Smith Residence"},
        {" 24-015 ", "", " ", "24-015"},
        {"24-015", "   ", " ", "24-015"},
        {"smith  residence", " Smith Residence ", " ", "Smith Residence"},
        {" 24-015 ", " Smith Residence ", " ", "24-015 Smith Residence"},
        {"24-015", "Smith Residence", " - ", "24-015 - Smith Residence"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::project_label(c.number, c.name, c.sep), c.expected);
    }
}

TEST(Initials, FirstLettersOfUpToThreeWordsOrTheFirstThreeCharacters) {
    struct Case {
        std::optional<std::string_view> name;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Smith Residence", "SR"},
        {"Riverside Medical Center Phase 2", "RMC"},
        {"Bank of the West", "BW"},
        {"12th Street Lofts", "1SL"},
        {"O'Neil", "ONE"},
        {"Oakwood", "OAK"},
        {"The", "THE"},  // only a dropped word: the whole text
        {"and of the", "AND"},
        {"Ünïcode Name", "NCN"},  // only ASCII letters and digits make words
        {"ß", "SS"},              // full upper-casing
        {"'''", "'''"},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::initials(c.name), c.expected) << std::string(c.name.value_or("<none>"));
    }
}

// ---- Reading and writing rows ----------------------------------------------------------------

TEST(ProjectFromDict, NullOrEmptyGivesTheDefaults) {
    for (const Json& data : {Json(nullptr), Json::object(), Json::array(), Json("")}) {
        const Project p = Project::from_dict(data);
        EXPECT_EQ(p, (Project{.number = "", .name = ""})) << data.dump();
        EXPECT_EQ(p.status, "Active");
        EXPECT_FALSE(p.deleted_at.has_value());
        EXPECT_EQ(p.extra, Json::object());
        EXPECT_FALSE(p.private_);
    }
}

TEST(ProjectFromDict, ConvertsAndTrimsEachField) {
    const Project p = Project::from_dict(Json::parse(R"({
        "number": 1042, "name": "  Smith Residence ", "status": " On Hold ",
        "aliases": "North Tower; Bldg A, ,Annex", "client": " Acme ", "notes": 0,
        "created_at": "2024-01-02T03:04:05", "updated_at": null, "updated_by": "ann",
        "deleted_at": "", "private": 1})"));
    EXPECT_EQ(p.number, "1042");
    EXPECT_EQ(p.name, "Smith Residence");
    EXPECT_EQ(p.status, "On Hold");
    EXPECT_EQ(p.aliases, (std::vector<std::string>{"North Tower", "Bldg A", "Annex"}));
    EXPECT_EQ(p.client, " Acme ");  // not trimmed
    EXPECT_EQ(p.notes, "");
    EXPECT_EQ(p.created_at, "2024-01-02T03:04:05");
    EXPECT_EQ(p.updated_at, "");
    EXPECT_EQ(p.updated_by, "ann");
    EXPECT_FALSE(p.deleted_at.has_value());
    EXPECT_TRUE(p.private_);
    EXPECT_FALSE(p.is_deleted());
    EXPECT_FALSE(p.is_active());  // on hold
}

TEST(ProjectFromDict, FieldValueTable) {
    struct Case {
        const char* row;
        std::string Project::*field;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {R"({"number": 0})", &Project::number, ""},
        {R"({"number": 10.5})", &Project::number, "10.5"},
        {R"({"number": true})", &Project::number, "True"},
        {R"({"number": " 24-015 "})", &Project::number, "24-015"},
        {R"({"status": "   "})", &Project::status, ""},
        {R"({"status": null})", &Project::status, "Active"},
        {R"({"status": ""})", &Project::status, "Active"},
        {R"({})", &Project::status, "Active"},
        {R"({"status": 3})", &Project::status, "3"},
        {R"({"notes": " keep  blanks "})", &Project::notes, " keep  blanks "},
        {R"({"client": false})", &Project::client, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Project::from_dict(Json::parse(c.row)).*c.field, c.expected) << c.row;
    }
}

TEST(ProjectFromDict, AliasesFromTextListsAndObjects) {
    struct Case {
        const char* row;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {R"({"aliases": ["", "   ", " X ", 12, "X"]})", {"X", "12", "X"}},
        {R"({"aliases": {"North": 1, "South": 2}})", {"North", "South"}},
        {R"({"aliases": ";,;"})", {}},
        {R"({"aliases": 0})", {}},
        {R"({"aliases": false})", {}},
        {R"({"aliases": null})", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Project::from_dict(Json::parse(c.row)).aliases, c.expected) << c.row;
    }
}

TEST(ProjectFromDict, RefusesRowsThatAreNoObjectAndAliasesThatAreNoList) {
    for (const char* row : {R"([1])", R"("text")", R"(5)", R"({"aliases": 5})",
                            R"({"aliases": true})", R"({"aliases": 1.5})"}) {
        EXPECT_THROW(Project::from_dict(Json::parse(row)), foundation::ValueError) << row;
    }
}

TEST(ProjectFromDict, DeletedAtKeepsAPresentValue) {
    EXPECT_EQ(Project::from_dict({{"deleted_at", "2024-05-01T10:00:00"}}).deleted_at,
              "2024-05-01T10:00:00");
    EXPECT_EQ(Project::from_dict({{"deleted_at", 17}}).deleted_at, "17");
    EXPECT_TRUE(Project::from_dict({{"deleted_at", " "}}).is_deleted());
    for (const Json& empty : {Json(""), Json(nullptr), Json(0), Json(false)}) {
        EXPECT_FALSE(Project::from_dict({{"deleted_at", empty}}).deleted_at.has_value());
    }
}

// The project of an object row as the records reader hands it over from a stored list; with
// odd_list, from a list that its fast reader leaves to the other (a NaN beside the rows).
Project from_record(const Json& row, bool odd_list = false) {
    class One final : public foundation::RecordReader {
      public:
        std::optional<Project> project;
        void begin() override {}
        void record(std::span<foundation::RecordField> fields) override {
            project = pd::_from_parsed_record(fields);
        }
        void element(Json&&) override { ADD_FAILURE() << "an object handed over whole"; }
    };
    One one;
    Json list = {{"projects", Json::array({row})}};
    if (odd_list) {
        list["odd"] = std::numeric_limits<double>::quiet_NaN();
    }
    foundation::parse_json_records(foundation::write_json(list), "projects", one);
    return one.project.value();
}

// A row read, a row taken apart (from_dict of an rvalue), a parsed row taken apart without
// checking its texts again and a row handed over member by member all give the same project,
// down to the order of the other keys.
TEST(ProjectFromDict, TakingARowApartGivesWhatReadingItGives) {
    struct Case {
        const char* row;
        const char* stored;  // to_dict of the project, in its key order
    };
    const Case cases[] = {
        {R"({"z": 1, "number": " 24-015 ", "meta": {"a": [1, "x"]}, "name": "Smith",
             "aliases": ["A", " B ", 3, null, ["n"], ""], "kept": "text", "private": true})",
         R"({"z": 1, "meta": {"a": [1, "x"]}, "kept": "text", "number": "24-015",
             "name": "Smith", "status": "Active", "aliases": ["A", "B", "3", "None", "['n']"],
             "client": "", "notes": "", "created_at": "", "updated_at": "", "updated_by": "",
             "deleted_at": null, "private": true})"},
        {R"({"aliases": "North; South,, East ", "number": "N", "name": "n", "status": 0,
             "notes": [1, 2], "client": {"a": null}})",
         R"({"number": "N", "name": "n", "status": "Active", "aliases": ["North", "South", "East"],
             "client": "{'a': None}", "notes": "[1, 2]", "created_at": "", "updated_at": "",
             "updated_by": "", "deleted_at": null})"},
        {R"({"aliases": {"North": 1, " South ": 2}, "number": 1042, "name": 10.5,
             "status": true, "created_at": 1e16, "deleted_at": 17, "private": 0})",
         R"({"number": "1042", "name": "10.5", "status": "True", "aliases": ["North", "South"],
             "client": "", "notes": "", "created_at": "1e+16", "updated_at": "",
             "updated_by": "", "deleted_at": "17"})"},
        // White space of any script trims the number, name, status and aliases; U+200B and
        // U+FEFF are no white space; the other texts stay as they are.
        {R"({"number": "\u00a024-1\u3000", "name": "\u2003Zo\u00eb Caf\u00e9\u2003",
             "status": "\u0085 Closed \u2028", "client": "\u00a0c ",
             "aliases": ["\u200bZ\u200b", "\ufeffY", " \u00e9 "], "updated_by": " u "})",
         R"({"number": "24-1", "name": "Zo\u00eb Caf\u00e9", "status": "Closed",
             "aliases": ["\u200bZ\u200b", "\ufeffY", "\u00e9"], "client": "\u00a0c ",
             "notes": "", "created_at": "", "updated_at": "", "updated_by": " u ",
             "deleted_at": null})"},
        {R"({"deleted_at": " ", "number": "x", "name": "y", "updated_at": "2024",
             "private": "no", "status": "   "})",
         R"({"number": "x", "name": "y", "status": "", "aliases": [], "client": "", "notes": "",
             "created_at": "", "updated_at": "2024", "updated_by": "", "deleted_at": " ",
             "private": true})"},
        // The usual row: texts, nulls, a list of texts and keys of other programs.
        {R"({"x": [1, {"y": null}], "number": " 24-7 ", "name": "Hall\t", "status": "",
             "aliases": [" a ", "", "b\u00a0"], "client": " c ", "deleted_at": null,
             "private": null, "notes": "n", "w": "text", "created_at": null})",
         R"({"x": [1, {"y": null}], "w": "text", "number": "24-7", "name": "Hall",
             "status": "Active", "aliases": ["a", "b"], "client": " c ", "notes": "n",
             "created_at": "", "updated_at": "", "updated_by": "", "deleted_at": null})"},
        {R"({"number": "1", "name": "n", "status": " On hold ", "aliases": [],
             "deleted_at": "2024-05-01T10:00:00", "updated_by": ""})",
         R"({"number": "1", "name": "n", "status": "On hold", "aliases": [], "client": "",
             "notes": "", "created_at": "", "updated_at": "", "updated_by": "",
             "deleted_at": "2024-05-01T10:00:00"})"},
        {R"({})", R"({"number": "", "name": "", "status": "Active", "aliases": [],
             "client": "", "notes": "", "created_at": "", "updated_at": "", "updated_by": "",
             "deleted_at": null})"},
        {R"(null)", R"({"number": "", "name": "", "status": "Active", "aliases": [],
             "client": "", "notes": "", "created_at": "", "updated_at": "", "updated_by": "",
             "deleted_at": null})"},
        {R"([])", R"({"number": "", "name": "", "status": "Active", "aliases": [],
             "client": "", "notes": "", "created_at": "", "updated_at": "", "updated_by": "",
             "deleted_at": null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const Json row = foundation::parse_json(c.row);
        const std::string expected = foundation::parse_json(c.stored).dump();
        Json taken = row;
        Json parsed = row;
        const Project read = Project::from_dict(row);
        const Project took = Project::from_dict(std::move(taken));
        const Project took_parsed = pd::_from_parsed_dict(std::move(parsed));
        EXPECT_EQ(read.to_dict().dump(), expected);
        EXPECT_EQ(took.to_dict().dump(), expected);
        EXPECT_EQ(took_parsed.to_dict().dump(), expected);
        EXPECT_EQ(took, read);
        EXPECT_EQ(took_parsed, read);
        if (row.is_object()) {
            for (const bool odd_list : {false, true}) {
                const Project handed = from_record(row, odd_list);
                EXPECT_EQ(handed.to_dict().dump(), expected) << odd_list;
                EXPECT_EQ(handed, read) << odd_list;
            }
        }
    }

    // The same refusals, with the same sentence.
    const auto refusal = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const foundation::ValueError& e) {
            return e.what();
        }
        return "";
    };
    for (const char* text : {R"([1])", R"("text")", R"(5)", R"(true)", R"({"aliases": 5})",
                             R"({"name": "x", "aliases": true})"}) {
        const Json row = foundation::parse_json(text);
        const std::string sentence = refusal([&] { Project::from_dict(row); });
        EXPECT_FALSE(sentence.empty()) << text;
        EXPECT_EQ(refusal([&] { Project::from_dict(Json(row)); }), sentence) << text;
        EXPECT_EQ(refusal([&] { pd::_from_parsed_dict(Json(row)); }), sentence) << text;
        if (row.is_object()) {
            EXPECT_EQ(refusal([&] { from_record(row); }), sentence) << text;
            EXPECT_EQ(refusal([&] { from_record(row, true); }), sentence) << text;
        }
    }
}

// Texts that are not UTF-8 (only a row built in memory can hold them) come out with U+FFFD
// either way, except deleted_at, which keeps its bytes.
TEST(ProjectFromDict, TakingARowApartRepairsTextsAsReadingItDoes) {
    const Json row = {
        {"odd\xff", 1},    {"number", std::string("\xff") + "24"}, {"name", "ab\xc3"},
        {"notes", "\xfe"}, {"aliases", Json::array({"\xffx"})},    {"deleted_at", "\xff"}};
    Json taken = row;
    const Project read = Project::from_dict(row);
    const Project took = Project::from_dict(std::move(taken));
    for (const Project* p : {&read, &took}) {
        EXPECT_EQ(p->number, "\uFFFD24");
        EXPECT_EQ(p->name, "ab\uFFFD");
        EXPECT_EQ(p->notes, "\uFFFD");
        EXPECT_EQ(p->aliases, std::vector<std::string>{"\uFFFDx"});
        EXPECT_EQ(p->deleted_at, "\xff");
        EXPECT_EQ(p->extra, (Json{{"odd\xff", 1}}));
    }
}

TEST(ProjectRow, OtherKeysComeFirstInRowOrderAndSurviveARoundTrip) {
    const Json row = Json::parse(R"({
        "zeta": 1, "number": "24-015", "name": "Smith", "color": {"b": 2, "a": [1, null]},
        "status": "Active", "alpha": null, "aliases": ["N"], "private": false})");
    const Project p = Project::from_dict(row);
    EXPECT_EQ(p.extra, Json::parse(R"({"zeta": 1, "color": {"b": 2, "a": [1, null]},
                                       "alpha": null})"));
    const Json written = p.to_dict();
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "color", "alpha", "number", "name", "status",
                                              "aliases", "client", "notes", "created_at",
                                              "updated_at", "updated_by", "deleted_at"}));
    EXPECT_EQ(written["deleted_at"], nullptr);
    EXPECT_EQ(written["color"], row["color"]);
    EXPECT_EQ(Project::from_dict(written), p);
}

TEST(ProjectRow, AKnownKeyInExtraIsNeverWrittenFromExtra) {
    Project p{.number = "1", .name = "Real"};
    p.extra = Json{{"name", "Shadow"}, {"private", true}, {"other", 2}};
    const Json row = p.to_dict();
    EXPECT_EQ(row["name"], "Real");
    EXPECT_FALSE(row.contains("private"));
    EXPECT_EQ(row.begin().key(), "other");
}

TEST(ProjectRow, PrivateOnlyForAPrivateProjectAndAsTheLastKey) {
    Project p{.number = "1", .name = "Mine"};
    EXPECT_FALSE(p.to_dict().contains("private"));
    p.private_ = true;
    const Json row = p.to_dict();
    EXPECT_EQ((--row.end()).key(), "private");
    EXPECT_EQ(row["private"], true);
    EXPECT_TRUE(Project::from_dict(row).private_);
}

TEST(ProjectRow, CanonicalRecordsRoundTripAndEmptyFormsComeBackNormalised) {
    const Project full{.number = "24-015",
                       .name = "Smith Residence",
                       .status = "Closed",
                       .aliases = {"North Tower", "Annex"},
                       .client = "Acme",
                       .notes = "n",
                       .created_at = "2024-01-01T00:00:00",
                       .updated_at = "2024-02-01T00:00:00",
                       .updated_by = "ann",
                       .deleted_at = "2024-03-01T00:00:00",
                       .extra = {{"color", "red"}},
                       .private_ = true};
    EXPECT_EQ(Project::from_dict(full.to_dict()), full);

    Project blank_status{.number = "2", .name = "B", .status = "   ", .deleted_at = ""};
    const Json row = blank_status.to_dict();
    EXPECT_EQ(row["status"], "   ");
    EXPECT_EQ(row["deleted_at"], nullptr);
    const Project back = Project::from_dict(row);
    EXPECT_EQ(back.status, "");
    EXPECT_FALSE(back.deleted_at.has_value());
    EXPECT_TRUE(back.is_active());
}

TEST(ProjectRecord, EqualityComparesEveryFieldAndExtraWithoutKeyOrder) {
    const Project a{
        .number = "1", .name = "A", .extra = Json::parse(R"({"x": 1, "y": {"p": 1, "q": 2}})")};
    Project b = a;
    b.extra = Json::parse(R"({"y": {"q": 2, "p": 1}, "x": 1})");
    EXPECT_EQ(a, b);
    b.extra["y"]["q"] = 3;
    EXPECT_NE(a, b);
    Project c = a;
    c.updated_by = "someone";
    EXPECT_NE(a, c);
    Project d = a;
    d.private_ = true;
    EXPECT_NE(a, d);
}

// ---- Derived values -------------------------------------------------------------------------

TEST(ProjectRecord, DeletedAndActive) {
    struct Case {
        const char* status;
        std::optional<std::string> deleted_at;
        bool deleted, active;
    };
    const std::vector<Case> cases = {
        {"Active", std::nullopt, false, true}, {"Archived", std::nullopt, false, false},
        {"Active", "", false, true},           {"Active", "2024-01-01T00:00:00", true, false},
        {"", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        const Project p{.number = "1", .name = "n", .status = c.status, .deleted_at = c.deleted_at};
        EXPECT_EQ(p.is_deleted(), c.deleted) << c.status;
        EXPECT_EQ(p.is_active(), c.active) << c.status;
    }
}

TEST(ProjectRecord, AliasKeysAreNormalisedAndDistinct) {
    const Project p{.number = "1",
                    .name = "n",
                    .aliases = {"North  Tower", "north-tower", "North_Tower", "  ", "ÜNÏ_Café"}};
    EXPECT_EQ(p.alias_keys(), (std::vector<std::string>{"north tower", "ünï café"}));
}

TEST(ProjectRecord, SearchTokens) {
    struct Case {
        Project project;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{.number = "2024-017", .name = "Smith Residence Addition"},
         {"smith", "residence", "addition", "2024", "017", "sra", "sr"}},
        {{.number = "", .name = "ACME Corp - Warehouse"},
         {"acme", "corp", "warehouse", "acw", "ac", "acmec"}},
        {{.number = "7", .name = "Smith-Jones"}, {"smith", "jones", "7", "sj"}},
        {{.number = "8", .name = "Acme - Tower"}, {"acme", "tower", "8", "at"}},
        {{.number = "9", .name = "AB - Tower"}, {"ab", "tower", "9", "at"}},
        {{.number = "X1", .name = "Oakwood"}, {"oakwood", "x1"}},
        {{.number = "24-015",
          .name = "Café Müller",
          .aliases = {"North-Tower", "north  tower", "Bldg_A"},
          .client = "Zürich AG"},
         {"café", "müller", "24", "015", "north tower", "north", "tower", "bldg a", "bldg", "a",
          "zürich", "ag", "cml", "cm"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.project.search_tokens(), c.expected) << c.project.name;
    }
}

TEST(ProjectRecord, DisplayAndBadgeTextFollowWhetherTheNumberIsTheName) {
    const Project same{.number = "smith  RESIDENCE", .name = "Smith Residence"};
    EXPECT_TRUE(same.number_is_name());
    EXPECT_EQ(same.display(), "Smith Residence");
    EXPECT_EQ(same.badge_text(), "SR");

    const Project numbered{.number = "24-015", .name = "Smith Residence"};
    EXPECT_FALSE(numbered.number_is_name());
    EXPECT_EQ(numbered.display(), "24-015 Smith Residence");
    EXPECT_EQ(numbered.display(" | "), "24-015 | Smith Residence");
    EXPECT_EQ(numbered.badge_text(), "24-015");

    const Project unnumbered{.number = "", .name = "Smith"};
    EXPECT_EQ(unnumbered.display(), " Smith");  // no trimming here, unlike project_label
}

TEST(ProjectRecord, BadgeColourFromYearAndSequenceElseFromTheChecksum) {
    struct Case {
        const char* number;
        const char* expected;
    };
    // The checksum cases were worked out with zlib.crc32 of the UTF-8 bytes, modulo 10.
    const std::vector<Case> cases = {
        {"24-015", "#FF9800"},   // (24*7 + 15*3) % 10 = 3
        {"2024-15", "#FF9800"},  // only the last digits count
        {"21-007", "#FF5722"},
        {"25-110", "#2196F3"},
        {"7-3-9", "#FF5722"},                   // parts after the second are ignored
        {"+24- 015 ", "#FF9800"},               // sign and white space allowed
        {"99999999999999999999-1", "#F44336"},  // longer than 64 bits, still a number
        {"24-", "#00BCD4"},                     // crc32 % 10 = 0
        {"24-x", "#3F51B5"},                    // 9
        {"24--1", "#3F51B5"},                   // 9: the second part is empty
        {"P-100", "#2196F3"},                   // 5
        {"1042", "#4CAF50"},                    // 1
        {"2024", "#F44336"},                    // 6
        {"Smith Residence", "#E91E63"},         // 4
        {"ÜBER-HAUS", "#4CAF50"},               // 1, over the UTF-8 bytes
        {"", "#00BCD4"},                        // crc32 of nothing is 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ((Project{.number = c.number, .name = "n"}.badge_color()), c.expected) << c.number;
    }
}

}  // namespace
