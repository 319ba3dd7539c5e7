// The tool server with tools made for the tests, started by the outside client of the
// end-to-end tests and by the program tests: one tool per result shape, one that refuses, one
// that fails, and one that prints on standard output the way libraries do.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "agentport/agentport.hpp"
#include "agentport/program.hpp"
#include "agentport/tools.hpp"
#include "foundation/files.hpp"
#include "outside/app_version.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

using agentport::protocol::Prompt;
using agentport::protocol::Tool;
using agentport::protocol::ToolError;
using foundation::Json;

// A 1x1 PNG picture.
constexpr const char* PIXEL_PNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

Json no_arguments() {
    return {{"type", "object"}, {"properties", Json::object()}};
}

std::vector<Tool> test_tools() {
    std::vector<Tool> tools;
    tools.push_back(
        Tool{"echo",
             "Echo",
             "Returns its arguments.",
             {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}},
             [](const Json& args) {
                 return Json{{"args", args}, {"note", "Gr\u00fc\u00dfe \u2713 \U0001F600"}};
             }});
    tools.push_back(Tool{"noisy", "Noisy", "Prints on standard output while it runs.",
                         no_arguments(), [](const Json&) {
                             std::printf("printf text on standard output\n");
                             std::cout << "iostream text on standard output" << std::endl;
                             const char raw[] = "raw write to descriptor 1\n";
                             (void)!::write(1, raw, sizeof raw - 1);
                             std::fflush(stdout);
                             // A project list that does not read makes the store print its
                             // warning line.
                             const auto list =
                                 quillbrook_core::screenshot_memory::DATA_ROOT / "broken.csv";
                             foundation::files::ensure_dir(list.parent_path());
                             foundation::files::replace_atomically(
                                 list, "Project Number,Project Name\n\xff\xfe,x\n");
                             const auto projects =
                                 quillbrook_core::project_data::load_projects(list);
                             return Json{{"projects", projects.size()}};
                         }});
    tools.push_back(
        Tool{"refuse", "Refuse", "Always refuses.", no_arguments(),
             [](const Json&) -> Json { throw ToolError("There is no activity on 2025-03-04."); },
             false});
    tools.push_back(Tool{"break", "Break", "Always fails.", no_arguments(),
                         [](const Json&) -> Json { throw std::out_of_range("no such block"); }});
    tools.push_back(Tool{
        "picture", "Picture", "Returns an image and a caption.", no_arguments(), [](const Json&) {
            return Json::array({{{"type", "image"}, {"data", PIXEL_PNG}, {"mimeType", "image/png"}},
                                {{"type", "text"}, {"text", "One pixel at 09:05"}}});
        }});
    tools.push_back(Tool{"listing", "Listing", "Returns an empty list.", no_arguments(),
                         [](const Json&) { return Json::array(); }});
    return tools;
}

std::vector<Prompt> test_prompts() {
    return {
        Prompt{"fill_in_day",
               "Fill in a day",
               "Propose time entries for one day.",
               "Reconstruct {date} and propose its entries.",
               {{{"name", "date"}, {"description", "The day, as YYYY-MM-DD"}, {"required", true}}}},
        Prompt{"plain", "Plain", "A prompt without arguments.", "Braces stay: {{kept}}."},
    };
}

}  // namespace

int main() {
    return agentport::program::run([] {
        return agentport::protocol::Server(
            agentport::NAME, agentport::TITLE, outside::app_version::APP_VERSION,
            "Instructions for the tests: caf\u00e9 \u2014 na\u00efve.", test_tools(),
            test_prompts(), agentport::tools::log_call);
    });
}
