// The app process's side of the messages in WebProcessMessages.h: reading a
// script message and a console message from the web process, and building the
// page settings sent to it. A page can run code in its web process, so every
// parameter read may be anything: the JSON text, the marker, the long strings
// and the frame facts.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Empty when `params` is not of kScriptMessageType, or when `wanted` is given
// and refuses the handler name: such a message's body is never parsed.
std::optional<ReceivedScriptMessage> readScriptMessage(
    GVariant* params, const std::function<bool(const std::string& name)>& wanted = nullptr);

// One console message of a page, as the web process reported it. The numbers
// are those of WebKitConsoleMessageLevel and WebKitConsoleMessageSource, which
// only the web-process API declares.
struct ConsoleMessage {
  enum Level : unsigned { Info = 0, Log = 1, Warning = 2, Error = 3, Debug = 4 };
  enum Source : unsigned { JavaScript = 0, Network = 1, ConsoleAPI = 2, Security = 3, Other = 4 };
  Level level = Log;
  Source source = ConsoleAPI;
  std::string text;
  std::string sourceId;
  unsigned line = 0;
};

// Empty when `params` is not of kConsoleMessageType.
std::optional<ConsoleMessage> readConsoleMessage(GVariant* params);

// kPageSettings's parameters (floating): the handler names, and the web
// application's origins and schemes once the view has them (`originsKnown`).
GVariant* pageSettingsParameters(const std::vector<std::string>& names, bool originsKnown,
                                 const platform::ApplicationOrigins& origins);

}  // namespace gtkp
