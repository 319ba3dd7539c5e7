// What every benchmark of the core library needs first: data folders of its own.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// A fresh temporary folder that APPDATA, LOCALAPPDATA and HOME point into, removed when the
// process ends, so a benchmark never touches the user's real profile. Call before init().
inline std::filesystem::path make_profile() {
    std::string pattern = "/tmp/quillbrook-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    static const std::filesystem::path root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    ::setenv("APPDATA", (pattern + "/roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (pattern + "/local").c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("QUILLBROOK_APP_NAME", "QuillbrookBench", 1);
    return root;
}

// Text and a number; built by appending, which GCC 12 at -O3 does not misreport as an overflow.
inline std::string numbered(std::string text, long n) {
    text += std::to_string(n);
    return text;
}

}  // namespace bench
