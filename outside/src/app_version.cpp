#include "outside/app_version.hpp"

#ifndef QB_APP_VERSION
#error "the build sets QB_APP_VERSION"
#endif

namespace outside::app_version {

const char* const APP_VERSION = QB_APP_VERSION;
const char* const PUBLISHER = "Quillbrook";

}  // namespace outside::app_version
