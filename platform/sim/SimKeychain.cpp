#include "SimKeychain.h"

#include <charconv>

#include "platform/linux/SystemRandom.h"

namespace sim {
namespace {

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

// The attributes of a query, type-checked; false on an attribute this store does
// not know or of the wrong kind.
struct Attributes {
  std::optional<std::string> cls, service, account, accessible, matchLimit;
  std::optional<bool> synchronizable, returnData;
  std::optional<platform::Bytes> data;
};

bool readAttributes(const KeychainQuery& query, Attributes& a) {
  for (const auto& [name, value] : query) {
    const auto* text = std::get_if<std::string>(&value);
    const auto* flag = std::get_if<bool>(&value);
    const auto* bytes = std::get_if<platform::Bytes>(&value);
    if (name == platform::kSecClass && text)
      a.cls = *text;
    else if (name == platform::kSecAttrService && text)
      a.service = *text;
    else if (name == platform::kSecAttrAccount && text)
      a.account = *text;
    else if (name == platform::kSecAttrAccessible && text)
      a.accessible = *text;
    else if (name == platform::kSecMatchLimit && text)
      a.matchLimit = *text;
    else if (name == platform::kSecAttrSynchronizable && flag)
      a.synchronizable = *flag;
    else if (name == platform::kSecReturnData && flag)
      a.returnData = *flag;
    else if (name == platform::kSecValueData && bytes)
      a.data = *bytes;
    else
      return false;
  }
  return a.cls.has_value();
}

template <typename Key>
bool matches(const Key& key, const Attributes& a) {
  const auto& [cls, service, account] = key;
  return cls == *a.cls && (!a.service || service == *a.service) && (!a.account || account == *a.account);
}

}  // namespace

SimKeychain::SimKeychain(SimContext& context) : context_(context) {}

platform::OSStatus SimKeychain::copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) {
  if (result) result->reset();
  OSStatus status = platform::errSecItemNotFound;
  Attributes a;
  if (auto failure = context_.failures.take("keychain.copyMatching")) {
    status = statusFromDetail(*failure);
  } else if (!readAttributes(query, a) || a.accessible || a.synchronizable || a.data ||
             (a.matchLimit && *a.matchLimit != platform::kSecMatchLimitOne)) {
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
  Attributes a;
  if (auto failure = context_.failures.take("keychain.add")) {
    status = statusFromDetail(*failure);
  } else if (!readAttributes(attributes, a) || !a.service || !a.account || a.returnData || a.matchLimit) {
    status = platform::errSecParam;
  } else {
    auto key = std::make_tuple(*a.cls, *a.service, *a.account);
    Item item{a.accessible.value_or(""), a.synchronizable.value_or(false), a.data.value_or(platform::Bytes{})};
    if (!items_.emplace(std::move(key), std::move(item)).second) status = platform::errSecDuplicateItem;
  }
  context_.effects.record("keychain.add", {{"attributes", queryToJson(attributes)}, {"status", status}});
  return status;
}

platform::OSStatus SimKeychain::deleteItems(const KeychainQuery& query) {
  OSStatus status = platform::errSecItemNotFound;
  Attributes a;
  if (auto failure = context_.failures.take("keychain.delete")) {
    status = statusFromDetail(*failure);
  } else if (!readAttributes(query, a) || a.returnData || a.matchLimit || a.data) {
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
