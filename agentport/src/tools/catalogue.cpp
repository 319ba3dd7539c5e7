// The tools, prompts and instruction text the server offers. None are offered yet: the server
// lists empty catalogues and sends an empty instruction text.
#include "agentport/tools.hpp"

namespace agentport::tools {

const std::vector<Tool>& TOOLS() {
    static const std::vector<Tool>& tools = *new std::vector<Tool>();
    return tools;
}

const std::vector<Prompt>& PROMPTS() {
    static const std::vector<Prompt>& prompts = *new std::vector<Prompt>();
    return prompts;
}

std::string instructions() {
    return "";
}

}  // namespace agentport::tools
