// The firm document in the shared folder: its mirror, the cached read and the administrators.
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "shared_folder_fixture.hpp"

namespace appdata_test {
namespace {

class FirmTest : public SharedFolderTest {
  protected:
    fs::path doc_path() const { return share_ / firm::FILENAME; }
    void write_firm(const Json& doc) { write(doc_path(), mirror_text(doc)); }
    void write_mirror(Json doc, const std::optional<Json>& source) {
        if (source) {
            doc["source"] = *source;
        }
        write(firm::MIRROR_PATH(), mirror_text(doc));
    }
    static std::string mirror_bytes() {
        return fs::exists(firm::MIRROR_PATH()) ? read(firm::MIRROR_PATH()) : "<none>";
    }
    // A firm document naming these administrators.
    static Json admins(const std::vector<Json>& list) {
        return Json{{"firm", "Acme"}, {"admins", Json(list)}};
    }
};

const Json PAT = {{"email", "pat@acme.example"}, {"name", "Pat"}};
const Json SAM = {{"email", "sam@acme.example"}, {"name", "Sam"}};

TEST_F(FirmTest, WithoutASharedListThereIsNoFirmDocument) {
    write_firm(admins({PAT}));
    write_mirror(admins({PAT}), doc_path().string());
    const std::string mirror = mirror_bytes();
    write_prefs(Json::object());
    EXPECT_EQ(firm::path(), std::nullopt);
    EXPECT_EQ(firm::load(), Json::object());
    EXPECT_EQ(firm::list_admins(), std::nullopt);
    EXPECT_EQ(mirror_bytes(), mirror);
}

TEST_F(FirmTest, AReadIsReusedForTheWindowUnlessForcedOrReset) {
    share();
    const Json first = admins({PAT});
    const Json second = admins({PAT, SAM});
    const Json third = admins({SAM});
    write_firm(first);
    EXPECT_EQ(firm::path(), doc_path());
    EXPECT_EQ(firm::load(), first);

    write_firm(second);
    advance(firm::RECHECK_SECONDS - 0.001);
    EXPECT_EQ(firm::load(), first) << "inside the window";
    advance(0.001);
    EXPECT_EQ(firm::load(), second) << "the window has passed";

    write_firm(third);
    EXPECT_EQ(firm::load(), second);
    EXPECT_EQ(firm::load(true), third) << "forced";
    write_firm(first);
    firm::reset_cache();
    EXPECT_EQ(firm::load(), first) << "after a reset";
}

TEST_F(FirmTest, TheMirrorCopiesEveryKeyPlusItsSourceAndServesWithoutIt) {
    share();
    const Json doc = {
        {"firm", "Z\u00fcrich Partners"}, {"source", "old"}, {"admins", Json::array({PAT})}};
    write_firm(doc);
    EXPECT_EQ(firm::load(), doc);
    Json expected = doc;
    expected["source"] = doc_path().string();
    EXPECT_EQ(mirror_bytes(), mirror_text(expected)) << "source replaced where it stands";
    EXPECT_NE(mirror_bytes().find("Z\\u00fcrich"), std::string::npos);

    const Json plain = admins({SAM});
    write_firm(plain);
    firm::reset_cache();
    firm::load();
    EXPECT_EQ(std::prev(foundation::parse_json(mirror_bytes()).end()).key(), "source");

    // Share unreachable: the mirror answers, less its source.
    fs::remove_all(share_);
    firm::reset_cache();
    EXPECT_EQ(firm::load(), plain);
}

TEST_F(FirmTest, AnUnreadableDocumentIsAnsweredByAMirrorOfThisVeryFile) {
    share();
    const Json mirrored = admins({SAM});
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not json", "{\"admins\": ["},
        {"a top-level list", "[{\"admins\": []}]"},
        {"a number", "42"},
        {"a byte-order mark", "\xEF\xBB\xBF" + mirror_text(admins({PAT}))},
        {"not UTF-8", "{\"firm\": \"M\xFCller\"}"},
        {"a folder where the file should be", ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(doc_path());
        if (c.bytes.empty()) {
            fs::create_directories(doc_path());
        } else {
            write(doc_path(), c.bytes);
        }
        EXPECT_EQ(firm::read_file(doc_path()), std::nullopt) << c.label;

        write_mirror(mirrored, doc_path().string());
        const std::string mirror = mirror_bytes();
        firm::reset_cache();
        EXPECT_EQ(firm::load(), mirrored) << c.label;
        EXPECT_EQ(mirror_bytes(), mirror) << c.label;

        write_mirror(mirrored, (root_ / "elsewhere" / firm::FILENAME).string());
        firm::reset_cache();
        EXPECT_EQ(firm::load(), Json::object()) << c.label << ", mirror of another file";
        write_mirror(mirrored, std::nullopt);
        firm::reset_cache();
        EXPECT_EQ(firm::load(), Json::object()) << c.label << ", mirror without source";
    }
}

TEST_F(FirmTest, AnUnreachableShareUsesOnlyAMirrorOfItsOwnFile) {
    const fs::path offline = root_ / "offline";
    share(offline);
    write_mirror(admins({PAT}), (share_ / firm::FILENAME).string());
    EXPECT_EQ(firm::load(), Json::object());
    EXPECT_EQ(firm::list_admins(), std::vector<Json>{});

    write_mirror(admins({PAT}), (offline / firm::FILENAME).string());
    firm::reset_cache();
    EXPECT_EQ(firm::load(), admins({PAT}));
}

TEST_F(FirmTest, AnEmptyOrMissingDocumentLeavesTheMirrorAlone) {
    share();
    write_mirror(admins({PAT}), doc_path().string());
    const std::string mirror = mirror_bytes();
    EXPECT_EQ(firm::read_file(doc_path()), Json::object());
    EXPECT_EQ(firm::load(), Json::object()) << "no firm.json";
    write_firm(Json::object());
    EXPECT_EQ(firm::load(true), Json::object()) << "an empty object";
    EXPECT_EQ(mirror_bytes(), mirror);
}

TEST_F(FirmTest, ListingAdministratorsNeverWritesTheMirror) {
    share();
    write_firm(admins({PAT}));
    EXPECT_EQ(firm::list_admins()->size(), 1u);
    EXPECT_FALSE(fs::exists(firm::MIRROR_PATH()));
    EXPECT_EQ(firm::list_admins(true)->size(), 1u);
    EXPECT_FALSE(fs::exists(firm::MIRROR_PATH()));
    firm::load(true);
    EXPECT_TRUE(fs::exists(firm::MIRROR_PATH()));
}

TEST_F(FirmTest, AdministratorsAreTrimmedLowerCasedAndOnlyThoseWithAnEmail) {
    share();
    const Json list = {
        {{"email", "  Pat.Jones@ACME.example "}, {"name", "  Pat Jones "}},
        "text@acme.example",
        42,
        nullptr,
        {{"name", "No Mail"}},
        {{"email", nullptr}, {"name", "Null Mail"}},
        {{"email", ""}, {"name", "Empty Mail"}},
        {{"email", "SAM@acme.example"}},
        {{"email", "sam@acme.example"}, {"name", nullptr}},
        {{"email", "\u0130LKER@acme.example"}, {"name", false}},
    };
    write_firm({{"firm", "Acme"}, {"admins", list}});
    const std::vector<Json> expected = {
        {{"email", "pat.jones@acme.example"}, {"name", "Pat Jones"}},
        {{"email", "sam@acme.example"}, {"name", ""}},
        {{"email", "sam@acme.example"}, {"name", ""}},
        {{"email", "i\u0307lker@acme.example"}, {"name", ""}},
    };
    EXPECT_EQ(firm::list_admins(), expected);
    EXPECT_EQ(firm::admins_in({{"admins", list}}),
              (std::vector<Json>{list[0], list[7], list[8], list[9]}));
}

TEST_F(FirmTest, AdminsThatAreNoListNameNobody) {
    for (const Json& value : {Json("pat@acme.example"), Json{{"email", "pat@acme.example"}},
                              Json(3), Json(true), Json(nullptr), Json(false), Json::array()}) {
        EXPECT_TRUE(firm::admins_in({{"admins", value}}).empty()) << value.dump();
    }
    EXPECT_TRUE(firm::admins_in(Json::object()).empty());
    share();
    write_firm({{"admins", "pat@acme.example"}});
    EXPECT_EQ(firm::list_admins(), std::vector<Json>{});
}

TEST_F(FirmTest, ASharedFolderThatDisappearsAndComesBack) {
    share();
    write_firm(admins({PAT}));
    EXPECT_EQ(firm::load(), admins({PAT}));
    const fs::path away = root_ / "share-offline";
    fs::rename(share_, away);
    advance(firm::RECHECK_SECONDS);
    EXPECT_EQ(firm::load(), admins({PAT})) << "from the mirror";
    EXPECT_EQ(firm::list_admins()->at(0)["email"], "pat@acme.example");

    write(away / firm::FILENAME, mirror_text(admins({SAM})));
    fs::rename(away, share_);
    advance(firm::RECHECK_SECONDS);
    EXPECT_EQ(firm::load(), admins({SAM}));
    Json mirrored = admins({SAM});
    mirrored["source"] = doc_path().string();
    EXPECT_EQ(mirror_bytes(), mirror_text(mirrored));
}

TEST_F(FirmTest, AFailingExistenceTestReachesTheCaller) {
    // A folder name longer than the file system allows cannot even be tested for existence.
    share(root_ / std::string(300, 'x'));
    EXPECT_THROW(firm::load(), foundation::files::FileError);
}

// ---- Writing ------------------------------------------------------------------------------

TEST_F(FirmTest, WriteFileTriesARefusedReplaceFiveTimesThenReportsIt) {
    const fs::path target = root_ / "new folder" / firm::FILENAME;
    const Json doc = admins({PAT});
    {
        RenameSpy refuse([](int) { return EACCES; });
        try {
            firm::write_file(target, doc);
            FAIL() << "the refusal was not reported";
        } catch (const foundation::files::FileError& error) {
            EXPECT_EQ(error.error_number(), EACCES) << error.what();
        }
        EXPECT_EQ(refuse.calls(), firm::REPLACE_ATTEMPTS);
        EXPECT_EQ(clock_->sleeps(), firm::REPLACE_ATTEMPTS - 1);
        EXPECT_NEAR(clock_->monotonic() - 1000.0,
                    (firm::REPLACE_ATTEMPTS - 1) * firm::REPLACE_DELAY_SECONDS, 1e-9);
    }
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{})
        << "no target and no temporary file left behind";

