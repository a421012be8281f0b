/*
 * Follows a PulseAudio server's default devices and publishes them as an audio route. Once the
 * context is ready, the server thread subscribes to changes and runs refresh, which asks for the
 * defaults and then the sink and source lists; finishRefresh counts the answers and, after the
 * last, publishes the route and works out the reason for a change. Gathered values belong to the
 * server thread, while published ones are shared with callers under the state mutex. connect waits
 * until the first route is published. An override only asks the server to switch ports, and the
 * new route arrives through the same refresh.
 */
#include "PulseAudioSession.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "GtkQueues.h"

namespace gtkp {

namespace {
// A device that becomes the default this soon after it appeared was just connected.
constexpr std::chrono::seconds kNewDeviceWindow{5};
}  // namespace

// Tries the port type the server reports first, then words in the port name, then the device's bus
// and form factor. For example, a port of unknown type named "analog-output-headphones" on a USB
// device gives Headphones, because the name is tested before the bus.
std::string portTypeFor(const PortFacts& f) {
  auto has = [&](const char* part) { return f.portName.find(part) != std::string::npos; };
  if (f.output) {
    switch (f.portType) {
      case PA_DEVICE_PORT_TYPE_SPEAKER: return platform::AVAudioSessionPortBuiltInSpeaker;
      case PA_DEVICE_PORT_TYPE_HEADPHONES:
      case PA_DEVICE_PORT_TYPE_HEADSET: return platform::AVAudioSessionPortHeadphones;
      case PA_DEVICE_PORT_TYPE_EARPIECE:
      case PA_DEVICE_PORT_TYPE_HANDSET: return platform::AVAudioSessionPortBuiltInReceiver;
      case PA_DEVICE_PORT_TYPE_HDMI:
      case PA_DEVICE_PORT_TYPE_TV: return platform::AVAudioSessionPortHDMI;
      case PA_DEVICE_PORT_TYPE_USB: return platform::AVAudioSessionPortUSBAudio;
      case PA_DEVICE_PORT_TYPE_BLUETOOTH:
      case PA_DEVICE_PORT_TYPE_PORTABLE: return platform::AVAudioSessionPortBluetoothA2DP;
      case PA_DEVICE_PORT_TYPE_HANDSFREE: return platform::AVAudioSessionPortBluetoothHFP;
      case PA_DEVICE_PORT_TYPE_CAR: return platform::AVAudioSessionPortCarAudio;
      case PA_DEVICE_PORT_TYPE_LINE:
      case PA_DEVICE_PORT_TYPE_SPDIF:
      case PA_DEVICE_PORT_TYPE_AUX:
      case PA_DEVICE_PORT_TYPE_HIFI: return platform::AVAudioSessionPortLineOut;
      default: break;
    }
    if (has("headphone") || has("headset")) return platform::AVAudioSessionPortHeadphones;
    if (has("hdmi")) return platform::AVAudioSessionPortHDMI;
    if (has("speaker")) return platform::AVAudioSessionPortBuiltInSpeaker;
    if (has("iec958") || has("spdif") || has("lineout") || has("line-out")) return platform::AVAudioSessionPortLineOut;
    if (f.bus == "bluetooth")
      return f.formFactor == "hands-free" ? platform::AVAudioSessionPortBluetoothHFP
                                          : platform::AVAudioSessionPortBluetoothA2DP;
    if (f.bus == "usb") return platform::AVAudioSessionPortUSBAudio;
    if (f.formFactor == "headphone" || f.formFactor == "headset") return platform::AVAudioSessionPortHeadphones;
    if (f.formFactor == "tv") return platform::AVAudioSessionPortHDMI;
    if (f.formFactor == "car") return platform::AVAudioSessionPortCarAudio;
    if (f.formFactor == "handset") return platform::AVAudioSessionPortBuiltInReceiver;
    // Internal speakers, and devices that say nothing about themselves.
    return platform::AVAudioSessionPortBuiltInSpeaker;
  }
  switch (f.portType) {
    case PA_DEVICE_PORT_TYPE_MIC: return platform::AVAudioSessionPortBuiltInMic;
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_HEADPHONES: return platform::AVAudioSessionPortHeadsetMic;
    case PA_DEVICE_PORT_TYPE_LINE:
    case PA_DEVICE_PORT_TYPE_AUX: return platform::AVAudioSessionPortLineIn;
    case PA_DEVICE_PORT_TYPE_BLUETOOTH:
    case PA_DEVICE_PORT_TYPE_HANDSFREE: return platform::AVAudioSessionPortBluetoothHFP;
    case PA_DEVICE_PORT_TYPE_USB: return platform::AVAudioSessionPortUSBAudio;
    default: break;
  }
  if (has("headset")) return platform::AVAudioSessionPortHeadsetMic;
  if (has("line")) return platform::AVAudioSessionPortLineIn;
  if (f.bus == "bluetooth") return platform::AVAudioSessionPortBluetoothHFP;
  if (f.bus == "usb") return platform::AVAudioSessionPortUSBAudio;
  if (f.formFactor == "headset") return platform::AVAudioSessionPortHeadsetMic;
  return platform::AVAudioSessionPortBuiltInMic;
}

// The gathered fields are touched only on the server thread and need no lock. finishRefresh copies
// them into the shown ones under the mutex in one step, so other threads never see a half-gathered
// route.
struct PulseAudioSession::State {
  std::mutex mutex;  // guards the fields below (read from any thread)
  bool ready = false, failed = false;
  // Being gathered by a refresh (server thread only).
  int outstanding = 0;
  bool again = false;
  std::string defaultSink, defaultSource;
  Device sink, source;
  std::set<std::string> sinks, sources;
  // The route as last published.
  bool published = false;
  Device shownSink, shownSource;
  // When each sink appeared (sinks there at the start count as always there).
  std::map<std::string, std::chrono::steady_clock::time_point> firstSeen;
  platform::AudioSessionRouteDescription route;
  // The speaker override: the sink and the port it replaced.
  std::string overriddenSink, replacedPort;
  bool overridePending = false;
};

namespace {

std::string prop(pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

template <typename Info>
PulseAudioSession::Device deviceFrom(const Info* info, bool output) {
  PulseAudioSession::Device d;
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : d.name;
  d.facts.output = output;
  d.facts.formFactor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  d.facts.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
  if (info->active_port) {
    d.activePort = info->active_port->name ? info->active_port->name : "";
    d.facts.portName = d.activePort;
    d.facts.portType = static_cast<int>(info->active_port->type);
    if (info->active_port->description && *info->active_port->description) d.description = info->active_port->description;
  }
  for (uint32_t i = 0; i < info->n_ports; ++i) {
    PortFacts p{output, static_cast<int>(info->ports[i]->type), info->ports[i]->name ? info->ports[i]->name : "", "", ""};
    // Takes the first port that portTypeFor calls a speaker and that is not reported unavailable;
    // unknown availability is accepted, since many ports cannot detect a plug. The last test drops
    // ports with neither type nor name, which would otherwise pass through the built-in speaker
    // fallback.
    if (output && d.speakerPort.empty() && info->ports[i]->available != PA_PORT_AVAILABLE_NO &&
        portTypeFor(p) == platform::AVAudioSessionPortBuiltInSpeaker && (p.portType || !p.portName.empty()))
      d.speakerPort = p.portName;
  }
  return d;
}

}  // namespace

PulseAudioSession::PulseAudioSession(std::shared_ptr<platform::NotificationCenter> center)
    : center_(std::move(center)), postQueue_(std::make_shared<WorkerQueue>("kestrane-audio")),
      state_(std::make_unique<State>()) {}

std::shared_ptr<PulseAudioSession> PulseAudioSession::connect(std::shared_ptr<platform::NotificationCenter> center,
                                                              double timeoutSeconds) {
  // The constructor is private, so make_shared cannot be used. From here an early return is enough
  // to clean up: the destructor copes with a loop or context that was never made.
  std::shared_ptr<PulseAudioSession> session(new PulseAudioSession(std::move(center)));
  session->loop_ = pa_threaded_mainloop_new();
  if (!session->loop_) return nullptr;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kestrane");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.kestrane.Platform");
  session->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(session->loop_), "Kestrane", props);
  pa_proplist_free(props);
  if (!session->context_) return nullptr;
  // Callbacks are set before the loop thread starts, so no event can be missed and no loop lock is
  // needed here.
  pa_context_set_state_callback(session->context_, contextState, session.get());
  pa_context_set_subscribe_callback(
      session->context_,
      [](pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self) {
        subscribed(c, static_cast<int>(t), index, self);
      },
      session.get());
  if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
  if (pa_threaded_mainloop_start(session->loop_) < 0) return nullptr;

