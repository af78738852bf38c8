// The build's version text: "dev" for development builds, or the short revision, the build
// time in Unix seconds and the build date joined by "-" for release builds.
#pragma once

namespace velmorandi {
extern const char* const kVersion;
}
