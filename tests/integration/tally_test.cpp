// The camera on screen at the playhead, against the development host as a
// process: "get.angle.now" and "angle.subscribe" on a real socket, with the
// playhead moved by timecode lines and the multicam switched by another
// client or by a host command.
#include <filesystem>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/server_fixture.h"

namespace KEM::test {
namespace {

constexpr int64_t kSecond = 254016000000LL;

// A multicam segment with camera `selected` (0-based) on screen.
std::string Multicam(int64_t start, int64_t end, int selected) {
  return "{\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) +
         R"(,"root":{"type":"RenderableNodeClipImpl","props":{"ClipNode::TrackID":"0"},"inputs":[{"node":)"
         R"({"type":"RenderableNodeMulticamImpl","props":{"MulticamNode::SelectedTrack":")" +
         std::to_string(selected) + "\"}}}]}}";
}

// Timeline 1 at 24 fps whose timecode starts at 01:00:00:00: camera 2 for
// [0, 10 s), camera 4 for [10 s, 20 s), then a clip without multicam to 30 s.
std::string NonDropProject() {
  return R"({"commands":[["Multi-Camera","cmd.multicam.choosenocut.camera2","Camera 2",""]],"timelines":[)"
         R"({"id":1,"ticksPerFrame":10584000000,"zeroPoint":)" +
         std::to_string(3600 * kSecond) + R"(,"segments":[)" + Multicam(0, 10 * kSecond, 1) + "," +
         Multicam(10 * kSecond, 20 * kSecond, 3) + "," + "{\"start\":" + std::to_string(20 * kSecond) +
         ",\"end\":" + std::to_string(30 * kSecond) + R"(,"root":{"type":"RenderableNodeMediaImpl"}}]}]})";
}

// Timeline 1 at 29.97 fps: camera 1 up to 600.3 s, camera 2 after it. The text
// 00:10:00;00 is 599.9994 s counted drop-frame, 600.6 s counted without.
std::string DropProject(bool dropFrame) {
  const int64_t split = 600 * kSecond + 3 * kSecond / 10;
  return std::string(R"({"timelines":[{"id":1,"ticksPerFrame":8475667200,"dropFrame":)") +
         (dropFrame ? "true" : "false") + R"(,"segments":[)" + Multicam(0, split, 0) + "," +
         Multicam(split, 700 * kSecond, 1) + "]}]}";
}

class DevHostRun {
 public:
  explicit DevHostRun(const std::string& project)
      : mFolder(MakeTempFolder("kem-tally-")), mPath((std::filesystem::path(mFolder) / "project.json").string()) {
    std::ofstream(mPath, std::ios::binary) << project;
    mProcess.emplace(std::vector<std::string>{KEM_DEVHOST_PATH, "--project", mPath, "--no-panel"});
  }
  ~DevHostRun() {
    mProcess->Send("quit");
    EXPECT_EQ(mProcess->OutLine(), "bye");
    mProcess.reset();
    std::filesystem::remove_all(mFolder);
  }
  Process& process() { return *mProcess; }
  // A control line, returning once the host has carried it out: control
  // lines run in order, and the unknown one after it answers on stderr.
  void Line(const std::string& line) {
    mProcess->Send(line);
    const std::string marker = "sync-" + std::to_string(++mSyncs);
    mProcess->Send(marker);
    for (std::string l = mProcess->ErrLine(); !l.empty(); l = mProcess->ErrLine())
      if (l.find("unknown control line: " + marker) != std::string::npos) return;
    ADD_FAILURE() << "the host did not answer after " << line;
  }

