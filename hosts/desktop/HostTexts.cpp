#include "HostTexts.h"

#include <clocale>

namespace desktophost {

void useLocale(const std::string& localeFolder) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(GETTEXT_PACKAGE, localeFolder.c_str());
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
}

}  // namespace desktophost
