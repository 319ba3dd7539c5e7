// The rebuild of the learned titles from the saved entries and their windows in the logs.
#include <cerrno>
#include <cstdio>

#include "learned_answers_fixture.hpp"

namespace learned_answers_test {
namespace {

using foundation::Duration;
using foundation::LocalDateTime;

const Date MONDAY(2024, 3, 4);
const Date TUESDAY(2024, 3, 5);

fs::path entries_path(const Date& day) {
    return tb::LOG_DIR / ("entries_" + day.isoformat() + ".json");
}

void write_json_file(const fs::path& path, const Json& value) {
    qb_test::write_file(path, foundation::write_json(value, foundation::WriteOptions::indented()));
}

// Active samples every 30 s over [from, to) of one window.
void add_samples(Json& log, LocalDateTime from, const LocalDateTime& to, const char* app,
                 const char* title) {
    for (; from < to; from = from + Duration::from_seconds(30)) {
        log.push_back({{"timestamp", from.isoformat()},
                       {"type", "active"},
                       {"idle_seconds", 0},
                       {"app", app},
                       {"title", title},
                       {"file_path", ""}});
    }
}

Json row(const char* id, const char* start, const char* end, Json extra) {
    Json r = {{"entry_id", id}, {"start", start}, {"end", end}};
    r.update(extra);
    return r;
}

// Counts the writes of the learned answers' document.
class AnswerWrites {
  public:
    AnswerWrites() {
        previous_ =
            foundation::files::set_rename_hook([this](const fs::path& from, const fs::path& to) {
                if (to.filename() == "learned_answers.json") {
                    ++count;
                }
                return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            });
    }
    ~AnswerWrites() { foundation::files::set_rename_hook(previous_); }
    int count = 0;

  private:
    foundation::files::RenameHook previous_;
};

class AnswersRebuild : public LearnedAnswersTest {
  protected:
    void SetUp() override {
        LearnedAnswersTest::SetUp();
        Json log = Json::array();
        add_samples(log, LocalDateTime(2024, 3, 4, 9, 0), LocalDateTime(2024, 3, 4, 10, 0),
                    "EXCEL.EXE", "Harborview Costs.xlsx");
        add_samples(log, LocalDateTime(2024, 3, 4, 10, 0), LocalDateTime(2024, 3, 4, 10, 30),
                    "WINWORD.EXE", "Staff Handbook.docx");
        write_json_file(tb::LOG_DIR / "activity_2024-03-04.json", log);
        write_json_file(
            entries_path(MONDAY),
            Json::array({
                row("p", "2024-03-04T09:00:00", "2024-03-04T10:00:00",
                    {{"project_number", "24-001"}, {"overhead", "Admin"}}),
                row("c", "2024-03-04T10:00:00", "2024-03-04T10:30:00",
                    {{"project_number", ""}, {"overhead", "Admin"}}),
                row("deleted", "2024-03-04T09:00:00", "2024-03-04T10:00:00",
                    {{"project_number", "24-002"}, {"is_deleted", true}}),
                row("theirs", "2024-03-04T09:00:00", "2024-03-04T10:00:00",
                    {{"project_number", "24-003"}, {"person_id", "Bob"}}),
                row("nothing", "2024-03-04T09:00:00", "2024-03-04T10:00:00", Json::object()),
                row("bad-time", "soon", "2024-03-04T10:00:00", {{"project_number", "24-004"}}),
                row("no-windows", "2024-03-04T12:00:00", "2024-03-04T13:00:00",
                    {{"project_number", "24-005"}}),
                "not a row",
            }));
        // The same project the next day, with no log at all: no evidence, nothing learned.
        write_json_file(entries_path(TUESDAY),
                        Json::array({row("t", "2024-03-05T09:00:00", "2024-03-05T10:00:00",
                                         {{"project_number", "24-001"}})}));
        qb_test::write_file(entries_path(Date(2024, 3, 6)), "[{\"entry_id\": ");
        qb_test::write_file(tb::LOG_DIR / "entries_2024-02-30.json", "[]");
        qb_test::write_file(tb::LOG_DIR / "entries_today.json", "[]");
        write_json_file(entries_path(Date(2024, 3, 7)), Json{{"rows", Json::array()}});
    }
};

TEST_F(AnswersRebuild, ReplaysTheSavedEntriesOfTheActorAndWritesOnce) {
    tb::set_entry_actor("ana");
    const Json meeting = {{"by_date", {{"2024-03-01", "N"}}}};
    store_document({{"version", 2}, {"generation", 7}});
    la::LearnedAnswers store(path());
    store.set_defer_save(true);
    store.set_meeting("Standup", Date(2024, 3, 1), "N");
    store.set_defer_save(false);
    const std::int64_t before = store.generation();

    AnswerWrites writes;
    const Json counts = tb::rebuild_learned_answers(&store);
    EXPECT_EQ(counts, (Json{{"days", 3}, {"entries", 2}}));
    EXPECT_EQ(writes.count, 1);
    EXPECT_EQ(store.generation(), before + 3);  // two teaching calls and the final one
    EXPECT_FALSE(store._defer_save());
    const Json document = stored();
    EXPECT_EQ(document["titles"], (Json{{"excel.exe|harborview costs.xlsx",
                                         {{"P:24-001", {{"n", 1}, {"last", "2024-03-04"}}}}},
                                        {"winword.exe|staff handbook.docx",
                                         {{"C:Admin", {{"n", 1}, {"last", "2024-03-04"}}}}}}));
    EXPECT_EQ(document["meetings"], (Json{{"standup", meeting}}));
    EXPECT_EQ(document["generation"], before + 3);
}

TEST_F(AnswersRebuild, TheProcessStoreIsRebuiltWhenItComesUpWithoutADocument) {
    la::LearnedAnswers& store = la::get_learned_answers();
    EXPECT_FALSE(store.needs_rebuild());
    // Bob's row counts too while no actor is set: one vote each for two projects.
    EXPECT_EQ(store.title_answer("EXCEL.EXE", "Harborview Costs.xlsx"), std::nullopt);
    EXPECT_EQ(stored()["titles"]["excel.exe|harborview costs.xlsx"].size(), 2u);
    EXPECT_EQ(stored()["generation"], 4);
}

}  // namespace
}  // namespace learned_answers_test
