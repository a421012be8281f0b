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

template <typename Key>
bool matches(const Key& key, const KeychainAttributes& a) {
  const auto& [cls, service, account] = key;
  return cls == *a.cls && (!a.service || service == *a.service) && (!a.account || account == *a.account);
}

}  // namespace

SimKeychain::SimKeychain(SimContext& context) : context_(context) {}

platform::OSStatus SimKeychain::copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) {
  if (result) result->reset();
  OSStatus status = platform::errSecItemNotFound;
  KeychainAttributes a;
  if (auto failure = context_.failures.take("keychain.copyMatching")) {
    status = statusFromDetail(*failure);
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
  if (auto failure = context_.failures.take("keychain.add")) {
    status = statusFromDetail(*failure);
  } else if (!parseKeychainQuery(KeychainCall::Add, attributes, a)) {
    status = platform::errSecParam;
  } else {
    auto key = std::make_tuple(*a.cls, *a.service, *a.account);
    Item item{a.accessible.value_or(""), a.synchronizable.value_or(false), a.data ? *a.data : platform::Bytes{}};
    if (!items_.emplace(std::move(key), std::move(item)).second) status = platform::errSecDuplicateItem;
  }
  context_.effects.record("keychain.add", {{"attributes", queryToJson(attributes)}, {"status", status}});
  return status;
}

platform::OSStatus SimKeychain::deleteItems(const KeychainQuery& query) {
  OSStatus status = platform::errSecItemNotFound;
  KeychainAttributes a;
  if (auto failure = context_.failures.take("keychain.delete")) {
    status = statusFromDetail(*failure);
  } else if (!parseKeychainQuery(KeychainCall::Delete, query, a)) {
    status = platform::errSecParam;
  } else {
    for (auto it = items_.begin(); it != items_.end();) {
      bool hit = matches(it->first, a) && (!a.accessible || it->second.accessible == *a.accessible) &&
                 (!a.synchronizable || it->second.synchronizable == *a.synchronizable);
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
  auto before = rollsBack_ ? items_ : decltype(items_){};
  inTransaction_ = true;
  bool commit = body ? body() : false;
  inTransaction_ = false;
  OSStatus status = platform::errSecSuccess;
  if (commit) {
    if (auto failure = context_.failures.take("keychain.transaction")) status = statusFromDetail(*failure);
  }
  bool committed = commit && status == platform::errSecSuccess;
  if (!committed && rollsBack_) items_ = std::move(before);
  context_.effects.record("keychain.transaction", {{"committed", committed}, {"status", status}});
  return status;
}

std::optional<SimKeychain::Item> SimKeychain::item(const std::string& service, const std::string& account) const {
  auto it = items_.find(std::make_tuple(std::string(platform::kSecClassGenericPassword), service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void SimKeychain::setItem(const std::string& service, const std::string& account, Item item) {
  items_.insert_or_assign(std::make_tuple(std::string(platform::kSecClassGenericPassword), service, account),
                          std::move(item));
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
