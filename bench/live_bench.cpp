#include "bench/live_bench.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "bench/conn.h"
#include "devhost/fake_host.h"
#include "devhost/plugin_session.h"
#include "platform/timecode.h"

namespace kembench {
namespace {

using KEM::devhost::FakeHost;
using KEM::devhost::PluginSession;

constexpr int64_t kTicksPerSecond = 254016000000LL;
constexpr int kCameras = 4;
constexpr int kSeconds = 120;  // the timeline: one segment a second, cameras 1 to 4 in turn

int CameraAt(int second) { return second % kCameras + 1; }

// Timeline 1 at fps, each second its own segment; the segment at switched
// shows camera 5 instead, and the timeline has the given hash.
std::string TimelineJson(int fps, int switched, int generation) {
  const int64_t frame = kTicksPerSecond / fps;
  char hash[40];
  std::snprintf(hash, sizeof hash, "b0000000-0000-4000-8000-%012d", generation);
  std::string json = "{\"id\":1,\"ticksPerFrame\":" + std::to_string(frame) + ",\"hash\":\"" + hash + "\",\"segments\":[";
  for (int s = 0; s < kSeconds; ++s) {
    const int camera = s == switched ? 5 : CameraAt(s);
    json += (s ? "," : "") + std::string("{\"start\":") + std::to_string(s * kTicksPerSecond) +
            ",\"end\":" + std::to_string((s + 1) * kTicksPerSecond) +
            R"(,"root":{"type":"RenderableNodeClipImpl","props":{"ClipNode::TrackID":"0"},"inputs":[{"node":)"
            R"({"type":"RenderableNodeMulticamImpl","props":{"MulticamNode::SelectedTrack":")" +
            std::to_string(camera - 1) + "\"}}}]}}";
  }
  return json + "]}";
}

std::string ProjectJson(int fps) {
  return R"({"mixer":{"tracks":2,"meterId":7,"levels":[-12.0,-6.5]},"timelines":[)" + TimelineJson(fps, -1, 0) + "]}";
}

// NaN when nothing was measured (the table then says so).
double Percentile(std::vector<double> v, int pct) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(pct) / 100)];
}

// A subscribed connection whose pushes are stamped on arrival by a thread of its own.
class Watcher {
 public:
  explicit Watcher(const std::string& subscribe) : mConn(7890) {
    mConn.Upgrade();
    mConn.SendAll(Conn::Frame(subscribe));
    mConn.SendAll(Conn::Frame("get.version"));
    mConn.SetReadTimeout(100);
    mThread = std::thread([this] {
      while (!mStop) {
        std::string m = mConn.ReadFrame();
        if (m.empty()) continue;
        std::lock_guard<std::mutex> lock(mMutex);
        mGot.push_back({NowNs(), std::move(m)});
      }
    });
  }
  ~Watcher() {
    mStop = true;
    mThread.join();
  }
  struct Got {
    int64_t at;
    std::string text;
  };
  std::vector<Got> Messages() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mGot;
  }
  // Waits (up to 10 s) for a message that starts with prefix.
  bool WaitFor(const std::string& prefix) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const Got& g : mGot)
          if (g.text.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The first message equal to text that arrived at or after since; 0 when none.
  int64_t FirstAfter(const std::string& text, int64_t since) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Got& g : mGot)
      if (g.at >= since && g.text == text) return g.at;
    return 0;
  }

 private:
  Conn mConn;
  std::atomic<bool> mStop{false};
  std::mutex mMutex;
  std::vector<Got> mGot;
  std::thread mThread;
};

std::string AngleEvent(int angle) { return "event:angle:{\"angle\":" + std::to_string(angle) + "}"; }

// Plays from second `from` for `frames` frames at fps, as the host does:
// one timecode callback a frame. Returns the steady time of each callback.
std::vector<int64_t> Roll(PluginSession& session, int fps, int from, int frames, std::vector<std::string>* texts = nullptr) {
  KEM::TimecodeFormat format{kTicksPerSecond, kTicksPerSecond / fps, 0, false};
  std::vector<int64_t> at;
  const auto start = Clock::now();
  for (int n = 0; n < frames; ++n) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(int64_t{1000000000} * n / fps));
    const std::string text = KEM::TicksToTimecode((static_cast<int64_t>(from) * fps + n) * format.ticksPerFrame, format);
    at.push_back(NowNs());
    session.CallSetTimecode(text, 0);
    if (texts) texts->push_back(text);
  }
  return at;
}

