// The dispatcher on arbitrary message bodies from arbitrary frames. The first
// byte picks the sending frame (main frame or not; same origin as the main
// document, another site, an opaque origin, another scheme) and whether a
// top-level array is a sequence of messages; the rest is the body as JSON, or as
// a string when it is not JSON.
//
// Checked for every message, once the device has run what it posted:
//  - a message that is not dispatched (wrong shape, unknown action, a sub-frame
//    of another origin) has no effect at all on the device or the page;
//  - a secure request with string id and data gets exactly one answer, under the
//    cleaned id; without them, none. A sealed answer has the sealed form's length
//    and opens back to the bytes of the data, answered in their one canonical
//    encoding (data with bits set under its padding comes back without them);
//    text that is not strict base64 gets "";
//  - "open" opens exactly the URLs the URL parser accepts, unchanged;
//  - "secureWipe" leaves no key in the key store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "App/secure/KestraneSecureBox.h"
#include "fuzz/support/FuzzCheck.h"
#include "platform/Base64.h"
#include "tests/support/BridgeRig.h"

using platform::Json;
using testsupport::BridgeRig;

namespace {

const char* const kFrameOrigins[] = {"https://app.example", "https://ads.example", "null", "http://app.example"};
const char* const kKnownActions[] = {"notify", "schedule", "cancel",        "permission",    "audioRoute",
                                     "update", "open",     "secureEncrypt", "secureDecrypt", "secureWipe"};

const std::string* stringMember(const Json& body, const char* name) {
  const auto it = body.find(name);
  return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Everything the device records (opened URLs and log lines included), the
// page's lines, and the work still queued.
struct Counts {
  std::size_t effects, lines, pending;
  static Counts of(BridgeRig& d) {
    return {d.simulated.effects().all().size(), d.webView->lines.size(), d.simulated.scheduler().pendingCount()};
  }
  bool operator==(const Counts&) const = default;
};

std::vector<std::string> openedSince(BridgeRig& d, std::size_t firstEffect) {
  std::vector<std::string> urls;
  const auto& all = d.simulated.effects().all();
  for (std::size_t i = firstEffect; i < all.size(); ++i)
    if (all[i]["kind"] == "open") urls.push_back(all[i]["url"].get<std::string>());
  return urls;
}

void checkSecureAnswer(BridgeRig& device, bool encrypt, const std::string& id, const std::string& data,
                       const std::string& line) {
  // The page is answered under the id without its backslashes and apostrophes.
  std::string answered = id;
  std::erase_if(answered, [](char c) { return c == '\\' || c == '\''; });
  const auto value = testsupport::secureValue(line, answered);
  FUZZ_CHECK(value.has_value());
  const auto plain = platform::base64Decode(data);
  if (!encrypt) {
    // Nothing here was sealed under this device's key except by a previous
    // message, so only the form of the answer is checked.
    FUZZ_CHECK(value->empty() || platform::base64Decode(*value).has_value());
    return;
  }
  if (!plain) {
    FUZZ_CHECK(value->empty());
    return;
  }
  FUZZ_CHECK(value->size() == platform::base64EncodedLength(plain->size() + platform::kAESGCMOverhead));
  const std::size_t before = device.webView->lines.size();
  kestrane::handleSecureDecrypt(device.bridge->platform(), device.bridge->pageAnswer(), "check", *value);
  device.drain();
  FUZZ_CHECK(device.webView->lines.size() == before + 1);
  // The bytes come back, spelled canonically: "aGVsbG6=" opens as "aGVsbG8=".
  FUZZ_CHECK(testsupport::secureValue(device.webView->lines.back(), "check") == platform::base64Encode(*plain));
}

void dispatchOne(BridgeRig& device, const Json& body, bool isMainFrame, const std::string& frameOrigin) {
  // The web application's origin is the main frame's, so only a frame of that
  // origin is heard, whether it says it is the main frame or not.
  const bool fromOwnDocument =
      platform::SecurityOrigin::fromString(frameOrigin).sameOriginAs(device.webView->mainFrameSecurityOrigin());
  const std::string* action = body.is_object() ? stringMember(body, "action") : nullptr;
  bool known = false;
  for (const char* a : kKnownActions) known = known || (action && *action == a);
  const bool dispatched = fromOwnDocument && known;

  device.drain();
  const Counts before = Counts::of(device);
  device.bridge->handleMessage(device.message(body, isMainFrame, frameOrigin));
  device.drain();
  const Counts after = Counts::of(device);

  if (!dispatched) {
    FUZZ_CHECK(after == before);
    return;
  }
  const bool secure = *action == "secureEncrypt" || *action == "secureDecrypt";
  const std::string* id = stringMember(body, "id");
  const std::string* data = stringMember(body, "data");
  if (secure) {
    const std::size_t answers = id && data ? 1 : 0;
    FUZZ_CHECK(after.lines == before.lines + answers);
    if (answers) checkSecureAnswer(device, *action == "secureEncrypt", *id, *data, device.webView->lines.back());
  }
  if (*action == "open") {
    const std::string* url = stringMember(body, "url");
    const bool opens = url && platform::URL::fromString(*url).has_value();
    FUZZ_CHECK(openedSince(device, before.effects) ==
               (opens ? std::vector<std::string>{*url} : std::vector<std::string>{}));
  } else {
    FUZZ_CHECK(openedSince(device, before.effects).empty());
  }
  if (*action == "secureWipe") FUZZ_CHECK(!device.storedKey().has_value());
}

// A page's strings are Unicode: bytes that are not UTF-8 become "?".
std::string asPageText(std::string text) {
  try {
    (void)Json(text).dump();
  } catch (const Json::exception&) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool isMainFrame = data[0] & 1;
  const std::string frameOrigin = kFrameOrigins[(data[0] >> 1) & 3];
  const bool sequence = data[0] & 0x80;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) body = Json(asPageText(text));

  BridgeRig device;
  if (sequence && body.is_array()) {
    for (const Json& element : body) dispatchOne(device, element, isMainFrame, frameOrigin);
  } else {
    dispatchOne(device, body, isMainFrame, frameOrigin);
  }
  // The shell drops the web view while what the messages started (settings,
  // permission, the update request) is still under way: nothing keeps it
  // alive, and the rest comes to an end without it.
  std::weak_ptr<testsupport::RecordingWebView> watch = device.webView;
  device.webView.reset();
  FUZZ_CHECK(watch.expired());
  device.runFor(60);
  return 0;
}