  // Ready once the first route is known.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // Polls every 5 ms because the answers come on the loop's thread. A failed context ends the wait
  // early, and returning null drops the only reference, which stops the loop.
  for (;;) {
    {
      std::lock_guard lock(session->state_->mutex);
      if (session->state_->published) return session;
      if (session->state_->failed) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

PulseAudioSession::~PulseAudioSession() {
  // The loop stops first: its callbacks hold a raw pointer to this session, and none may run on
  // that thread once the teardown begins. It is freed last because the context uses its API.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseAudioSession::contextState(pa_context* c, void* self) {
  auto* session = static_cast<PulseAudioSession*>(self);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      {
        std::lock_guard lock(session->state_->mutex);
        session->state_->ready = true;
      }
      auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                      PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CARD);
      // Subscribing before the first refresh means a change during that round is reported and sets
      // `again` instead of being lost.
      if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
      session->refresh();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      std::lock_guard lock(session->state_->mutex);
      session->state_->failed = true;
      break;
    }
    default: break;
  }
  pa_threaded_mainloop_signal(session->loop_, 0);
}

void PulseAudioSession::subscribed(pa_context*, int, unsigned, void* self) { static_cast<PulseAudioSession*>(self)->refresh(); }

// Gathers the server's defaults and devices; a change arriving meanwhile asks
// for another round once this one is done.
void PulseAudioSession::refresh() {
  State& s = *state_;
  if (s.outstanding > 0) {
    // A flag rather than a count: a round reads everything afresh, so one more covers a whole
    // burst of events.
    s.again = true;
    return;
  }
  // Counts this query. Its callback adds two for the lists, then each of the three takes one off
  // in finishRefresh: 1, 3, 2, 1, 0.
  s.outstanding = 1;
  s.sinks.clear();
  s.sources.clear();
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context* c, const pa_server_info* info, void* self) {
        auto* session = static_cast<PulseAudioSession*>(self);
        State& s = *session->state_;
        s.defaultSink = info && info->default_sink_name ? info->default_sink_name : "";
        s.defaultSource = info && info->default_source_name ? info->default_source_name : "";
        // Cleared so that a default the server no longer lists leaves an empty name, which
        // finishRefresh reads as no device.
        s.sink = Device{};
        s.source = Device{};
        s.outstanding += 2;
        pa_operation* sinks = pa_context_get_sink_info_list(
            c,
            [](pa_context*, const pa_sink_info* i, int eol, void* self) {
              auto* session = static_cast<PulseAudioSession*>(self);
              State& s = *session->state_;
              // eol is non-zero at the end of the list and also on an error, and the info pointer
              // is not to be used then; either way this query is finished.
              if (eol) return session->finishRefresh();
              s.sinks.insert(i->name);
              if (s.defaultSink == i->name) s.sink = deviceFrom(i, true);
            },
            session);
        // Without an operation no end call will come, so the query is counted off here.
        if (sinks) pa_operation_unref(sinks); else session->finishRefresh();
        pa_operation* sources = pa_context_get_source_info_list(
            c,
            [](pa_context*, const pa_source_info* i, int eol, void* self) {
              auto* session = static_cast<PulseAudioSession*>(self);
              State& s = *session->state_;
              if (eol) return session->finishRefresh();
              s.sources.insert(i->name);
              if (s.defaultSource == i->name) {
                s.source = deviceFrom(i, false);
                s.source.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
              }
            },
            session);
        if (sources) pa_operation_unref(sources); else session->finishRefresh();
        // Counts off the server query itself, after both lists are requested, so the round cannot
        // end while one is still to be asked for.
        session->finishRefresh();
      },
      this);
  // Back to zero if the request could not be made; otherwise refresh would take every later event
  // for one during a round and never query again.
  if (op) pa_operation_unref(op); else s.outstanding = 0;
}

