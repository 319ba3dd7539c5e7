// Errors of the language-level base. Each what() is a sentence fit to show; none carries the
// content of a document that failed to parse.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace foundation {

// A value that does not have the required form (Python's ValueError): a date that does not
// parse, an integer with stray characters, and the like.
class ValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The error's own type name without its namespaces ("FileError", "ValueError"), for reports
// that say what kind of failure happened.
inline std::string type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace foundation
