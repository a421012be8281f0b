// The desktop host's own texts (its dialogs, its option help) in the user's
// language through gettext, domain "kestrane": _() translates, N_() marks a
// text translated where it is shown. The system's own texts (the update
// prompt, log lines) are not the host's and are never translated.
#pragma once

#define GETTEXT_PACKAGE "kestrane"
#include <glib/gi18n-lib.h>

#include <string>

namespace desktophost {

// Takes the user's locale and reads the host's catalogues from `localeFolder`
// (<folder>/<language>/LC_MESSAGES/kestrane.mo), as UTF-8.
void useLocale(const std::string& localeFolder);

}  // namespace desktophost