void PulseAudioSession::finishRefresh() {
  State& s = *state_;
  if (--s.outstanding > 0) return;
  platform::AudioSessionRouteDescription route;
  if (!s.sink.name.empty()) route.outputs.push_back({portTypeFor(s.sink.facts), s.sink.description});
  if (!s.source.name.empty() && !s.source.monitor) route.inputs.push_back({portTypeFor(s.source.facts), s.source.description});

  std::optional<std::uint64_t> reason;
  const auto now = std::chrono::steady_clock::now();
  // emplace leaves the time of a known sink alone, so only its first sighting counts.
  for (const auto& name : s.sinks) s.firstSeen.emplace(name, s.published ? now : std::chrono::steady_clock::time_point{});
  // Forgets sinks that are gone, so one plugged in again counts as new.
  for (auto it = s.firstSeen.begin(); it != s.firstSeen.end();) it = s.sinks.count(it->first) ? std::next(it) : s.firstSeen.erase(it);
  {
    std::lock_guard lock(s.mutex);
    bool changed = !s.published || s.shownSink.name != s.sink.name || s.shownSink.activePort != s.sink.activePort ||
                   s.shownSource.name != s.source.name || s.shownSource.activePort != s.source.activePort;
    if (s.published && changed) {
      const bool oldGone = !s.shownSink.name.empty() && !s.sinks.count(s.shownSink.name);
      // A sink first seen at 10 s that becomes the default at 13 s is new (3 < 5); at 16 s it is
      // not, and the change gets reason 8 if the old sink is still listed.
      auto seen = s.firstSeen.find(s.sink.name);
      const bool newDevice = !s.sink.name.empty() && s.sink.name != s.shownSink.name && seen != s.firstSeen.end() &&
                             now - seen->second < kNewDeviceWindow;
      // The order decides when several apply: with the old sink gone and a fresh one in its place,
      // the reason is 2 and not 1. The override counts only while the sink is the same.
      if (s.overridePending && s.shownSink.name == s.sink.name) reason = 4;  // override
      else if (oldGone) reason = 2;                                          // oldDeviceUnavailable
      else if (newDevice) reason = 1;                                        // newDeviceAvailable
      else reason = 8;                                                       // routeConfigurationChange
      s.overridePending = false;
    }
    if (changed || !s.published) {
      s.shownSink = s.sink;
      s.shownSource = s.source;
      s.route = route;
    }
    s.published = true;
  }
  if (reason) {
    // Captured by value, so the task does not depend on the session still being there.
    auto center = center_;
    std::uint64_t value = *reason;
    // Posted from a queue of its own: observers may call back into the session.
    postQueue_->async([center, value] {
      center->post({platform::AVAudioSessionRouteChangeNotification,
                    platform::Json{{platform::AVAudioSessionRouteChangeReasonKey, value}}});
    });
  }
  if (s.again) {
    s.again = false;
    refresh();
  }
}

