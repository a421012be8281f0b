// The self-check mode: the demo web application runs every call and reports
// each result on the console ("[self-check] ok   NAME: DETAIL" or "FAIL");
// the host adds what only it can see (the notification delivered, the URL
// reaching the opener, the audio route applied), prints one closing summary
// line, saves a screenshot of the window and exits 0 only when every check
// passed.
#pragma once

#include <string>

#include "DesktopHost.h"

namespace desktophost {

void prepareSelfCheck(HostOptions& options, AutomationOptions& automation, const std::string& screenshotPath);

}  // namespace desktophost
