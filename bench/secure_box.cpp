// The native path of one secure request (key read, strict base64 decode, seal or
// open in place, encode into the answer line, the hop to the main queue and the
// evaluation) beside OpenSSL's raw AES-256-GCM on the same bytes, at 1 KiB,
// 64 KiB, 1 MiB and 16 MiB.
//
// Counters: bytes_per_second is payload bytes (the plaintext) per second for
// every benchmark, so the native rows compare directly with the raw rows.
// peak_x_payload is the most memory held at once during one request, beyond the
// input text and what was held before it, as a multiple of the payload size
// (counted by replacing the global allocation functions).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "App/secure/KestraneSecureBox.h"
#include "App/update/UpdateCheck.h"
#include "platform/Base64.h"
#include "platform/linux/DefaultNotificationCenter.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/SystemRandom.h"
#include "platform/sim/SimUI.h"
#include "tests/support/Clocks.h"
#include "tests/support/Forwarding.h"
#include "tests/support/Queues.h"

// ---- allocation counting ----------------------------------------------------

namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t live = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

using platform::Bytes;

// ---- a minimal device -------------------------------------------------------

// Serves one stored key; the key store's own cost is not what is measured.
class OneItemKeychain : public platform::Keychain {
 public:
  explicit OneItemKeychain(Bytes key) : key_(std::move(key)) {}
  platform::OSStatus copyMatching(const platform::KeychainQuery&, std::optional<platform::KeychainValue>* r) override {
    *r = key_;
    return platform::errSecSuccess;
  }
  platform::OSStatus add(const platform::KeychainQuery&) override { return platform::errSecSuccess; }
  platform::OSStatus deleteItems(const platform::KeychainQuery&) override { return platform::errSecSuccess; }
  platform::OSStatus transaction(const std::function<bool()>& body) override {
    body();
    return platform::errSecSuccess;
  }

 private:
  Bytes key_;
};

// Answers the permission report that attach asks for: nothing asked yet.
class UndecidedNotificationCenter : public platform::UserNotificationCenter {
 public:
  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override {
    completion(platform::NotificationSettings{platform::UNAuthorizationStatusNotDetermined});
  }
  void requestAuthorization(std::uint64_t,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override {
    completion(false, std::nullopt);
  }
  void addNotificationRequest(const platform::NotificationRequest&,
                              std::function<void(std::optional<platform::Error>)> completion) override {
    if (completion) completion(std::nullopt);
  }
  void removePendingNotificationRequests(const std::vector<std::string>&) override {}
};

// Holds one update check date, that of now on the bench's clock: the automatic
// check attach schedules finds it recent and asks nothing.
class CheckedNowDefaults : public platform::UserDefaults {
 public:
  std::optional<platform::DefaultsValue> objectForKey(const std::string& key) override {
    if (key == kestrane::lastCheckKey) return platform::Date{0};
    return std::nullopt;
  }
  void setObject(const std::string&, const platform::DefaultsValue&) override {}
  void removeObjectForKey(const std::string&) override {}
};

class SinkWebView : public platform::WebView {
 public:
  // Takes attach's handler and user scripts and keeps none.
  class Controller : public platform::UserContentController {
   public:
    void removeScriptMessageHandler(const std::string&) override {}
    void addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler>, const std::string&) override {}
    void addUserScript(const platform::UserScript&) override {}
  };
  class Config : public platform::WebViewConfiguration {
   public:
    platform::UserContentController& userContentController() override { return controller_; }

   private:
    Controller controller_;
  };
  std::vector<std::shared_ptr<platform::View>> subviews() override { return {}; }
  platform::WebViewConfiguration& configuration() override { return config_; }
  void evaluateJavaScript(std::string_view script) override {
    lastSize = script.size();
    if (keep) kept = script;
    benchmark::DoNotOptimize(script.data());
  }
  platform::SecurityOrigin mainFrameSecurityOrigin() override { return {}; }
  // One document, of the application's own (empty) origin.
  const platform::ApplicationOrigins& applicationOrigins() override {
    static const platform::ApplicationOrigins own{{platform::SecurityOrigin{}}, {}};
    return own;
  }
  platform::DocumentIdentity currentDocument() override { return 1; }
  std::size_t lastSize = 0;
  bool keep = false;
  std::string kept;

