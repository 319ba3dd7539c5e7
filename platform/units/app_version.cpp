#include "platform/units/app_version.hpp"

#ifndef QB_APP_VERSION
#error "the build sets QB_APP_VERSION"
#endif

namespace platform::units::app_version {

const char* const APP_VERSION = QB_APP_VERSION;
const char* const PUBLISHER = "Quillbrook";

}  // namespace platform::units::app_version
