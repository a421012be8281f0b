#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/Base64.h"

namespace {

using platform::Bytes;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A bit-at-a-time encoder, independent of the table and vector paths.
std::string referenceEncode(const Bytes& bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, MatchesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(platform::base64Encode(bytesOf(plain)), encoded);
    auto decoded = platform::base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, bytesOf(plain));
  }
}

// Lengths around every block edge of all paths (3/4 scalar, 24/32 vector and
// its 48/64 two-block steps, the held-back tails), and a large payload.
TEST(Base64, RoundTripAgreesWithBitwiseEncoderAtEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back((1 << 20) + 5);
  for (std::size_t n : lengths) {
    Bytes bytes = randomBytes(n, static_cast<std::uint32_t>(n));
    std::string encoded = platform::base64Encode(bytes);
    ASSERT_EQ(encoded, referenceEncode(bytes)) << "length " << n;
    ASSERT_EQ(encoded.size(), platform::base64EncodedLength(n));
    auto decoded = platform::base64Decode(encoded);
    ASSERT_TRUE(decoded) << "length " << n;
    ASSERT_EQ(*decoded, bytes) << "length " << n;
  }
}

TEST(Base64, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "prefix:";
  platform::base64EncodeAppend(bytesOf("foobar"), out);
  EXPECT_EQ(out, "prefix:Zm9vYmFy");
}

TEST(Base64, RejectsEverythingButStrictStandardText) {
  const std::string cases[] = {
      "Zm9v YmFy",     // space
      "Zm9v\nYmFy",    // line break
      "Zm9vYmF\n",     // line break in the last quad
      "Zm9vYmFy\r\n",  // trailing line break
      "Zm9vYg",        // missing padding
      "Zm9vYmE",       // missing padding
      "Zm9vY",         // impossible length
      "-_-_",          // URL-safe alphabet
      "Zm9-YmFy",      // URL-safe character among standard ones
      "Zm9_YmFy",
      "Zm==YmFy",  // padding inside
      "=Zm9",
      "Zg===",
      "Z===",
      "====",
      "Zh=",
      "QR=A",                       // padding short of a quad, or before a character
      std::string("Zm9v\0mFy", 8),  // NUL
  };
  for (const std::string& text : cases) EXPECT_FALSE(platform::base64Decode(text)) << '"' << text << '"';
}

// A text of the alphabet and padding at a length of whole quads is valid, what
// ever bits lie under its padding: they are dropped, and it decodes as its
// canonical form does.
TEST(Base64, DropsTheBitsUnderThePadding) {
  const struct {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"QR==", "QQ=="}, {"QX==", "QQ=="}, {"Q/==", "Qw=="}, {"QUJ=", "QUI="},
      {"QUL=", "QUI="}, {"QU/=", "QU8="}, {"Zh==", "Zg=="}, {"Zm9=", "Zm8="},
  };
  // Alone, and after a body long enough for the vector loops: the padded quad is
  // decoded by the scalar tail whichever path ran before it.
  for (const std::string& body : {std::string(), platform::base64Encode(randomBytes(300, 3))}) {
    for (const auto& c : cases) {
      const std::string text = body + c.text, canonical = body + c.canonical;
      auto decoded = platform::base64Decode(text);
      auto expected = platform::base64Decode(canonical);
      ASSERT_TRUE(expected) << canonical;
      ASSERT_TRUE(decoded) << text;
      EXPECT_EQ(*decoded, *expected) << text;
      EXPECT_EQ(platform::base64Encode(*decoded), canonical) << text;
      EXPECT_EQ(platform::base64DecodedLength(text), expected->size()) << text;
      Bytes into(expected->size());
      EXPECT_TRUE(platform::base64DecodeInto(text, into)) << text;
    }
  }
}

// Every byte value at positions inside vector blocks, at block edges (two-block
// steps to one-block steps at 320, to the scalar path at 352), in the scalar
// tail and in the last quad: accepted exactly when it is in the alphabet,
// and then decoded as the bitwise reference would.
TEST(Base64, EveryForeignByteIsRejectedWhereverItStands) {
  Bytes bytes = randomBytes(300, 7);  // 400 characters, last quad unpadded
  std::string valid = platform::base64Encode(bytes);
  for (std::size_t pos :
       {0u, 1u, 5u, 31u, 32u, 33u, 63u, 64u, 127u, 128u, 200u, 319u, 320u, 350u, 383u, 384u, 390u, 396u, 399u}) {
    for (int c = 0; c < 256; ++c) {
      std::string text = valid;
      text[pos] = static_cast<char>(c);
      bool inAlphabet = kAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
      // "=" may also end the text, where it turns the last quad into a padded one.
      bool mayPad = c == '=' && pos >= valid.size() - 2;
      auto decoded = platform::base64Decode(text);
      if (inAlphabet) {
        ASSERT_TRUE(decoded) << "byte " << c << " at " << pos;
      }
      if (!inAlphabet && !mayPad) {
        ASSERT_FALSE(decoded) << "byte " << c << " at " << pos;
      }
      if (decoded && c == '=') {
        // A padded last quad of 2 bytes: the third character's low bits are
        // dropped, so the bytes are the first 299 whatever they were.
        ASSERT_EQ(*decoded, Bytes(bytes.begin(), bytes.end() - 1)) << "\"=\" at " << pos;
        continue;
      }
      // Whatever else is accepted is the one encoding of what it decodes to.
      if (decoded) {
        ASSERT_EQ(referenceEncode(*decoded), text) << "byte " << c << " at " << pos;
      }
    }
  }
}

TEST(Base64, DecodeIntoRefusesABufferOfTheWrongSize) {
  Bytes out(2);
  EXPECT_FALSE(platform::base64DecodeInto("Zm9v", out));
  Bytes exact(3);
  EXPECT_TRUE(platform::base64DecodeInto("Zm9v", exact));
  EXPECT_EQ(exact, bytesOf("foo"));
}

}  // namespace
