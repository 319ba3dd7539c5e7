// Day fingerprints, counted rows and the per-target sent files.
#include <set>

#include "day_status/internal.hpp"
#include "day_status_fixture.hpp"
#include "foundation/errors.hpp"
#include "qb_test/support.hpp"

namespace day_status_test {
namespace {

namespace sm = quillbrook_core::screenshot_memory;
using foundation::ValueError;

Json first_row() {
    return {{"entry_id", "a1"},
            {"start", "2025-03-03T09:00:00"},
            {"end", "2025-03-03T10:30:00"},
            {"note", "Café meeting"},
            {"project_number", "24-001"},
            {"project_name", "Harbor Library"},
            {"phase", "Design"},
            {"overhead", nullptr},
            {"is_manual", false},
            {"revision", 3}};
}

Json second_row() {
    return {{"start", "2025-03-03T10:30:00"},
            {"end", "2025-03-03T11:00:00"},
            {"project_number", nullptr},
            {"phase", nullptr},
            {"overhead", "Admin"},
            {"note", ""}};
}

TEST(DayFingerprint, MatchesTheKnownDigests) {
    EXPECT_EQ(ds::day_fingerprint(DAY, std::vector<Json>{}), "e3b0c44298fc1c14");
    EXPECT_EQ(ds::_canonical_line(first_row()),
              R"(["2025-03-03T09:00:00", "2025-03-03T10:30:00", "24-001", "Design", null, )"
              R"("Caf\u00e9 meeting"])");
    EXPECT_EQ(ds::_canonical_line(second_row()),
              R"(["2025-03-03T10:30:00", "2025-03-03T11:00:00", null, null, "Admin", ""])");
    EXPECT_EQ(ds::day_fingerprint(DAY, std::vector<Json>{first_row(), second_row()}),
              "f279497cac57385b");
    Json other_keys = second_row();
    other_keys["entry_id"] = "zz";
    other_keys["is_manual"] = true;
    other_keys["revision"] = 9;
    EXPECT_EQ(ds::day_fingerprint(DAY, std::vector<Json>{other_keys, first_row()}),
              "f279497cac57385b");
    const Json only_times = {{"start", "2025-03-03T09:00:00"}, {"end", "2025-03-03T10:30:00"}};
    EXPECT_EQ(ds::_canonical_line(only_times),
              R"(["2025-03-03T09:00:00", "2025-03-03T10:30:00", null, null, null, null])");
    EXPECT_EQ(ds::day_fingerprint(DAY, std::vector<Json>{only_times}), "c746524b3d3398e2");

    Json edited = first_row();
    edited["note"] = "Café meeting!";
    EXPECT_NE(ds::day_fingerprint(DAY, std::vector<Json>{edited, second_row()}),
              "f279497cac57385b");
    // A multiset: a row twice is not the row once.
    EXPECT_NE(ds::day_fingerprint(DAY, std::vector<Json>{only_times, only_times}),
              ds::day_fingerprint(DAY, std::vector<Json>{only_times}));
}

TEST(DayFingerprint, CanonicalLinesWriteEveryValueInOneForm) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {1e16, "1e+16"},
        {1e-05, "1e-05"},
        {2.0, "2.0"},
        {0.1, "0.1"},
        {123456789012345.6, "123456789012345.6"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
        {9007199254740993LL, "9007199254740993"},
        {true, "true"},
        {"a/b\"c\\d\n\r\t\b\f", R"("a/b\"c\\d\n\r\t\b\f")"},
        {"\x01\x1f\x7f~", R"("\u0001\u001f\u007f~")"},
        {"€😀", R"("\u20ac\ud83d\ude00")"},
        {Json{{"b", 1}, {"a", Json::array({1, "x"})}}, R"({"b": 1, "a": [1, "x"]})"},
    };
    for (const auto& c : cases) {
        const Json row = {{"note", c.value}};
        EXPECT_EQ(ds::_canonical_line(row),
                  std::string("[null, null, null, null, null, ") + c.text + "]")
            << c.text;
    }
}

class DayRows : public DayStatusTest {};

TEST_F(DayRows, KeepLiveRowsOfTheActorOutsidePrivateProjects) {
    write_json_file(
        sm::PRIVATE_PROJECTS_PATH,
        {{"format", 1}, {"projects", Json::array({{{"number", " 24-099 "}, {"name", "Mine"}}})}});
    const auto with = [](const char* id, Json extra) {
        Json row = {
            {"entry_id", id}, {"start", "2025-03-03T09:00:00"}, {"end", "2025-03-03T09:30:00"}};
        row.update(extra);
        return row;
    };
    write_rows(Json::array({
        with("kept", Json::object()),
        with("deleted", {{"is_deleted", true}}),
        with("deleted-1", {{"is_deleted", 1}}),
        with("deleted-text", {{"is_deleted", "yes"}}),
        with("falsy-0", {{"is_deleted", 0}}),
        with("falsy-null", {{"is_deleted", nullptr}}),
        with("private", {{"project_number", "24-099"}}),
        with("private-case", {{"project_number", "  24-099"}}),
        with("public", {{"project_number", "24-001"}}),
        with("ana", {{"person_id", "ANA"}}),
        with("bob", {{"person_id", "bob"}}),
        with("nobody", {{"person_id", ""}}),
    }));
    const auto ids = [] {
        std::vector<std::string> found;
        for (const Json& row : ds::day_rows(DAY)) {
            found.push_back(row["entry_id"].get<std::string>());
        }
        return found;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"kept", "falsy-0", "falsy-null", "public", "ana",
                                               "bob", "nobody"}));
    tb::set_entry_actor("Ana");
    EXPECT_EQ(ids(), (std::vector<std::string>{"kept", "falsy-0", "falsy-null", "public", "ana",
                                               "nobody"}));
    EXPECT_TRUE(ds::day_rows(Date(2025, 3, 4)).empty());
}

