#include "Driver.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "App/notifications/Notifications.h"
#include "platform/Base64.h"
#include "platform/sim/SimJsc.h"

namespace simhost {

// resources/driver-prelude.js and resources/html-page.js, embedded at build
// time, and the DOM library as a function when the build has it.
extern const std::string_view driverPreludeJs;
extern const std::string_view htmlPageJs;
#ifdef KESTRANE_SIM_DOM
extern const std::string_view linkedomJs;
#endif

using sim::Json;

namespace {

using sim::jsc::newString;
using sim::jsc::takeString;
using sim::jsc::valueText;

// A misused call: the text goes to the driver as the error of that call.
struct Misuse {
  std::string text;
};

[[noreturn]] void misuse(std::string text) { throw Misuse{std::move(text)}; }

const Json& argAt(const Json& args, std::size_t i) {
  static const Json none;
  return i < args.size() ? args[i] : none;
}

std::string needString(const Json& args, std::size_t i, const char* name) {
  const Json& v = argAt(args, i);
  if (!v.is_string()) misuse(std::string(name) + " must be a string");
  return v.get<std::string>();
}

std::string optString(const Json& args, std::size_t i, const char* name, std::string fallback = "") {
  const Json& v = argAt(args, i);
  if (v.is_null()) return fallback;
  if (!v.is_string()) misuse(std::string(name) + " must be a string");
  return v.get<std::string>();
}

double finiteNumber(const Json& v, const char* name) {
  if (!v.is_number() || !std::isfinite(v.get<double>())) misuse(std::string(name) + " must be a finite number");
  return v.get<double>();
}

double nonNegative(const Json& v, const char* name) {
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0)
    misuse(std::string(name) + " must be a finite number >= 0");
  return v.get<double>();
}

const Json& optObject(const Json& args, std::size_t i, const char* name) {
  static const Json empty = Json::object();
  const Json& v = argAt(args, i);
  if (v.is_null()) return empty;
  if (!v.is_object()) misuse(std::string(name) + " must be an object");
  return v;
}

void onlyKeys(const Json& object, std::initializer_list<const char*> keys, const char* what) {
  for (const auto& [k, v] : object.items()) {
    bool known = false;
    for (const char* key : keys) known = known || k == key;
    if (!known) {
      std::string list;
      for (const char* key : keys) list += (list.empty() ? "" : ", ") + std::string(key);
      misuse(std::string(what) + " has no member \"" + k + "\" (known: " + list + ")");
    }
  }
}

std::vector<platform::AudioSessionPortDescription> ports(const Json& v, const char* name) {
  std::vector<platform::AudioSessionPortDescription> out;
  if (v.is_null()) return out;
  if (!v.is_array()) misuse(std::string(name) + " must be an array of {type, name}");
  for (const auto& p : v) {
    if (!p.is_object() || !p.contains("type") || !p["type"].is_string())
      misuse(std::string(name) + " entries must be objects {type: string, name: string}");
    if (p.contains("name") && !p["name"].is_string()) misuse(std::string(name) + " entries: name must be a string");
    onlyKeys(p, {"type", "name"}, name);
    out.push_back({p["type"].get<std::string>(), p.value("name", "")});
  }
  return out;
}

Json portsJson(const std::vector<platform::AudioSessionPortDescription>& list) {
  Json out = Json::array();
  for (const auto& p : list) out.push_back({{"type", p.portType}, {"name", p.portName}});
  return out;
}

Json alertJson(const platform::AlertController& alert) {
  Json actions = Json::array();
  for (const auto& a : alert.actions())
    actions.push_back({{"title", a.title}, {"style", platform::alertActionStyleName(a.style)}});
  return {{"title", alert.title()},
          {"message", alert.message()},
          {"style", platform::alertControllerStyleName(alert.preferredStyle())},
          {"actions", std::move(actions)}};
}

}  // namespace

// The app's own reading of a reminder's date, so a test's clock and the page's
// reminders agree on every text.
std::optional<double> parseInternetDateTime(const std::string& text) {
  auto date = kestrane::parseReminderDate(text);
  if (!date) return std::nullopt;
  return date->secondsSince1970;
}

struct Driver::Impl {
  explicit Impl(sim::Device& d) : device(d) {}
  ~Impl() {
    webViews.clear();
    if (ctx) g_object_unref(ctx);
  }

  sim::Device& device;
  JSCContext* ctx = nullptr;
  bool launched = false;
  // Web views a test arranged, by name; the selected one (empty: the shell's).
  std::map<std::string, std::shared_ptr<sim::SimWebView>> webViews;
  std::string selected;
  std::map<std::string, std::shared_ptr<platform::Window>> windowsById;
  // The folder relative paths of read/loadFile start from.
  std::filesystem::path scriptDir;  // empty: the working folder

  // Page errors of the run, and the patterns of those the driver expects
  // (device.expectPageError): each error is printed as it happens, and one no
  // pattern matches fails the run at its end, as does a pattern nothing matched.
  struct ExpectedError {
    std::string shown;  // as the driver wrote it, for the report
    std::regex pattern;
  };
  std::vector<Json> pageErrors;
  std::vector<ExpectedError> expectedErrors;
  bool pageErrorsAllowed = false;
  std::function<void(const Json&)> echo;