    {
        RenameSpy other([](int) { return EIO; });
        EXPECT_THROW(firm::write_file(target, doc), foundation::files::FileError);
        EXPECT_EQ(other.calls(), 1) << "only a refusal is tried again";
    }
    {
        RenameSpy busy([](int call) { return call < firm::REPLACE_ATTEMPTS ? EACCES : 0; });
        firm::write_file(target, doc);
    }
    EXPECT_EQ(read(target), mirror_text(doc));
}

TEST_F(FirmTest, AMirrorThatCannotBeWrittenDoesNotFailTheLoad) {
    share();
    write_firm(admins({PAT}));
    sm::load_prefs();  // the preferences' reading is kept before the renames are refused
    RenameSpy refuse([](int) { return EACCES; });
    EXPECT_EQ(firm::load(), admins({PAT}));
    EXPECT_EQ(refuse.calls(), firm::REPLACE_ATTEMPTS);
    EXPECT_FALSE(fs::exists(firm::MIRROR_PATH()));
}

TEST_F(FirmTest, TwoProcessesRefreshingTheMirrorAtOnceNeverCorruptIt) {
    share();
    Json doc = admins({PAT, SAM});
    doc["notes"] = Json::array();
    for (int i = 0; i < 4000; ++i) {
        doc["notes"].push_back("note " + std::to_string(i) + " \u00e9\u00e8");
    }
    write_firm(doc);
    Json expected = doc;
    expected["source"] = doc_path().string();

    int broken = 0;
    int changes = 0;  // reads that found another file than the read before
    std::optional<foundation::files::Stamp> last;
    const bool children_ok = in_processes(
        4,
        [] {
            for (int i = 0; i < 20; ++i) {
                if (firm::load(true).empty()) {
                    ::_exit(3);
                }
            }
        },
        [&] {
            const auto stamp = foundation::files::stamp_of(firm::MIRROR_PATH());
            const auto bytes = foundation::files::read_with_retries(firm::MIRROR_PATH(), 1);
            if (!bytes) {
                return;
            }
            changes += last && stamp && *stamp != *last ? 1 : 0;
            last = stamp;
            try {
                broken += foundation::parse_json(*bytes) == expected ? 0 : 1;
            } catch (const foundation::JsonError&) {
                ++broken;
            }
        });
    EXPECT_TRUE(children_ok);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(changes, 0) << "the reads never met a refresh";
    EXPECT_EQ(foundation::parse_json(mirror_bytes()), expected);
    // The mirror, and the reading of the preferences kept beside it; no temporary file.
    EXPECT_EQ(names_in(sm::STATE_ROOT),
              (std::vector<std::string>{firm::FILENAME, "prefs_last_read.json"}));
}

}  // namespace
}  // namespace appdata_test
