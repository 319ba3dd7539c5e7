// The project list document: its layout on disk, reading and validating it, the writer's
// retries, the choice between the shared list and the local mirror, and the private overlay.
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "foundation/errors.hpp"
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

class ListDocumentTest : public ProjectStoreTest {};

// ---- Layout and round trips -------------------------------------------------------------------

TEST_F(ListDocumentTest, WrittenIndentedWithCrLfRawUtf8AndNoFinalBreak) {
    const fs::path file = root_ / "out" / "projects.json";
    const Json doc = {
        {"format", 1},
        {"list_name", "Büro Zürich"},
        {"source", nullptr},
        {"meta", Json::object()},
        {"projects", Json::array({{{"number", "24-015"}, {"aliases", Json::array()}}})}};
    pd::_write_doc(file, doc);
    const std::string expected =
        "{\r\n"
        "  \"format\": 1,\r\n"
        "  \"list_name\": \"Büro Zürich\",\r\n"
        "  \"source\": null,\r\n"
        "  \"meta\": {},\r\n"
        "  \"projects\": [\r\n"
        "    {\r\n"
        "      \"number\": \"24-015\",\r\n"
        "      \"aliases\": []\r\n"
        "    }\r\n"
        "  ]\r\n"
        "}";
    EXPECT_EQ(qb_test::read_file(file), expected);
    // A line break inside a text stays escaped, so it cannot break the layout.
    pd::_write_doc(file, {{"projects", Json::array()}, {"note", "a\nb"}});
    EXPECT_EQ(qb_test::read_file(file), "{\r\n  \"projects\": [],\r\n  \"note\": \"a\\nb\"\r\n}");
    EXPECT_EQ(files_in(file.parent_path()), std::vector<std::string>{"projects.json"});
}

TEST_F(ListDocumentTest, UnknownMembersTombstonesAndOverlaySurviveASave) {
    Json live = {{"crm_id", 88}};  // a key of another version, ahead of number
    const Json fields = row("24-015", "Smith Residence");
    for (const auto& [key, value] : fields.items()) {
        live[key] = value;
    }
    Json doc = doc_with(Json::array(
        {live, row("23-001", "Old Barn", "2024-01-01T09:00:00", "2024-02-01T08:00:00")}));
    doc["firm_notes"] = {{"owner", "ops"}};
    put_doc(sm::PROJECTS_STORE_PATH, doc);
    put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("P-1", "Dentist")})));

    pd::ProjectStore store = pd::get_project_store();
    std::vector<pd::Project> all = store.load_all();
    ASSERT_EQ(numbers_of(all), (std::vector<std::string>{"24-015", "23-001", "P-1"}));
    EXPECT_EQ(all[0].extra, (Json{{"crm_id", 88}}));
    EXPECT_TRUE(all[1].is_deleted());
    EXPECT_TRUE(all[2].private_);

    all[0].name = "Smith Residence II";
    const pd::ProjectSaveResult result = store.save({all[0]});
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.status, "ok");
    EXPECT_EQ(result.count, 1);

    const Json after = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(after["firm_notes"], doc["firm_notes"]);
    EXPECT_EQ(after["list_id"], doc["list_id"]);
    const Json& saved = after["projects"][0];
    EXPECT_EQ(saved.begin().key(), "crm_id");
    EXPECT_EQ(saved["crm_id"], 88);
    EXPECT_EQ(saved["name"], "Smith Residence II");
    EXPECT_EQ(saved["created_at"], "2024-01-01T09:00:00");
    EXPECT_EQ(after["projects"][1], doc["projects"][1]);  // the tombstone is untouched
    EXPECT_EQ(pd::load_projects().size(), 2u);            // 24-015 and the private P-1
    EXPECT_EQ(get_doc(sm::PRIVATE_PROJECTS_PATH)["projects"].size(), 1u);
}

// ---- Reading ----------------------------------------------------------------------------------

