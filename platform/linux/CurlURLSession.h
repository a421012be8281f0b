// The HTTPS session (platform/URLSession.h) over libcurl.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

// Completions run on `completionQueue`. `extraCAFile` adds a trusted authority
// (tests).
std::shared_ptr<platform::URLSession> makeCurlURLSession(platform::QueueRef completionQueue,
                                                         std::optional<std::string> extraCAFile);

}  // namespace linuxp
