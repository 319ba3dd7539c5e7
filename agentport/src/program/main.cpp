// The tool server an AI assistant application starts: JSON-RPC on standard input and output.
#include "agentport/agentport.hpp"
#include "agentport/program.hpp"

int main() {
    return agentport::program::run([] { return agentport::build_server(); });
}
