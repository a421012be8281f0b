// The app process's reading of a script message from the web process
// (kScriptMessage in WebProcessMessages.h). A page can run code in its web
// process, so every parameter may be anything: the JSON text, the marker, the
// long strings and the frame facts.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "platform/WebKit.h"

namespace gtkp {

struct ReceivedScriptMessage {
  std::string name;  // the script message handler it is posted to
  // The posted value with its long strings restored; null when it cannot be
  // represented (JSON that does not parse, a placeholder that names no string
  // or names one twice, a string left over, a text that is not UTF-8, a
  // marker too short to be the extension's).
  platform::Json body;
  platform::FrameInfo frameInfo;
};

// Empty when `params` is not of kScriptMessageType.
std::optional<ReceivedScriptMessage> readScriptMessage(GVariant* params);

}  // namespace gtkp