// Host calls a second over ms while body runs (or the time passes).
template <typename Body>
double CallsPerSecond(FakeHost& host, Body body) {
  const uint64_t before = host.HostCalls();
  const int64_t start = NowNs();
  body();
  return static_cast<double>(host.HostCalls() - before) * 1e9 / static_cast<double>(NowNs() - start);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

LiveFigures MeasureLive(EntryPointFunction entry, const std::string& modulePath) {
  LiveFigures f;
  const int rates[] = {24, 30, 60};
  for (int r = 0; r < 3; ++r) {
    const int fps = rates[r];
    FakeHost host(KEM::devhost::ParseProject(ProjectJson(fps)));
    auto session = entry ? std::make_unique<PluginSession>(host, entry) : std::make_unique<PluginSession>(host, modulePath);
    if (!session->Start()) {
      std::fprintf(stderr, "live bench: %s\n", session->Error().c_str());
      return f;
    }
    Sleep(300);
    if (fps == 24) {
      f.callsNobody = CallsPerSecond(host, [] { Sleep(2000); });
      f.callsNobodyRolling = CallsPerSecond(host, [&] { Roll(*session, fps, 0, 48); });
    }
    // The first timeline question probes the timeline identifiers (a few
    // seconds, once per instance): asked here, so what follows is the steady state.
    {
      Conn first(7890);
      first.Upgrade();
      first.SendAll(Conn::Frame("get.angle:0"));
      first.ReadFrame();
    }
    Watcher tally("angle.subscribe");
    Watcher timecode("timecode.subscribe");
    tally.WaitFor("event:angle:");
    Sleep(500);
    if (fps == 24) {
      f.callsTallyStopped = CallsPerSecond(host, [] { Sleep(3000); });

      // Host-side switches while stopped: the segment under the playhead
      // shows another camera, with a new hash, at a moment the engine cannot
      // know of.
      std::mt19937 random(7);
      std::vector<double> switches;
      for (int i = 0; i < 12; ++i) {
        Sleep(400 + static_cast<int>(random() % 300));
        // The playhead stands in second 1 (the last frame the host showed):
        // camera 5 there, then back to its own camera.
        const bool on = i % 2 == 0;
        const int64_t at = NowNs();
        host.AddTimeline(KEM::devhost::ParseTimeline(TimelineJson(fps, on ? 1 : -1, i + 1)));
        int64_t got = 0;
        for (int wait = 0; wait < 300 && !got; ++wait) {
          got = tally.FirstAfter(AngleEvent(on ? 5 : CameraAt(1)), at);
          if (!got) Sleep(5);
        }
        if (got) switches.push_back((got - at) / 1e6);
        else ++f.switchesMissed;
      }
      f.switchP50Ms = Percentile(switches, 50);
      f.switchP99Ms = Percentile(switches, 99);
    }

    // Rolling across cuts, tally and timecode subscribed.
    const int crossings = fps == 24 ? 12 : 3;
    const int from = 40;
    std::vector<std::string> texts;
    std::vector<int64_t> at;
    f.callsRolling[r] = CallsPerSecond(host, [&] { at = Roll(*session, fps, from, crossings * fps + fps / 2, &texts); });
    if (fps != 24) continue;
    std::vector<double> cuts, delays;
    f.cuts = crossings;
    for (int k = 1; k <= crossings; ++k) {
      const int64_t crossed = at[k * fps], next = k < crossings ? at[(k + 1) * fps] : NowNs();
      const int64_t got = tally.FirstAfter(AngleEvent(CameraAt(from + k)), crossed);
      if (got && got < next) cuts.push_back((got - crossed) / 1e6);
      else ++f.cutsMissed;
    }
    f.cutP50Ms = Percentile(cuts, 50);
    f.cutP99Ms = Percentile(cuts, 99);
    std::map<std::string, int64_t> arrived;
    for (const Watcher::Got& g : timecode.Messages()) {
      const size_t p = g.text.find("\"timecode\":\"");
      if (p == std::string::npos) continue;
      arrived.emplace(g.text.substr(p + 12, 11), g.at);
    }
    for (size_t i = 0; i < texts.size(); ++i)
      if (arrived.count(texts[i])) delays.push_back((arrived[texts[i]] - at[i]) / 1e6);
    f.live = !delays.empty();
    f.timecodeP50Ms = Percentile(delays, 50);
    f.timecodeP99Ms = Percentile(delays, 99);
    // Meters while playing: counted over two seconds.
    Watcher meters("meters.subscribe");
    session->CallTransport(PluginSession::Transport::kPlay, 1);
    Sleep(300);
    const size_t metersBefore = meters.Messages().size();
    Sleep(2000);
    f.meterRate = (meters.Messages().size() - metersBefore) / 2.0;
  }
  return f;
}

}  // namespace kembench
