#include <gtest/gtest.h>

#include <random>

#include "SecureTestSupport.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/SystemRandom.h"

namespace {

using platform::Bytes;
using platform::Json;
using securetest::b64;
using securetest::Harness;
using securetest::hex;

std::size_t sealedLength(std::size_t n) { return 4 * ((n + 28 + 2) / 3); }

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

std::vector<std::string> kinds(const sim::EffectLog& effects) {
  std::vector<std::string> out;
  for (const auto& e : effects.all()) out.push_back(e["kind"]);
  return out;
}

// Every case runs over a key store that rolls a failed transaction back and over
// one that does not (the phone's keychain): the outcomes must not depend on it.
class SecureBox : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(KeyStore, SecureBox, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithRollback" : "WithoutRollback"; });

TEST_P(SecureBox, RoundTripsRestoreTheBytesAtEverySize) {
  Harness h(GetParam());
  for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 1000u, 100003u}) {
    std::string data = platform::base64Encode(randomBytes(n, static_cast<std::uint32_t>(n)));
    std::string sealed = h.encrypt(data);
    ASSERT_EQ(sealed.size(), sealedLength(n)) << n;
    EXPECT_EQ(h.decrypt(sealed), data) << n;  // "" for zero bytes
  }
  EXPECT_EQ(h.encrypt("").size(), 40u);
}

TEST_P(SecureBox, SealingTheSameBytesTwiceGivesDifferentForms) {
  Harness h(GetParam());
  std::string data = b64("the same bytes");
  std::string a = h.encrypt(data), b = h.encrypt(data);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(h.decrypt(a), data);
  EXPECT_EQ(h.decrypt(b), data);
}

TEST_P(SecureBox, AnyAlteredByteOrCutFormOpensToNothing) {
  Harness h(GetParam());
  std::string sealed = h.encrypt(b64("ten bytes!"));
  Bytes form = *platform::base64Decode(sealed);
  ASSERT_EQ(form.size(), 38u);
  for (std::size_t i = 0; i < form.size(); ++i) {  // nonce, ciphertext and tag
    Bytes altered = form;
    altered[i] ^= 0x01;
    EXPECT_EQ(h.decrypt(platform::base64Encode(altered)), "") << "byte " << i;
  }
  for (std::size_t cut : {27u, 28u, 37u}) {
    EXPECT_EQ(h.decrypt(platform::base64Encode(std::span(form).first(cut))), "") << cut << " bytes";
  }
  EXPECT_EQ(h.decrypt(""), "");
  EXPECT_EQ(h.decrypt(sealed), b64("ten bytes!"));
}

