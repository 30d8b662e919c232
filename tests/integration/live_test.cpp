// The live pushes on a real socket, the plug-in in this process: the camera
// and the timecode told at once to a late subscriber, every cut pushed even
// when the host reports one segment offset for all, a host-side switch while
// stopped, coalescing for a reader that pauses, meters while playing with
// their hold, unsubscribing, and the host calls each state costs.
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "devhost/project.h"
#include "tests/support/server_fixture.h"

namespace KEM::test {
namespace {

using json = nlohmann::json;
using Transport = devhost::PluginSession::Transport;
constexpr int64_t kFrame = 10584000000LL;  // 24 fps

// A segment of [start, end) frames with camera `camera` (1-based) on screen;
// offset: what the host reports as its segment offset (its start when absent).
std::string Segment(int64_t start, int64_t end, int camera, const char* offset = nullptr) {
  return "{\"start\":" + std::to_string(start * kFrame) + ",\"end\":" + std::to_string(end * kFrame) +
         (offset ? std::string(",\"offset\":") + offset : std::string()) +
         R"(,"root":{"type":"RenderableNodeClipImpl","props":{"ClipNode::TrackID":"0"},"inputs":[{"node":)"
         R"({"type":"RenderableNodeMulticamImpl","props":{"MulticamNode::SelectedTrack":")" +
         std::to_string(camera - 1) + "\"}}}]}}";
}

// Timeline 1 at 24 fps from the given segments, with a mixer of two channels.
std::string Project(const std::string& segments, const std::string& hash = "") {
  return R"({"mixer":{"tracks":2,"meterId":7,"levels":[-12.0,-6.5]},"timelines":[{"id":1,"ticksPerFrame":)" +
         std::to_string(kFrame) + (hash.empty() ? "" : ",\"hash\":\"" + hash + "\"") + ",\"segments\":[" +
         segments + "]}]}";
}

// Cameras 2, 4 at [0, 240), [240, 480) frames.
std::string TwoCameras() { return Project(Segment(0, 240, 2) + "," + Segment(240, 480, 4)); }

std::string AngleEvent(int angle) { return "event:angle:{\"angle\":" + std::to_string(angle) + "}"; }

std::string TimecodeEvent(const std::string& text, int64_t frames) {
  return "event:timecode:{\"timecode\":\"" + text + "\",\"displayMode\":0,\"ticks\":" +
         std::to_string(frames * kFrame) + "}";
}

std::string Frame(int64_t frame) {
  char text[16];
  std::snprintf(text, sizeof text, "00:00:%02d:%02d", static_cast<int>(frame / 24), static_cast<int>(frame % 24));
  return text;
}

class LiveTest : public ServerTest {
 protected:
  // Subscribes and makes sure the subscription is in place (a round trip).
  void Subscribe(WsClient& client, const std::string& command) {
    client.SendText(command);
    client.SendText("get.version");
    pending_.clear();
    for (std::string m = client.ReadText(); m != "version:1.2.4"; m = client.ReadText()) {
      if (m.empty()) return ADD_FAILURE() << "no reply after " << command;
      pending_.push_back(m);  // pushes that came before the reply
    }
  }
  // The next pushed message of one kind ("event:angle:"...), "" when none
  // comes within timeoutMs; others are skipped.
  std::string Next(WsClient& client, const std::string& prefix, int timeoutMs = 5000) {
    while (!pending_.empty()) {
      std::string m = pending_.front();
      pending_.erase(pending_.begin());
      if (m.rfind(prefix, 0) == 0) return m;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      const std::string m = client.ReadText(static_cast<int>(left.count()));
      if (m.empty()) return "";
      if (m.rfind(prefix, 0) == 0) return m;
    }
  }
  // Every message that arrives within ms.
  std::vector<std::string> Drain(WsClient& client, int ms) {
    std::vector<std::string> out;
    for (std::string m = client.ReadText(ms); !m.empty(); m = client.ReadText(ms)) out.push_back(m);
    return out;
  }
  // Host calls made by the plug-in over ms while the test does nothing.
  uint64_t CallsOver(int ms) {
    const uint64_t before = host->HostCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return host->HostCalls() - before;
  }

