// A look's answer for a lost create, as a test's failure shows it.
#pragma once

#include <ostream>

#include "connectors/base.hpp"

namespace connectors::base {

inline void PrintTo(const Found& found, std::ostream* os) {
    switch (found.is) {
        case Found::Is::absent:
            *os << "absent";
            break;
        case Found::Is::ours:
            *os << "ours " << found.id;
            break;
        case Found::Is::unsure:
            *os << "unsure";
            break;
    }
}

}  // namespace connectors::base