TEST_P(SecureBox, OnlyStrictStandardBase64IsTakenInEitherDirection) {
  Harness h(GetParam());
  // A sealed form with padding and with a "+" or "/" in it.
  std::string sealed;
  while (sealed.find_first_of("+/") == std::string::npos) sealed = h.encrypt("");
  ASSERT_EQ(sealed.substr(38), "==");
  std::string urlSafe = sealed;
  for (auto& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::string badSealed[] = {sealed.substr(0, 20) + " " + sealed.substr(20),
                                   sealed.substr(0, 20) + "\n" + sealed.substr(20), sealed + "\n", sealed.substr(0, 38),
                                   urlSafe};
  for (const auto& text : badSealed) EXPECT_EQ(h.decrypt(text), "") << text;
  const std::string badPlain[] = {"Zm9v YmFy", "Zm9v\nYmFy", "Zm9vYmFy\r\n", "Zm9vYg", "Zm8", "-_-_", "Zm9_"};
  for (const auto& text : badPlain) EXPECT_EQ(h.encrypt(text), "") << text;
  EXPECT_EQ(h.decrypt(sealed), "");  // the well-formed original still opens (to zero bytes)
  EXPECT_EQ(h.encrypt("Zm9vYmFy").size(), sealedLength(6));
}

TEST_P(SecureBox, FirstRequestOnAFreshInstallStoresTheKeyEvenForInvalidText) {
  Harness h(GetParam());
  EXPECT_EQ(h.decrypt("not base64!"), "");
  auto item = h.keychain->item(securetest::kService, securetest::kAccount);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->data.size(), 32u);
  EXPECT_EQ(item->accessible, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  EXPECT_FALSE(item->synchronizable);
  // Read, then inside the transaction read again, make and add; with no item
  // there, nothing is deleted.
  EXPECT_EQ(kinds(h.effects), (std::vector<std::string>{"keychain.copyMatching", "keychain.copyMatching",
                                                        "random.copyBytes", "keychain.add", "keychain.transaction"}));
}

// The read, the delete and the new item carry exactly the listed entries, in
// order; key bytes appear only as their length.
TEST_P(SecureBox, KeyStoreSeesExactlyTheListedQueriesAndNeverTheKey) {
  Harness h(GetParam());
  h.encrypt(b64("x"));
  const Json item = Json::array({Json::array({"kSecClass", "kSecClassGenericPassword"}),
                                 Json::array({"kSecAttrService", securetest::kService}),
                                 Json::array({"kSecAttrAccount", securetest::kAccount})});
  Json read = item;
  read.push_back(Json::array({"kSecReturnData", true}));
  read.push_back(Json::array({"kSecMatchLimit", "kSecMatchLimitOne"}));
  Json added = item;
  added.push_back(Json::array({"kSecAttrAccessible", "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly"}));
  added.push_back(Json::array({"kSecAttrSynchronizable", false}));
  added.push_back(Json::array({"kSecValueData", {{"bytes", 32}}}));
  EXPECT_EQ(h.effects.ofKind("keychain.copyMatching").at(0)["query"], read);
  EXPECT_EQ(h.effects.ofKind("keychain.add").at(0)["attributes"], added);
  h.effects.clear();
  kestrane::handleSecureWipe(h.bridge->platform());
  EXPECT_EQ(h.effects.ofKind("keychain.delete").at(0)["query"], item);

  h.storeItem(Bytes(16, 3));  // replaced: a delete of the item, then the add
  h.encrypt(b64("y"));
  EXPECT_EQ(h.effects.ofKind("keychain.delete").at(0)["query"], item);
  std::string log = Json(h.effects.all()).dump();
  Bytes key = *h.storedKey();
  EXPECT_EQ(log.find(hex(key)), std::string::npos);
  EXPECT_EQ(log.find(platform::base64Encode(key).substr(0, 20)), std::string::npos);
}

TEST_P(SecureBox, ItemOfTheWrongLengthIsReplaced) {
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    Harness h(GetParam());
    h.storeItem(Bytes(n, 0x5A));
    std::string sealed = h.encrypt(b64("payload"));
    ASSERT_EQ(sealed.size(), sealedLength(7)) << n;
    ASSERT_EQ(h.storedKey()->size(), 32u) << n;
    EXPECT_EQ(h.decrypt(sealed), b64("payload")) << n;
  }
}

TEST_P(SecureBox, StoredKeyIsUsedAsItIs) {
  Harness h(GetParam());
  Bytes key = randomBytes(32, 11);
  h.storeItem(key);
  std::string sealed = h.encrypt(b64("abc"));
  EXPECT_EQ(*h.storedKey(), key);
  // A key that is there is read with no transaction (on the desktop's files, no
  // write lock); the only other call is for the nonce.
  EXPECT_EQ(kinds(h.effects), (std::vector<std::string>{"keychain.copyMatching", "random.copyBytes"}));
  // Opened here with the raw key, no derivation in between.
  Bytes form = *platform::base64Decode(sealed);
  ASSERT_TRUE(linuxp::makeOpenSSLAESGCM(linuxp::makeSystemRandom())->openInPlace(platform::SymmetricKey(key), form));
  EXPECT_EQ(Bytes(form.begin() + 12, form.end() - 16), (Bytes{'a', 'b', 'c'}));
}

TEST_P(SecureBox, WipeThenDecryptAnswersNothingAndLeavesANewKey) {
  Harness h(GetParam());
  std::string sealed = h.encrypt(b64("before the wipe"));
  Bytes before = *h.storedKey();
  h.webView->lines.clear();
  kestrane::handleSecureWipe(h.bridge->platform());
  kestrane::handleSecureWipe(h.bridge->platform());  // with no item: no error either
  h.scheduler.drain();
  EXPECT_TRUE(h.webView->lines.empty());
  EXPECT_FALSE(h.storedKey());
  EXPECT_EQ(h.decrypt(sealed), "");
  ASSERT_TRUE(h.storedKey());
  EXPECT_NE(*h.storedKey(), before);
}