 private:
  std::string mFolder, mPath;
  std::optional<Process> mProcess;
  int mSyncs = 0;
};

// The reply to one request, skipping pushes that arrive before it.
std::string Ask(WsClient& client, const std::string& request) {
  client.SendText(request);
  for (std::string m = client.ReadText(); !m.empty(); m = client.ReadText())
    if (m.rfind("event:", 0) != 0 && m.rfind("vitals:", 0) != 0) return m;
  return "";
}

// The next angle event's whole frame, exactly as it crossed the socket. The
// first look after a timecode may wait for the engine's first timeline probe
// (up to 3 s of host calls, longer under a sanitizer).
std::string NextAngleFrame(WsClient& client, int timeoutMs = 10000) {
  const std::optional<Frame> frame = client.ReadFrame(timeoutMs);
  return frame ? frame->raw : std::string();
}

std::string AngleFrame(int angle) {
  const std::string payload = "event:angle:{\"angle\":" + std::to_string(angle) + "}";
  return std::string("\x81") + static_cast<char>(payload.size()) + payload;
}

TEST(Tally, AngleNowFollowsThePlayheadTimecode) {
  DevHostRun run(NonDropProject());
  ASSERT_EQ(run.process().OutLine(), "ready listening");
  WsClient watcher, asker;
  ASSERT_TRUE(watcher.Open());
  ASSERT_TRUE(asker.Open());
  // No timecode yet: the time is unknown.
  EXPECT_EQ(Ask(asker, "get.angle.now"), "angle:0");
  watcher.SendText("angle.subscribe");
  EXPECT_EQ(NextAngleFrame(watcher), AngleFrame(0));

  struct Case {
    const char* timecode;
    const char* now;       // the reply to get.angle.now
    const char* onTrack1;  // the reply to get.angle.now:1
  };
  const Case cases[] = {
      {"01:00:05:00", "angle:2", "angle:2"},  // the multicam is not media: no track filter applies
      {"01:00:12:12", "angle:4", "angle:4"},
      {"86640", "angle:4", "angle:4"},        // frames: 3610 s at 24 fps, 10 s into the sequence
      {"01:00:25:00", "angle:0", "angle:0"},  // a clip without multicam
      {"01:00:05:24", "angle:0", "angle:0"},  // frame 24 does not exist at 24 fps
      {"00:59:59:00", "angle:0", "angle:0"},  // before the sequence starts
      {"12+04", "angle:0", "angle:0"},        // feet and frames: not a time we read
      {"01;00;05;00", "angle:2", "angle:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timecode);
    run.Line(std::string("timecode ") + c.timecode);
    EXPECT_EQ(Ask(asker, "get.angle.now"), c.now);
    EXPECT_EQ(Ask(asker, "get.angle.now:1"), c.onTrack1);
  }
  EXPECT_EQ(Ask(asker, "get.angle.now:"), "angle.error:parse");
  EXPECT_EQ(Ask(asker, "get.angle.now:x"), "angle.error:parse");

  // The subscriber, looking once a tick, ends on the angle at the last timecode.
  std::string last;
  for (std::string frame = NextAngleFrame(watcher, 1500); !frame.empty(); frame = NextAngleFrame(watcher, 1500))
    last = frame;
  EXPECT_EQ(last, AngleFrame(2));
}

TEST(Tally, SwitchByAnotherClientOrAHostCommandIsPushed) {
  DevHostRun run(NonDropProject());
  ASSERT_EQ(run.process().OutLine(), "ready listening");
  WsClient deck, panel;
  ASSERT_TRUE(deck.Open());
  ASSERT_TRUE(panel.Open());
  deck.SendText("angle.subscribe");
  EXPECT_EQ(NextAngleFrame(deck), AngleFrame(0));
  // Kept from now on, while someone watches.
  run.Line("timecode 01:00:15:00");
  EXPECT_EQ(NextAngleFrame(deck), AngleFrame(4));

  EXPECT_EQ(Ask(panel, "multicam.angle:7"), "multicam.angle.ok:7");
  EXPECT_EQ(run.process().OutLine(), "exec\t\tcmd.multicam.choosenocut.camera7");
  EXPECT_EQ(NextAngleFrame(deck), AngleFrame(7));
  EXPECT_EQ(Ask(panel, "get.angle.now"), "angle:7");

  EXPECT_EQ(Ask(panel, "exec:Multi-Camera:cmd.multicam.choosenocut.camera2"),
            "exec.ok:Multi-Camera:cmd.multicam.choosenocut.camera2");
  EXPECT_EQ(run.process().OutLine(), "exec\tMulti-Camera\tcmd.multicam.choosenocut.camera2");
  EXPECT_EQ(NextAngleFrame(deck), AngleFrame(2));
  // The other segment kept its camera; the switch was at the playhead only.
  EXPECT_EQ(Ask(panel, "get.angle:0"), "angle:2");
  run.Line("timecode 01:00:05:00");
  EXPECT_EQ(NextAngleFrame(deck, 1500), "");  // camera 2 there too: no news

  // Subscribing to the angle brings no vitals, and vitals bring no angle.
  panel.SendText("vitals.subscribe");
  bool vitals = false;
  for (std::string m = panel.ReadText(2500); !m.empty(); m = panel.ReadText(2500)) {
    EXPECT_EQ(m.rfind("event:angle:", 0), std::string::npos) << m;
    if (m.rfind("vitals:", 0) == 0) vitals = true;
    if (vitals) break;
  }
  EXPECT_TRUE(vitals);
  EXPECT_EQ(deck.ReadText(1500), "");
}

TEST(Tally, DropFrameTimecodeIsCountedByTheTimelinesFlag) {
  for (const bool dropFrame : {true, false}) {
    SCOPED_TRACE(dropFrame ? "drop frame" : "non-drop");
    DevHostRun run(DropProject(dropFrame));
    ASSERT_EQ(run.process().OutLine(), "ready listening");
    WsClient client;
    ASSERT_TRUE(client.Open());
    client.SendText("angle.subscribe");
    EXPECT_EQ(NextAngleFrame(client), AngleFrame(0));
    run.Line("timecode 00:10:00;00");
    EXPECT_EQ(NextAngleFrame(client), AngleFrame(dropFrame ? 1 : 2));
    EXPECT_EQ(Ask(client, "get.angle.now"), dropFrame ? "angle:1" : "angle:2");
  }
}

// The timecode texts of the next count timecode events; the other messages
// met on the way are appended to others.
std::vector<std::string> NextTimecodes(WsClient& client, size_t count, std::vector<std::string>* others = nullptr) {
  std::vector<std::string> out;
  for (std::string m = client.ReadText(10000); !m.empty(); m = client.ReadText(10000)) {
    if (m.rfind("event:timecode:", 0) != 0) {
      if (others) others->push_back(m);
      continue;
    }
    const size_t at = m.find("\"timecode\":\"") + 12;
    out.push_back(m.substr(at, m.find('"', at) - at));
    if (out.size() == count) break;
  }
  return out;
}

// "roll on" plays: the timecode runs a frame at a time in the sequence's
// format, the camera follows the cut, a timecode line jumps and rolling goes
// on from there, and "roll off" stops it.
TEST(Tally, RollingAcrossACutPushesTheNewCamera) {
  DevHostRun run(NonDropProject());
  ASSERT_EQ(run.process().OutLine(), "ready listening");
  run.Line("timecode 01:00:09:21");
  WsClient deck;
  ASSERT_TRUE(deck.Open());
  deck.SendText("angle.subscribe");
  EXPECT_EQ(NextAngleFrame(deck), AngleFrame(2));
  deck.SendText("timecode.subscribe");
  EXPECT_EQ(NextTimecodes(deck, 1), std::vector<std::string>{"01:00:09:21"});

  run.Line("roll on");
  std::vector<std::string> angles;
  const std::vector<std::string> rolled = NextTimecodes(deck, 4, &angles);
  // A reader this close keeps up, but a loaded machine may make the engine
  // skip a frame: the run goes forward and crosses the cut.
  ASSERT_EQ(rolled.size(), 4u);
  for (size_t i = 1; i < rolled.size(); ++i) EXPECT_LT(rolled[i - 1], rolled[i]);
  EXPECT_GE(rolled.back(), "01:00:10:00");
  // The camera came with the frame that crossed the cut, before the one after it.
  EXPECT_EQ(angles, std::vector<std::string>{"event:angle:{\"angle\":4}"});

  run.Line("timecode 01:00:05:00");
  for (std::string m = deck.ReadText(); !m.empty(); m = deck.ReadText())
    if (m == "event:angle:{\"angle\":2}") break;
  const std::vector<std::string> after = NextTimecodes(deck, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_LT(after[0], "01:00:06:00");  // rolling on from where the line put it

  run.Line("roll off");
  // Whatever was on its way arrives; then the playhead stands still.
  while (!deck.ReadText(600).empty()) {
  }
  EXPECT_EQ(deck.ReadText(600), "");
}

// Drop-frame timelines roll in drop-frame text: the first two frame numbers of
// each minute but every tenth are skipped.
TEST(Tally, RollingADropFrameTimelineSkipsTheDroppedNumbers) {
  DevHostRun run(DropProject(true));
  ASSERT_EQ(run.process().OutLine(), "ready listening");
  run.Line("timecode 00:00:59;27");
  WsClient client;
  ASSERT_TRUE(client.Open());
  client.SendText("timecode.subscribe");
  EXPECT_EQ(NextTimecodes(client, 1), std::vector<std::string>{"00:00:59;27"});
  run.Line("roll on");
  const std::vector<std::string> rolled = NextTimecodes(client, 3);
  run.Line("roll off");
  // Each at least a frame after the one before: the third is 00;01;00;02 at
  // the earliest, and no dropped number is ever shown.
  ASSERT_EQ(rolled.size(), 3u);
  EXPECT_EQ(rolled.front(), "00;00;59;28");
  EXPECT_GE(rolled.back(), "00;01;00;02");
  for (const std::string& text : rolled) {
    EXPECT_NE(text, "00;01;00;00");
    EXPECT_NE(text, "00;01;00;01");
  }
}

}  // namespace
}  // namespace KEM::test
