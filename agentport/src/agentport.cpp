#include "agentport/agentport.hpp"

#include "agentport/tools.hpp"
#include "outside/app_version.hpp"

namespace agentport {

protocol::Server build_server() {
    // What cannot be read is in the log from the start, and a file that turns so later after
    // the call that found it.
    tools::log_unreadable_files();
    std::string text = tools::instructions();
    return protocol::Server(NAME, TITLE, outside::app_version::APP_VERSION, std::move(text),
                            tools::TOOLS(), tools::PROMPTS(),
                            [](const std::string& client, const std::string& tool,
                               const foundation::Json& args, bool ok) {
                                tools::log_unreadable_files();
                                tools::log_call(client, tool, args, ok);
                            });
}

}  // namespace agentport