// The store refuses to read (device locked, access denied, no store): the item
// that is there is kept, and nothing is sealed under a key that was not stored.
TEST_P(SecureBox, RefusedReadKeepsTheItemAndAnswersNothing) {
  for (const char* status : {"-25308", "-25293", "-25291"}) {
    Harness h(GetParam());
    Bytes key = randomBytes(32, 5);
    h.storeItem(key);
    h.failures.failNext("keychain.copyMatching", status);
    EXPECT_EQ(h.encrypt(b64("x")), "") << status;
    EXPECT_EQ(*h.storedKey(), key) << status;
    EXPECT_TRUE(h.effects.ofKind("keychain.delete").empty()) << status;
    EXPECT_TRUE(h.effects.ofKind("keychain.add").empty()) << status;
    EXPECT_TRUE(h.effects.ofKind("random").empty()) << status;

    Harness fresh(GetParam());
    fresh.failures.failNext("keychain.copyMatching", status);
    EXPECT_EQ(fresh.decrypt("AAAA"), "") << status;
    EXPECT_FALSE(fresh.storedKey()) << status;
  }
}

// A fresh key that could not be stored (its add failed, or the transaction
// reported failure) is not used. What the store holds afterwards may differ by
// store: a wrong-length item may be gone (a store without rollback keeps the
// delete), and a key whose add went through before the transaction failed may
// stay, unused. Whatever it holds, the next request uses it and can open what
// it sealed.
TEST_P(SecureBox, KeyThatCouldNotBeStoredIsNotUsed) {
  const std::pair<const char*, const char*> failures[] = {{"keychain.add", "-25291"},
                                                          {"keychain.add", "-25299"},
                                                          {"keychain.add", "-25308"},
                                                          {"keychain.delete", "-25308"},
                                                          {"keychain.transaction", "-25308"}};
  for (auto [operation, status] : failures) {
    for (bool withOddItem : {false, true}) {
      if (!withOddItem && std::string_view(operation) == "keychain.delete") continue;  // nothing to delete
      Harness h(GetParam());
      if (withOddItem) h.storeItem(Bytes(16, 1));
      h.failures.failNext(operation, status);
      std::string what = std::string(operation) + " " + status + (withOddItem ? " over a 16-byte item" : "");
      EXPECT_EQ(h.encrypt(b64("x")), "") << what;
      auto after = h.storedKey();
      bool asBefore = withOddItem ? after == Bytes(16, 1) : !after;
      bool oddItemGone = withOddItem && !after;
      bool unusedKeyStored = after && after->size() == 32;
      EXPECT_TRUE(asBefore || oddItemGone || unusedKeyStored) << what;
      if (GetParam()) {
        EXPECT_TRUE(asBefore) << what << ": a store that rolls back keeps what it held";
      }
      // The next request stores a key, or uses the one that stayed, and opens
      // what it sealed.
      std::string sealed = h.encrypt(b64("x"));
      EXPECT_EQ(h.decrypt(sealed), b64("x")) << what;
      if (unusedKeyStored) {
        EXPECT_EQ(h.storedKey(), after) << what;
      }
    }
  }
}

// A stored 32-byte key survives every failure the store or the random source
// can have, before it is read or after.
TEST_P(SecureBox, ReadableKeyIsNeverDeletedWhateverFails) {
  const std::pair<const char*, const char*> failures[] = {
      {"keychain.copyMatching", "-25308"}, {"keychain.copyMatching", "-25300"}, {"keychain.add", "-25291"},
      {"keychain.delete", "-25291"},       {"keychain.transaction", "-25308"},  {"random.copyBytes", "-25291"}};
  for (auto [operation, status] : failures) {
    Harness h(GetParam());
    Bytes key = randomBytes(32, 17);
    h.storeItem(key);
    std::string sealed = h.encrypt(b64("kept"));
    h.failures.failNext(operation, status);
    h.decrypt(sealed);
    h.encrypt(b64("kept"));
    EXPECT_EQ(h.storedKey(), key) << operation << " " << status;
    EXPECT_EQ(h.decrypt(sealed), b64("kept")) << operation << " " << status;
  }
}

// Another user of the store (another process of the app) stores its key between
// this one's read and its add: the add is refused as a duplicate, and the key
// that is there is the one used, so both users seal under the same key.
class KeyStoredMeanwhile : public testsupport::ForwardingKeychain {
 public:
  KeyStoredMeanwhile(Harness& h, Bytes theirs) : ForwardingKeychain(h.keychain), h_(h), theirs_(std::move(theirs)) {}
  platform::OSStatus add(const platform::KeychainQuery& attributes) override {
    if (!theirs_.empty()) h_.storeItem(std::exchange(theirs_, {}));
    return ForwardingKeychain::add(attributes);
  }

