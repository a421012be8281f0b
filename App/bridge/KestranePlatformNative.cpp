#include "KestranePlatformNative.h"

namespace kestrane {
// Placeholder bodies until the bridge work lands.
KestranePlatformNative::KestranePlatformNative(platform::Platform& p) : platform_(p) {}
std::shared_ptr<KestranePlatformNative> KestranePlatformNative::shared() { return nullptr; }
void KestranePlatformNative::didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage&) {}
void KestranePlatformNative::attemptAttach() {}
std::shared_ptr<platform::WebView> KestranePlatformNative::findWebView() { return nullptr; }
std::shared_ptr<platform::WebView> KestranePlatformNative::findWebViewInTree(const std::shared_ptr<platform::View>&) { return nullptr; }
void KestranePlatformNative::attach(const std::shared_ptr<platform::WebView>&) {}
void KestranePlatformNative::handleMessage(const platform::ScriptMessage&) {}
}  // namespace kestrane
