#include "agentport/agentport.hpp"

#include "agentport/tools.hpp"
#include "outside/app_version.hpp"

namespace agentport {

protocol::Server build_server() {
    std::string text = tools::instructions();
    return protocol::Server(NAME, TITLE, outside::app_version::APP_VERSION, std::move(text),
                            tools::TOOLS(), tools::PROMPTS(), tools::log_call);
}

}  // namespace agentport
