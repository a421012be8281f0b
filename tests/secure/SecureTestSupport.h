// The secure box on the shared bridge rig: the simulated key store and random
// source, real AES-GCM, a main queue on a virtual clock and a web view that keeps
// the lines evaluated in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "App/secure/KestraneSecureBox.h"
#include "platform/Base64.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/sim/SimKeychain.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Forwarding.h"
#include "tests/support/RecordingWebView.h"
#include "tests/support/TempDir.h"

namespace securetest {

inline constexpr const char* kService = "com.kestrane.platform.offline";
inline constexpr const char* kAccount = "eqpjkjr-bdx-t3";
inline constexpr std::string_view kLinePrefix = "window.__kestraneSecureResult && window.__kestraneSecureResult('";

using testsupport::RecordingWebView;

// The shared bridge rig (the simulated device, a bridge attached to a recording
// web view) seen from the secure box: its key store, random source, effects and
// failures, with the effects of the device's start cleared.
struct Harness : testsupport::BridgeRig {
  sim::Scheduler& scheduler;
  sim::EffectLog& effects;
  sim::Failures& failures;
  std::shared_ptr<sim::SimKeychain> keychain;

  // `rollsBack`: whether the key store undoes a failed transaction (the
  // desktop's files do; the phone's keychain does not).
  explicit Harness(bool rollsBack = true)
      : scheduler(simulated.scheduler()),
        effects(simulated.effects()),
        failures(simulated.failures()),
        keychain(std::dynamic_pointer_cast<sim::SimKeychain>(platform.keychain)) {
    keychain->setRollsBack(rollsBack);
    effects.clear();
  }

  // Runs one request and the main queue; the value answered, or empty when no
  // answer (or more than one) came.
  std::optional<std::string> request(const char* action, const std::string& data, const std::string& id = "sx1") {
    webView->lines.clear();
    if (std::string_view(action) == "secureEncrypt")
      kestrane::handleSecureEncrypt(bridge->platform(), bridge->pageAnswer(), id, data);
    else
      kestrane::handleSecureDecrypt(bridge->platform(), bridge->pageAnswer(), id, data);
    scheduler.drain();
    if (webView->lines.size() != 1) return std::nullopt;
    return testsupport::secureValue(webView->lines[0], id);
  }
  std::string encrypt(const std::string& data) { return request("secureEncrypt", data).value_or("<no answer>"); }
  std::string decrypt(const std::string& data) { return request("secureDecrypt", data).value_or("<no answer>"); }

  std::optional<platform::Bytes> storedKey() const {
    auto item = keychain->item(kService, kAccount);
    if (!item) return std::nullopt;
    return item->data;
  }
  void storeItem(platform::Bytes data) {
    keychain->setItem(kService, kAccount,
                      {platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, false, std::move(data)});
  }
};

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline std::string b64(std::string_view text) {
  return platform::base64Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Runs a command and returns its standard output and exit status.
inline std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {out, -1};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = ::pclose(pipe);
  return {out, status};
}

}  // namespace securetest