 private:
  Harness& h_;
  Bytes theirs_;
};

TEST_P(SecureBox, KeyStoredByAnotherUserMeanwhileIsTheOneUsed) {
  for (bool withOddItem : {false, true}) {
    Harness h(GetParam());
    if (withOddItem) h.storeItem(Bytes(16, 1));
    Bytes theirs = randomBytes(32, 23);
    h.platform.keychain = std::make_shared<KeyStoredMeanwhile>(h, theirs);
    h.makeBridge();
    std::string sealed = h.encrypt(b64("shared"));
    ASSERT_EQ(sealed.size(), sealedLength(6)) << withOddItem;
    EXPECT_EQ(h.storedKey(), theirs) << withOddItem;
    Bytes form = *platform::base64Decode(sealed);
    EXPECT_TRUE(
        linuxp::makeOpenSSLAESGCM(linuxp::makeSystemRandom())->openInPlace(platform::SymmetricKey(theirs), form))
        << withOddItem;
  }
}

TEST_P(SecureBox, FailingRandomSourceMakesNoKeyAndFailsSealing) {
  Harness h(GetParam());
  h.storeItem(Bytes(16, 2));
  h.failures.failNext("random.copyBytes", "-25291");
  EXPECT_EQ(h.encrypt(b64("x")), "");
  EXPECT_EQ(h.storedKey(), Bytes(16, 2));
  EXPECT_TRUE(h.effects.ofKind("keychain.add").empty());

  Harness keyed(GetParam());
  Bytes key = randomBytes(32, 9);
  keyed.storeItem(key);
  keyed.failures.failNext("random.copyBytes", "-25291");  // the nonce
  EXPECT_EQ(keyed.encrypt(b64("x")), "");
  EXPECT_EQ(keyed.storedKey(), key);
}

TEST_P(SecureBox, AnswerArrivesAfterTheHandlerReturnsAndOnlyWhileAttached) {
  Harness h(GetParam());
  kestrane::handleSecureEncrypt(h.bridge->platform(), h.bridge->pageAnswer(), "sx1", b64("x"));
  EXPECT_TRUE(h.webView->lines.empty());
  h.scheduler.drain();
  EXPECT_EQ(h.webView->lines.size(), 1u);

  // The bridge attached to another web view by the time the answer runs: it
  // reaches neither.
  h.webView->lines.clear();
  kestrane::handleSecureEncrypt(h.bridge->platform(), h.bridge->pageAnswer(), "sx2", b64("x"));
  auto other = std::make_shared<testsupport::RecordingWebView>(h.webView->mainFrameSecurityOrigin());
  h.bridge->attach(other);
  h.scheduler.drain();
  EXPECT_TRUE(h.webView->lines.empty());
  for (const auto& line : other->lines) EXPECT_FALSE(line.starts_with(securetest::kLinePrefix)) << line;

  // The web view gone: the pending answer does not keep it alive, and is dropped.
  Harness gone(GetParam());
  kestrane::handleSecureEncrypt(gone.bridge->platform(), gone.bridge->pageAnswer(), "sx3", b64("x"));
  std::weak_ptr<testsupport::RecordingWebView> watch = gone.webView;
  gone.webView.reset();
  EXPECT_TRUE(watch.expired());
  gone.scheduler.drain();

  // The bridge gone by the time the answer runs.
  Harness left(GetParam());
  kestrane::handleSecureDecrypt(left.bridge->platform(), left.bridge->pageAnswer(), "sx4", "");
  left.bridge.reset();
  left.scheduler.drain();
  EXPECT_TRUE(left.webView->lines.empty());
}

// A cipher that gives back more or fewer bytes than its contract says: the
// answer line is sized in advance, so neither may reach the page (too few would
// leave characters of the line unwritten).
class MiscountingAESGCM : public testsupport::ForwardingAESGCM {
 public:
  MiscountingAESGCM(std::shared_ptr<platform::AESGCM> inner, long extra)
      : ForwardingAESGCM(std::move(inner)), extra_(extra) {}
  bool sealPieces(const platform::SymmetricKey& k, std::size_t n, const PieceSource& source,
                  const PieceSink& sink) override {
    Bytes held;
    if (!ForwardingAESGCM::sealPieces(
            k, n, source, [&](std::span<const std::uint8_t> p) { held.insert(held.end(), p.begin(), p.end()); }))
      return false;
    held.resize(static_cast<std::size_t>(static_cast<long>(held.size()) + extra_), 0x41);
    sink(held);
    return true;
  }

