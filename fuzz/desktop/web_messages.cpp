// The app process's reading of a script message from the web process, whose
// page may have taken it over. Bit 0 of the first byte picks the form:
//  - 0: the rest is the serialized parameters, whatever their bytes (GLib reads
//    untrusted data as a value of the message's type). The message reads
//    without a fault, and a body that is not null is JSON that writes and
//    reads back as itself (UTF-8 throughout);
//  - 1: the rest is a JSON body (or a string, when it is not JSON) that is sent
//    as the extension sends it: some strings taken out as long strings (a
//    canonical base64 text as its bytes, any other as its UTF-8), in an order
//    the input picks, behind placeholders. It reads back as the same body and
//    frame facts. The other bits of the first byte then may break the message
//    (a string named twice, one left over, a placeholder naming none, a text
//    that is not UTF-8, a marker too short): each is read as a null body.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "platform/Base64.h"
#include "platform/gtk/WebProcessCodec.h"
#include "platform/gtk/WebProcessMessages.h"

using platform::Json;

namespace {

const std::string kMarker = "\uE000kestrane-1234567-2345678-3456789-4567890-";
const char* const kOrigins[] = {"https://app.example", "null", "http://localhost:8080", "https://a:b:80"};

struct Taken {
  std::string bytes;
  bool base64;
};

bool canonicalBase64(const std::string& text) {
  const auto bytes = platform::base64Decode(text);
  return bytes && platform::base64Encode(*bytes) == text;
}

void readsBackAsItself(const Json& body) {
  std::string text;
  try {
    text = body.dump();
  } catch (const Json::exception&) {
    FUZZ_CHECK(!"a body that is not null writes as JSON");
  }
  FUZZ_CHECK(Json::parse(text, nullptr, false) == body);
}

void hostile(const std::uint8_t* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* params =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(gtkp::kScriptMessageType), bytes, FALSE));
  g_bytes_unref(bytes);
  const auto message = gtkp::readScriptMessage(params);
  g_variant_unref(params);
  FUZZ_CHECK(message.has_value());
  if (!message->body.is_null()) readsBackAsItself(message->body);
}

enum Breakage { None, NamedTwice, LeftOver, NamesNone, NotUtf8, ShortMarker, Count };

void sent(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::uint8_t flags = data[0], take = data[1];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) body = Json(text);
  try {
    // Only what a page can post: UTF-8, and numbers JSON can write.
    if (Json::parse(body.dump()) != body) return;
  } catch (const Json::exception&) {
    return;
  }
  // What the extension sends: the body with some strings replaced.
  std::vector<Taken> taken;
  Json wire = body;
  std::vector<Json*> stack{&wire};
  std::size_t seen = 0;
  while (!stack.empty()) {
    Json& value = *stack.back();
    stack.pop_back();
    if (value.is_structured()) {
      for (auto& child : value) stack.push_back(&child);
      continue;
    }
    if (!value.is_string()) continue;
    const std::string s = value.get<std::string>();
    if (s.compare(0, kMarker.size(), kMarker) == 0) return;  // the nonce keeps a page from spelling it
    if (!(take & (1u << (seen++ % 8)))) continue;
    const bool asBytes = canonicalBase64(s) && (seen & 1);
    if (asBytes) {
      const auto bytes = platform::base64Decode(s);
      taken.push_back({std::string(bytes->begin(), bytes->end()), true});
    } else {
      taken.push_back({s, false});
    }
    value = kMarker + (asBytes ? "b" : "") + std::to_string(taken.size() - 1);
  }
  // The strings in another order: placeholder i names the string at order[i].
  std::vector<std::size_t> order(taken.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!order.empty()) std::rotate(order.begin(), order.begin() + (size % order.size()), order.end());
  std::vector<std::size_t> slotOf(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) slotOf[order[i]] = i;
  stack = {&wire};
  while (!stack.empty()) {
    Json& value = *stack.back();
    stack.pop_back();
    if (value.is_structured()) {
      for (auto& child : value) stack.push_back(&child);
    } else if (value.is_string()) {
      const std::string s = value.get<std::string>();
      if (s.compare(0, kMarker.size(), kMarker) != 0) continue;
      const bool b = s[kMarker.size()] == 'b';
      value = kMarker + (b ? "b" : "") + std::to_string(slotOf[std::stoul(s.substr(kMarker.size() + (b ? 1 : 0)))]);
    }
  }
  std::vector<std::string> strings(taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) strings[slotOf[i]] = taken[i].bytes;

  std::string marker = kMarker;
  std::string json = wire.dump();
  const auto breakage = static_cast<Breakage>(taken.empty() ? None : (flags >> 4) % Count);
  switch (breakage) {
    case None:
    case Count:
      break;
    case NamedTwice:
      json = Json::array({Json::parse(json), kMarker + "0"}).dump();
      break;
    case LeftOver:
      strings.push_back("left over");
      break;
    case NamesNone:
      json = Json::array({Json::parse(json), kMarker + std::to_string(strings.size())}).dump();
      break;
    case NotUtf8: {
      // A text (not bytes) that stops inside a character.
      const auto it = std::find_if(taken.begin(), taken.end(), [](const Taken& t) { return !t.base64; });
      if (it == taken.end()) return;
      strings[slotOf[it - taken.begin()]] += '\xE2';
      break;
    }
    case ShortMarker:
      marker = "\uE000short";
      json = wire.dump();
      for (std::size_t at = 0; (at = json.find(kMarker, at)) != std::string::npos;)
        json.replace(at, kMarker.size(), marker);
      break;
  }

  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("aay"));
  for (const auto& s : strings)
    g_variant_builder_add_value(&builder, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1));
  const char* origin = kOrigins[(flags >> 1) & 3];
  const bool isMainFrame = flags & 0x08;
  GVariant* params =
      g_variant_ref_sink(g_variant_new(gtkp::kScriptMessageBuild, "kestrane", json.c_str(), marker.c_str(),
                                       g_variant_builder_end(&builder), isMainFrame, origin));
  const auto message = gtkp::readScriptMessage(params);
  g_variant_unref(params);
  FUZZ_CHECK(message.has_value());
  FUZZ_CHECK(message->name == "kestrane");
  FUZZ_CHECK(message->frameInfo.isMainFrame == isMainFrame);
  const auto expectedOrigin = platform::SecurityOrigin::fromString(origin);
  FUZZ_CHECK(message->frameInfo.securityOrigin.opaque == expectedOrigin.opaque);
  FUZZ_CHECK(message->frameInfo.securityOrigin.toString() == expectedOrigin.toString());
  if (breakage == None) {
    FUZZ_CHECK(message->body == body);
  } else {
    FUZZ_CHECK(message->body.is_null());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    sent(data, size);
  else
    hostile(data + 1, size - 1);
  return 0;
}