TEST_F(DayRows, AnUnreadableEntriesFileIsAnErrorNotAnEmptyDay) {
    for (const std::string bad :
         {"[{\"entry_id\": ", "{\"rows\": []}", "[\"not a row\"]",
          "[{\"entry_id\": \"x\", \"start\": \"soon\", \"end\": \"later\"}]"}) {
        write(entries_path(), bad);
        EXPECT_THROW(ds::day_rows(DAY), tb::EntriesUnreadable) << bad;
        EXPECT_THROW(ds::day_fingerprint(DAY), tb::EntriesUnreadable);
        EXPECT_THROW(ds::mark_sent(DAY, "harvest"), tb::EntriesUnreadable);
    }
    EXPECT_FALSE(fs::exists(ds::SENT_DIR() / "harvest.json"));
}

class SentStatus : public DayStatusTest {
  protected:
    static fs::path sent_file(const std::string& target = "harvest") {
        return ds::SENT_DIR() / (target + ".json");
    }
};

TEST_F(SentStatus, TargetsAreShortLowerCaseWords) {
    for (const std::string& good :
         std::vector<std::string>{"harvest", "a", "quick-books-2", std::string(40, 'x')}) {
        EXPECT_EQ(ds::_sent_path(good), ds::SENT_DIR() / (good + ".json"));
    }
    for (const std::string& bad :
         std::vector<std::string>{"", "Harvest", "har vest", "../x", "har_vest", "harvest\n",
                                  std::string(41, 'x'), "é"}) {
        try {
            ds::_sent_path(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), ds::TARGET_REFUSED);
        }
        EXPECT_THROW(ds::mark_sent(DAY, bad, std::vector<Json>{}), ValueError);
        EXPECT_EQ(ds::_load_sent(bad), (Json{{"version", 1}, {"days", Json::object()}}));
        EXPECT_FALSE(ds::sent_record(DAY, bad).has_value());
        EXPECT_FALSE(ds::changed_since_sent(DAY, bad));
    }
    EXPECT_FALSE(fs::exists(ds::SENT_DIR()));
}

TEST_F(SentStatus, MarkingWritesTheDocumentAndReplacesADayInItsPlace) {
    write_rows(Json::array({first_row(), second_row()}));
    EXPECT_EQ(ds::mark_sent(DAY, "harvest"), "f279497cac57385b");
    clock_->advance(60);
    ds::mark_sent(Date(2025, 3, 4), "harvest", std::vector<Json>{});
    clock_->advance(60);
    ds::mark_sent(DAY, "harvest", std::vector<Json>{second_row()});
    EXPECT_EQ(read(sent_file()),
              "{\n"
              "  \"version\": 1,\n"
              "  \"days\": {\n"
              "    \"2025-03-03\": {\n"
              "      \"fingerprint\": \"" +
                  ds::day_fingerprint(DAY, std::vector<Json>{second_row()}) +
                  "\",\n"
                  "      \"sent_at\": \"2024-03-15T11:55:20\"\n"
                  "    },\n"
                  "    \"2025-03-04\": {\n"
                  "      \"fingerprint\": \"e3b0c44298fc1c14\",\n"
                  "      \"sent_at\": \"2024-03-15T11:54:20\"\n"
                  "    }\n"
                  "  }\n"
                  "}");
    EXPECT_EQ(names_in(ds::SENT_DIR()), std::vector<std::string>{"harvest.json"});
    EXPECT_TRUE(ds::changed_since_sent(DAY, "harvest"));
    EXPECT_FALSE(ds::changed_since_sent(DAY, "harvest", std::vector<Json>{second_row()}));
    EXPECT_FALSE(ds::changed_since_sent(DAY, "toggl"));
}

