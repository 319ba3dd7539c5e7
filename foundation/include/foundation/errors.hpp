// Errors of the language-level base. Each what() is a sentence fit to show; none carries the
// content of a document that failed to parse.
#pragma once

#include <stdexcept>
#include <string>

namespace foundation {

// A value that does not have the required form (Python's ValueError): a date that does not
// parse, an integer with stray characters, and the like.
class ValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace foundation
