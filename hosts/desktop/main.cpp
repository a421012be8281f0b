// kestrane: the desktop app. The system on a GTK window with a WebKitGTK web
// view, over the real stores in the data folder.
//
//   kestrane [options] [URL...]
//     --url URL            the web application to load (default: the bundled demo)
//     --state DIR          the data folder (default: $XDG_DATA_HOME/kestrane)
//     --console            page console messages and host notes to standard output
//     --exit-after SECONDS quit after that long
//     --open-urls-to FILE  write URLs the app opens outside to FILE instead of opening them
//     --trusted-origin ORIGIN
//                          also an origin of the web application (repeatable; beside
//                          the start URL's, the bundled app scheme and the build's list)
//     --update-origin URL  the maker's site for the update check and the download page
//     --ca-file PEM        also trust this certificate authority for HTTPS
//     --answer-dialog TEXT answer the next dialog with the action titled TEXT,
//                          or "@close" for its cancel response (repeatable)
//     --notification-permission granted|denied|ask
//                          set the kept notification permission before starting
//     --self-check         run every call of the demo web application, print the
//                          results, save a screenshot, exit 0 only when all passed
//     --screenshot FILE    where --self-check saves its screenshot (default demo.png)
//   URLs given after the options (or to a running instance) are opened by the app.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "App/AppDelegate.h"
#include "App/update/UpdateCheck.h"
#include "DemoApp.h"
#include "SelfCheck.h"
#include "platform/gtk/DesktopHost.h"

namespace {

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "kestrane: %s\n", problem);
  std::fprintf(stderr,
               "usage: kestrane [--url URL] [--state DIR] [--console] [--exit-after SECONDS] [--open-urls-to FILE]\n"
               "                [--trusted-origin ORIGIN]... [--update-origin URL] [--ca-file PEM]\n"
               "                [--answer-dialog TEXT]...\n"
               "                [--notification-permission granted|denied|ask] [--self-check]\n"
               "                [--screenshot FILE] [URL...]\n");
  std::exit(2);
}

std::string executableDirectory() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string p(path);
  return p.substr(0, p.rfind('/'));
}

bool isDirectory(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

// The extension's folder: beside the binary in a build tree, else where the
// installation put it relative to the binary.
std::string extensionDirectory() {
  std::string beside = executableDirectory() + "/web-extensions";
  if (isDirectory(beside)) return beside;
  char* installed = g_canonicalize_filename(KESTRANE_EXTENSION_FROM_BIN, executableDirectory().c_str());
  std::string path(installed);
  g_free(installed);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  gtkp::HostOptions options;
  options.bundleVersion = KESTRANE_BUNDLE_VERSION;
  options.bundleBuild = KESTRANE_BUNDLE_BUILD;
  options.extensionDirectory = extensionDirectory();
  options.schemes.push_back(kestrane_demo::demoScheme());
  options.startURL = kestrane_demo::demoStartURL;
  // The build's list (KESTRANE_TRUSTED_ORIGINS), comma-separated.
  gchar** built = g_strsplit(KESTRANE_TRUSTED_ORIGINS, ",", -1);
  for (gchar** each = built; *each; ++each)
    if (**each) options.trustedOrigins.emplace_back(*each);
  g_strfreev(built);
  bool selfCheck = false;
  std::string screenshot = "demo.png";

  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) usage((std::string(name) + " needs a value").c_str());
      return argv[++i];
    };
    if (arg == "--url") {
      options.startURL = value("--url");
    } else if (arg == "--state") {
      options.stateDirectory = value("--state");
    } else if (arg == "--console") {
      options.console = true;
    } else if (arg == "--exit-after") {
      std::string text = value("--exit-after");
      char* end = nullptr;
      options.exitAfter = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end || options.exitAfter <= 0) usage("--exit-after needs a positive number");
    } else if (arg == "--open-urls-to") {
      options.openURLsTo = value("--open-urls-to");
    } else if (arg == "--trusted-origin") {
      std::string origin = value("--trusted-origin");
      if (platform::SecurityOrigin::fromString(origin).opaque)
        usage("--trusted-origin needs an origin such as https://app.example");
      options.trustedOrigins.push_back(origin);
    } else if (arg == "--update-origin") {
      kestrane::overrideUpdateSiteOrigin(value("--update-origin"));
    } else if (arg == "--ca-file") {
      options.caFile = value("--ca-file");
    } else if (arg == "--answer-dialog") {
      options.dialogAnswers.push_back(value("--answer-dialog"));
    } else if (arg == "--notification-permission") {
      auto preset = linuxp::notificationPermissionPresetFromText(value("--notification-permission"));
      if (!preset) usage("--notification-permission takes granted, denied or ask");
      options.notificationPermission = *preset;
    } else if (arg == "--self-check") {
      selfCheck = true;
    } else if (arg == "--screenshot") {
      screenshot = value("--screenshot");
    } else if (arg == "--") {
      for (++i; i < argc; ++i) rest.push_back(argv[i]);
    } else if (arg.rfind("--", 0) == 0) {
      usage(("unknown option " + arg).c_str());
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (selfCheck) kestrane_demo::prepareSelfCheck(options, screenshot);
  gtkp::configureDesktopHost(std::move(options));
  rest.push_back(nullptr);
  kestrane::programEntry(static_cast<int>(rest.size()) - 1, rest.data());
  return gtkp::lastRunStatus();
}