 private:
  long extra_;
};

// The answer goes wherever the callback sends it, to the document that asked;
// with no callback at all the request is dropped before the key store is read.
TEST_P(SecureBox, AnswerGoesThroughTheCallbackGivenAndNoneMeansNoWork) {
  Harness h(GetParam());
  std::vector<std::string> answered;
  kestrane::PageAnswer record = [&answered](std::shared_ptr<const void> owner, std::string_view line) {
    EXPECT_NE(owner, nullptr);
    answered.emplace_back(line);
  };
  kestrane::handleSecureDecrypt(h.bridge->platform(), record, "sx1", "bad");
  EXPECT_EQ(answered, (std::vector<std::string>{kestrane::secureResultLine("sx1", "")}));
  kestrane::handleSecureEncrypt(h.bridge->platform(), record, "sx2", b64("x"));
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_TRUE(answered[1].starts_with("window.__kestraneSecureResult && window.__kestraneSecureResult('sx2', '"));

  h.effects.clear();
  kestrane::handleSecureEncrypt(h.bridge->platform(), nullptr, "sx3", b64("x"));
  kestrane::handleSecureDecrypt(h.bridge->platform(), nullptr, "sx4", b64("x"));
  h.scheduler.drain();
  EXPECT_TRUE(h.effects.all().empty());
  EXPECT_TRUE(h.webView->lines.empty());
}

TEST_P(SecureBox, AnswerCarriesExactlyWhatTheCipherEmitsOrNothing) {
  for (long extra : {-3L, -1L, 1L, 3L, 300L}) {
    Harness h(GetParam());
    h.platform.aesgcm = std::make_shared<MiscountingAESGCM>(h.platform.aesgcm, extra);
    h.makeBridge();
    EXPECT_EQ(h.encrypt(b64("forty-two bytes of plaintext, give or take")), "") << extra;
  }
}

TEST_P(SecureBox, AnswerLineHasTheCallbackShapeWithQuoteBreakersRemovedFromTheId) {
  Harness h(GetParam());
  h.storeItem(Bytes(32, 4));
  kestrane::handleSecureEncrypt(h.bridge->platform(), h.bridge->pageAnswer(), "s'x\\1", "");
  kestrane::handleSecureDecrypt(h.bridge->platform(), h.bridge->pageAnswer(), "s'x\\2", "bad");
  h.scheduler.drain();
  ASSERT_EQ(h.webView->lines.size(), 2u);
  const std::string& sealedLine = h.webView->lines[0];
  EXPECT_EQ(sealedLine.substr(0, securetest::kLinePrefix.size() + 7), std::string(securetest::kLinePrefix) + "sx1', '");
  EXPECT_EQ(sealedLine.size(), securetest::kLinePrefix.size() + 3 + 4 + 40 + 2);
  EXPECT_EQ(h.webView->lines[1], std::string(securetest::kLinePrefix) + "sx2', '')");
}

// The sealed form is plain AES-256-GCM: Node's crypto opens it with the stored
// key, and what Node seals opens here.
TEST_P(SecureBox, SealedFormInteroperatesWithAnIndependentAESGCM) {
  Harness h(GetParam());
  std::string script = std::string(KESTRANE_SOURCE_DIR) + "/tests/secure/aesgcm-interop.js";
  for (std::size_t n : {0u, 1000u}) {
    std::string data = platform::base64Encode(randomBytes(n, 21));
    std::string sealed = h.encrypt(data);
    std::string keyHex = hex(*h.storedKey());
    auto [opened, openStatus] = securetest::run("node " + script + " open " + keyHex + " '" + sealed + "'");
    ASSERT_EQ(openStatus, 0) << "node failed to open";
    EXPECT_EQ(opened, data);
    auto [nodeSealed, sealStatus] = securetest::run("node " + script + " seal " + keyHex + " '" + data + "'");
    ASSERT_EQ(sealStatus, 0) << "node failed to seal";
    EXPECT_EQ(nodeSealed.size(), sealedLength(n));
    EXPECT_EQ(h.decrypt(nodeSealed), data);
  }
}

}  // namespace
