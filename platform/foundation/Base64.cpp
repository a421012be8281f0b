// Strict RFC 4648 (section 4) base64.
//
// The padded last quad is always decoded by the scalar code (the vector loops
// stop a quad early), so what it accepts holds whichever path ran the body.
//
// Both directions work on whole blocks: a vector path (AVX2, chosen once at run
// time) handles 24 bytes <-> 32 characters per step, a table-driven scalar path
// handles 3 bytes <-> 4 characters and everything the vector path leaves (the
// head, the tail, the padded last quad, and any block holding a character
// outside the alphabet, which the scalar path then rejects). Nothing allocates
// per character; the only allocation is the output itself.
//
// There is no AVX-512 path: its 512-bit multiplies lower the core's clock for a
// while after, and the secure box runs AES-GCM between every two pieces it
// decodes and encodes, so a whole request is slower with it though the loops
// alone are faster (bench/profile.md has the figures).
#include "../Base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTRANE_BASE64_X86 1
#endif

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12-bit group.
struct EncodeTable {
  std::array<std::uint16_t, 4096> pairs{};
  constexpr EncodeTable() {
    for (int i = 0; i < 4096; ++i) {
      // Little-endian: the first character goes to the low byte.
      pairs[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(kAlphabet[i >> 6]) |
                                            (static_cast<std::uint8_t>(kAlphabet[i & 63]) << 8));
    }
  }
};
constexpr EncodeTable kEncode;

// For character position p of a quad, the character's six bits already shifted
// into their place in the 24-bit group; kBad marks characters outside the
// alphabet (the OR of a quad's four entries keeps it).
constexpr std::uint32_t kBad = 0x01000000;
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> d{};
  constexpr DecodeTables() {
    for (auto& t : d)
      for (auto& v : t) v = kBad;
    for (std::uint32_t i = 0; i < 64; ++i) {
      auto c = static_cast<std::uint8_t>(kAlphabet[i]);
      d[0][c] = i << 18;
      d[1][c] = i << 12;
      d[2][c] = i << 6;
      d[3][c] = i;
    }
  }
};
constexpr DecodeTables kDecode;

inline void encodeBlock(const std::uint8_t* in, char* out) {
  std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
  std::memcpy(out, &kEncode.pairs[v >> 12], 2);
  std::memcpy(out + 2, &kEncode.pairs[v & 0xfff], 2);
}

// Encodes `n` bytes (any count) into exactly base64EncodedLength(n) characters.
void encodeScalar(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) encodeBlock(in + i, out);
  std::size_t rest = n - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{in[i]} << 16;
  if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

// Decodes whole quads without padding; returns false on a character outside the
// alphabet.
bool decodeQuadsScalar(const char* in, std::size_t quads, std::uint8_t* out) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(in);
  for (std::size_t q = 0; q < quads; ++q, s += 4, out += 3) {
    std::uint32_t v = kDecode.d[0][s[0]] | kDecode.d[1][s[1]] | kDecode.d[2][s[2]] | kDecode.d[3][s[3]];
    if (v & kBad) return false;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }
  return true;
}

#ifdef KESTRANE_BASE64_X86

// How far ahead of the vector loops the input is prefetched for reading and the
// output for writing. A large text or answer streams from and to memory while
// the hardware prefetcher stops at every page; asking a kilobyte ahead made
// decoding from memory about a fifth faster, and encoding to memory as well.
constexpr std::size_t kAhead = 1024;

// The vector steps follow the well-known SSSE3/AVX2 base64 scheme (shuffle the
// 3-byte groups into 32-bit lanes, split into 6-bit fields with multiplies, map
// through nibble lookup tables).

