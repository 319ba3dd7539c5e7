// Writes an extension bundle for the end-to-end test of the bundle tool:
//   agentport_write_bundle OUT COMMAND [--icon PATH] [ARG ...]
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "agentport/manifest.hpp"
#include "quillbrook_core/init.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT COMMAND [--icon PATH] [ARG ...]\n", argv[0]);
        return 2;
    }
    std::optional<std::filesystem::path> icon;
    std::vector<std::string> args;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--icon" && i + 1 < argc) {
            icon = argv[++i];
        } else {
            args.emplace_back(argv[i]);
        }
    }
    try {
        quillbrook_core::init();
        agentport::manifest::build_extension(argv[2], args, icon, argv[1]);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