TEST_F(ListDocumentTest, ReadDocStatusForEveryFileState) {
    struct Case {
        const char* label;
        std::optional<std::string> bytes;  // nullopt: no file
        const char* status;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "missing"},
        {"a list", R"({"projects": []})", "ok"},
        {"format 2 read alike", R"({"format": 2, "projects": [{"number": "1"}]})", "ok"},
        {"no format", R"({"projects": [1, "x"]})", "ok"},
        {"invalid JSON", R"({"projects": [)", "error"},
        {"byte-order mark", "\xEF\xBB\xBF{\"projects\": []}", "error"},
        {"top-level array", R"([{"number": "1"}])", "error"},
        {"no projects", R"({"format": 1})", "error"},
        {"projects an object", R"({"projects": {"a": 1}})", "error"},
        {"not UTF-8", "{\"projects\": [\"\xff\"]}", "error"},
        {"empty file", "", "error"},
    };
    for (const Case& c : cases) {
        const fs::path file = qb_test::make_temp_dir("read") / "projects.json";
        if (c.bytes) {
            qb_test::write_file(file, *c.bytes);
        }
        const auto [doc, status] = pd::_read_doc(file);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(doc.has_value(), status == std::string("ok")) << c.label;
    }
    // A folder where the file should be cannot be read.
    const fs::path folder = qb_test::make_temp_dir("read") / "projects.json";
    fs::create_directories(folder);
    EXPECT_EQ(pd::_read_doc(folder).second, "error");
}

TEST_F(ListDocumentTest, LocalListMissingIsEmptyAndUnreadableStaysUntouched) {
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(store.sync_status(), "empty");
    const Json first = store.load_doc();
    const Json second = store.load_doc();
    EXPECT_EQ(first["updated_at"], "");
    EXPECT_EQ(first["projects"], Json::array());
    EXPECT_EQ(first["list_id"].get<std::string>().size(), 32u);
    EXPECT_NE(first["list_id"], second["list_id"]);
    EXPECT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH));

    qb_test::write_file(sm::PROJECTS_STORE_PATH, "[1, 2]");
    EXPECT_EQ(store.load_doc()["projects"], Json::array());
    EXPECT_EQ(store.last_status, "error");
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "[1, 2]");

    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("1", "A", "x", "2024-02-01T08:00:00")})));
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(store.last_status, "ok");  // a tombstone is a row
    EXPECT_EQ(pd::_count_live(store.load_doc()["projects"]), 0);
}

TEST_F(ListDocumentTest, SharedListRefreshesTheMirrorOnlyWhenItIsNewerOrTheMirrorIsBad) {
    struct Case {
        const char* label;
        std::string shared_stamp;
        std::optional<std::string> mirror;  // nullopt: no mirror; else its bytes
        bool copied;
    };
    const auto mirror_doc = [](const std::string& stamp) {
        return foundation::write_json(doc_with(Json::array({row("M-1", "Mirror")}), stamp));
    };
    const std::vector<Case> cases = {
        {"shared an hour later", "2024-05-02T11:00:00", mirror_doc("2024-05-02T10:00:00"), true},
        {"equal stamps", "2024-05-02T10:00:00", mirror_doc("2024-05-02T10:00:00"), false},
        {"mirror later", "2024-05-02T09:00:00", mirror_doc("2024-05-02T10:00:00"), false},
        {"mirror missing", "", std::nullopt, true},
        {"mirror unreadable", "", std::string("{broken"), true},
        {"shared stamp empty", "", mirror_doc("2024-05-02T10:00:00"), false},
    };
    for (const Case& c : cases) {
        const fs::path dir = qb_test::make_temp_dir("mirror");
        const fs::path shared = dir / "firm" / "projects.json";
        const fs::path mirror = dir / "local" / "projects.json";
        put_doc(shared, doc_with(Json::array({row("S-1", "Shared")}), c.shared_stamp));
        if (c.mirror) {
            qb_test::write_file(mirror, *c.mirror);
        }
        pd::ProjectStore store(mirror, shared);
        const Json doc = store.load_doc();
        EXPECT_EQ(doc["projects"][0]["number"], "S-1") << c.label;
        EXPECT_EQ(store.last_status, "ok") << c.label;
        const std::string now = qb_test::read_file(mirror);
        EXPECT_EQ(now == qb_test::read_file(shared), c.copied) << c.label;
        if (!c.copied) {
            EXPECT_EQ(now, *c.mirror) << c.label;
        }
    }
}

