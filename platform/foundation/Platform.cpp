#include "../Platform.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {

namespace {
std::shared_ptr<Platform>& slot() {
  static std::shared_ptr<Platform> p;
  return p;
}
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, DelegateFactory>& registry() {
  static std::map<std::string, DelegateFactory> r;
  return r;
}
}  // namespace

void install(std::shared_ptr<Platform> platform) { slot() = std::move(platform); }

std::shared_ptr<Platform> installed() {
  auto& p = slot();
  if (!p) {
    std::fputs("platform::current() used before a host installed a platform\n", stderr);
    std::abort();
  }
  return p;
}

Platform& current() { return *installed(); }

void registerDelegateClass(const std::string& name, DelegateFactory factory) {
  std::lock_guard lock(registryMutex());
  registry()[name] = std::move(factory);
}

std::unique_ptr<ApplicationDelegate> makeDelegate(const std::string& name) {
  std::lock_guard lock(registryMutex());
  auto it = registry().find(name);
  if (it == registry().end()) return nullptr;
  return it->second();
}

}  // namespace platform
