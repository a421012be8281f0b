#include <gtest/gtest.h>

#include "platform/URL.h"

namespace platform {
namespace {

TEST(URLFromString, RefusesEmptyTextAndCharactersAURLMayNotHoldUnescaped) {
  const char* refused[] = {
      "",
      "https://a.example/with space",
      "https://a.example/\"q\"",
      "https://a.example/<x>",
      "https://a.example/a\\b",
      "https://a.example/^",
      "https://a.example/`",
      "https://a.example/{x}",
      "https://a.example/a|b",
      "https://a.example/\tx",
      "https://a.example/\nx",
      "https://a.example/\x7f",
      "https://a.example/\xd9\x85",  // a non-ASCII letter
      " https://a.example/",
  };
  for (const char* text : refused) EXPECT_FALSE(URL::fromString(text)) << '"' << text << '"';
}

TEST(URLFromString, KeepsWhatParsesUnchangedAndReportsItsScheme) {
  struct Case {
    const char* text;
    const char* scheme;
  };
  const Case cases[] = {
      {"https://kestrane.example/apps/platform", "https"},
      {"HTTP://A.example", "http"},
      {"tel:+966500000000", "tel"},
      {"mailto:a@b.example?subject=%D9%85", "mailto"},
      {"itms-apps://apps.example/id1", "itms-apps"},
      {"x+y.z-w:rest", "x+y.z-w"},
      {"/relative/path", ""},
      {"no-scheme-here", ""},
      {"1http://digit.first", ""},
      {"https://a.example/#frag?x=1", "https"},
      {"https://a.example/%zz", "https"},  // only the listed characters are refused
  };
  for (const auto& c : cases) {
    auto url = URL::fromString(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
  }
}

TEST(URLComponents, SplitsWithoutResolvingAndReassemblesTheSameText) {
  const char* texts[] = {
      "https://kestrane.example/downloads/platform-version.json",
      "https://user:pw@host.example:8443/p/a?q=1&r#frag",
      "http://[::1]:8080/x",
      "file:///etc/hosts",
      "mailto:someone@a.example",
      "relative/path?x",
      "https://a.example",
  };
  for (const char* text : texts) {
    auto components = URLComponents::fromURL(*URL::fromString(text));
    ASSERT_TRUE(components) << text;
    auto back = components->url();
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->absoluteString(), text);
  }
  auto c = URLComponents::fromURL(*URL::fromString("https://user:pw@host.example:8443/p/a?q=1#frag"));
  EXPECT_EQ(c->scheme, "https");
  EXPECT_EQ(c->user, "user");
  EXPECT_EQ(c->password, "pw");
  EXPECT_EQ(c->host, "host.example");
  EXPECT_EQ(c->port, 8443);
  EXPECT_EQ(c->path, "/p/a");
  EXPECT_EQ(c->percentEncodedQuery, "q=1");
  EXPECT_EQ(c->fragment, "frag");
}

// The fragment is one field: what is written to it is what url() reassembles.
TEST(URLComponents, WrittenFragmentIsReassembled) {
  struct Case {
    const char* from;
    std::optional<std::string> fragment;
    const char* expected;
  };
  const Case cases[] = {
      {"https://a.example/p#old", "new", "https://a.example/p#new"},
      {"https://a.example/p", "added", "https://a.example/p#added"},
      {"https://a.example/p#old", std::nullopt, "https://a.example/p"},
      {"https://a.example/p#old", "", "https://a.example/p#"},
  };
  for (const auto& k : cases) {
    auto c = URLComponents::fromURL(*URL::fromString(k.from));
    ASSERT_TRUE(c) << k.from;
    c->fragment = k.fragment;
    EXPECT_EQ(c->url()->absoluteString(), k.expected) << k.from;
  }
}

TEST(URLComponents, RefusesAPortThatIsNotANumber) {
  EXPECT_FALSE(URLComponents::fromURL(*URL::fromString("https://a.example:http/")));
  EXPECT_FALSE(URLComponents::fromURL(*URL::fromString("https://a.example:99999/")));
}

TEST(URLComponents, QueryItemsReplaceTheWholeQueryAndAreEncoded) {
  auto c = URLComponents::fromURL(*URL::fromString("https://kestrane.example/downloads/platform-version.json?old=1"));
  ASSERT_TRUE(c);
  c->setQueryItems({{"t", "1735689600"}});
  EXPECT_EQ(c->url()->absoluteString(), "https://kestrane.example/downloads/platform-version.json?t=1735689600");

  // Delimiters and unsafe characters inside a name or value cannot split it.
  c->setQueryItems({{"a b", "x&y=z+#%"}, {"flag", std::nullopt}, {"u", "منصة"}});
  EXPECT_EQ(c->percentEncodedQuery, "a%20b=x%26y%3Dz%2B%23%25&flag&u=%D9%85%D9%86%D8%B5%D8%A9");
  EXPECT_TRUE(c->url());
}

TEST(URLComponents, RefusesToReassembleARelativePathUnderAnAuthority) {
  URLComponents c;
  c.scheme = "https";
  c.host = "a.example";
  c.path = "relative";
  EXPECT_FALSE(c.url());
  c.path = "/absolute";
  EXPECT_EQ(c.url()->absoluteString(), "https://a.example/absolute");
}

TEST(SecurityOrigin, ParsesPrintsAndComparesLikeAWebEngine) {
  auto a = SecurityOrigin::fromString("https://App.Example");
  EXPECT_FALSE(a.opaque);
  EXPECT_EQ(a.protocol, "https");
  EXPECT_EQ(a.host, "app.example");
  EXPECT_EQ(a.port, 0);
  EXPECT_EQ(a.toString(), "https://app.example");

  auto local = SecurityOrigin::fromString("http://localhost:8080");
  EXPECT_EQ(local.port, 8080);
  EXPECT_EQ(local.toString(), "http://localhost:8080");

  struct Case {
    const char* left;
    const char* right;
    bool same;
  };
  const Case cases[] = {
      {"https://app.example", "https://app.example", true},
      {"https://app.example", "https://app.example:443", true},  // default port
      {"https://app.example", "https://app.example/some/page?x#y", true},
      {"https://app.example", "http://app.example", false},
      {"https://app.example", "https://app.example:8443", false},
      {"https://app.example", "https://ads.example", false},
      {"https://app.example", "https://sub.app.example", false},
      {"null", "null", false},  // an opaque origin equals no origin, itself included
      {"https://app.example", "null", false},
      {"https://app.example", "not an origin", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SecurityOrigin::fromString(c.left).sameOriginAs(SecurityOrigin::fromString(c.right)), c.same)
        << c.left << " vs " << c.right;
  EXPECT_EQ(SecurityOrigin::fromString("null").toString(), "null");
  EXPECT_TRUE(SecurityOrigin::fromString("").opaque);
}

// Each of these once gave an origin: whose own text read back as another
// origin or as none (an empty host, a ':' left in a host that is not
// bracketed), that a web engine gives no origin at all (a bracket outside an
// IPv6 literal, a literal that is no IPv6 address), or that it takes for
// another origin (an explicit port 0, read as the default port).
TEST(SecurityOrigin, TextWithoutAWholeHostIsOpaqueAndAnOriginReadsBackAsItself) {
  for (const char* text :
       {"https://:/", "https://:8080", "https://user@:443/", "https://app.example::443", "https://a:b:80/",
        "kestrane-app://]tml", "https://a[b/", "https://[zz]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/",
        "http://[::1.2.3.256]/", "http://[::01.2.3.4]/", "https://app.example:0/", "https://app.example:00/"}) {
    EXPECT_TRUE(SecurityOrigin::fromString(text).opaque) << text;
  }
  for (const char* text :
       {"https://app.example:", "http://[::1]:8080/", "https://[::1]", "http://localhost:8080",
        "http://[::ffff:1.2.3.4]/", "http://[1:2:3:4:5:6:7:8]:8080", "http://[::]/", "http://[1:2:3:4:5:6:7::]/"}) {
    const SecurityOrigin origin = SecurityOrigin::fromString(text);
    ASSERT_FALSE(origin.opaque) << text;
    EXPECT_TRUE(SecurityOrigin::fromString(origin.toString()).sameOriginAs(origin)) << text;
  }
  EXPECT_FALSE(URLComponents::fromURL(*URL::fromString("https://a:b:80/")));
  EXPECT_FALSE(URLComponents::fromURL(*URL::fromString("https://[zz]/")));
}

}  // namespace
}  // namespace platform
