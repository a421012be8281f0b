#include "SimKeychain.h"

namespace sim {
// Placeholder bodies until the secure-box work lands.
SimKeychain::SimKeychain(SimContext& c) : context_(c) {}
platform::OSStatus SimKeychain::copyMatching(const platform::KeychainQuery&, std::optional<platform::KeychainValue>*) { return platform::errSecItemNotFound; }
platform::OSStatus SimKeychain::add(const platform::KeychainQuery&) { return platform::errSecNotAvailable; }
platform::OSStatus SimKeychain::deleteItems(const platform::KeychainQuery&) { return platform::errSecItemNotFound; }
platform::OSStatus SimKeychain::transaction(const std::function<bool()>& body) { body(); return platform::errSecSuccess; }
std::optional<SimKeychain::Item> SimKeychain::item(const std::string&, const std::string&) const { return std::nullopt; }
void SimKeychain::setItem(const std::string&, const std::string&, Item) {}
platform::OSStatus SimRandom::copyBytes(std::size_t, std::uint8_t*) { return platform::errSecNotAvailable; }
}  // namespace sim
