// The piecewise base64 reader and writer against the whole-text codec, for
// pieces that split quads and groups of three every way, and the framed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/Base64Stream.h"

namespace {

using platform::Bytes;

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Piece sizes taken in turn until `total` is covered (the last one cut short).
std::vector<std::size_t> split(std::size_t total, const std::vector<std::size_t>& pattern) {
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0, left = total; left > 0; ++i) {
    std::size_t n = std::min(left, pattern[i % pattern.size()]);
    pieces.push_back(n);
    left -= n;
  }
  return pieces;
}

const std::vector<std::vector<std::size_t>> kPatterns = {
    {1}, {2}, {3}, {4}, {5}, {7, 1}, {1, 2, 3, 4, 5, 6}, {48 * 1024}, {12, 49152, 16}, {100000},
};
// Lengths ending on each remainder of 3, small and past a vector block.
const std::size_t kLengths[] = {1, 2, 3, 4, 5, 6, 31, 32, 33, 64, 1000, 4096 + 1, 100001};

TEST(Base64Reader, PiecesOfEverySizeGiveTheWholeTextsBytes) {
  for (std::size_t length : kLengths) {
    Bytes bytes = randomBytes(length, static_cast<std::uint32_t>(length));
    std::string text = platform::base64Encode(bytes);
    for (const auto& pattern : kPatterns) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", first piece " << pattern[0]);
      platform::Base64Reader reader(text);
      Bytes got(length, 0xAA);
      std::size_t at = 0;
      for (std::size_t n : split(length, pattern)) {
        ASSERT_TRUE(reader.read(std::span(got.data() + at, n)));
        at += n;
      }
      EXPECT_EQ(got, bytes);
      std::uint8_t more = 0;
      EXPECT_FALSE(reader.read(std::span(&more, 1))) << "read past the end";
    }
  }
}

TEST(Base64Reader, RefusesWhatTheWholeTextDecoderRefuses) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t bytes;  // asked for in all
    std::size_t piece;  // a piece at a time
  };
  const Case cases[] = {
      {"character outside the alphabet in a whole quad", "QUJDQU*DQUJD", 9, 9},
      {"character outside the alphabet in a split quad", "QUJDQ*JD", 6, 2},
      {"whitespace", "QUJD QUJD", 6, 6},
      {"padding before the last quad", "QQ==QUJD", 4, 2},
      {"padding in the middle of the last quad", "QUJDQ=JD", 6, 2},
      {"length not a multiple of four", "QUJDQUJ", 5, 1},
      {"more bytes than the text holds", "QUJD", 4, 4},
      {"more bytes than a padded text holds", "QUI=", 3, 1},
      {"empty text", "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = platform::base64Decode(c.text);
    EXPECT_FALSE(whole && whole->size() >= c.bytes) << "the case is one the whole-text decoder takes";
    platform::Base64Reader reader(c.text);
    Bytes out(c.bytes);
    bool ok = true;
    for (std::size_t at = 0; at < c.bytes && ok; at += c.piece)
      ok = reader.read(std::span(out).subspan(at, std::min(c.piece, c.bytes - at)));
    EXPECT_FALSE(ok);
  }
}

TEST(Base64Writer, PiecesOfEverySizeWriteTheWholeTextsEncoding) {
  for (std::size_t length : kLengths) {
    Bytes bytes = randomBytes(length, static_cast<std::uint32_t>(length) + 7);
    const std::string expected = platform::base64Encode(bytes);
    for (const auto& pattern : kPatterns) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", first piece " << pattern[0]);
      std::string out(platform::base64EncodedLength(length) + 1, '#');  // one guard character
      platform::Base64Writer writer(out.data(), length);
      std::size_t at = 0;
      for (std::size_t n : split(length, pattern)) {
        writer.write(std::span(bytes).subspan(at, n));
        at += n;
      }
      ASSERT_TRUE(writer.finish());
      EXPECT_EQ(out.substr(0, out.size() - 1), expected);
      EXPECT_EQ(out.back(), '#') << "wrote past the promised length";
    }
  }
}

TEST(Base64Writer, FinishesOnlyOnExactlyThePromisedBytes) {
  struct Case {
    const char* name;
    std::size_t promised;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"one short", 10, {4, 5}},
      {"none of them", 3, {}},
      {"one too many in the last piece", 10, {4, 7}},
      {"a piece after the promised count", 6, {6, 1}},
  };
  Bytes source = randomBytes(32, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(platform::base64EncodedLength(c.promised) + 8, '#');
    platform::Base64Writer writer(out.data(), c.promised);
    std::size_t at = 0;
    for (std::size_t n : c.pieces) {
      writer.write(std::span(source).subspan(at, n));
      at += n;
    }
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(out.substr(platform::base64EncodedLength(c.promised)), std::string(8, '#'));
  }
}

TEST(FramedText, HoldsPrefixValueAndSuffixForAsLongAsItsOwnerLives) {
  struct Case {
    std::string prefix, value, suffix;
  };
  const Case cases[] = {
      {"f('", "QUJD", "')"}, {"", "QUJD", "')"}, {"f('", "", "')"}, {"f('", "QUJD", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + "|" + c.value + "|" + c.suffix);
    std::shared_ptr<const void> owner;
    std::string_view text;
    {
      platform::FramedText framed(c.prefix, c.value.size(), c.suffix);
      c.value.copy(framed.value(), c.value.size());
      text = framed.close();
      owner = framed.owner();
    }
    EXPECT_EQ(text, c.prefix + c.value + c.suffix);
  }
}

}  // namespace