__attribute__((target("avx2"))) inline __m256i encReshuffle(__m256i input) {
  // Input is loaded 4 bytes early, so the low lane holds its 12 bytes at
  // offsets 4..15 and the high lane at 0..11.
  const __m256i in =
      _mm256_shuffle_epi8(input, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                                 14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

__attribute__((target("avx2"))) inline __m256i encTranslate(__m256i in) {
  // Offsets from a 6-bit value to its character, by range: A-Z +65, a-z +71,
  // 0-9 -4, '+' -19, '/' -16.
  const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                       65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  __m256i indices = _mm256_subs_epu8(in, _mm256_set1_epi8(51));
  const __m256i mask = _mm256_cmpgt_epi8(in, _mm256_set1_epi8(25));
  indices = _mm256_sub_epi8(indices, mask);
  return _mm256_add_epi8(in, _mm256_shuffle_epi8(lut, indices));
}

// Returns the number of input bytes consumed (a multiple of 24); the output holds
// 4/3 of that.
__attribute__((target("avx2,prfchw"))) std::size_t encodeAVX2(const std::uint8_t* in, std::size_t n, char* out) {
  if (n < 32) return 0;
  std::size_t i = 0;
  // The first block cannot be read 4 bytes early.
  alignas(32) std::uint8_t first[32] = {};
  std::memcpy(first + 4, in, 24);
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
  for (;;) {
    v = encTranslate(encReshuffle(v));
    __builtin_prefetch(out + kAhead, 1, 3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    i += 24;
    out += 32;
    // The next load reads [i - 4, i + 28).
    if (i + 28 > n) break;
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 4));
  }
  return i;
}

// The lookup tables of the vector decoder.
struct DecodeVectors {
  // Nibble classes: a character is outside the alphabet when the classes of its
  // low and high nibbles share a bit.
  __m256i lutLo, lutHi;
  // Offsets from a character to its 6-bit value, by high nibble ('/' apart).
  __m256i lutRoll;
  __m256i mask2F, mergeAbBc, mergeABC, pack;
};

__attribute__((target("avx2"))) inline DecodeVectors decodeVectors() {
  return {
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
                       0x1A,  //
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A),
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10,  //
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10),
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0),
      _mm256_set1_epi8(0x2f),
      _mm256_set1_epi32(0x01400140),
      _mm256_set1_epi32(0x00011000),
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)};
}

// Decodes 32 characters into 12 bytes at the bottom of each 128-bit lane, and
// ORs into `bad` a non-zero byte for each character outside the alphabet.
__attribute__((target("avx2"))) inline __m256i decodeBlock(const DecodeVectors& k, __m256i str, __m256i& bad) {
  const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), k.mask2F);
  const __m256i loNibbles = _mm256_and_si256(str, k.mask2F);
  bad = _mm256_or_si256(
      bad, _mm256_and_si256(_mm256_shuffle_epi8(k.lutLo, loNibbles), _mm256_shuffle_epi8(k.lutHi, hiNibbles)));
  const __m256i eq2F = _mm256_cmpeq_epi8(str, k.mask2F);
  const __m256i roll = _mm256_shuffle_epi8(k.lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
  str = _mm256_add_epi8(str, roll);
  str = _mm256_madd_epi16(_mm256_maddubs_epi16(str, k.mergeAbBc), k.mergeABC);
  return _mm256_shuffle_epi8(str, k.pack);
}

// Stores the 24 bytes of a decoded block: two 16-byte stores, the second over
// the first's 4 spare bytes, so 28 bytes are written.
__attribute__((target("avx2"))) inline void storeBlock(std::uint8_t* out, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(v, 1));
}

// Decodes 32-character blocks while at least `keep` characters stay after the
// block (so the stores never pass the output's end) and no character falls
// outside the alphabet. Returns the characters consumed (a multiple of 32); the
// output holds 3/4 of that. Blocks go two at a time with one check for both; a
// pair holding a bad character is left to the one-block loop and then to the
// scalar path, which rejects it.
__attribute__((target("avx2"))) std::size_t decodeAVX2(const char* in, std::size_t n, std::uint8_t* out) {
  const DecodeVectors k = decodeVectors();
  // 16 body characters after the block, plus the last quad, leave at least 13
  // output bytes beyond its 24, covering the 4 bytes the stores write past them.
  constexpr std::size_t keep = 16;
  std::size_t i = 0;
  while (i + 64 + keep <= n) {
    _mm_prefetch(in + i + kAhead, _MM_HINT_T0);
    __m256i bad = _mm256_setzero_si256();
    __m256i a = decodeBlock(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), bad);
    __m256i b = decodeBlock(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32)), bad);
    if (!_mm256_testz_si256(bad, bad)) break;
    storeBlock(out, a);
    storeBlock(out + 24, b);
    i += 64;
    out += 48;
  }
  while (i + 32 + keep <= n) {
    __m256i bad = _mm256_setzero_si256();
    __m256i a = decodeBlock(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), bad);
    if (!_mm256_testz_si256(bad, bad)) break;
    storeBlock(out, a);
    i += 32;
    out += 24;
  }
  return i;
}

