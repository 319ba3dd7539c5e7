#include "platform/app_version.hpp"

#ifndef QB_APP_VERSION
#error "the build sets QB_APP_VERSION"
#endif

namespace platform::app_version {

const char* const APP_VERSION = QB_APP_VERSION;
const char* const PUBLISHER = "Quillbrook";

}  // namespace platform::app_version