 private:
  Config config_;
};

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  auto random = linuxp::makeSystemRandom();
  random->copyBytes(n, out.data());
  return out;
}

struct Device {
  std::shared_ptr<testsupport::PumpedQueue> queue = std::make_shared<testsupport::PumpedQueue>();
  std::shared_ptr<SinkWebView> webView = std::make_shared<SinkWebView>();
  std::shared_ptr<platform::Platform> sharedPlatform = std::make_shared<platform::Platform>();
  platform::Platform& platform = *sharedPlatform;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
  explicit Device(bool inPlace = false) {
    platform.mainQueue = queue;
    platform.keychain = std::make_shared<OneItemKeychain>(randomBytes(32));
    platform.random = linuxp::makeSystemRandom();
    platform.aesgcm = linuxp::makeOpenSSLAESGCM(platform.random);
    if (inPlace) platform.aesgcm = std::make_shared<testsupport::InPlaceOnlyAESGCM>(platform.aesgcm);
    // What attach reaches besides the web view.
    platform.mainBundle = std::make_shared<sim::SimBundle>(std::nullopt);
    platform.defaultCenter = std::make_shared<linuxp::DefaultNotificationCenter>();
    platform.notificationCenter = std::make_shared<UndecidedNotificationCenter>();
    platform.clock = std::make_shared<testsupport::FixedClock>(0);
    platform.standardUserDefaults = std::make_shared<CheckedNowDefaults>();
    bridge = std::make_shared<kestrane::KestranePlatformNative>(sharedPlatform);
    bridge->attach(webView);
    queue->drain();
  }
  // One request, answered.
  void request(bool seal, const std::string& data) {
    if (seal)
      kestrane::handleSecureEncrypt(bridge->platform(), bridge->keyStoreGate(), bridge->pageAnswer(), "sx1", data);
    else
      kestrane::handleSecureDecrypt(bridge->platform(), bridge->keyStoreGate(), bridge->pageAnswer(), "sx1", data);
    queue->drain();
  }
};

// Peak memory of one request beyond what is live before it (the input text
// included), as a multiple of the payload.
double peakOfOneRequest(Device& device, bool seal, const std::string& data, std::size_t payload) {
  std::size_t base = gLive.load();
  gPeak.store(base);
  device.request(seal, data);
  return static_cast<double>(gPeak.load() - base) / static_cast<double>(payload);
}

// ---- OpenSSL's raw AES-256-GCM ---------------------------------------------

// EVP sealing and opening `n` bytes in place in buffers made once: the floor for
// any implementation of one request.
struct Raw {
  std::size_t n;
  Bytes key = randomBytes(32), nonce = randomBytes(12), buffer, sealed, tag = Bytes(16);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  explicit Raw(std::size_t size) : n(size), buffer(randomBytes(size)) {
    seal();
    sealed = buffer;
  }
  ~Raw() { EVP_CIPHER_free(cipher); }
  void seal() {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx, buffer.data(), &len, buffer.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, tag.data(), &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(tag.data());
  }
  // From the sealed copy into the working buffer: one pass, like sealing.
  bool open() {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(ctx, buffer.data(), &len, sealed.data(), static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    int ok = EVP_DecryptFinal_ex(ctx, buffer.data() + n, &len);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(buffer.data());
    return ok == 1;
  }
};

// ---- one request ------------------------------------------------------------

// A request's input: the base64 of `n` random bytes, or a sealed form of them.
struct Request {
  bool seal;
  std::string text;
};

Request makeRequest(Device& device, std::size_t n, bool seal) {
  std::string plain = platform::base64Encode(randomBytes(n));
  if (seal) return {true, plain};
  device.webView->keep = true;
  device.request(true, plain);
  device.webView->keep = false;
  std::string line = std::move(device.webView->kept);
  std::size_t start = line.find("', '") + 4;
  return {false, line.substr(start, line.size() - start - 2)};
}

bool answered(const Device& device, std::size_t n, bool seal) {
  return device.webView->lastSize >= platform::base64EncodedLength(seal ? n + 28 : n);
}

// Arguments: payload size; 0 = piecewise (this host), 1 = in place (one-shot
// AES-GCM host).
void runNative(benchmark::State& state, bool seal) {
  auto n = static_cast<std::size_t>(state.range(0));
  Device device(state.range(1) == 1);
  Request request = makeRequest(device, n, seal);
  for (auto _ : state) device.request(seal, request.text);
  if (!answered(device, n, seal)) state.SkipWithError("no answer");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["peak_x_payload"] = peakOfOneRequest(device, seal, request.text, n);
  state.counters["peak_MiB"] = peakOfOneRequest(device, seal, request.text, n) * double(n) / (1 << 20);
}

void BM_NativeEncrypt(benchmark::State& state) { runNative(state, true); }
void BM_NativeDecrypt(benchmark::State& state) { runNative(state, false); }

void BM_RawSeal(benchmark::State& state) {
  Raw raw(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) raw.seal();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.n));
}