TEST_F(ListDocumentTest, AMirrorRefreshThatCannotBePutInPlaceLeavesTheOldMirrorWhole) {
    const fs::path shared = firm_ / "projects.json";
    const fs::path mirror = sm::PROJECTS_STORE_PATH;
    put_doc(shared, doc_with(Json::array({row("S-1", "Shared")}), "2024-05-02T11:00:00"));
    const std::string old_mirror = foundation::write_json(
        doc_with(Json::array({row("M-1", "Mirror")}), "2024-05-02T10:00:00"));
    qb_test::write_file(mirror, old_mirror);
    refuse_renames();

    pd::ProjectStore store(mirror, shared);
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-1"});
    EXPECT_EQ(qb_test::read_file(mirror), old_mirror);
    EXPECT_EQ(files_in(mirror.parent_path()), std::vector<std::string>{"projects.json"});
}

TEST_F(ListDocumentTest, SharedListOutOfReachFallsBackOnTheMirrorWithoutWriting) {
    const fs::path shared = firm_ / "projects.json";
    const fs::path mirror = sm::PROJECTS_STORE_PATH;
    pd::ProjectStore store(mirror, shared);

    // Neither file: an empty document.
    EXPECT_EQ(store.load_doc()["projects"], Json::array());
    EXPECT_EQ(store.last_status, "shared_unavailable");
    EXPECT_FALSE(fs::exists(mirror));
    EXPECT_FALSE(fs::exists(firm_));

    put_doc(mirror, doc_with(Json::array({row("M-1", "Mirror")})));
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"M-1"});
    EXPECT_EQ(store.last_status, "shared_unavailable");

    qb_test::write_file(shared, "not json");  // unreadable counts as out of reach as well
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"M-1"});
    EXPECT_EQ(store.last_status, "shared_unavailable");

    // Readable but empty: "empty"; the mirror, no older by its stamp, is kept.
    put_doc(shared, doc_with(Json::array()));
    const std::string mirror_before = qb_test::read_file(mirror);
    EXPECT_EQ(store.load_doc()["projects"], Json::array());
    EXPECT_EQ(store.last_status, "empty");
    EXPECT_EQ(qb_test::read_file(mirror), mirror_before);
}

TEST_F(ListDocumentTest, LoadAllSkipsUnusableRowsAndLaysTheOverlayOver) {
    Json flagged = row("24-020", "Flagged");
    flagged["private"] = true;  // in the list document the flag is not believed
    Json bad_aliases = row("24-030", "Bad");
    bad_aliases["aliases"] = 5;
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("24-015", "Smith"), row("", "No Number"), row("24-016", " "),
                                  "not a row", bad_aliases, flagged, row(" AB-7 ", "Listed AB"),
                                  row("24-040", "Hidden by a deleted private")})));
    put_doc(sm::PRIVATE_PROJECTS_PATH,
            doc_with(Json::array(
                {row("ab-7", "Private AB"), row("24-040", "Gone", "x", "2024-02-01T08:00:00")})));
    pd::ProjectStore store = pd::get_project_store();

    const std::vector<pd::Project> all = store.load_all();
    EXPECT_EQ(numbers_of(all),
              (std::vector<std::string>{"24-015", "24-020", "24-040", "ab-7", "24-040"}));
    EXPECT_FALSE(all[1].private_);
    EXPECT_TRUE(all[3].private_ && all[4].private_);
    EXPECT_EQ(numbers_of(store.load()),
              (std::vector<std::string>{"24-015", "24-020", "24-040", "ab-7"}));
    // _count_live counts live rows, usable or not (objects only).
    EXPECT_EQ(pd::_count_live(store.load_doc()["projects"]), 7);
}

TEST_F(ListDocumentTest, LoadActiveLeavesOutInactiveStatusesAndTombstones) {
    Json closed = row("2", "Closed");
    closed["status"] = "On Hold";
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("1", "Open"), closed, row("3", "Gone", "x", "2024-01-02")})));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(numbers_of(store.load_active()), std::vector<std::string>{"1"});
    EXPECT_EQ(numbers_of(store.load()), (std::vector<std::string>{"1", "2"}));
}

