#include "WebProcessCodec.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "WebProcessMessages.h"
#include "platform/Base64.h"

namespace gtkp {

namespace {

// UTF-8 as the JSON parser takes it (no overlong forms, no surrogates, nothing
// past U+10FFFF; U+0000 allowed), 32 ASCII bytes a step.
bool validUtf8(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i < n) {
    if (i + 32 <= n) {
      std::uint64_t words[4];
      std::memcpy(words, p + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
        i += 32;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= more) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k <= more; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// Puts the long strings back where the extension left placeholders
// (`marker` + index for a text's UTF-8, `marker` + "b" + index for the bytes of
// a canonical base64 text) in the parsed body. False when a placeholder names
// no string, one string is named twice, a text is not UTF-8 or one is left
// over: the body then counts as unrepresentable.
bool restoreLongStrings(platform::Json& body, const std::string& marker, GVariant* strings) {
  const gsize count = g_variant_n_children(strings);
  if (count == 0) return true;
  std::vector<bool> used(count, false);
  gsize placed = 0;
  // Depth first with a stack of its own: a page may nest as deep as
  // JSON.stringify goes.
  std::vector<platform::Json*> stack{&body};
  while (!stack.empty()) {
    platform::Json& value = *stack.back();
    stack.pop_back();
    if (value.is_object() || value.is_array()) {
      for (auto& child : value) stack.push_back(&child);
      continue;
    }
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() <= marker.size() || text.compare(0, marker.size(), marker) != 0) continue;
    // `<marker>b<index>`: the bytes a canonical base64 text encodes, to encode
    // again; `<marker><index>`: the text's UTF-8.
    const bool base64 = text[marker.size()] == 'b';
    const std::size_t digits = marker.size() + (base64 ? 1 : 0);
    if (digits == text.size()) return false;
    gsize index = 0;
    for (std::size_t i = digits; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9' || index > count) return false;
      index = index * 10 + static_cast<gsize>(text[i] - '0');
    }
    if (index >= count || used[index]) return false;
    used[index] = true;
    ++placed;
    GVariant* item = g_variant_get_child_value(strings, index);
    gsize size = 0;
    const auto* bytes = static_cast<const unsigned char*>(g_variant_get_fixed_array(item, &size, 1));
    const bool valid = base64 || size == 0 || validUtf8(bytes, size);
    if (valid)
      value = base64 ? platform::base64Encode(std::span<const std::uint8_t>(bytes, size))
                     : std::string(reinterpret_cast<const char*>(bytes), size);
    g_variant_unref(item);
    if (!valid) return false;
  }
  return placed == count;
}

GVariant* stringsVariant(const std::vector<std::string>& strings) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& text : strings) g_variant_builder_add(&builder, "s", text.c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace

std::optional<ReceivedScriptMessage> readScriptMessage(GVariant* params,
                                                       const std::function<bool(const std::string& name)>& wanted) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kScriptMessageType))) return std::nullopt;
  const char *name = nullptr, *json = nullptr, *marker = nullptr, *origin = nullptr;
  GVariant* strings = nullptr;
  gboolean isMainFrame = FALSE;
  g_variant_get(params, kScriptMessageRead, &name, &json, &marker, &strings, &isMainFrame, &origin);
  ReceivedScriptMessage message;
  message.name = name;
  if (wanted && !wanted(message.name)) {
    g_variant_unref(strings);
    return std::nullopt;
  }
  message.body = platform::Json::parse(json, nullptr, /*allow_exceptions=*/false);
  // A marker too short to hold the nonce would let page strings pass for placeholders.
  if (message.body.is_discarded() || (g_variant_n_children(strings) > 0 && std::strlen(marker) < 16) ||
      !restoreLongStrings(message.body, marker, strings))
    message.body = nullptr;
  g_variant_unref(strings);
  message.frameInfo.isMainFrame = isMainFrame;
  message.frameInfo.securityOrigin = platform::SecurityOrigin::fromString(origin);
  return message;
}

std::optional<ConsoleMessage> readConsoleMessage(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kConsoleMessageType))) return std::nullopt;
  guint32 level = 0, source = 0, line = 0;
  const char *text = nullptr, *sourceId = nullptr;
  g_variant_get(params, kConsoleMessageRead, &level, &source, &text, &sourceId, &line);
  return ConsoleMessage{static_cast<ConsoleMessage::Level>(level), static_cast<ConsoleMessage::Source>(source), text,
                        sourceId, line};
}

GVariant* pageSettingsParameters(const std::vector<std::string>& names, bool originsKnown,
                                 const platform::ApplicationOrigins& origins) {
  std::vector<std::string> texts;
  for (const auto& origin : origins.origins) texts.push_back(origin.toString());
  return g_variant_new(kPageSettingsFormat, stringsVariant(names), static_cast<gboolean>(originsKnown),
                       stringsVariant(texts), stringsVariant(origins.schemes));
}

}  // namespace gtkp