void BM_RawOpen(benchmark::State& state) {
  Raw raw(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    if (!raw.open()) state.SkipWithError("tag did not verify");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.n));
}

// The native request and the raw cipher timed in turns on the same bytes, so
// both see the same machine load; native_vs_raw is the native path's throughput
// as a fraction of raw AES-GCM's, from the fastest run of each.
void BM_NativeVsRaw(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  bool seal = state.range(1) == 0;
  Device device;
  Request request = makeRequest(device, n, seal);
  Raw raw(n);
  using Clock = std::chrono::steady_clock;
  double bestNative = 1e30, bestRaw = 1e30;
  for (auto _ : state) {
    auto t0 = Clock::now();
    device.request(seal, request.text);
    auto t1 = Clock::now();
    if (seal)
      raw.seal();
    else
      raw.open();
    auto t2 = Clock::now();
    bestNative = std::min(bestNative, std::chrono::duration<double>(t1 - t0).count());
    bestRaw = std::min(bestRaw, std::chrono::duration<double>(t2 - t1).count());
  }
  if (!answered(device, n, seal)) state.SkipWithError("no answer");
  state.counters["native_vs_raw"] = bestRaw / bestNative;
}

// Base64 alone.
void BM_Base64Decode(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  std::string text = platform::base64Encode(randomBytes(n));
  Bytes out(n);
  for (auto _ : state) {
    bool ok = platform::base64DecodeInto(text, out);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Base64Encode(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  Bytes bytes = randomBytes(n);
  std::string out;
  out.reserve(platform::base64EncodedLength(n));
  for (auto _ : state) {
    out.clear();
    platform::base64EncodeAppend(bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

constexpr std::int64_t kSizes[] = {1 << 10, 64 << 10, 1 << 20, 16 << 20};

void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes) b->Arg(n);
}
void SizesAndModes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "inplace"});
  for (std::int64_t mode : {0, 1})
    for (std::int64_t n : kSizes) b->Args({n, mode});
}
void SizesAndDirections(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "open"});
  for (std::int64_t open : {0, 1})
    for (std::int64_t n : kSizes) b->Args({n, open});
}

BENCHMARK(BM_RawSeal)->Apply(Sizes);
BENCHMARK(BM_NativeEncrypt)->Apply(SizesAndModes);
BENCHMARK(BM_RawOpen)->Apply(Sizes);
BENCHMARK(BM_NativeDecrypt)->Apply(SizesAndModes);
// Several seconds each: the best of a handful of 16 MiB rounds on a shared
// machine says little.
BENCHMARK(BM_NativeVsRaw)->Apply(SizesAndDirections)->MinTime(3);
BENCHMARK(BM_Base64Decode)->Apply(Sizes);
BENCHMARK(BM_Base64Encode)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
