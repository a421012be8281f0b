// kestrane: the desktop app. The system on a GTK window with a WebKitGTK web
// view, over the real stores in the data folder. `kestrane --help` lists the
// options; docs/page-api.md tells how to inspect and debug a page.
//
// Exit status: 0 when the app ran and ended normally, 1 when it could not run
// (an unusable data folder, a failed self-check), 2 for every usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "App/AppDelegate.h"
#include "DemoApp.h"
#include "DesktopHost.h"
#include "HostTexts.h"
#include "SelfCheck.h"

namespace {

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
  g_autofree char* installed = g_canonicalize_filename(KESTRANE_EXTENSION_FROM_BIN, executableDirectory().c_str());
  return installed;
}

// The host's catalogues: beside the binary in a build tree, else where the
// installation put them (share/locale) relative to the binary.
std::string localeDirectory() {
  std::string beside = executableDirectory() + "/locale";
  if (isDirectory(beside)) return beside;
  g_autofree char* installed = g_canonicalize_filename(KESTRANE_LOCALE_FROM_BIN, executableDirectory().c_str());
  return installed;
}

// Whether the text is a URL the app's web view loads: a scheme it knows, and a
// host where the scheme has one. Anything else ("localhost:8080", a file's
// name) would show an empty window.
bool loadableURL(const char* text) {
  const char* scheme = g_uri_peek_scheme(text);
  if (!scheme) return false;
  for (const char* hosted : {"http", "https", "kestrane-app"})
    if (g_strcmp0(scheme, hosted) == 0) {
      g_autoptr(GUri) uri = g_uri_parse(text, G_URI_FLAGS_NONE, nullptr);
      const char* host = uri ? g_uri_get_host(uri) : nullptr;
      if (!host || !*host) return false;
      for (const char* c = host; *c; ++c)
        if (g_ascii_isspace(*c) || g_ascii_iscntrl(*c)) return false;
      return true;
    }
  if (g_strcmp0(scheme, "file") == 0) return g_uri_is_valid(text, G_URI_FLAGS_NONE, nullptr);
  return g_strcmp0(scheme, "data") == 0 || g_strcmp0(scheme, "about") == 0;
}

// What the options parse into; GLib owns none of it after parsing.
struct Parsed {
  gchar* url = nullptr;
  gchar* webDir = nullptr;
  gchar* state = nullptr;
  gboolean console = FALSE;
  gboolean devtools = KESTRANE_DEVTOOLS_DEFAULT;
  gchar* exitAfter = nullptr;
  gchar* openURLsTo = nullptr;
  gchar* updateOrigin = nullptr;
  gchar* caFile = nullptr;
  gchar** answerDialog = nullptr;
  gchar** trustedOrigins = nullptr;
  gchar* notificationPermission = nullptr;
  gboolean selfCheck = FALSE;
  gchar* screenshot = nullptr;
  gboolean version = FALSE;
  gchar** urls = nullptr;

  ~Parsed() {
    for (gchar* s :
         {url, webDir, state, exitAfter, openURLsTo, updateOrigin, caFile, notificationPermission, screenshot})
      g_free(s);
    g_strfreev(answerDialog);
    g_strfreev(trustedOrigins);
    g_strfreev(urls);
  }
};

[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "kestrane: %s\nTry 'kestrane --help' for the options.\n", problem.c_str());
  std::exit(2);
}

std::vector<std::string> strings(gchar** list) {
  std::vector<std::string> out;
  for (gchar** p = list; p && *p; ++p) out.emplace_back(*p);
  return out;
}

