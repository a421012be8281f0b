// The desktop's audio session over libpulse's threaded main loop.
//
// Threads: the server's state (devices, defaults, the speaker override's memory)
// lives on the loop's thread and is touched only with the loop's lock held, which
// the loop holds while it runs a callback. What callers read (the route, the
// category and the rest) is a copy under the session's own mutex, so reading
// never waits on the server. A route change is posted from the loop's thread with
// the loop's lock held but not the mutex: an observer that runs there may read the
// route and request an override, which then is sent without waiting for its answer
// (the loop cannot wait on itself).
#include "DesktopAudioSession.h"

#include <pulse/pulseaudio.h>

#include <map>
#include <set>
#include <type_traits>

#include "PulsePorts.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {

namespace {

using platform::AudioPortOverride;
using platform::AudioSessionPortDescription;
using platform::AudioSessionRouteDescription;

constexpr pa_usec_t kOperationTimeout = 2 * PA_USEC_PER_SEC;
// AVAudioSessionErrorCodeUnspecified ('what').
constexpr std::int64_t kUnspecifiedError = 0x77686174;

enum Reason : std::uint64_t {
  kNewDeviceAvailable = 1,
  kOldDeviceUnavailable = 2,
  kOverride = 4,
  kRouteConfigurationChange = 8,
};

AudioSessionRouteDescription builtInRoute() {
  return {{{platform::AVAudioSessionPortBuiltInMic, "Microphone"}},
          {{platform::AVAudioSessionPortBuiltInSpeaker, "Speaker"}}};
}

struct Port {
  std::string name, description;
  int type = PA_DEVICE_PORT_TYPE_UNKNOWN;
  int available = PA_PORT_AVAILABLE_UNKNOWN;
};

struct Device {
  std::string name, description;
  AudioDeviceFacts facts;  // without the port
  std::vector<Port> ports;
  std::string activePort;
  bool monitor = false;

  const Port* port(const std::string& portName) const {
    for (const auto& p : ports)
      if (p.name == portName) return &p;
    return nullptr;
  }
};

std::string property(pa_proplist* props, const char* key) {
  const char* value = props ? pa_proplist_gets(props, key) : nullptr;
  return value ? value : "";
}

template <typename Info>
Device deviceFrom(const Info* info, bool output) {
  Device d;
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : d.name;
  d.facts.output = output;
  d.facts.deviceName = d.name;
  d.facts.bus = property(info->proplist, "device.bus");
  d.facts.api = property(info->proplist, "device.api");
  d.facts.formFactor = property(info->proplist, "device.form_factor");
  d.facts.bluetoothProfile = property(info->proplist, "bluetooth.protocol");
  if (d.facts.bluetoothProfile.empty()) d.facts.bluetoothProfile = property(info->proplist, "api.bluez5.profile");
  for (std::uint32_t i = 0; i < info->n_ports; ++i) {
    const auto* p = info->ports[i];
    d.ports.push_back(
        {p->name ? p->name : "", p->description ? p->description : "", static_cast<int>(p->type), p->available});
  }
  if (info->active_port && info->active_port->name) d.activePort = info->active_port->name;
  return d;
}

// What identifies a route: the default devices and their active ports.
struct RouteKey {
  std::string sink, sinkPort, source, sourcePort;
  friend bool operator==(const RouteKey&, const RouteKey&) = default;
};

bool sameRoute(const AudioSessionRouteDescription& a, const AudioSessionRouteDescription& b) {
  auto same = [](const std::vector<AudioSessionPortDescription>& x, const std::vector<AudioSessionPortDescription>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i].portType != y[i].portType || x[i].portName != y[i].portName) return false;
    return true;
  };
  return same(a.inputs, b.inputs) && same(a.outputs, b.outputs);
}

AudioSessionPortDescription describe(const Device& d) {
  AudioDeviceFacts facts = d.facts;
  const Port* active = d.port(d.activePort);
  if (active) {
    facts.portName = active->name;
    facts.portType = active->type;
  }
  std::string type = audioPortTypeFor(facts);
  // A Bluetooth or USB device is named for itself ("WH-1000XM4"), a built-in one
  // for its port ("Headphones", "Speakers").
  const bool namedForDevice = type == platform::AVAudioSessionPortBluetoothA2DP ||
                              type == platform::AVAudioSessionPortBluetoothHFP ||
                              type == platform::AVAudioSessionPortUSBAudio;
  std::string name = !namedForDevice && active && !active->description.empty() ? active->description : d.description;
  return {std::move(type), std::move(name)};
}

class PulseAudioSession : public DesktopAudioSession {
 public:
  explicit PulseAudioSession(DesktopAudioOptions options) : options_(std::move(options)) {}