// A large list is not parsed again while its bytes stay the same; any other bytes, even of the
// same size under the same modification time, are read as what they are.
TEST_F(ListDocumentTest, EveryReadSeesTheFileAsItIsNow) {
    const fs::path file = root_ / "list" / "projects.json";
    put_doc(file, doc_with(Json::array({row("24-015", "Smith")})));
    pd::ProjectStore store(file);
    EXPECT_EQ(store.load()[0].name, "Smith");
    Json doc = store.load_doc();
    doc["projects"][0]["name"] = "Changed in memory only";
    EXPECT_EQ(store.load_doc()["projects"][0]["name"], "Smith");

    const auto stamp = fs::last_write_time(file);
    put_doc(file, doc_with(Json::array({row("24-015", "Jones")})));  // same length
    fs::last_write_time(file, stamp);
    EXPECT_EQ(store.load()[0].name, "Jones");
    EXPECT_EQ(pd::_read_doc(file).first->at("projects")[0]["name"], "Jones");

    // A writer's copy that never came back (a failed write) leaves reads whole.
    refuse_renames(EACCES);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store.save({pd::Project{.number = "24-016", .name = "New"}}).saved);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"24-015"});
    EXPECT_EQ(store.load_doc()["projects"].size(), 1u);

    qb_test::write_file(file, "{broken");
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(store.last_status, "error");
}

// While neither the list nor the overlay changes, every load hands out the same projects
// rather than copies of them; a change of either, or a save, gives a list of its own.
TEST_F(ListDocumentTest, AnUnchangedListIsHandedOutWithoutCopyingItsProjects) {
    Json closed = row("24-002", "Closed");
    closed["status"] = "Closed";
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("24-001", "Open"), closed,
                                  row("24-003", "Gone", "x", "2024-02-01T08:00:00")})));
    pd::ProjectStore store = pd::get_project_store();
    const pd::ProjectList first = store.load();
    const pd::ProjectList again = pd::load_projects();
    ASSERT_EQ(numbers_of(first), (std::vector<std::string>{"24-001", "24-002"}));
    EXPECT_EQ(&again[0], &first[0]);
    EXPECT_EQ(&store.load_all()[0], &first[0]);
    EXPECT_EQ(&store.load_active()[0], &first[0]);
    EXPECT_THROW(first.at(2), std::out_of_range);

    // A caller's own copy changes nothing that others are handed.
    std::vector<pd::Project> mine = store.load();
    mine[0].name = "Renamed here";
    EXPECT_EQ(store.load()[0].name, "Open");

    // Another program's change: new projects, the old list stays as it was.
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-001", "Changed")})));
    const pd::ProjectList changed = store.load();
    EXPECT_EQ(changed[0].name, "Changed");
    EXPECT_EQ(first[0].name, "Open");
    EXPECT_EQ(&store.load()[0], &changed[0]);

    // This process's save: the saved rows, handed out alike from then on.
    pd::Project project = changed[0];
    project.name = "Saved";
    ASSERT_TRUE(store.save({project}).saved);
    const pd::ProjectList saved = store.load();
    EXPECT_EQ(saved[0].name, "Saved");
    EXPECT_EQ(&store.load()[0], &saved[0]);
    EXPECT_EQ(saved, pd::ProjectList(pd::ProjectStore(sm::PROJECTS_STORE_PATH).load_all()));

    // A private overlay lays its projects over the list, and a change of it is seen.
    put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("P-1", "Mine")})));
    const pd::ProjectList with_overlay = store.load();
    EXPECT_EQ(numbers_of(with_overlay), (std::vector<std::string>{"24-001", "P-1"}));
    EXPECT_TRUE(with_overlay[1].private_);
    EXPECT_EQ(&with_overlay[0], &saved[0]) << "the list's projects are not copied for it";
    EXPECT_EQ(&store.load()[1], &with_overlay[1]);
    put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("24-001", "Now mine")})));
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"24-001"});
    EXPECT_EQ(store.load()[0].name, "Now mine");
}

