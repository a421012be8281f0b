// A simulated device with a bridge of the test's own over the device's platform
// (tests/support/BridgeRig.h), whose application notes each search.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/sim/SimDevice.h"
#include "tests/support/BridgeRig.h"

namespace kestrane {
extern const std::string_view pageScriptText;
}

namespace bridge_test {

using platform::Json;

// The application as the bridge sees it, noting the virtual time of every
// search (each search enumerates the connected scenes once).
class SearchCountingApplication : public platform::Application {
 public:
  SearchCountingApplication(sim::Device& device) : device_(device) {}
  std::vector<std::shared_ptr<platform::Scene>> connectedScenes() override {
    searchTimes.push_back(device_.scheduler().now());
    return device_.application().connectedScenes();
  }
  std::vector<std::shared_ptr<platform::Window>> windows() override { return device_.application().windows(); }
  void openURL(const platform::URL& url, const Json& options) override { device_.application().openURL(url, options); }

  std::vector<double> searchTimes;

 private:
  sim::Device& device_;
};

inline sim::DeviceOptions deviceOptions() { return testsupport::pageRigOptions(); }

// The page rig with an application that notes its searches, under the bridge.
struct BridgeEnv : testsupport::PageRig {
  explicit BridgeEnv(sim::DeviceOptions options = deviceOptions()) : PageRig(std::move(options)) {
    platform.sharedApplication = application;
    bridge = std::make_shared<kestrane::KestranePlatformNative>(sharedPlatform);
  }

  Json page(const std::string& js, int frame = 0) {
    auto r = device.page(js, frame);
    EXPECT_TRUE(r.ok) << js << ": " << r.error;
    return r.value;
  }

  std::shared_ptr<SearchCountingApplication> application = std::make_shared<SearchCountingApplication>(device);
};

class BridgeTest : public ::testing::Test, protected BridgeEnv {};

}  // namespace bridge_test