platform::AudioSessionRouteDescription PulseAudioSession::currentRoute() {
  std::lock_guard lock(state_->mutex);
  return state_->route;
}

std::optional<platform::Error> PulseAudioSession::overrideOutputAudioPort(platform::AudioPortOverride portOverride) {
  BuiltInAudioSession::overrideOutputAudioPort(portOverride);
  std::string sink, port;
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (portOverride == platform::AudioPortOverride::Speaker) {
      // Also returns when the speaker is already active; going on would store the speaker port as
      // the one to put back.
      if (s.shownSink.speakerPort.empty() || s.shownSink.speakerPort == s.shownSink.activePort) return std::nullopt;
      s.overriddenSink = s.shownSink.name;
      s.replacedPort = s.shownSink.activePort;
      sink = s.shownSink.name;
      port = s.shownSink.speakerPort;
    } else {
      // If another sink has become the default since, nothing is switched and the remembered port
      // stays for its own sink.
      if (s.overriddenSink.empty() || s.overriddenSink != s.shownSink.name || s.replacedPort.empty()) return std::nullopt;
      sink = s.overriddenSink;
      port = s.replacedPort;
      s.overriddenSink.clear();
      s.replacedPort.clear();
    }
    s.overridePending = true;
  }
  // The state mutex is released by now. The server thread holds the loop lock while its callbacks
  // take the mutex, so nesting the two here in the opposite order could deadlock. The loop lock
  // may not be taken on the loop's own thread, so this method must not be called from a server
  // callback.
  pa_threaded_mainloop_lock(loop_);
  pa_operation* op = pa_context_set_sink_port_by_name(context_, sink.c_str(), port.c_str(), nullptr, nullptr);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(loop_);
  if (!op) return platform::Error{"NSOSStatusErrorDomain", -50, {}, {}};
  return std::nullopt;
}

}  // namespace gtkp