// Reading many other list files on the side never costs the list in use its memory.
TEST_F(ListDocumentTest, ListsReadOnTheSideLeaveTheListInUseShared) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-001", "Open")})));
    pd::ProjectStore store = pd::get_project_store();
    const pd::ProjectList first = store.load();
    for (int i = 0; i < 40; ++i) {
        const fs::path other = root_ / ("other-" + std::to_string(i)) / "projects.json";
        put_doc(other, doc_with(Json::array({row("X-" + std::to_string(i), "Other")})));
        ASSERT_EQ(pd::ProjectStore(other).load().size(), 1U);
        ASSERT_EQ(&store.load()[0], &first[0]) << "after " << i + 1 << " other lists";
    }
}

// The rows are read as the file is read, without the whole document; they, the status and
// the document read afterwards (or before) are what the whole document gives.
TEST_F(ListDocumentTest, RowsReadWithoutTheWholeDocumentAreTheDocumentsRows) {
    const std::string a = row("A-1", "Alpha").dump();
    const std::string b = row("B-2", "Beta").dump();
    Json odd = row("C-3", "Gamma");
    odd["zeta"] = Json{{"projects", Json::array({1})}};
    odd["aliases"] = "One; Two";
    odd["alpha"] = nullptr;
    const std::string c = odd.dump();
    const std::string gone = row("D-4", "Gone", "x", "2024-02-01T08:00:00").dump();
    const std::string texts[] = {
        R"({"format": 1, "projects": [)" + a + "," + c + "," + gone + R"(], "updated_at": "t"})",
        R"({"projects": [)" + a + R"(], "updated_at": "1", "projects": [)" + b + "]}",
        R"({"projects": [)" + a + R"(], "projects": []})",
        R"({"projects": [)" + a + R"(], "projects": {"x": 1}})",
        R"({"projects": {"x": 1}, "projects": [)" + b + "]}",
        R"({"meta": {"projects": [)" + a + R"(]}, "projects": [)" + b + "]}",
        R"({"projects": [)" + a + R"(, "x", 5, null, [], {}, {"number": "n"}], "updated_at": 5})",
        R"({"projects": ["x", {"aliases": 5, "number": "1", "name": "n"}]})",
        R"({"projects": [{"number": "a", "name": "b", "number": "c"}]})",
        R"({"projects": [)" + a + "," + b + R"(], "updated_at": tru})",
        R"({"projects": [)" + a + "," + b + "]",
        R"([)" + a + "]",
        "\xEF\xBB\xBF"
        R"({"projects": [)" +
            a + "]}",
    };
    const auto stored = [](const std::vector<pd::Project>& projects) {
        std::vector<std::string> rows;
        for (const pd::Project& project : projects) {
            rows.push_back(project.to_dict().dump());
        }
        return rows;
    };
    int n = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // What the whole document says.
        std::optional<Json> whole;
        try {
            whole = foundation::parse_json(text, {.refuse_bom = true});
        } catch (const foundation::JsonError&) {
        }
        const bool readable = whole && whole->is_object() && whole->contains("projects") &&
                              (*whole)["projects"].is_array();
        std::vector<pd::Project> expected;
        if (readable) {
            for (const Json& r : (*whole)["projects"]) {
                try {
                    pd::Project project = pd::Project::from_dict(r);
                    if (!project.number.empty() && !project.name.empty()) {
                        expected.push_back(std::move(project));
                    }
                } catch (const foundation::ValueError&) {
                }
            }
        }
        const char* status = !readable ? "error" : (*whole)["projects"].empty() ? "empty" : "ok";

        for (const bool rows_first : {true, false}) {
            const fs::path file = root_ / "lists" / std::to_string(++n) / "projects.json";
            qb_test::write_file(file, text);
            pd::ProjectStore store(file);
            const auto rows_now = [&] {
                EXPECT_EQ(stored(store.load_all()), stored(expected));
                EXPECT_EQ(store.last_status, status);
            };
            if (rows_first) {
                rows_now();
                rows_now();  // from what was remembered
            }
            const Json doc = store.load_doc();
            EXPECT_EQ(store.last_status, status);
            if (readable) {
                EXPECT_EQ(doc.dump(), whole->dump());
                EXPECT_EQ(pd::_read_doc(file).first->dump(), whole->dump());
            } else {
                EXPECT_EQ(doc["projects"], Json::array());
            }
            if (!rows_first) {
                rows_now();
            }
        }
    }
}

