// Fresh folders and a fake clock for every test of the learned answers, with both process-wide
// learned stores dropped before and after, and readers of the document.
#pragma once

#include <string>
#include <vector>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace learned_answers_test {

namespace fs = std::filesystem;
namespace la = quillbrook_core::learned_answers;
namespace pd = quillbrook_core::project_data;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Json;
using pd::EvidenceWindow;

// Drops both process-wide stores, so the next calls make them over the current folders.
inline void drop_stores() {
    {
        std::lock_guard lock(la::_singleton.mutex);
        la::_singleton.instance.reset();
    }
    la::_rebuilding = false;
    std::lock_guard lock(pd::_learned_singleton.mutex);
    pd::_learned_singleton.instance.reset();
}

class LearnedAnswersTest : public appdata_test::AppDataTest {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        AppDataTest::SetUp();
        tb::set_entry_actor(nullptr);
        drop_stores();
    }
    void TearDown() override {
        drop_stores();
        AppDataTest::TearDown();
    }

    static fs::path path() { return la::LEARNED_ANSWERS_PATH(); }
    static Json stored() { return foundation::parse_json(read(path())); }
    static void store_document(const Json& document) {
        write(path(), foundation::write_json(document, foundation::WriteOptions::indented()));
    }
    // The names beside the document that were moved aside.
    static std::vector<std::string> kept_aside() {
        std::vector<std::string> kept;
        if (!fs::exists(path().parent_path())) {
            return kept;
        }
        for (const std::string& name : names_in(path().parent_path())) {
            if (name.rfind("learned_answers.", 0) == 0 && name != "learned_answers.json" &&
                name != "learned_answers.lock") {
                kept.push_back(name);
            }
        }
        return kept;
    }
};

}  // namespace learned_answers_test