  std::vector<std::string> pending_;
};

TEST_F(LiveTest, ASubscriberArrivingWhileStoppedLearnsTheCameraAndTimecodeAtOnce) {
  Start(TwoCameras());
  // Nobody subscribed: the host shows the playhead once and then stands still.
  session->CallSetTimecode("00:00:12:03", 0);
  auto deck = Client();
  Subscribe(*deck, "angle.subscribe");
  EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(4));
  Subscribe(*deck, "timecode.subscribe");
  EXPECT_EQ(Next(*deck, "event:timecode:"), TimecodeEvent("00:00:12:03", 12 * 24 + 3));
  auto asker = Client();
  EXPECT_EQ(Ask(*asker, "get.angle.now"), "angle:4");

  // The vitals keep their own rule: that timecode came while nobody watched.
  Subscribe(*asker, "vitals.subscribe");
  const std::string vitals = Next(*asker, "vitals:", 10000);
  ASSERT_FALSE(vitals.empty());
  EXPECT_EQ(json::parse(vitals.substr(7))["timecode"], "");

  // A text no format reads: the time is unknown, and the camera with it.
  session->CallSetTimecode("12+04", 0);
  EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(0));
  EXPECT_EQ(Next(*deck, "event:timecode:"), R"(event:timecode:{"timecode":"12+04","displayMode":0,"ticks":null})");
}

TEST_F(LiveTest, NoTimecodeYetIsToldAsUnknown) {
  Start(TwoCameras());
  auto client = Client();
  Subscribe(*client, "timecode.subscribe");
  EXPECT_EQ(Next(*client, "event:timecode:"), R"(event:timecode:{"timecode":"","displayMode":0,"ticks":null})");
  session->CallSetTimecode("00:00:01:00", 3);
  EXPECT_EQ(Next(*client, "event:timecode:"), R"(event:timecode:{"timecode":"00:00:01:00","displayMode":3,"ticks":)" +
                                                  std::to_string(24 * kFrame) + "}");
}

// Every segment reports offset 0, as a host may: nothing keyed on the offset
// may hide a cut. The playhead steps through each segment frame by frame; each
// cut brings exactly one event, with that segment's camera.
TEST_F(LiveTest, EveryCutIsPushedWhenAllSegmentsReportOneOffset) {
  const int cameras[] = {1, 3, 2, 3, 1, 4};
  std::string segments;
  for (int i = 0; i < 6; ++i) segments += (i ? "," : "") + Segment(i * 6, i * 6 + 6, cameras[i], "0");
  Start(Project(segments));
  session->CallSetTimecode(Frame(0), 0);
  auto deck = Client();
  Subscribe(*deck, "angle.subscribe");
  EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(1));
  for (int64_t frame = 1; frame < 36; ++frame) {
    session->CallSetTimecode(Frame(frame), 0);
    if (frame % 6 == 0) {
      SCOPED_TRACE("cut at frame " + std::to_string(frame));
      EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(cameras[frame / 6]));
    }
  }
  EXPECT_EQ(Next(*deck, "event:angle:", 1200), "");  // nothing more, nothing twice
  ExpectRequestResourcesReleased();
}

// The host replaces the timeline under a still playhead (a switch made in the
// host itself: a new hash, no timecode callback).
TEST_F(LiveTest, AHostSideSwitchWhileStoppedIsPushed) {
  Start(TwoCameras());
  session->CallSetTimecode("00:00:02:00", 0);
  auto deck = Client();
  Subscribe(*deck, "angle.subscribe");
  EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(2));
  const json replaced = json::parse(Project(Segment(0, 240, 5) + "," + Segment(240, 480, 4),
                                            "a5f1c3e2-0000-4000-8000-0000000000ff"));
  host->AddTimeline(devhost::ParseTimeline(replaced["timelines"][0].dump()));
  EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(5));
}

// One String Suite copy per timecode callback and nothing else while nobody
// takes a live push; the looking starts with a subscriber and ends with it.
TEST_F(LiveTest, HostCallsOnlyWhileSomeoneWatches) {
  Start(TwoCameras());
  EXPECT_EQ(CallsOver(300), 0u);
  uint64_t before = host->HostCalls();
  for (int frame = 0; frame < 24; ++frame) session->CallSetTimecode(Frame(frame), 0);
  EXPECT_EQ(host->HostCalls() - before, 24u);
  EXPECT_EQ(CallsOver(300), 0u);

  auto deck = Client();
  Subscribe(*deck, "angle.subscribe");
  EXPECT_EQ(Next(*deck, "event:angle:"), AngleEvent(2));
  EXPECT_GT(CallsOver(300), 0u);  // the timelines are watched for host-side switches
  Subscribe(*deck, "angle.unsubscribe");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a pass under way ends
  EXPECT_EQ(CallsOver(300), 0u);

  // Meters: no mixer call while the host stands still.
  Subscribe(*deck, "meters.subscribe");
  EXPECT_EQ(CallsOver(300), 0u);
  ExpectRequestResourcesReleased();
}

