#include "../Platform.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "Mutex.h"

namespace platform {

namespace {
std::shared_ptr<Platform>& slot() {
  static std::shared_ptr<Platform> p;
  return p;
}
struct Registry {
  Mutex mutex;
  std::map<std::string, DelegateFactory> factories GUARDED_BY(mutex);
};
Registry& registry() {
  static Registry r;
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
  Registry& r = registry();
  MutexLock lock(r.mutex);
  r.factories[name] = std::move(factory);
}

std::unique_ptr<ApplicationDelegate> makeDelegate(const std::string& name) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  auto it = r.factories.find(name);
  if (it == r.factories.end()) return nullptr;
  return it->second();
}

}  // namespace platform