  void onEffect(const Json& effect) {
    if (echo) echo(effect);
    if (effect.value("kind", "") != "page.error") return;
    pageErrors.push_back(effect);
    std::string text = "kestrane-sim: page error in " + effect.value("origin", "?") + " frame " +
                       std::to_string(effect.value("frame", 0)) + ": " + effect.value("message", "") + "\n";
    std::istringstream stack(effect.value("stack", ""));
    for (std::string line; std::getline(stack, line);)
      if (!line.empty() && line.back() != '@') text += "  at " + line + "\n";  // not the device's own frames
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  // The exit status once the script finished with `status`: 1 when a page
  // error was not expected or an expected one never came.
  int settlePageErrors(int status) {
    std::vector<bool> used(expectedErrors.size(), false);
    int unexpected = 0;
    for (const Json& e : pageErrors) {
      const std::string message = e.value("message", "");
      bool taken = false;
      for (std::size_t i = 0; i < expectedErrors.size(); ++i)
        if (std::regex_search(message, expectedErrors[i].pattern)) taken = used[i] = true;
      if (!taken) ++unexpected;
    }
    if (unexpected && !pageErrorsAllowed) {
      std::fprintf(stderr, "kestrane-sim: %d page error%s the driver did not expect (device.expectPageError)\n",
                   unexpected, unexpected == 1 ? "" : "s");
      status = status ? status : 1;
    }
    for (std::size_t i = 0; i < expectedErrors.size(); ++i)
      if (!used[i]) {
        std::fprintf(stderr, "kestrane-sim: no page error matched the expected %s\n", expectedErrors[i].shown.c_str());
        status = status ? status : 1;
      }
    return status;
  }

  // A string is matched as it is, anywhere in the message; {source, flags} is a
  // regular expression (flag "i": ignoring case).
  Json callExpectPageError(const Json& args) {
    const Json& p = argAt(args, 0);
    ExpectedError expected;
    try {
      if (p.is_string() && !p.get<std::string>().empty()) {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        expected.pattern = std::regex(std::regex_replace(p.get<std::string>(), special, "\\$&"));
        expected.shown = "text \"" + p.get<std::string>() + "\"";
      } else if (p.is_object() && p.contains("source") && p["source"].is_string()) {
        const std::string flags = p.value("flags", "");
        auto options = std::regex::ECMAScript;
        if (flags.find('i') != std::string::npos) options |= std::regex::icase;
        expected.pattern = std::regex(p["source"].get<std::string>(), options);
        expected.shown = "pattern /" + p["source"].get<std::string>() + "/" + flags;
      } else {
        misuse("pattern must be a non-empty string or a RegExp");
      }
    } catch (const std::regex_error& e) {
      misuse(std::string("pattern is not a regular expression this device reads: ") + e.what());
    }
    int matched = 0;
    for (const Json& e : pageErrors) matched += std::regex_search(e.value("message", ""), expected.pattern);
    expectedErrors.push_back(std::move(expected));
    return matched;
  }

  std::shared_ptr<sim::SimWebView> target() {
    if (selected.empty()) {
      auto v = device.webView();
      if (!v) misuse("no web view (call device.showWebView first, and run past its delay)");
      return v;
    }
    auto it = webViews.find(selected);
    if (it == webViews.end() || !it->second) misuse("the web view \"" + selected + "\" was destroyed");
    return it->second;
  }

  Json page(const sim::PageResult& r) {
    if (!r.ok) misuse(r.error);
    return r.value;
  }

  // --- arranging windows, scenes and views ---------------------------------

  std::shared_ptr<platform::View> makeView(const Json& layout) {
    if (layout.is_null()) return nullptr;
    if (!layout.is_object()) misuse("a view must be an object {webView?, subviews?} or null");
    onlyKeys(layout, {"webView", "subviews"}, "a view");
    if (layout.contains("webView")) {
      if (!layout["webView"].is_string() || layout["webView"].get<std::string>().empty())
        misuse("webView must be a non-empty name");
      const std::string name = layout["webView"];
      if (webViews.count(name)) misuse("two web views named \"" + name + "\"");
      auto view = std::make_shared<sim::SimWebView>(device.context(), device.mainQueue(), device.platform().clock,
                                                    0x51eed + webViews.size());
      view->setApplicationOrigins(device.options().trustedOrigins);
      webViews[name] = view;
      return view;
    }
    auto view = std::make_shared<sim::SimView>();
    if (layout.contains("subviews")) {
      if (!layout["subviews"].is_array()) misuse("subviews must be an array");
      for (const auto& s : layout["subviews"]) view->addSubview(makeView(s));
    }
    return view;
  }

  std::shared_ptr<platform::ViewController> makeController(const Json& layout) {
    if (layout.is_null()) return nullptr;
    if (!layout.is_object()) misuse("a controller must be an object {view?, presented?, alert?} or null");
    onlyKeys(layout, {"view", "presented", "alert"}, "a controller");
    if (layout.contains("alert")) {
      const Json& a = layout["alert"];
      if (!a.is_object()) misuse("alert must be an object {title, message, actions}");
      auto alert =
          std::make_shared<sim::SimAlertController>(device.context(), a.value("title", ""), a.value("message", ""));
      if (a.contains("actions"))
        for (const auto& t : a["actions"])
          if (t.is_string()) alert->addAction({t.get<std::string>(), platform::AlertActionStyle::Default, nullptr});
      return alert;
    }
    auto controller = sim::SimViewController::make(
        device.context(), layout.contains("view") ? makeView(layout["view"]) : std::make_shared<sim::SimView>());
    if (layout.contains("presented") && !layout["presented"].is_null()) {
      // Arranged silently: this is the state the test starts from, not an effect.
      auto presented = makeController(layout["presented"]);
      controller->presentSilently(std::move(presented));
    }
    return controller;
  }

  std::shared_ptr<platform::Window> makeWindow(const Json& layout) {
    if (layout.is_string()) {
      auto it = windowsById.find(layout.get<std::string>());
      if (it == windowsById.end()) misuse("no window with id \"" + layout.get<std::string>() + "\" (define it first)");
      return it->second;
    }
    if (!layout.is_object()) misuse("a window must be an object {id?, key?, root?} or the id of one defined before");
    onlyKeys(layout, {"id", "key", "root"}, "a window");
    if (layout.contains("key") && !layout["key"].is_boolean()) misuse("key must be a Boolean");
    auto window = std::make_shared<sim::SimWindow>(
        layout.contains("root") ? makeController(layout["root"]) : sim::SimViewController::make(device.context()),
        layout.value("key", false));
    if (layout.contains("id")) {
      if (!layout["id"].is_string()) misuse("id must be a string");
      windowsById[layout["id"]] = window;
    }
    return window;
  }

  Json arrange(const Json& layout) {
    onlyKeys(layout, {"scenes", "windows"}, "the arrangement");
    auto& app = device.application();
    app.clear();
    windowsById.clear();
    webViews.clear();
    selected.clear();
    if (layout.contains("scenes")) {
      if (!layout["scenes"].is_array()) misuse("scenes must be an array");
      for (const auto& s : layout["scenes"]) {
        if (!s.is_object()) misuse("a scene must be an object {windowScene?, windows?}");
        onlyKeys(s, {"windowScene", "windows"}, "a scene");
        auto scene = std::make_shared<sim::SimScene>(s.value("windowScene", true));
        if (s.contains("windows")) {
          if (!s["windows"].is_array()) misuse("a scene's windows must be an array");
          for (const auto& w : s["windows"]) scene->addWindow(makeWindow(w));
        }
        app.connectScene(scene);
      }
    }
    if (layout.contains("windows")) {
      if (!layout["windows"].is_array()) misuse("windows must be an array");
      for (const auto& w : layout["windows"]) app.addWindow(makeWindow(w));
    }
    Json names = Json::array();
    for (const auto& [name, view] : webViews) names.push_back(name);
    return names;
  }

  // --- what the calls share -----------------------------------------------

  // A file's text; a relative path is taken from the driver script's folder.
  std::string readFile(const std::string& path) {
    if (path.empty()) misuse("path must not be empty");
    std::filesystem::path p(path);
    if (p.is_relative()) p = scriptDir / p;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) misuse("cannot read " + p.string() + ": it is a folder");
    std::ifstream in(p, std::ios::binary);
    if (!in) misuse("cannot read " + p.string());
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) misuse("cannot read " + p.string());
    return text.str();
  }

  Json keychainItem(const std::string& service, const std::string& account) {
    if (!device.options().stateDir) {
      auto item = device.keychain().item(service, account);
      if (!item) return nullptr;
      return {{"accessible", item->accessible},
              {"synchronizable", item->synchronizable},
              {"data", platform::base64Encode(item->data)}};
    }
    // The store on disk is read through its own interface.
    std::optional<platform::KeychainValue> result;
    platform::OSStatus status = device.platform().keychain->copyMatching(
        {{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
         {platform::kSecAttrService, service},
         {platform::kSecAttrAccount, account},
         {platform::kSecReturnData, true},
         {platform::kSecMatchLimit, std::string(platform::kSecMatchLimitOne)}},
        &result);
    if (status == platform::errSecItemNotFound) return nullptr;
    if (status != platform::errSecSuccess) misuse("the key store answered " + std::to_string(status));
    const auto* bytes = result ? std::get_if<platform::Bytes>(&*result) : nullptr;
    return {{"data", bytes ? platform::base64Encode(*bytes) : ""}};
  }

  // --- the calls, one handler each (the table in handlers()) ---------------

  Json callInfo(const Json&) { return {{"start", device.options().startTime}}; }

  Json callBundle(const Json&) {
    auto info = device.bundle().infoDictionary();
    return info ? *info : Json(nullptr);
  }

  Json callLaunch(const Json&) {
    if (launched) misuse("the device was launched already");
    launched = true;
    return device.launch();
  }

  Json callShowWebView(const Json& args) {
    const Json& o = optObject(args, 0, "options");
    onlyKeys(o, {"after"}, "options");
    double after = o.contains("after") ? nonNegative(o["after"], "after") : 0;
    if (device.webView()) misuse("the shell's web view is shown already");
    if (after > 0)
      device.showWebViewAfter(after);
    else
      device.showWebView();
    return nullptr;
  }

  Json callLoad(const Json& args) {
    auto view = target();
    view->load(needString(args, 0, "origin"), optString(args, 1, "pageJs"));
    return nullptr;
  }

  // Queued like the engine's own navigations: after what the pages posted
  // already. Posted with async when due now, the one order a dispatch queue
  // promises between it and the deliveries and answers queued around it.
  void queueNavigation(double after, platform::Work go) {
    if (after > 0) {
      device.mainQueue()->after(after, std::move(go));
    } else {
      device.mainQueue()->async(std::move(go));
    }
  }

  Json callNavigate(const Json& args) {
    std::weak_ptr<sim::SimWebView> view = target();
    std::string origin = needString(args, 0, "origin"), pageJs = optString(args, 1, "pageJs");
    const Json& o = optObject(args, 2, "options");
    onlyKeys(o, {"user", "after", "fails", "isolated"}, "options");
    for (const char* flag : {"user", "fails", "isolated"})
      if (o.contains(flag) && !o[flag].is_boolean()) misuse(std::string(flag) + " must be a boolean");
    const bool user = o.value("user", false), fails = o.value("fails", false), isolated = o.value("isolated", false);
    const double after = o.contains("after") ? nonNegative(o["after"], "after") : 0;
    queueNavigation(after, [view, origin, pageJs, user, fails, isolated] {
      if (auto v = view.lock()) v->navigate(origin, pageJs, user, fails, isolated);
    });
    return nullptr;
  }

  Json callGoBack(const Json& args) {
    std::weak_ptr<sim::SimWebView> view = target();
    const Json& o = optObject(args, 0, "options");
    onlyKeys(o, {"after"}, "options");
    const double after = o.contains("after") ? nonNegative(o["after"], "after") : 0;
    queueNavigation(after, [view] {
      if (auto v = view.lock()) v->goBack();
    });
    return nullptr;
  }

  Json callTerminateWebProcess(const Json&) {
    target()->terminateWebProcess();
    return nullptr;
  }

  Json callWebProcess(const Json& args) {
    auto view = target();
    const Json& o = optObject(args, 0, "settings");
    onlyKeys(o, {"hop", "response", "commit", "backForwardCache"}, "settings");
    if (o.contains("hop")) view->setProcessHop(nonNegative(o["hop"], "hop"));
    sim::SimWebView::PhaseTiming timing = view->phaseTiming();
    if (o.contains("response")) timing.response = nonNegative(o["response"], "response");
    if (o.contains("commit")) timing.commit = nonNegative(o["commit"], "commit");
    view->setPhaseTiming(timing);
    if (o.contains("backForwardCache")) {
      if (!o["backForwardCache"].is_boolean()) misuse("backForwardCache must be a boolean");
      view->setBackForwardCache(o["backForwardCache"].get<bool>());
    }
    return nullptr;
  }

  Json callLoadFile(const Json& args) {
    std::string origin = needString(args, 0, "origin");
    const std::string path = needString(args, 1, "path");
    std::string text = readFile(path);
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".html" || ext == ".htm") {
      // The document's folder is what its origin serves from now on: its
      // scripts, and the pages its forms go to.
      std::filesystem::path file(path);
      if (file.is_relative()) file = scriptDir / file;
      served[platform::SecurityOrigin::fromString(origin).toString()] = file.parent_path();
      text = htmlPageScript(text, "/" + file.filename().string());
    }
    target()->load(origin, text);
    return nullptr;
  }

  // Origins and the folders they serve (loadFile of an HTML document).
  std::map<std::string, std::filesystem::path> served;

  // The text of the file at `path` on `origin`, from its folder; nothing for a
  // path that leads out of it (a symbolic link included) or is no file.
  std::optional<std::string> servedFile(const std::string& origin, const std::string& path) {
    auto it = served.find(origin);
    if (it == served.end() || path.empty() || path[0] != '/') return std::nullopt;
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(it->second, ec);
    if (ec) return std::nullopt;
    std::filesystem::path file = std::filesystem::weakly_canonical(root / path.substr(1), ec);
    if (!ec && path.back() == '/') file /= "index.html";
    if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    auto [end, rootEnd] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end()) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) return std::nullopt;
    return text.str();
  }

  // The page at `path` on `origin`: an HTML document with its DOM, or a
  // script page.
  std::optional<std::string> servedPage(const std::string& origin, const std::string& path) {
    auto text = servedFile(origin, path);
    if (!text) return std::nullopt;
    std::string name = path.back() == '/' ? path + "index.html" : path;
    const std::string ext = std::filesystem::path(name).extension().string();
    if (ext == ".html" || ext == ".htm") return htmlPageScript(*text, name);
    return text;
  }

  // The page script of an HTML document (resources/html-page.js), at its path
  // on the origin ("/index.html").
  std::string htmlPageScript(const std::string& html, const std::string& documentPath) {
#ifdef KESTRANE_SIM_DOM
    auto json = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    return std::string("(") + std::string(htmlPageJs) + ")(" + std::string(linkedomJs) + ", " + json(html) + ", " +
           json(documentPath) + ");";
#else
    (void)html;
    (void)documentPath;
    misuse("this kestrane-sim was built without linkedom and loads no HTML (./dev setup installs it)");
#endif
  }

  Json callRead(const Json& args) { return readFile(needString(args, 0, "path")); }

  Json callAddFrame(const Json& args) {
    auto view = target();
    auto index = view->addFrame(needString(args, 0, "origin"), optString(args, 1, "pageJs"));
    if (!index) misuse("no document is loaded (call device.load first)");
    return *index;
  }

  Json callPage(const Json& args) {
    std::string js = needString(args, 0, "js");
    int frame = 0;
    if (!argAt(args, 1).is_null()) {
      if (!argAt(args, 1).is_number_integer()) misuse("frameIndex must be an integer");
      frame = argAt(args, 1).get<int>();
    }
    return page(target()->page(js, frame));
  }

  Json callRun(const Json& args) {
    device.run(nonNegative(argAt(args, 0), "seconds"));
    return nullptr;
  }

  Json callNow(const Json&) { return device.scheduler().now(); }

  Json callSetClock(const Json& args) {
    const Json& when = argAt(args, 0);
    if (when.is_string()) {
      auto date = parseInternetDateTime(when.get<std::string>());
      if (!date) misuse("not an Internet date-time: " + when.get<std::string>());
      device.setClock(*date);
    } else {
      device.setClock(finiteNumber(when, "when (seconds since 1970 or an Internet date-time)"));
    }
    return nullptr;
  }

  Json callEffects(const Json& args) {
    std::string prefix = optString(args, 0, "kindPrefix");
    return device.effects().ofKind(prefix);
  }

  Json callClearEffects(const Json&) {
    device.effects().clear();
    return nullptr;
  }

  Json callPermission(const Json&) {
    return {{"status", device.notifications().authorizationStatus},
            {"grant", device.notifications().userGrantsNextPrompt}};
  }

  Json callSetPermission(const Json& args) {
    const Json& p = optObject(args, 0, "permission");
    onlyKeys(p, {"status", "grant"}, "permission");
    if (p.contains("status")) {
      if (!p["status"].is_number_integer()) misuse("permission.status must be an integer (the raw status)");
      device.notifications().authorizationStatus = p["status"].get<std::int64_t>();
    }
    if (p.contains("grant")) {
      if (!p["grant"].is_boolean()) misuse("permission.grant must be a Boolean");
      device.notifications().userGrantsNextPrompt = p["grant"].get<bool>();
    }
    return nullptr;
  }

  Json callRouteChange(const Json& args) {
    const Json& c = optObject(args, 0, "change");
    onlyKeys(c, {"reason", "inputs", "outputs", "userInfo"}, "the route change");
    platform::AudioSessionRouteDescription route{ports(c.value("inputs", Json()), "inputs"),
                                                 ports(c.value("outputs", Json()), "outputs")};
    bool withUserInfo = true;
    if (c.contains("userInfo")) {
      if (!c["userInfo"].is_boolean()) misuse("userInfo must be a Boolean (false: the change carries none)");
      withUserInfo = c["userInfo"].get<bool>();
    }
    std::optional<Json> reason;
    if (c.contains("reason")) reason = c["reason"];
    device.audio().changeRoute(std::move(route), reason, withUserInfo);
    return nullptr;
  }

  Json callPlug(const Json& args) {
    auto list = ports(Json::array({argAt(args, 0)}), "port");
    device.audio().plug(std::move(list.front()));
    return nullptr;
  }

  Json callUnplug(const Json& args) { return device.audio().unplug(needString(args, 0, "type")); }

  Json callKeychainItems(const Json& args) {
    Json out = Json::array();
    for (const auto& item :
         device.keychain().itemsNamed(needString(args, 0, "service"), needString(args, 1, "account")))
      out.push_back({{"accessible", item.accessible},
                     {"synchronizable", item.synchronizable},
                     {"accessGroup", item.accessGroup},
                     {"data", platform::base64Encode(item.data)}});
    return out;
  }

  Json callKeychainSettings(const Json& args) {
    const Json& o = optObject(args, 0, "settings");
    onlyKeys(o, {"locked", "callTime", "rollsBack"}, "settings");
    auto& keychain = device.keychain();
    for (const char* flag : {"locked", "rollsBack"})
      if (o.contains(flag) && !o[flag].is_boolean()) misuse(std::string(flag) + " must be a boolean");
    if (o.contains("locked")) keychain.setLocked(o["locked"].get<bool>());
    if (o.contains("rollsBack")) keychain.setRollsBack(o["rollsBack"].get<bool>());
    if (o.contains("callTime")) keychain.setCallTime(nonNegative(o["callTime"], "callTime"));
    return nullptr;
  }

  Json callKeychainRace(const Json& args) {
    std::string text = needString(args, 0, "base64");
    auto bytes = platform::base64Decode(text);
    if (!bytes) misuse("not valid base64: \"" + text + "\"");
    device.keychain().raceNextAdd(std::move(*bytes));
    return nullptr;
  }

  Json callFailNext(const Json& args) {
    std::string operation = needString(args, 0, "operation");
    try {
      device.failures().failNext(operation, optString(args, 1, "description"));
    } catch (const std::invalid_argument& e) {
      misuse(e.what());
    }
    return nullptr;
  }

  Json callAlert(const Json&) {
    auto alert = device.alert();
    return alert ? alertJson(*alert) : Json(nullptr);
  }

  Json callTapAlert(const Json& args) {
    std::string title = needString(args, 0, "title");
    auto alert = device.alert();
    if (!alert) misuse("no alert is shown");
    if (!device.tapAlert(title)) {
      std::string titles;
      for (const auto& a : alert->actions()) titles += (titles.empty() ? "\"" : ", \"") + a.title + "\"";
      misuse("the alert has no action \"" + title + "\" (it has " + (titles.empty() ? "none" : titles) + ")");
    }
    return nullptr;
  }

  Json callKeychain(const Json& args) {
    return keychainItem(needString(args, 0, "service"), needString(args, 1, "account"));
  }

  Json callSetKeychain(const Json& args) {
    std::string service = needString(args, 0, "service"), account = needString(args, 1, "account");
    std::string text = needString(args, 2, "base64");
    auto bytes = platform::base64Decode(text);
    if (!bytes) misuse("not valid base64: \"" + text + "\"");
    const Json& attrs = optObject(args, 3, "attributes");
    onlyKeys(attrs, {"accessible", "synchronizable", "accessGroup"}, "attributes");
    sim::SimKeychain::Item item;
    item.accessible = attrs.value("accessible", platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    item.synchronizable = attrs.value("synchronizable", false);
    item.accessGroup = attrs.value("accessGroup", sim::SimKeychain::kAppAccessGroup);
    if (item.accessGroup != sim::SimKeychain::kAppAccessGroup && device.options().stateDir)
      misuse("the stores on disk have no access groups");
    item.data = std::move(*bytes);
    if (!device.options().stateDir) {
      device.keychain().setItem(service, account, std::move(item));
      return nullptr;
    }
    auto& store = *device.platform().keychain;
    platform::KeychainQuery query{{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
                                  {platform::kSecAttrService, service},
                                  {platform::kSecAttrAccount, account}};
    store.deleteItems(query);
    query.push_back({platform::kSecAttrAccessible, item.accessible});
    query.push_back({platform::kSecValueData, item.data});
    if (auto status = store.add(query); status != platform::errSecSuccess)
      misuse("the key store answered " + std::to_string(status));
    return nullptr;
  }

  Json callDefaults(const Json& args) {
    if (argAt(args, 0).is_null()) {
      if (device.options().stateDir) misuse("with --state, ask for one key: device.defaults(key)");
      return device.defaults().snapshot();
    }
    auto value = device.platform().standardUserDefaults->objectForKey(needString(args, 0, "key"));
    return value ? sim::defaultsValueToJson(*value) : Json(nullptr);
  }

  Json callSetDefault(const Json& args) {
    std::string key = needString(args, 0, "key"), type = needString(args, 1, "type");
    auto value = sim::defaultsValueFromJson(type, argAt(args, 2));
    if (!value)
      misuse("not a value of type \"" + type +
             "\" (types: date (seconds since 1970), integer, string, data (base64), bool, double)");
    device.platform().standardUserDefaults->setObject(key, *value);
    return nullptr;
  }

  Json callRemoveDefault(const Json& args) {
    device.platform().standardUserDefaults->removeObjectForKey(needString(args, 0, "key"));
    return nullptr;
  }

  Json callRespond(const Json& args) {
    std::string prefix = needString(args, 0, "pathPrefix");
    const Json& a = optObject(args, 1, "answer");
    onlyKeys(a, {"status", "body", "delay"}, "the answer");
    int status = 200;
    if (a.contains("status")) {
      if (!a["status"].is_number_integer()) misuse("status must be an integer");
      status = a["status"].get<int>();
    }
    std::string body;
    if (a.contains("body")) {
      if (a["body"].is_string())
        body = a["body"].get<std::string>();
      else
        body = a["body"].dump();  // a JSON value stands for its text
    }
    double delay = a.contains("delay") ? nonNegative(a["delay"], "delay") : 0;
    device.urlSession().respond(prefix, status, std::move(body), delay);
    return nullptr;
  }

  Json callNotifications(const Json&) {
    Json pending = Json::array(), delivered = Json::array();
    for (const auto& r : device.notifications().pending()) pending.push_back(sim::toJson(r));
    for (const auto& r : device.notifications().delivered()) delivered.push_back(sim::toJson(r));
    return {{"pending", pending}, {"delivered", delivered}};
  }

  Json callAudio(const Json&) {
    auto& a = device.audio();
    auto route = a.currentRoute();
    return {{"category", a.category()},
            {"mode", a.mode()},
            {"options", a.options()},
            {"active", a.active()},
            {"override", a.portOverride() == platform::AudioPortOverride::Speaker ? "speaker" : "none"},
            {"route", {{"inputs", portsJson(route.inputs)}, {"outputs", portsJson(route.outputs)}}}};
  }

  Json callDestroyWebView(const Json&) {
    if (selected.empty()) {
      if (!device.webView()) misuse("there is no shell web view to destroy");
      device.destroyWebView();
    } else {
      auto view = target();
      device.detachView(view.get());
      webViews[selected].reset();
      device.effects().record("webView.destroyed", {{"name", selected}});
    }
    return nullptr;
  }

  Json callWebViews(const Json&) {
    Json out = Json::array();
    auto describe = [](const std::string& name, const std::shared_ptr<sim::SimWebView>& v) {
      auto& controller = v->configuration().userContentController();
      return Json{{"name", name},
                  {"handlers", controller.handlerNames()},
                  {"userScripts", controller.userScripts().size()},
                  {"frames", v->frameCount()},
                  {"origin", v->mainFrameSecurityOrigin().toString()}};
    };
    if (auto shell = device.webView()) out.push_back(describe("", shell));
    for (const auto& [name, v] : webViews)
      if (v) out.push_back(describe(name, v));
    return out;
  }

  Json callSelectWebView(const Json& args) {
    std::string name = optString(args, 0, "name");
    if (!name.empty() && !webViews.count(name)) misuse("no arranged web view named \"" + name + "\"");
    selected = name;
    return nullptr;
  }

  Json callArrange(const Json& args) { return arrange(optObject(args, 0, "layout")); }

  Json callAddHandler(const Json& args) {
    // A handler of the test's own: deliveries show as "message" effects.
    struct Quiet : platform::ScriptMessageHandler {
      void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage&) override {}
    };
    target()->configuration().userContentController().addScriptMessageHandler(std::make_shared<Quiet>(),
                                                                              needString(args, 0, "name"));
    return nullptr;
  }

  Json callRemoveHandler(const Json& args) {
    target()->configuration().userContentController().removeScriptMessageHandler(needString(args, 0, "name"));
    return nullptr;
  }

  Json callOpenURL(const Json& args) {
    // Delivered as given: the platform hands over URLs that our own parser
    // would refuse, and the system passes them on unparsed.
    auto* d = needDelegate();
    std::string text = needString(args, 0, "url");
    return d->openURL(device.application(), sim::simObject(text), sim::simObject(optObject(args, 1, "options")));
  }

  Json callContinueUserActivity(const Json& args) {
    auto* d = needDelegate();
    const Json& a = optObject(args, 0, "activity");
    onlyKeys(a, {"activityType", "webpageURL", "userInfo"}, "the activity");
    Json activity = {{"activityType", a.value("activityType", "NSUserActivityTypeBrowsingWeb")},
                     {"webpageURL", nullptr},
                     {"userInfo", Json::object()}};
    if (a.contains("webpageURL") && !a["webpageURL"].is_null()) {
      if (!a["webpageURL"].is_string()) misuse("webpageURL must be a string");
      activity["webpageURL"] = a["webpageURL"];
    }
    if (a.contains("userInfo")) activity["userInfo"] = a["userInfo"];
    sim::EffectLog* log = &device.effects();
    return d->continueUserActivity(device.application(), sim::simObject(std::move(activity)),
                                   [log](std::optional<std::vector<platform::PlatformObjectRef>> objects) {
                                     Json values;
                                     if (objects) {
                                       values = Json::array();
                                       for (const auto& object : *objects)
                                         values.push_back(sim::simObjectValue(object));
                                     }
                                     log->record("restoration", {{"objects", values}});
                                   });
  }

  Json callRestore(const Json& args) {
    const Json& v = argAt(args, 0);
    std::optional<std::vector<platform::PlatformObjectRef>> objects;
    if (!v.is_null()) {
      if (!v.is_array()) misuse("objects must be an array or absent");
      objects.emplace();
      for (const auto& object : v) objects->push_back(sim::simObject(object));
    }
    if (!device.forwarder().callRestorationHandler(objects))
      misuse("the forwarder holds no restoration handler (call device.continueUserActivity first)");
    return nullptr;
  }

  Json callSetForwarderAnswer(const Json& args) {
    if (!argAt(args, 0).is_boolean()) misuse("answer must be a Boolean");
    device.forwarder().answer = argAt(args, 0).get<bool>();
    return nullptr;
  }

  Json callLifecycle(const Json& args) {
    auto* d = needDelegate();
    std::string name = needString(args, 0, "name");
    auto& app = device.application();
    if (name == "willResignActive")
      d->applicationWillResignActive(app);
    else if (name == "didEnterBackground")
      d->applicationDidEnterBackground(app);
    else if (name == "willEnterForeground")
      d->applicationWillEnterForeground(app);
    else if (name == "didBecomeActive")
      d->applicationDidBecomeActive(app);
    else if (name == "willTerminate")
      d->applicationWillTerminate(app);
    else
      misuse("unknown lifecycle event \"" + name +
             "\" (willResignActive, didEnterBackground, willEnterForeground, didBecomeActive, willTerminate)");
    return nullptr;
  }

  using Handler = Json (Impl::*)(const Json& args);

  // Each call of the binding (resources/driver-prelude.js) by name.
  static const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table{
        {"info", &Impl::callInfo},
        {"bundle", &Impl::callBundle},
        {"launch", &Impl::callLaunch},
        {"showWebView", &Impl::callShowWebView},
        {"load", &Impl::callLoad},
        {"navigate", &Impl::callNavigate},
        {"goBack", &Impl::callGoBack},
        {"terminateWebProcess", &Impl::callTerminateWebProcess},
        {"webProcess", &Impl::callWebProcess},
        {"loadFile", &Impl::callLoadFile},
        {"read", &Impl::callRead},
        {"addFrame", &Impl::callAddFrame},
        {"page", &Impl::callPage},
        {"run", &Impl::callRun},
        {"now", &Impl::callNow},
        {"setClock", &Impl::callSetClock},
        {"effects", &Impl::callEffects},
        {"clearEffects", &Impl::callClearEffects},
        {"permission", &Impl::callPermission},
        {"setPermission", &Impl::callSetPermission},
        {"routeChange", &Impl::callRouteChange},
        {"plug", &Impl::callPlug},
        {"unplug", &Impl::callUnplug},
        {"failNext", &Impl::callFailNext},
        {"alert", &Impl::callAlert},
        {"tapAlert", &Impl::callTapAlert},
        {"keychain", &Impl::callKeychain},
        {"setKeychain", &Impl::callSetKeychain},
        {"keychainItems", &Impl::callKeychainItems},
        {"keychainSettings", &Impl::callKeychainSettings},
        {"keychainRace", &Impl::callKeychainRace},
        {"defaults", &Impl::callDefaults},
        {"setDefault", &Impl::callSetDefault},
        {"removeDefault", &Impl::callRemoveDefault},
        {"respond", &Impl::callRespond},
        {"notifications", &Impl::callNotifications},
        {"audio", &Impl::callAudio},
        {"destroyWebView", &Impl::callDestroyWebView},
        {"webViews", &Impl::callWebViews},
        {"selectWebView", &Impl::callSelectWebView},
        {"arrange", &Impl::callArrange},
        {"addHandler", &Impl::callAddHandler},
        {"removeHandler", &Impl::callRemoveHandler},
        {"openURL", &Impl::callOpenURL},
        {"continueUserActivity", &Impl::callContinueUserActivity},
        {"restore", &Impl::callRestore},
        {"setForwarderAnswer", &Impl::callSetForwarderAnswer},
        {"lifecycle", &Impl::callLifecycle},
        {"expectPageError", &Impl::callExpectPageError},
    };
    return table;
  }

  Json call(const std::string& op, const Json& args) {
    const auto& table = handlers();
    auto it = table.find(op);
    if (it == table.end()) misuse("no such call");
    return (this->*it->second)(args);
  }

  platform::ApplicationDelegate* needDelegate() {
    auto* d = device.delegate();
    if (!d) misuse("the device has no application delegate (call device.launch first)");
    return d;
  }

  static JSCValue* hostCall(GPtrArray* args, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto arg = [&](guint i) { return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr; };
    std::string op = valueText(arg(0));
    Json parsed = Json::parse(valueText(arg(1)), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) parsed = Json::array();
    Json out;
    try {
      out = {{"value", impl->call(op, parsed)}};
    } catch (const Misuse& m) {
      out = {{"error", m.text}};
    } catch (const std::exception& e) {
      out = {{"error", std::string("internal error: ") + e.what()}};
    }
    return newString(impl->ctx, out.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  static void hostPrint(GPtrArray* args, gpointer) {
    std::string line = args->len ? valueText(static_cast<JSCValue*>(args->pdata[0])) : "";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
};

Driver::Driver(sim::Device& device) : impl_(std::make_unique<Impl>(device)) {
  device.effects().setListener([impl = impl_.get()](const Json& effect) { impl->onEffect(effect); });
  device.context().servedFile = [impl = impl_.get()](const std::string& origin, const std::string& path) {
    return impl->servedFile(origin, path);
  };
  device.context().servedPage = [impl = impl_.get()](const std::string& origin, const std::string& path) {
    try {
      return impl->servedPage(origin, path);
    } catch (const Misuse&) {  // no DOM library: the origin serves no HTML page
      return std::optional<std::string>();
    }
  };
  // A machine of the driver's own: pages run their microtasks when their
  // machine's lock is released, which must not wait for the driver script to
  // end. Kept for the life of the process, like the pages' machine.
  static JSCVirtualMachine* driverMachine = jsc_virtual_machine_new();
  impl_->ctx = jsc_context_new_with_virtual_machine(driverMachine);
  JSCValue* prelude =
      jsc_context_evaluate(impl_->ctx, driverPreludeJs.data(), static_cast<gssize>(driverPreludeJs.size()));
  JSCValue* host = jsc_value_new_function_variadic(impl_->ctx, "host", G_CALLBACK(&Impl::hostCall), impl_.get(),
                                                   nullptr, JSC_TYPE_VALUE);
  JSCValue* print =
      jsc_value_new_function_variadic(impl_->ctx, "print", G_CALLBACK(&Impl::hostPrint), nullptr, nullptr, G_TYPE_NONE);
  JSCValue* params[] = {host, print};
  JSCValue* r = jsc_value_function_callv(prelude, 2, params);
  for (JSCValue* v : {prelude, host, print, r})
    if (v) g_object_unref(v);
  if (JSCException* e = jsc_context_get_exception(impl_->ctx))
    std::fprintf(stderr, "kestrane-sim: the driver binding failed to start: %s\n",
                 takeString(jsc_exception_to_string(e)).c_str());
}

Driver::~Driver() {
  impl_->device.effects().setListener(nullptr);
  impl_->device.context().servedFile = nullptr;
  impl_->device.context().servedPage = nullptr;
}

void Driver::setEcho(std::function<void(const sim::Json&)> echo) { impl_->echo = std::move(echo); }

void Driver::allowPageErrors() { impl_->pageErrorsAllowed = true; }

Driver::Result Driver::call(const std::string& op, const Json& args) {
  try {
    return {true, impl_->call(op, args), ""};
  } catch (const Misuse& m) {
    return {false, nullptr, m.text};
  }
}

int Driver::runSource(const std::string& source, const std::string& name) {
  JSCValue* r = jsc_context_evaluate_with_source_uri(impl_->ctx, source.data(), static_cast<gssize>(source.size()),
                                                     name.c_str(), 1);
  if (r) g_object_unref(r);
  JSCException* e = jsc_context_get_exception(impl_->ctx);
  if (!e) return impl_->settlePageErrors(0);
  std::string text = takeString(jsc_exception_to_string(e));
  // Where in the driver: the exception's own place when it was thrown there,
  // else the innermost driver frame of the stack (errors of device calls are
  // made inside the binding).
  const char* uri = jsc_exception_get_source_uri(e);
  std::string where;
  if (uri && name == uri) where = name + ":" + std::to_string(jsc_exception_get_line_number(e));
  const char* backtrace = jsc_exception_get_backtrace_string(e);
  std::string trace;
  std::istringstream lines(backtrace ? backtrace : "");
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find("@" + name);
    if (at == std::string::npos) continue;
    if (where.empty()) where = line.substr(at + 1);
    trace += "  at " + line + "\n";
  }
  std::fprintf(stderr, "kestrane-sim: uncaught error at %s: %s\n%s", where.empty() ? name.c_str() : where.c_str(),
               text.c_str(), trace.c_str());
  jsc_context_clear_exception(impl_->ctx);
  return impl_->settlePageErrors(1);
}

int Driver::runFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kestrane-sim: cannot read the driver script %s\n", path.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::error_code ec;
  auto folder = std::filesystem::absolute(path, ec).parent_path();
  if (!ec) impl_->scriptDir = folder;
  return runSource(text.str(), path);
}

}  // namespace simhost