// Another program changes the list again and again; every read gives what the file now says,
// though the projects still the same are taken over from the read before, and a list handed
// out earlier and still held stays as it was.
TEST_F(ListDocumentTest, AListChangedByAnotherProgramReadsAsTheFileSays) {
    Json rows = Json::array();
    for (int i = 0; i < 6; ++i) {
        rows.push_back(row("24-" + std::to_string(i), "Project " + std::to_string(i)));
    }
    rows[1]["aliases"] = {"A", "B"};
    rows[2]["status"] = "";
    rows[3]["deleted_at"] = "2024-02-01T08:00:00";
    const auto changed = [&rows](const std::function<void(Json&)>& change) {
        change(rows);
        return rows;
    };
    const auto to = [](const std::string& key, const Json& value, std::size_t at) {
        return [key, value, at](Json& list) { list[at][key] = value; };
    };
    const Json versions[] = {
        rows,
        changed(to("name", "Renamed", 2)),
        // The same project in other texts: trimmed, or empty aliases left out.
        changed(to("number", " 24-0 ", 0)),
        changed(to("aliases", Json::array({" A", "", "B "}), 1)),
        changed(to("aliases", Json::array({"A"}), 1)),
        changed(to("aliases", Json::array({"A", "C"}), 1)),
        changed(to("status", "Active", 2)),
        changed(to("deleted_at", nullptr, 3)),
        changed(to("private", true, 4)),
        changed(to("private", nullptr, 4)),
        changed(to("extra", "kept", 5)),
        changed([](Json& list) { list[5].erase("extra"); }),
        changed([](Json& list) { list.erase(list.begin() + 1); }),
        changed([](Json& list) {
            list.insert(list.begin(), Json{{"number", "N"}, {"name", "n"}});
        }),
        changed([](Json& list) { list.insert(list.begin() + 2, Json("not a row")); }),
        changed(to("name", "", 3)),
        // A number that is no whole number sends the read back to the start, the slow way.
        changed(to("budget", 1.5, 4)),
        changed(to("name", "Renamed again", 1)),
        changed([](Json& list) { list[4].erase("budget"); }),
        changed([](Json& list) {
            list.insert(list.begin() + 2, Json{{"number", "M"}, {"name", "m"}});
        }),
        changed([](Json& list) {
            list.erase(list.begin() + 1);
            list.push_back(Json{{"number", "Z"}, {"name", "z"}});
        }),
        changed([](Json& list) { std::swap(list[0], list[4]); }),
        changed([](Json& list) { list.erase(list.begin(), list.begin() + 3); }),
        rows,
    };
    const auto expected_of = [](const Json& list) {
        std::vector<pd::Project> projects;
        for (const Json& r : list) {
            try {
                pd::Project project = pd::Project::from_dict(r);
                if (!project.number.empty() && !project.name.empty()) {
                    project.private_ = false;
                    projects.push_back(std::move(project));
                }
            } catch (const foundation::ValueError&) {
            }
        }
        return projects;
    };
    // Once with nothing held and the text as written; once with lists held on to and some texts
    // repeating "projects", so that the read begins again.
    for (const bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "held and repeated" : "plain");
        const fs::path list = root_ / (odd ? "odd" : "plain") / "projects.json";
        pd::ProjectStore store(list);
        std::optional<pd::ProjectList> held;
        std::vector<pd::Project> held_expected;
        int n = 0;
        for (const Json& version : versions) {
            SCOPED_TRACE("version " + std::to_string(n));
            const Json doc = doc_with(version, "2024-03-0" + std::to_string(1 + n % 9));
            std::string text = foundation::write_json(doc, foundation::WriteOptions::indented());
            if (odd && n % 3 == 2) {
                text.insert(1, R"("projects": [{"number": "R", "name": "r"}], )");
            }
            qb_test::write_file(list, text);
            const pd::ProjectList all = store.load_all();
            EXPECT_EQ(all, expected_of(version));
            EXPECT_EQ(store.load_all(), all);
            if (held) {
                EXPECT_EQ(*held, held_expected);
            }
            if (odd && n % 2 == 0) {
                held = all;
                held_expected = expected_of(version);
            }
            ++n;
        }
    }
}

