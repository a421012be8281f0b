// The view's side of the web process's messages: a script message's payload
// with its long strings put back, each thing that makes it unrepresentable, a
// console message, and the page settings the extension reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/WebProcessCodec.h"
#include "platform/gtk/WebProcessMessages.h"

namespace desktoptest {
namespace {

const std::string kMarker = "~kestrane-1234567890-";  // as long as the extension's nonce makes it

GVariant* scriptMessage(const std::string& json, const std::vector<std::string>& strings,
                        const std::string& marker = kMarker, const std::string& name = "kestraneNative") {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_BYTESTRING_ARRAY);
  for (const auto& bytes : strings)
    g_variant_builder_add_value(&builder,
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
  return g_variant_ref_sink(g_variant_new(gtkp::kScriptMessageBuild, name.c_str(), json.c_str(), marker.c_str(),
                                          g_variant_builder_end(&builder), TRUE, "https://app.example"));
}

TEST(WebProcessCodec, LongStringsGoBackInPlaceAndAnyMismatchMakesTheBodyNull) {
  const std::string m = kMarker;
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> strings;
    std::string marker;
    const char* body;  // the body's JSON text
  } cases[] = {
      {"no long strings", R"({"a":[1,"x"]})", {}, m, R"({"a":[1,"x"]})"},
      {"a text, UTF-8", R"({"t":")" + m + R"(0"})", {"نص طويل"}, m, R"({"t":"نص طويل"})"},
      {"base64 bytes are encoded again",
       R"(["b",")" + m + R"(b0"])",
       {std::string("\x00\xff\x10", 3)},
       m,
       R"(["b","AP8Q"])"},
      {"two, in any order", R"([")" + m + R"(1",")" + m + R"(0"])", {"zero", "one"}, m, R"(["one","zero"])"},
      {"an empty text", R"([")" + m + R"(0"])", {""}, m, R"([""])"},
      {"an index past the strings", R"([")" + m + R"(1"])", {"only"}, m, "null"},
      {"one string named twice", R"([")" + m + R"(0",")" + m + R"(0"])", {"x"}, m, "null"},
      {"a string left over", R"([")" + m + R"(0"])", {"x", "y"}, m, "null"},
      {"the marker alone", R"([")" + m + R"("])", {"x"}, m, "null"},
      {"the base64 marker without an index", R"([")" + m + R"(b"])", {"x"}, m, "null"},
      {"an index that is not a number", R"([")" + m + R"(0x"])", {"x"}, m, "null"},
      {"a text that is not UTF-8", R"([")" + m + R"(0"])", {"\xc0\xaf"}, m, "null"},
      {"a surrogate in UTF-8", R"([")" + m + R"(0"])", {"\xed\xa0\x80"}, m, "null"},
      {"JSON that does not parse", R"({"a":)", {}, m, "null"},
      {"a marker too short for the nonce", R"(["~k0"])", {"x"}, "~k", "null"},
      {"strings but no placeholder", R"(["plain"])", {"x"}, m, "null"},
  };
  for (const auto& c : cases) {
    GVariant* params = scriptMessage(c.json, c.strings, c.marker);
    auto read = gtkp::readScriptMessage(params);
    g_variant_unref(params);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->body.dump(), c.body) << c.what;
    EXPECT_EQ(read->name, "kestraneNative") << c.what;
    EXPECT_TRUE(read->frameInfo.isMainFrame) << c.what;
    EXPECT_EQ(read->frameInfo.securityOrigin.toString(), "https://app.example") << c.what;
  }
}

TEST(WebProcessCodec, AMessageToANameNotWantedIsNotRead) {
  GVariant* params = scriptMessage(R"({"action":"open"})", {}, "");
  std::vector<std::string> asked;
  auto refused = gtkp::readScriptMessage(params, [&](const std::string& name) {
    asked.push_back(name);
    return false;
  });
  auto taken = gtkp::readScriptMessage(params, [](const std::string& name) { return name == "kestraneNative"; });
  g_variant_unref(params);
  EXPECT_FALSE(refused);
  EXPECT_EQ(asked, std::vector<std::string>{"kestraneNative"});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->body.dump(), R"({"action":"open"})");
}

TEST(WebProcessCodec, AMessageOfAnotherTypeIsNotRead) {
  GVariant* wrongType = g_variant_ref_sink(g_variant_new("(ss)", "kestraneNative", "{}"));
  EXPECT_FALSE(gtkp::readScriptMessage(wrongType));
  EXPECT_FALSE(gtkp::readScriptMessage(nullptr));
  g_variant_unref(wrongType);
}

TEST(WebProcessCodec, ConsoleMessagesAreReadAndPageSettingsBuiltInTheTypesOfBothSides) {
  GVariant* console = g_variant_ref_sink(g_variant_new(gtkp::kConsoleMessageType, 2u, 2u, "مرحبا", "page.js", 7u));
  auto read = gtkp::readConsoleMessage(console);
  g_variant_unref(console);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->level, gtkp::ConsoleMessage::Warning);
  EXPECT_EQ(read->source, gtkp::ConsoleMessage::ConsoleAPI);
  EXPECT_EQ(read->text, "مرحبا");
  EXPECT_EQ(read->sourceId, "page.js");
  EXPECT_EQ(read->line, 7u);
  GVariant* scriptMessage = g_variant_ref_sink(g_variant_new("(ss)", "kestraneNative", "{}"));
  EXPECT_FALSE(gtkp::readConsoleMessage(scriptMessage));
  g_variant_unref(scriptMessage);

  struct Case {
    const char* what;
    bool originsKnown;
    platform::ApplicationOrigins origins;
    const char* printed;
  } cases[] = {
      {"before the shell has said", false, {}, "(['a', 'b'], false, @as [], @as [])"},
      {"origins and schemes",
       true,
       {{platform::SecurityOrigin::fromString("https://app.example:8443")}, {"kestrane-app"}},
       "(['a', 'b'], true, ['https://app.example:8443'], ['kestrane-app'])"},
  };
  for (const auto& c : cases) {
    GVariant* settings = g_variant_ref_sink(gtkp::pageSettingsParameters({"a", "b"}, c.originsKnown, c.origins));
    EXPECT_TRUE(g_variant_is_of_type(settings, G_VARIANT_TYPE(gtkp::kPageSettingsType))) << c.what;
    g_autofree char* text = g_variant_print(settings, TRUE);
    EXPECT_STREQ(text, c.printed) << c.what;
    g_variant_unref(settings);
  }
}

}  // namespace
}  // namespace desktoptest
