// Bases that pass every call on to a wrapped service, so a fault test overrides
// the one call it is about and the rest is the real thing. Each forwards the
// calls that have a default of their own too (AESGCM's piece by piece ones), so
// the wrapped service's overrides are the ones used.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/CryptoKit.h"
#include "platform/Foundation.h"
#include "platform/Security.h"

namespace testsupport {

class ForwardingKeychain : public platform::Keychain {
 public:
  explicit ForwardingKeychain(std::shared_ptr<platform::Keychain> target) : target_(std::move(target)) {}
  platform::OSStatus copyMatching(const platform::KeychainQuery& query,
                                  std::optional<platform::KeychainValue>* result) override {
    return target_->copyMatching(query, result);
  }
  platform::OSStatus add(const platform::KeychainQuery& attributes) override { return target_->add(attributes); }
  platform::OSStatus deleteItems(const platform::KeychainQuery& query) override { return target_->deleteItems(query); }
  platform::OSStatus transaction(const std::function<bool()>& body) override { return target_->transaction(body); }
  platform::Keychain& target() { return *target_; }

 private:
  std::shared_ptr<platform::Keychain> target_;
};

class ForwardingAESGCM : public platform::AESGCM {
 public:
  explicit ForwardingAESGCM(std::shared_ptr<platform::AESGCM> target) : target_(std::move(target)) {}
  bool sealInPlace(const platform::SymmetricKey& key, std::span<std::uint8_t> combined) override {
    return target_->sealInPlace(key, combined);
  }
  bool openInPlace(const platform::SymmetricKey& key, std::span<std::uint8_t> combined) override {
    return target_->openInPlace(key, combined);
  }
  bool sealPieces(const platform::SymmetricKey& key, std::size_t textSize, const PieceSource& source,
                  const PieceSink& sink) override {
    return target_->sealPieces(key, textSize, source, sink);
  }
  bool openPieces(const platform::SymmetricKey& key, std::size_t combinedSize, const PieceSource& source,
                  const PieceSink& sink) override {
    return target_->openPieces(key, combinedSize, source, sink);
  }
  platform::AESGCM& target() { return *target_; }

 private:
  std::shared_ptr<platform::AESGCM> target_;
};

// The wrapped cipher's in-place calls only: the piece by piece calls fall back
// to the interface's defaults (the whole text in one buffer, sealed or opened in
// place), the road of a host whose AES-GCM is one-shot only.
class InPlaceOnlyAESGCM : public ForwardingAESGCM {
 public:
  using ForwardingAESGCM::ForwardingAESGCM;
  bool sealPieces(const platform::SymmetricKey& key, std::size_t textSize, const PieceSource& source,
                  const PieceSink& sink) override {
    return platform::AESGCM::sealPieces(key, textSize, source, sink);
  }
  bool openPieces(const platform::SymmetricKey& key, std::size_t combinedSize, const PieceSource& source,
                  const PieceSink& sink) override {
    return platform::AESGCM::openPieces(key, combinedSize, source, sink);
  }
};

class ForwardingUserDefaults : public platform::UserDefaults {
 public:
  explicit ForwardingUserDefaults(std::shared_ptr<platform::UserDefaults> target) : target_(std::move(target)) {}
  std::optional<platform::DefaultsValue> objectForKey(const std::string& key) override {
    return target_->objectForKey(key);
  }
  void setObject(const std::string& key, const platform::DefaultsValue& value) override {
    target_->setObject(key, value);
  }
  void removeObjectForKey(const std::string& key) override { target_->removeObjectForKey(key); }
  platform::UserDefaults& target() { return *target_; }

 private:
  std::shared_ptr<platform::UserDefaults> target_;
};

}  // namespace testsupport