// Threads that build rows out of the remembered document, take it for a write, and write it
// anew all see the whole list every time.
TEST_F(ListDocumentTest, ThreadsReadingAndWritingTheListAlwaysSeeItWhole) {
    const fs::path file = root_ / "list" / "projects.json";
    Json rows = Json::array();
    for (int i = 0; i < 300; ++i) {
        rows.push_back(row("N-" + std::to_string(i), "Project " + std::to_string(i)));
    }
    put_doc(file, doc_with(rows));
    pd::Project renamed = pd::ProjectStore(file).load()[7];

    std::atomic<bool> writing{true};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::atomic<int> overlapped{0};
    // Each save waits, its new list complete beside the old one, until the readers have read
    // the list again: they really meet the writer.
    foundation::files::set_rename_hook([&](const fs::path& from, const fs::path& to) {
        const int before = reads.load();
        if (to == file && qb_test::eventually([&] { return reads.load() >= before + 8; })) {
            ++overlapped;
        }
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            pd::ProjectStore store(file);
            while (writing.load()) {
                if (t % 2 == 0) {
                    wrong += store.load().size() == 300 ? 0 : 1;
                } else {
                    const auto [doc, status] = pd::_read_doc(file);
                    wrong += status == "ok" && doc && (*doc)["projects"].size() == 300 ? 0 : 1;
                }
                ++reads;
            }
        });
    }
    pd::ProjectStore writer(file);
    for (int round = 0; round < 40; ++round) {
        renamed.name = "Renamed " + std::to_string(round);
        EXPECT_TRUE(writer.save({renamed}).saved);
    }
    writing = false;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(overlapped.load(), 40);
    EXPECT_EQ(writer.load()[7].name, "Renamed 39");
}

// The mirror's bytes from the last copy are known without a parse; any other bytes found there
// are judged by what they hold.
TEST_F(ListDocumentTest, AMirrorIsJudgedByWhatItHoldsAsTheSharedListMovesOn) {
    const fs::path shared = firm_ / "projects.json";
    const fs::path mirror = sm::PROJECTS_STORE_PATH;
    pd::ProjectStore store(mirror, shared);
    const auto share = [&](const std::string& number, const std::string& stamp) {
        put_doc(shared, doc_with(Json::array({row(number, "Shared " + number)}), stamp));
    };

    share("S-1", "2024-05-01T10:00:00");
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-1"});
    EXPECT_EQ(qb_test::read_file(mirror), qb_test::read_file(shared));
    share("S-2", "2024-05-02T10:00:00");
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-2"});
    const std::string copied = qb_test::read_file(mirror);
    EXPECT_EQ(copied, qb_test::read_file(shared));

    // A newer list written into the mirror by hand stays, while the shared list is older.
    const std::string newer =
        foundation::write_json(doc_with(Json::array({row("M-1", "Mine")}), "2030-01-01T00:00:00"));
    qb_test::write_file(mirror, newer);
    share("S-3", "2024-05-03T10:00:00");
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-3"});
    EXPECT_EQ(store.last_status, "ok");
    EXPECT_EQ(qb_test::read_file(mirror), newer);

    // The earlier copy's bytes put back are older than the shared list: copied over again.
    qb_test::write_file(mirror, copied);
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-3"});
    EXPECT_EQ(qb_test::read_file(mirror), qb_test::read_file(shared));

    qb_test::write_file(mirror, "{broken");
    share("S-4", "2024-05-04T10:00:00");
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-4"});
    EXPECT_EQ(qb_test::read_file(mirror), qb_test::read_file(shared));
    // Out of reach, the mirror copied last stands in, rows and document alike.
    fs::remove(shared);
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-4"});
    EXPECT_EQ(store.last_status, "shared_unavailable");
    EXPECT_EQ(store.load_doc()["projects"][0]["number"], "S-4");
}

TEST_F(ListDocumentTest, AMirrorSpoiltAfterACopyIsCopiedAgain) {
    const fs::path shared = firm_ / "projects.json";
    put_doc(shared, doc_with(Json::array({row("S-1", "Shared")})));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH, shared);
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-1"});
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-1"});
    for (const char* spoilt : {"{broken", ""}) {
        qb_test::write_file(sm::PROJECTS_STORE_PATH, spoilt);
        EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-1"});
        EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), qb_test::read_file(shared));
    }
    fs::remove(sm::PROJECTS_STORE_PATH);
    store.load();
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), qb_test::read_file(shared));
}