  ~PulseAudioSession() override {
    // Released by an observer on the loop: leave the loop be.
    if (loop_ && pa_threaded_mainloop_in_thread(loop_)) return;
    discard();
  }

  // Connects and reads the first state, or gives up and keeps the built-in route.
  void connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options_.appName.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), options_.appName.c_str(), props);
    pa_proplist_free(props);
    bool ok = false;
    if (context_) {
      pa_context_set_state_callback(context_, &PulseAudioSession::stateChanged, this);
      if (pa_context_connect(context_, options_.server.empty() ? nullptr : options_.server.c_str(),
                             PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
          pa_threaded_mainloop_start(loop_) >= 0) {
        pa_threaded_mainloop_lock(loop_);
        const double seconds = options_.connectTimeoutSeconds > 0 ? options_.connectTimeoutSeconds : 0;
        ok = waitUntil([this] { return loaded_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); },
                       static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC)) &&
             loaded_;
        if (ok) {
          platform::MutexLock lock(mutex_);
          connected_ = true;
        }
        pa_threaded_mainloop_unlock(loop_);
      }
    }
    if (!ok) discard();
  }

  std::optional<platform::Error> setCategory(const std::string& category, const std::string& mode,
                                             std::uint64_t options) override {
    platform::MutexLock lock(mutex_);
    category_ = category;
    mode_ = mode;
    categoryOptions_ = options;
    return std::nullopt;
  }

  std::optional<platform::Error> setActive(bool active, std::uint64_t) override {
    platform::MutexLock lock(mutex_);
    active_ = active;
    return std::nullopt;
  }

  std::string category() override {
    return locked([this]() REQUIRES(mutex_) { return category_; });
  }
  std::string mode() override {
    return locked([this]() REQUIRES(mutex_) { return mode_; });
  }
  std::uint64_t categoryOptions() override {
    return locked([this]() REQUIRES(mutex_) { return categoryOptions_; });
  }
  bool isActive() override {
    return locked([this]() REQUIRES(mutex_) { return active_; });
  }
  AudioPortOverride portOverride() override {
    return locked([this]() REQUIRES(mutex_) { return override_; });
  }
  bool hasSoundServer() override {
    return locked([this]() REQUIRES(mutex_) { return connected_; });
  }
  AudioSessionRouteDescription currentRoute() override {
    return locked([this]() REQUIRES(mutex_) { return route_; });
  }

  std::optional<platform::Error> overrideOutputAudioPort(AudioPortOverride portOverride) override {
    {
      platform::MutexLock lock(mutex_);
      override_ = portOverride;
      if (!connected_) return std::nullopt;
    }
    const bool onLoop = pa_threaded_mainloop_in_thread(loop_);
    if (!onLoop) pa_threaded_mainloop_lock(loop_);
    std::optional<platform::Error> error;
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) error = switchPort(portOverride, onLoop);
    if (!onLoop) pa_threaded_mainloop_unlock(loop_);
    return error;
  }

 private:
  // Runs `read` with mutex_ held and gives its answer.
  template <typename Read>
  std::invoke_result_t<Read> locked(Read read) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return read();
  }

  // --- On the loop's thread, or with the loop's lock held ---

  // Waits (lock held, not on the loop) until `done` or `timeout` passes; false on timeout.
  template <typename Done>
  bool waitUntil(Done done, pa_usec_t timeout) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop_};
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + timeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* t = static_cast<Timer*>(data);
          t->fired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
    if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
  }

  void discard() {
    if (!loop_) return;
    if (context_) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    context_ = nullptr;
    loop_ = nullptr;
  }

  static void stateChanged(pa_context* c, void* data) {
    auto* self = static_cast<PulseAudioSession*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(c, &PulseAudioSession::changed, self);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        self->query(pa_context_get_server_info(c, &PulseAudioSession::serverInfo, self));
        self->query(pa_context_get_sink_info_list(c, &PulseAudioSession::sinkInfo, self));
        self->query(pa_context_get_source_info_list(c, &PulseAudioSession::sourceInfo, self));
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->lost();
        break;
      default:
        break;
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  void query(pa_operation* op) {
    if (!op) return;
    ++outstanding_;
    pa_operation_unref(op);
  }

  // One answer in: once nothing is outstanding the state is whole again.
  void answered() {
    if (--outstanding_ > 0) return;
    if (!loaded_) {
      loaded_ = true;
      establish();
      pa_threaded_mainloop_signal(loop_, 0);
    } else {
      refresh();
    }
  }

  static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseAudioSession*>(data);
    if (info) {
      self->defaultSink_ = info->default_sink_name ? info->default_sink_name : "";
      self->defaultSource_ = info->default_source_name ? info->default_source_name : "";
    }
    self->answered();
  }

  static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<PulseAudioSession*>(data);
    if (eol != 0) return self->answered();  // end of the list, or the sink is gone already
    self->sinks_[info->index] = deviceFrom(info, true);
  }

  static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<PulseAudioSession*>(data);
    if (eol != 0) return self->answered();
    Device d = deviceFrom(info, false);
    d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    self->sources_[info->index] = std::move(d);
  }

  static void changed(pa_context* c, pa_subscription_event_type_t event, std::uint32_t index, void* data) {
    auto* self = static_cast<PulseAudioSession*>(data);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->query(pa_context_get_server_info(c, &PulseAudioSession::serverInfo, self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (removed)
        self->sinks_.erase(index);
      else
        self->query(pa_context_get_sink_info_by_index(c, index, &PulseAudioSession::sinkInfo, self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      if (removed)
        self->sources_.erase(index);
      else
        self->query(pa_context_get_source_info_by_index(c, index, &PulseAudioSession::sourceInfo, self));
    }
    if (removed && self->outstanding_ == 0 && self->loaded_) self->refresh();
  }

  static const Device* byName(const std::map<std::uint32_t, Device>& devices, const std::string& name) {
    for (const auto& [index, d] : devices)
      if (d.name == name) return &d;
    return nullptr;
  }

  // The route the server's state gives, or none while the defaults name devices
  // not yet (or no longer) known: the server's next answer completes the picture.
  std::optional<std::pair<RouteKey, AudioSessionRouteDescription>> routeNow() const {
    RouteKey key;
    AudioSessionRouteDescription route;
    if (!defaultSink_.empty()) {
      const Device* sink = byName(sinks_, defaultSink_);
      if (!sink) return std::nullopt;
      key.sink = sink->name;
      key.sinkPort = sink->activePort;
      route.outputs.push_back(describe(*sink));
    }
    if (!defaultSource_.empty()) {
      const Device* source = byName(sources_, defaultSource_);
      if (!source) return std::nullopt;
      if (!source->monitor) {
        key.source = source->name;
        key.sourcePort = source->activePort;
        route.inputs.push_back(describe(*source));
      }
    }
    return std::make_pair(std::move(key), std::move(route));
  }

  // What the devices and ports were when the route last changed, for the reason
  // of the next change.
  void remember() {
    knownDevices_.clear();
    knownPorts_.clear();
    for (const auto* devices : {&sinks_, &sources_})
      for (const auto& [index, d] : *devices) {
        const std::string id = (devices == &sinks_ ? "sink:" : "source:") + d.name;
        knownDevices_.insert(id);
        for (const auto& p : d.ports) knownPorts_[id + "#" + p.name] = p.available;
      }
  }

  void establish() {
    auto now = routeNow();
    if (!now) now.emplace(RouteKey{}, AudioSessionRouteDescription{});
    key_ = now->first;
    remember();
    platform::MutexLock lock(mutex_);
    route_ = now->second;
  }

  Reason reasonFor(const RouteKey& before, const RouteKey& after) {
    if (overrideSwitching_ && before.sink == after.sink && before.source == after.source &&
        before.sinkPort != after.sinkPort) {
      overrideSwitching_ = false;
      return kOverride;
    }
    struct Side {
      const char* kind;
      const std::map<std::uint32_t, Device>& devices;
      const std::string &oldName, &oldPort, &newName, &newPort;
    };
    const Side sides[] = {{"sink:", sinks_, before.sink, before.sinkPort, after.sink, after.sinkPort},
                          {"source:", sources_, before.source, before.sourcePort, after.source, after.sourcePort}};
    for (const Side& s : sides) {
      if (s.oldName == s.newName && s.oldPort == s.newPort) continue;
      if (!s.oldName.empty()) {
        const Device* old = byName(s.devices, s.oldName);
        const Port* port = old ? old->port(s.oldPort) : nullptr;
        if (!old || (port && port->available == PA_PORT_AVAILABLE_NO)) return kOldDeviceUnavailable;
      }
      if (!s.newName.empty()) {
        const std::string id = s.kind + s.newName;
        if (!knownDevices_.count(id)) return kNewDeviceAvailable;
        auto was = knownPorts_.find(id + "#" + s.newPort);
        if (was != knownPorts_.end() && was->second == PA_PORT_AVAILABLE_NO) return kNewDeviceAvailable;
      }
    }
    return kRouteConfigurationChange;
  }

  void refresh() {
    auto now = routeNow();
    if (!now) return;
    {
      platform::MutexLock lock(mutex_);
      if (now->first == key_ && sameRoute(now->second, route_)) return;
    }
    const Reason reason = reasonFor(key_, now->first);
    key_ = now->first;
    remember();
    {
      platform::MutexLock lock(mutex_);
      route_ = now->second;
    }
    post(reason);
  }

  void lost() {
    {
      platform::MutexLock lock(mutex_);
      if (!connected_) return;
      connected_ = false;
      route_ = builtInRoute();
    }
    post(kOldDeviceUnavailable);
  }

  void post(Reason reason) {
    if (!options_.center) return;
    options_.center->post({platform::AVAudioSessionRouteChangeNotification,
                           platform::Json{{platform::AVAudioSessionRouteChangeReasonKey, std::uint64_t{reason}}}});
  }

  std::optional<platform::Error> switchPort(AudioPortOverride portOverride, bool onLoop) {
    const Device* sink = byName(sinks_, defaultSink_);
    std::string target;
    if (portOverride == AudioPortOverride::Speaker) {
      const Port* speaker = nullptr;
      if (sink)
        for (const auto& p : sink->ports) {
          const bool isSpeaker = p.type == PA_DEVICE_PORT_TYPE_SPEAKER ||
                                 (p.type == PA_DEVICE_PORT_TYPE_UNKNOWN && p.name.find("speaker") != std::string::npos);
          if (isSpeaker && p.available != PA_PORT_AVAILABLE_NO) {
            speaker = &p;
            break;
          }
        }
      if (!speaker || speaker->name == sink->activePort) return std::nullopt;
      replaced_ = {sink->name, sink->activePort, speaker->name};
      target = speaker->name;
    } else {
      const Replaced replaced = replaced_;
      replaced_ = {};
      if (!sink || replaced.sink != sink->name || sink->activePort != replaced.speakerPort) return std::nullopt;
      const Port* previous = sink->port(replaced.previousPort);
      if (!previous || previous->available == PA_PORT_AVAILABLE_NO) return std::nullopt;
      target = previous->name;
    }

    struct Result {
      pa_threaded_mainloop* loop;
      bool done = false, ok = false;
    };
    auto result = std::make_shared<Result>(Result{loop_});
    // Owned by the callback when not waited for.
    auto* held = new std::shared_ptr<Result>(result);
    pa_operation* op = pa_context_set_sink_port_by_name(
        context_, sink->name.c_str(), target.c_str(),
        [](pa_context*, int success, void* data) {
          auto* r = static_cast<std::shared_ptr<Result>*>(data);
          (*r)->done = true;
          (*r)->ok = success != 0;
          pa_threaded_mainloop_signal((*r)->loop, 0);
          delete r;
        },
        held);
    if (!op) {
      delete held;
      return failure();
    }
    overrideSwitching_ = true;
    if (onLoop) {
      pa_operation_unref(op);
      return std::nullopt;
    }
    const bool answered = waitUntil([&] { return result->done; }, kOperationTimeout);
    if (!answered) {
      pa_operation_cancel(op);  // the callback will not run: its hold goes with it
      delete held;
    }
    pa_operation_unref(op);
    if (answered && result->ok) return std::nullopt;
    overrideSwitching_ = false;
    return failure();
  }

  platform::Error failure() {
    const char* text = pa_strerror(pa_context_errno(context_));
    return {"NSOSStatusErrorDomain", kUnspecifiedError, {{"NSLocalizedDescription", text ? text : "(null)"}}, {}};
  }

  DesktopAudioOptions options_;

  // What the session's callers read and set, from any thread; PulseAudio's
  // state below is under the loop's own lock instead.
  platform::Mutex mutex_;
  std::string category_ GUARDED_BY(mutex_) = platform::AVAudioSessionCategorySoloAmbient;
  std::string mode_ GUARDED_BY(mutex_) = platform::AVAudioSessionModeDefault;
  std::uint64_t categoryOptions_ GUARDED_BY(mutex_) = 0;
  bool active_ GUARDED_BY(mutex_) = false;
  AudioPortOverride override_ GUARDED_BY(mutex_) = AudioPortOverride::None;
  bool connected_ GUARDED_BY(mutex_) = false;
  AudioSessionRouteDescription route_ GUARDED_BY(mutex_) = builtInRoute();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // With the loop's lock held.
  std::map<std::uint32_t, Device> sinks_, sources_;
  std::string defaultSink_, defaultSource_;
  int outstanding_ = 0;
  bool loaded_ = false;
  RouteKey key_;
  std::set<std::string> knownDevices_;
  std::map<std::string, int> knownPorts_;
  struct Replaced {
    std::string sink, previousPort, speakerPort;
  } replaced_;
  bool overrideSwitching_ = false;
};

}  // namespace

std::shared_ptr<DesktopAudioSession> makeDesktopAudioSession(DesktopAudioOptions options) {
  auto session = std::make_shared<PulseAudioSession>(std::move(options));
  session->connect();
  return session;
}

}  // namespace linuxp