const bool kHaveAVX2 = __builtin_cpu_supports("avx2");

#endif  // KESTRANE_BASE64_X86

void encodeInto(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t done = 0;
#ifdef KESTRANE_BASE64_X86
  if (kHaveAVX2) done = encodeAVX2(in, n, out);
#endif
  encodeScalar(in + done, n - done, out + done / 3 * 4);
}

}  // namespace

std::size_t base64EncodedLength(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }

void base64EncodeAppend(std::span<const std::uint8_t> bytes, std::string& out) {
  out.reserve(out.size() + base64EncodedLength(bytes.size()));
  // The string grows a piece at a time and each piece is encoded in place right
  // after: the zeros resize() writes first are still in cache when the encoder
  // overwrites them, so a large answer costs one pass over memory, not two.
  constexpr std::size_t kPieceBytes = 48 * 1024;
  for (std::size_t done = 0; done < bytes.size(); done += kPieceBytes) {
    std::size_t n = std::min(kPieceBytes, bytes.size() - done);
    std::size_t old = out.size();
    out.resize(old + base64EncodedLength(n));
    encodeInto(bytes.data() + done, n, out.data() + old);
  }
}

char* base64EncodeTo(std::span<const std::uint8_t> bytes, char* out) {
  encodeInto(bytes.data(), bytes.size(), out);
  return out + base64EncodedLength(bytes.size());
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64EncodeAppend(bytes, out);
  return out;
}

std::optional<std::size_t> base64DecodedLength(std::string_view text) {
  std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return 0;
  std::size_t pad = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
  return n / 4 * 3 - pad;
}

bool base64DecodeInto(std::string_view text, std::span<std::uint8_t> out) {
  auto expected = base64DecodedLength(text);
  if (!expected || *expected != out.size()) return false;
  std::size_t n = text.size();
  if (n == 0) return true;
  const char* in = text.data();
  std::uint8_t* o = out.data();
  // Every quad but the last is plain; the last may carry padding.
  std::size_t bodyChars = n - 4;
  std::size_t done = 0;
#ifdef KESTRANE_BASE64_X86
  if (kHaveAVX2) done = decodeAVX2(in, bodyChars, o);
#endif
  if (!decodeQuadsScalar(in + done, (bodyChars - done) / 4, o + done / 4 * 3)) return false;
  o += bodyChars / 4 * 3;
  const auto* s = reinterpret_cast<const std::uint8_t*>(in + bodyChars);
  std::size_t pad = out.size() - bodyChars / 4 * 3;  // bytes in the last quad: 1, 2 or 3
  std::uint32_t v = kDecode.d[0][s[0]] | kDecode.d[1][s[1]];
  if (pad >= 2) v |= kDecode.d[2][s[2]];
  if (pad == 3) v |= kDecode.d[3][s[3]];
  if (v & kBad) return false;
  // Bits under the padding (the low 4 of "QR==", the low 2 of "QUJ=") are
  // dropped, not refused: the text is made of the alphabet and "=" padding at a
  // length that is a multiple of four, which is all that validity asks. Such a
  // text decodes to the same bytes as its canonical form ("QQ==", "QUI=").
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad >= 2) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad == 3) o[2] = static_cast<std::uint8_t>(v);
  return true;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  auto n = base64DecodedLength(text);
  if (!n) return std::nullopt;
  Bytes out(*n);
  if (!base64DecodeInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace platform