// After an unsubscribe nothing more of that kind arrives; the others go on.
TEST_F(LiveTest, UnsubscribeStopsEachKind) {
  Start(TwoCameras());
  session->CallSetTimecode("00:00:02:00", 0);
  session->CallTransport(Transport::kPlay, 1);
  struct Case {
    const char* kind;
    const char* prefix;
  };
  const Case cases[] = {
      {"vitals", "vitals:"},
      {"angle", "event:angle:"},
      {"timecode", "event:timecode:"},
      {"meters", "event:meters:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto client = Client();
    client->SendText(std::string(c.kind) + ".unsubscribe");  // not subscribed: harmless
    Subscribe(*client, std::string(c.kind) + ".subscribe");
    EXPECT_FALSE(Next(*client, c.prefix, 10000).empty());
    Subscribe(*client, std::string(c.kind) + ".unsubscribe");
    // Moves that each kind would report.
    session->CallSetTimecode("00:00:12:00", 0);
    session->CallTransport(Transport::kStop, 1);
    session->CallTransport(Transport::kPlay, 1);
    session->CallSetTimecode("00:00:02:00", 0);
    for (const std::string& m : Drain(*client, 1500)) EXPECT_NE(m.rfind(c.prefix, 0), 0u) << m;
    // The connection still answers.
    EXPECT_EQ(Ask(*client, "get.version"), "version:1.2.4");
  }
}

// A reader that pauses while the host moves the playhead many times gets
// fewer messages than there were moves, in order, ending on the latest.
TEST_F(LiveTest, TimecodeIsCoalescedAndTheLatestAlwaysArrives) {
  Start(TwoCameras());
  session->CallSetTimecode(Frame(0), 0);
  auto slow = Client();
  Subscribe(*slow, "timecode.subscribe");
  EXPECT_EQ(Next(*slow, "event:timecode:"), TimecodeEvent(Frame(0), 0));
  for (int frame = 1; frame <= 200; ++frame) session->CallSetTimecode(Frame(frame), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> got = Drain(*slow, 1500);
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), 200u);
  EXPECT_EQ(got.back(), TimecodeEvent(Frame(200), 200));
  int64_t last = 0;
  for (const std::string& m : got) {
    const int64_t ticks = json::parse(m.substr(15))["ticks"];
    EXPECT_GT(ticks, last) << m;
    last = ticks;
  }
}

// Meters only while playing, exact bytes; the hold keeps a louder level
// after it has gone, then falls to the new one; one silent message at stop.
TEST_F(LiveTest, MetersWhilePlayingWithAHoldThatDecays) {
  Start(TwoCameras());
  auto client = Client();
  Subscribe(*client, "meters.subscribe");
  EXPECT_EQ(Next(*client, "event:meters:", 400), "");  // stopped: nothing
  session->CallTransport(Transport::kPlay, 1);
  EXPECT_EQ(Next(*client, "event:meters:"), R"(event:meters:{"peakDb":[-12.0,-6.5],"holdDb":[-12.0,-6.5]})");
  host->SetLevels({-40.26f, -30.0f});
  const std::string held = R"(event:meters:{"peakDb":[-40.3,-30.0],"holdDb":[-12.0,-6.5]})";
  const std::string fallen = R"(event:meters:{"peakDb":[-40.3,-30.0],"holdDb":[-40.3,-30.0]})";
  int heldCount = 0;
  std::string m = Next(*client, "event:meters:");
  for (; m != fallen && !m.empty(); m = Next(*client, "event:meters:")) {
    if (m == held) ++heldCount;
    else EXPECT_EQ(m, R"(event:meters:{"peakDb":[-12.0,-6.5],"holdDb":[-12.0,-6.5]})");
  }
  EXPECT_EQ(m, fallen);
  EXPECT_GT(heldCount, 3);  // about 1.5 s at about 30 a second
  session->CallTransport(Transport::kPause, 1);
  std::vector<std::string> after;
  for (const std::string& message : Drain(*client, 800))
    if (message.rfind("event:meters:", 0) == 0) after.push_back(message);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), R"(event:meters:{"peakDb":[-999.0,-999.0],"holdDb":[-999.0,-999.0]})");
  after.pop_back();
  for (const std::string& message : after) EXPECT_EQ(message, fallen);
  EXPECT_EQ(CallsOver(300), 0u);
}

}  // namespace
}  // namespace KEM::test