TEST_F(SentStatus, OtherKeysAndVersionsAreWrittenBack) {
    write_json_file(sent_file(),
                    {{"version", 7},
                     {"note", "kept"},
                     {"days", {{"2025-01-01", {{"fingerprint", "x"}, {"extra", 1}}}}}});
    ds::mark_sent(DAY, "harvest", std::vector<Json>{});
    const Json document = foundation::parse_json(read(sent_file()));
    EXPECT_EQ(document["version"], 7);
    EXPECT_EQ(document["note"], "kept");
    EXPECT_EQ(document["days"]["2025-01-01"], (Json{{"fingerprint", "x"}, {"extra", 1}}));
    EXPECT_EQ(*ds::sent_record(DAY, "harvest"),
              (Json{{"fingerprint", "e3b0c44298fc1c14"}, {"sent_at", "2024-03-15T11:53:20"}}));
}

TEST_F(SentStatus, RecordsThatCountAsNotSentOrChanged) {
    write_rows(Json::array({first_row()}));
    write_json_file(sent_file(), {{"version", 1},
                                  {"days",
                                   {{"2025-03-01", Json::object()},
                                    {"2025-03-02", nullptr},
                                    {"2025-03-03", {{"sent_at", "2025-03-03T18:00:00"}}}}}});
    EXPECT_FALSE(ds::changed_since_sent(Date(2025, 3, 1), "harvest"));
    EXPECT_FALSE(ds::sent_record(Date(2025, 3, 2), "harvest").has_value());
    EXPECT_FALSE(ds::changed_since_sent(Date(2025, 3, 2), "harvest"));
    EXPECT_TRUE(ds::changed_since_sent(DAY, "harvest"));  // no fingerprint: it differs
}

TEST_F(SentStatus, AnUnusableSentFileIsReadAsEmptyAndNeverMarkedOver) {
    for (const std::string bad : {"{\"version\": 1, \"days\": {", "[]", "{\"days\": []}",
                                  "\xef\xbb\xbf{\"version\": 1, \"days\": {}}"}) {
        write(sent_file(), bad);
        EXPECT_EQ(ds::_load_sent("harvest"), (Json{{"version", 1}, {"days", Json::object()}}));
        EXPECT_THROW(ds::mark_sent(DAY, "harvest", std::vector<Json>{}), ds::SentFileUnreadable)
            << bad;
        EXPECT_EQ(read(sent_file()), bad);
    }
    EXPECT_EQ(names_in(ds::SENT_DIR()), std::vector<std::string>{"harvest.json"});
}

TEST_F(SentStatus, AFailedWriteReachesTheCallerAndKeepsTheFile) {
    ds::mark_sent(DAY, "harvest", std::vector<Json>{});
    const std::string before = read(sent_file());
    {
        appdata_test::RenameSpy refuse([](int) { return EIO; });
        EXPECT_THROW(ds::mark_sent(Date(2025, 3, 4), "harvest", std::vector<Json>{}),
                     foundation::files::FileError);
    }
    EXPECT_EQ(read(sent_file()), before);
}

TEST_F(SentStatus, MarksOfSeveralProcessesAreAllKept) {
    constexpr int CHILDREN = 5;
    constexpr int DAYS_EACH = 4;
    foundation::clock::set_source(nullptr);  // real waits for the lock between processes
    const std::vector<int> codes = qb_test::run_in_children(CHILDREN, [](int index) {
        for (int k = 0; k < DAYS_EACH; ++k) {
            ds::mark_sent(Date(2025, 1, 1) + foundation::Duration::from_days(index * DAYS_EACH + k),
                          "harvest", std::vector<Json>{});
        }
        return 0;
    });
    foundation::clock::set_source(clock_);
    EXPECT_EQ(codes, std::vector<int>(CHILDREN, 0));
    const Json document = foundation::parse_json(read(sent_file()));
    EXPECT_EQ(document["days"].size(), static_cast<std::size_t>(CHILDREN * DAYS_EACH));
}

}  // namespace
}  // namespace day_status_test
