// Fresh folders and a fake clock for every test of the notices, and readers of the document.
#pragma once

#include <string>
#include <vector>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "notices/internal.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/notices.hpp"

namespace notices_test {

namespace fs = std::filesystem;
namespace nt = quillbrook_core::notices;
using foundation::Json;

class NoticesTest : public appdata_test::AppDataTest {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        AppDataTest::SetUp();
        nt::_load();  // clears an unreadable flag left by an earlier test of this process
    }

    static Json document() { return foundation::parse_json(read(nt::NOTICES_PATH())); }
    static Json stored(const std::string& key) { return document()["notices"][key]; }
    static std::vector<std::string> keys(const std::vector<Json>& notices) {
        std::vector<std::string> found;
        for (const Json& notice : notices) {
            found.push_back(notice["key"].get<std::string>());
        }
        return found;
    }
};

}  // namespace notices_test