TEST_F(ListDocumentTest, AMirrorReplacedRightAfterACopyIsNotTakenForThatCopy) {
    // Another program of the user puts an older list into the mirror just after this store's
    // copy lands. What is remembered of the copy is the file this store wrote, so the next read
    // finds another file there, judges it by what it holds and copies the newer list again.
    const fs::path shared = firm_ / "projects.json";
    const fs::path mirror = sm::PROJECTS_STORE_PATH;
    put_doc(shared, doc_with(Json::array({row("S-2", "Shared")}), "2024-05-02T10:00:00"));
    const std::string older =
        foundation::write_json(doc_with(Json::array({row("S-1", "Older")}), "2024-05-01T10:00:00"));
    bool replaced = false;
    foundation::files::set_rename_hook([&](const fs::path& from, const fs::path& to) {
        const int result = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (result == 0 && to == mirror && !replaced) {
            replaced = true;
            foundation::files::replace_atomically(mirror, older);
        }
        return result;
    });
    pd::ProjectStore store(mirror, shared);
    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-2"});
    ASSERT_EQ(qb_test::read_file(mirror), older);
    foundation::files::set_rename_hook({});

    EXPECT_EQ(numbers_of(store.load()), std::vector<std::string>{"S-2"});
    EXPECT_EQ(qb_test::read_file(mirror), qb_test::read_file(shared));
}

// ---- Writing ----------------------------------------------------------------------------------

TEST_F(ListDocumentTest, RefusedMoveIsRetriedTwelveTimesThenFailsWithTheLockedSentence) {
    const fs::path file = root_ / "list" / "projects.json";
    qb_test::write_file(file, "old");
    const auto attempts = refuse_renames(EACCES);
    const double before = foundation::clock::monotonic();
    try {
        pd::_write_doc(file, doc_with(Json::array()));
        FAIL() << "the write should fail";
    } catch (const foundation::files::FileError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(
            text.starts_with("projects.json stayed locked by another program (sync "
                             "client or antivirus?) for 3 seconds: "))
            << text;
        EXPECT_EQ(error.error_number(), EACCES);
    }
    EXPECT_EQ(*attempts, 12);
    EXPECT_DOUBLE_EQ(foundation::clock::monotonic() - before, 3.0);
    EXPECT_EQ(qb_test::read_file(file), "old");
    EXPECT_EQ(files_in(file.parent_path()), std::vector<std::string>{"projects.json"});
}

TEST_F(ListDocumentTest, OtherMoveFailuresEndAtOnceAndABriefRefusalIsOvercome) {
    const fs::path file = root_ / "list" / "projects.json";
    qb_test::write_file(file, "old");
    auto attempts = refuse_renames(EXDEV);
    const double before = foundation::clock::monotonic();
    EXPECT_THROW(pd::_write_doc(file, doc_with(Json::array())), foundation::files::FileError);
    EXPECT_EQ(*attempts, 1);
    EXPECT_DOUBLE_EQ(foundation::clock::monotonic() - before, 0.0);
    EXPECT_EQ(files_in(file.parent_path()), std::vector<std::string>{"projects.json"});

    // Three refusals, then the move goes through.
    auto count = std::make_shared<int>(0);
    foundation::files::set_rename_hook([count](const fs::path& from, const fs::path& to) {
        return ++*count <= 3 ? EBUSY : (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
    });
    pd::_write_doc(file, doc_with(Json::array()));
    EXPECT_EQ(*count, 4);
    EXPECT_EQ(get_doc(file)["projects"], Json::array());
}

TEST_F(ListDocumentTest, WriteCreatesMissingFolders) {
    const fs::path file = root_ / "a" / "b" / "c" / "projects.json";
    pd::_write_doc(file, doc_with(Json::array()));
    EXPECT_EQ(pd::_read_doc(file).second, "ok");
    EXPECT_TRUE(pd::ProjectStore(file).exists());
    EXPECT_FALSE(pd::ProjectStore(root_ / "nothing.json").exists());
}

}  // namespace
}  // namespace project_data_test
