#include "SimKeychain.h"

#include <charconv>

#include "platform/foundation/KeychainAttributes.h"
#include "platform/linux/SystemRandom.h"

namespace sim {
namespace {

using platform::KeychainAttributes;
using platform::KeychainCall;
using platform::KeychainQuery;
using platform::KeychainValue;
using platform::OSStatus;

// An armed failure's detail is the status to answer; anything unreadable stands
// for "no key store".
OSStatus statusFromDetail(const std::string& detail) {
  OSStatus status = platform::errSecNotAvailable;
  auto [end, ec] = std::from_chars(detail.data(), detail.data() + detail.size(), status);
  if (ec != std::errc() || end != detail.data() + detail.size() || status == platform::errSecSuccess)
    return platform::errSecNotAvailable;
  return status;
}

// Queries as recorded: [[name, value], ...] in the caller's order, data as its
// length only.
Json valueToJson(const KeychainValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  return Json{{"bytes", std::get<platform::Bytes>(value).size()}};
}

Json queryToJson(const KeychainQuery& query) {
  Json out = Json::array();
  for (const auto& [name, value] : query) out.push_back(Json::array({name, valueToJson(value)}));
  return out;
}

// Whether an item of the app's group, keyed `key`, is one that `a` names. A
// search or delete without the flag sees only items that do not synchronize.
template <typename Key>
bool matches(const Key& key, const KeychainAttributes& a) {
  const auto& [cls, service, account, group, synchronizable] = key;
  return group == SimKeychain::kAppAccessGroup && cls == *a.cls && (!a.service || service == *a.service) &&
         (!a.account || account == *a.account) && synchronizable == a.synchronizable.value_or(false);
}

}  // namespace

SimKeychain::SimKeychain(SimContext& context) : context_(context) {}

OSStatus SimKeychain::before(const char* operation) {
  // The call holds the calling thread for its time, whatever it answers.
  if (callTime_ > 0) context_.scheduler.advance(callTime_);
  if (auto failure = context_.failures.take(operation)) return statusFromDetail(*failure);
  if (locked_) return platform::errSecInteractionNotAllowed;
  return platform::errSecSuccess;
}

platform::OSStatus SimKeychain::copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) {
  if (result) result->reset();
  OSStatus status = platform::errSecItemNotFound;
  KeychainAttributes a;
  if (OSStatus refused = before("keychain.copyMatching"); refused != platform::errSecSuccess) {
    status = refused;
  } else if (!parseKeychainQuery(KeychainCall::CopyMatching, query, a)) {
    status = platform::errSecParam;
  } else {
    for (const auto& [key, item] : items_) {
      if (!matches(key, a)) continue;
      status = platform::errSecSuccess;
      if (a.returnData.value_or(false) && result) *result = item.data;
      break;
    }
  }
  context_.effects.record("keychain.copyMatching", {{"query", queryToJson(query)}, {"status", status}});
  return status;
}

platform::OSStatus SimKeychain::add(const KeychainQuery& attributes) {
  OSStatus status = platform::errSecSuccess;
  KeychainAttributes a;
  if (OSStatus refused = before("keychain.add"); refused != platform::errSecSuccess) {
    status = refused;
  } else if (!parseKeychainQuery(KeychainCall::Add, attributes, a)) {
    status = platform::errSecParam;
  } else {
    const bool synchronizable = a.synchronizable.value_or(false);
    if (race_) {
      items_.insert_or_assign(
          Key{*a.cls, *a.service, *a.account, kAppAccessGroup, false},
          Item{platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, false, std::move(*race_), kAppAccessGroup});
      race_.reset();
      context_.effects.record("keychain.race", {{"service", *a.service}, {"account", *a.account}});
    }
    Key key{*a.cls, *a.service, *a.account, kAppAccessGroup, synchronizable};
    Item item{a.accessible.value_or(""), synchronizable, a.data ? *a.data : platform::Bytes{}, kAppAccessGroup};
    if (!items_.emplace(std::move(key), std::move(item)).second) status = platform::errSecDuplicateItem;
  }
  context_.effects.record("keychain.add", {{"attributes", queryToJson(attributes)}, {"status", status}});
  return status;
}

platform::OSStatus SimKeychain::deleteItems(const KeychainQuery& query) {
  OSStatus status = platform::errSecItemNotFound;
  KeychainAttributes a;
  if (OSStatus refused = before("keychain.delete"); refused != platform::errSecSuccess) {
    status = refused;
  } else if (!parseKeychainQuery(KeychainCall::Delete, query, a)) {
    status = platform::errSecParam;
  } else {
    for (auto it = items_.begin(); it != items_.end();) {
      bool hit = matches(it->first, a) && (!a.accessible || it->second.accessible == *a.accessible);
      if (hit) {
        it = items_.erase(it);
        status = platform::errSecSuccess;
      } else {
        ++it;
      }
    }
  }
  context_.effects.record("keychain.delete", {{"query", queryToJson(query)}, {"status", status}});
  return status;
}

platform::OSStatus SimKeychain::transaction(const std::function<bool()>& body) {
  if (inTransaction_) return platform::errSecParam;
  auto saved = rollsBack_ ? items_ : decltype(items_){};
  inTransaction_ = true;
  bool commit = body ? body() : false;
  inTransaction_ = false;
  OSStatus status = platform::errSecSuccess;
  if (commit) {
    if (auto failure = context_.failures.take("keychain.transaction")) status = statusFromDetail(*failure);
  }
  bool committed = commit && status == platform::errSecSuccess;
  if (!committed && rollsBack_) items_ = std::move(saved);
  context_.effects.record("keychain.transaction", {{"committed", committed}, {"status", status}});
  return status;
}

std::optional<SimKeychain::Item> SimKeychain::item(const std::string& service, const std::string& account) const {
  auto it = items_.find(Key{platform::kSecClassGenericPassword, service, account, kAppAccessGroup, false});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void SimKeychain::setItem(const std::string& service, const std::string& account, Item item) {
  Key key{platform::kSecClassGenericPassword, service, account, item.accessGroup, item.synchronizable};
  items_.insert_or_assign(std::move(key), std::move(item));
}

std::vector<SimKeychain::Item> SimKeychain::itemsNamed(const std::string& service, const std::string& account) const {
  std::vector<Item> out;
  for (const auto& [key, item] : items_)
    if (std::get<1>(key) == service && std::get<2>(key) == account) out.push_back(item);
  return out;
}

platform::OSStatus SimRandom::copyBytes(std::size_t count, std::uint8_t* bytes) {
  OSStatus status = platform::errSecSuccess;
  if (auto failure = context_.failures.take("random.copyBytes")) {
    status = statusFromDetail(*failure);
  } else {
    static const auto system = linuxp::makeSystemRandom();
    status = system->copyBytes(count, bytes);
  }
  context_.effects.record("random.copyBytes", {{"count", count}, {"status", status}});
  return status;
}

}  // namespace sim