// Parses the command line; prints help or the version and exits 0 for those,
// exits 2 for a usage error.
void parse(int argc, char** argv, Parsed& p) {
  // Help in the user's language (the catalogues' domain; GLib's own words from
  // its own); the defaults of this build stand outside the translated texts.
  g_autofree gchar* urlHelp = g_strdup_printf(_("The web application to load (default: %s)"), KESTRANE_START_URL);
  g_autofree gchar* updateOriginHelp = g_strdup_printf(
      _("The maker's site for the update check and the download page (default: %s)"), KESTRANE_UPDATE_ORIGIN);
  const GOptionEntry entries[] = {
      {"url", 0, 0, G_OPTION_ARG_FILENAME, &p.url, urlHelp, "URL"},
      {"web-dir", 0, 0, G_OPTION_ARG_FILENAME, &p.webDir,
       N_("Serve this folder as kestrane-app://app/ (its index.html is the start page unless --url says otherwise) and "
          "reload the page when a file in it changes"),
       "DIR"},
      {"state", 0, 0, G_OPTION_ARG_FILENAME, &p.state,
       N_("The data folder for the stores, website data and cache (default: $XDG_DATA_HOME/kestrane, with the cache in "
          "$XDG_CACHE_HOME/kestrane)"),
       "DIR"},
      {"trusted-origin", 0, 0, G_OPTION_ARG_STRING_ARRAY, &p.trustedOrigins,
       N_("Also trust the pages of this origin, beside the start URL's (repeatable)"), "ORIGIN"},
      {"console", 0, 0, G_OPTION_ARG_NONE, &p.console,
       N_("Print the page's console calls (level and every argument) and the host's notes on standard output"),
       nullptr},
      {"devtools", 0, 0, G_OPTION_ARG_NONE, &p.devtools,
       N_("Turn on WebKit's developer extras: right-click Inspect, Ctrl+Shift+I (on by default in debug builds)"),
       nullptr},
      {"no-devtools", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &p.devtools, N_("Turn the developer extras off"),
       nullptr},
      {"exit-after", 0, 0, G_OPTION_ARG_FILENAME, &p.exitAfter, N_("Quit after that many seconds"), "SECONDS"},
      {"open-urls-to", 0, 0, G_OPTION_ARG_FILENAME, &p.openURLsTo,
       N_("Append the URLs the app opens outside to FILE instead of opening them"), "FILE"},
      {"update-origin", 0, 0, G_OPTION_ARG_FILENAME, &p.updateOrigin, updateOriginHelp, "URL"},
      {"ca-file", 0, 0, G_OPTION_ARG_FILENAME, &p.caFile, N_("Also trust this certificate authority for HTTPS"), "PEM"},
      {"answer-dialog", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &p.answerDialog,
       N_("Answer the next dialog with the action titled TEXT, or \"@close\" for its cancel response (repeatable)"),
       "TEXT"},
      {"notification-permission", 0, 0, G_OPTION_ARG_FILENAME, &p.notificationPermission,
       N_("Set the kept notification permission before starting"), "granted|denied|ask"},
      {"self-check", 0, 0, G_OPTION_ARG_NONE, &p.selfCheck,
       N_("Run every call of the demo web application, print the results, save a screenshot, exit 0 only when all "
          "passed"),
       nullptr},
      {"screenshot", 0, 0, G_OPTION_ARG_FILENAME, &p.screenshot,
       N_("Save a PNG of the window once the page has loaded and quit (with --exit-after, when its time is up); where "
          "--self-check saves its own (default: demo.png)"),
       "FILE"},
      {"version", 0, 0, G_OPTION_ARG_NONE, &p.version, N_("Print the version and build, then exit"), nullptr},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &p.urls, nullptr, "[URL...]"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

  g_autoptr(GOptionContext) context = g_option_context_new(N_("- the Kestrane platform on the desktop"));
  g_option_context_set_translation_domain(context, GETTEXT_PACKAGE);
  g_option_context_set_summary(context,
                               N_("Shows the web application in a window, with the native bridge (window.IOSNative).\n"
                                  "URLs after the options, or handed to a running instance, are opened by the app:\n"
                                  "http and https links as browsing links, other schemes (kestrane:) as deep links."));
  g_option_context_set_description(
      context, N_("Exit status: 0 on a normal end, 1 when the app cannot run, 2 for a usage error.\n"
                  "Keys: Ctrl+R or F5 reloads the page, Ctrl+Q quits.\n"));
  g_option_context_add_main_entries(context, entries, GETTEXT_PACKAGE);
  g_option_context_set_help_enabled(context, TRUE);
  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) usageError(error ? error->message : "bad command line");
  // Arguments are taken as the bytes given (GLib would convert text options from
  // the locale's character set, which fails for Arabic under the C locale); the
  // app reads them as UTF-8 and refuses any other text.
  for (gchar* text : {p.url, p.exitAfter, p.updateOrigin, p.notificationPermission})
    if (text && !g_utf8_validate(text, -1, nullptr)) usageError("an argument is not UTF-8 text");
  for (gchar** list : {p.answerDialog, p.urls})
    for (gchar** t = list; t && *t; ++t)
      if (!g_utf8_validate(*t, -1, nullptr)) usageError("an argument is not UTF-8 text");
  if (p.version) {
    std::printf("kestrane %s (build %s)\n", KESTRANE_BUNDLE_VERSION, KESTRANE_BUNDLE_BUILD);
    std::exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  desktophost::useLocale(localeDirectory());
  Parsed p;
  parse(argc, argv, p);

  desktophost::HostOptions options;
  desktophost::AutomationOptions automation;
  options.bundleVersion = KESTRANE_BUNDLE_VERSION;
  options.bundleBuild = KESTRANE_BUNDLE_BUILD;
  options.extensionDirectory = extensionDirectory();
  if (p.url && !loadableURL(p.url)) usageError(std::string("--url needs a URL such as https://app.example/: ") + p.url);
  if (p.webDir) {
    if (!isDirectory(p.webDir)) usageError(std::string("--web-dir needs a folder: ") + p.webDir);
    options.webFolder = p.webDir;
    options.schemes.push_back(desktophost::appScheme(p.webDir));
  } else {
    options.schemes.push_back(desktophost::appScheme());
  }
  options.startURL = p.url ? p.url : p.webDir ? desktophost::webFolderStartURL : KESTRANE_START_URL;
  if (p.state) options.stateDirectory = p.state;
  options.console = p.console;
  options.devtools = p.devtools;
  // The build's list (KESTRANE_TRUSTED_ORIGINS, comma-separated), then the command line's.
  g_auto(GStrv) built = g_strsplit(KESTRANE_TRUSTED_ORIGINS, ",", -1);
  for (gchar** each = built; *each; ++each)
    if (**each) options.trustedOrigins.emplace_back(*each);
  for (const auto& origin : strings(p.trustedOrigins)) {
    if (platform::SecurityOrigin::fromString(origin).opaque)
      usageError("--trusted-origin needs an origin such as https://app.example");
    options.trustedOrigins.push_back(origin);
  }
  if (p.exitAfter) {
    char* end = nullptr;
    automation.exitAfter = g_ascii_strtod(p.exitAfter, &end);
    if (end == p.exitAfter || *end || !(automation.exitAfter > 0)) usageError("--exit-after needs a positive number");
  }
  if (p.openURLsTo) automation.openURLsTo = std::string(p.openURLsTo);
  if (p.updateOrigin) options.updateSiteOrigin = std::string(p.updateOrigin);
  if (p.caFile) options.caFile = std::string(p.caFile);
  automation.dialogAnswers = strings(p.answerDialog);
  if (p.notificationPermission) {
    auto preset = linuxp::notificationPermissionPresetFromText(p.notificationPermission);
    if (!preset) usageError("--notification-permission takes granted, denied or ask");
    automation.notificationPermission = *preset;
  }
  if (p.selfCheck) {
    if (!desktophost::demoBundled()) usageError("--self-check runs the demo, which this build does not bundle");
    desktophost::prepareSelfCheck(options, automation, p.screenshot ? p.screenshot : "demo.png");
  } else if (p.screenshot) {
    automation.screenshot = std::string(p.screenshot);
  }

  // Before any window or web process: a data folder that cannot be used ends
  // the run with one line.
  std::string problem;
  if (!desktophost::prepareDataFolder(options.stateDirectory, &problem)) {
    std::fprintf(stderr, "kestrane: %s\n", problem.c_str());
    return 1;
  }

  desktophost::configureDesktopHost(std::move(options), std::move(automation));
  // The URLs go on to GApplication's open, which would take one beginning with
  // "-" (given after "--") for an option: such a one goes as the file URI that
  // GApplication makes of any other name.
  std::vector<std::string> urls;
  for (gchar** u = p.urls; u && *u; ++u) {
    if (**u != '-') {
      urls.emplace_back(*u);
      continue;
    }
    g_autoptr(GFile) file = g_file_new_for_commandline_arg(*u);
    g_autofree char* uri = g_file_get_uri(file);
    urls.emplace_back(uri);
  }
  std::vector<char*> rest = {argv[0]};
  for (auto& url : urls) rest.push_back(url.data());
  rest.push_back(nullptr);
  kestrane::programEntry(static_cast<int>(rest.size()) - 1, rest.data());
  return desktophost::lastRunStatus();
}
