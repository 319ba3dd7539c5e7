// The program's version text and the publisher's display name, as the build sets them.
#pragma once

namespace outside::app_version {

// The version of this build ("0.1.0"), the same for every program of the product.
extern const char* const APP_VERSION;

// The name of the maker, as installers and extension listings show it.
extern const char* const PUBLISHER;

}  // namespace outside::app_version
