// The dispatcher and its handlers with no server at all: a recording reply
// sink, the instance's parts built by hand on the fake host. What reaches the
// sink is exactly what a connection would send, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "devhost/fake_host.h"

namespace KEM {
namespace {

// Timeline 1: a clip on track 1 over [0, 100) whose input is a multicam on
// angle 3 (selected track 2) and whose operator is a transition "Dip".
constexpr char kProject[] = R"({"commands":[["g","cmd.a","L","S"]],"timelines":[
  {"id":1,"markers":[{"name":"Intro","time":10}],"segments":[{"start":0,"end":100,"root":
    {"type":"RenderableNodeClipImpl","props":{"ClipNode::TrackID":"1"},"inputs":[{"node":
      {"type":"RenderableNodeMulticamImpl","props":{"MulticamNode::SelectedTrack":"2"}}}],
     "operators":[{"type":"RenderableNodeTransitionImpl","props":{
       "TransitionNode::TransitionMatchName":"Dip","TransitionNode::TransitionDuration":"25"}}]}}]}]})";

class RecordingSink : public ReplySink {
 public:
  void Reply(std::string_view message) override { replies.emplace_back(message); }
  void Subscribe(PushKind kind) override { subscriptions.push_back("+" + Name(kind)); }
  void Unsubscribe(PushKind kind) override { subscriptions.push_back("-" + Name(kind)); }
  // A resume as the hub would answer it: covered when the run is "run1" and
  // since is 3 or more (the journal holds 4 to 9).
  EventHub::ResumePoint Resume(std::string_view run, uint64_t since, bool fromNow) override {
    subscriptions.push_back(fromNow ? "resume" : "resume:" + std::string(run) + ":" + std::to_string(since));
    return {"run1", 9, !fromNow && run == "run1" && since >= 3 && since <= 9};
  }
  void ReleaseResumed() override { subscriptions.push_back("released"); }
  static std::string Name(PushKind kind) {
    switch (kind) {
      case PushKind::kVitals: return "vitals";
      case PushKind::kAngle: return "angle";
      case PushKind::kTimecode: return "timecode";
      case PushKind::kMeters: return "meters";
    }
    return "?";
  }
  std::vector<std::string> replies;
  std::vector<std::string> subscriptions;  // "+kind" or "-kind", in order
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch()
      : host(devhost::ParseProject(kProject)),
        suites(host.BasicSuite()),
        timelines(host.BasicSuite(), running),
        parts(suites, timelines, running) {
    suites.Attach(host.InstanceHandle());
  }
  ~Dispatch() override {
    suites.Release();
    const devhost::HeldCounts counts = host.Counts();
    EXPECT_EQ(counts.suites, 0);
    EXPECT_EQ(host.MisuseCount(), 0);
  }

  std::vector<std::string> Ask(const std::string& request) {
    RecordingSink sink;
    DispatchCommand(parts, sink, request);
    const devhost::HeldCounts counts = host.Counts();
    EXPECT_EQ(counts.strings, 0) << request;
    EXPECT_EQ(counts.segments, 0) << request;
    EXPECT_EQ(counts.nodes, 0) << request;
    return sink.replies;
  }

  devhost::FakeHost host;
  std::atomic<bool> running{true};
  HostSuites suites;
  TimelineCache timelines;
  CommandParts parts;
};

TEST_F(Dispatch, TimelineQueriesAnswerFromTheHostsTrees) {
  struct Case {
    const char* request;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"get.angle:0", {"angle:3"}},
      {"get.angle:50:1", {"angle:3"}},
      {"get.angle:50:2", {"angle:3"}},  // the multicam is not media: the track filter does not apply
      {"get.angle:100", {"angle:0"}},
      {"get.angle:x", {"angle.error:parse"}},
      {"get.clipsize:0:-1", {"clipsize:0:0"}},
      {"get.angle.marker:Intro", {"angle:3"}},
      {"get.angle.marker:Outro", {"angle:0"}},
      {"get.transitions:0:100:1", {"transitions:Dip:25:Dip:25"}},
      {"get.transitions:0:100:2", {"transitions.error:noclip"}},
      {"exec:g:cmd.a", {"exec.ok:g:cmd.a"}},
      {"cmd.a", {}},  // unrecognised text runs as a host command, without a reply
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.replies) << c.request;
  EXPECT_EQ(host.ExecTrace().size(), 2u);
}

TEST_F(Dispatch, ScanFeedsTheCacheThatLaterQueriesUse) {
  const std::vector<std::string> scan = Ask("debug.tlscan:0:4");
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_NE(scan[0].find("\"hits\":1,\"groupsTotal\":1,\"groups\":[{\"a\":1,\"b\":1,\"n\":1,\"segs\":1,\"markers\":1}],"
                         "\"marked\":[{\"id\":1,\"markers\":1}]}"),
            std::string::npos)
      << scan[0];
  EXPECT_EQ(timelines.GetSelectedTimeline(), 1);
  EXPECT_EQ(Ask("get.angle:0"), std::vector<std::string>{"angle:3"});
  // The scan opened identifiers 0 to 3; the query found its answer on the
  // selected timeline with one more open, and probed nothing.
  EXPECT_EQ(host.SegmentOpenCalls(), 4u + 1u);
}

// A playhead the test sets, counting the host commands it is told of.
class TestPlayhead : public Playhead {
 public:
  std::optional<std::string> Timecode() const override { return timecode; }
  void HostCommandRan() override { ++hostCommands; }
  std::optional<std::string> timecode;
  int hostCommands = 0;
};

TEST_F(Dispatch, AngleNowReadsThePlayheadAndHostCommandsAreReported) {
  TestPlayhead playhead;
  const CommandParts withPlayhead(suites, timelines, running, &playhead);
  auto ask = [&](const std::string& request) {
    RecordingSink sink;
    DispatchCommand(withPlayhead, sink, request);
    return sink.replies;
  };
  using Replies = std::vector<std::string>;
  EXPECT_EQ(ask("get.angle.now"), Replies{"angle:0"});  // no timecode known
  playhead.timecode = "00:00:00:00";
  EXPECT_EQ(ask("get.angle.now"), Replies{"angle:3"});
  EXPECT_EQ(ask("get.angle.now:1"), Replies{"angle:3"});
  EXPECT_EQ(ask("get.angle.now:-1"), Replies{"angle:3"});
  EXPECT_EQ(ask("get.angle.now:x"), Replies{"angle.error:parse"});
  EXPECT_EQ(ask("get.angle.now:"), Replies{"angle.error:parse"});
  playhead.timecode = "12+04";  // feet and frames: no time
  EXPECT_EQ(ask("get.angle.now"), Replies{"angle:0"});
  EXPECT_EQ(ask("get.angle.nowx"), Replies{});  // not the command: offered to the host
  EXPECT_EQ(playhead.hostCommands, 1);

  EXPECT_EQ(ask("multicam.angle:2"), Replies{"multicam.angle.ok:2"});
  EXPECT_EQ(ask("exec:g:cmd.a"), Replies{"exec.ok:g:cmd.a"});
  EXPECT_EQ(ask("exec:abc"), Replies{"exec.error:parse"});  // nothing ran
  EXPECT_EQ(playhead.hostCommands, 3);

  const devhost::HeldCounts counts = host.Counts();
  EXPECT_EQ(counts.strings + counts.segments + counts.nodes, 0);
}

// Each subscription command reaches the sink as exactly one subscription
// change of its kind, with no reply; near misses go to the host as names.
TEST_F(Dispatch, SubscriptionCommandsChangeOneKindEachAndReplyNothing) {
  struct Case {
    const char* text;
    const char* change;  // "" when the text is not the command
  };
  const Case cases[] = {
      {"vitals.subscribe", "+vitals"},     {"angle.subscribe", "+angle"},
      {"timecode.subscribe", "+timecode"}, {"meters.subscribe", "+meters"},
      {"vitals.unsubscribe", "-vitals"},   {"angle.unsubscribe", "-angle"},
      {"timecode.unsubscribe", "-timecode"}, {"meters.unsubscribe", "-meters"},
      {"angle.subscribe:", ""},            {"timecode.subscribe ", ""},
      {"meters.unsubscribe:1", ""},        {"Meters.subscribe", ""},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    DispatchCommand(parts, sink, c.text);
    EXPECT_TRUE(sink.replies.empty()) << c.text;
    const std::vector<std::string> expected =
        *c.change ? std::vector<std::string>{c.change} : std::vector<std::string>{};
    EXPECT_EQ(sink.subscriptions, expected) << c.text;
  }
  // The near misses were offered to the host as command names.
  EXPECT_EQ(host.ExecTrace().size(), 4u);
}

// events.since subscribes, says where the events start before any of them
// (the subscription held until then), and says in words when some are gone.
TEST_F(Dispatch, EventsSinceSaysWhereTheEventsStart) {
  struct Case {
    const char* text;
    const char* reply;
    std::vector<std::string> subscriptions;
  } cases[] = {
      {"events.since", "events.since:run1:9", {"resume", "released"}},
      {"events.since:run1:5", "events.since:run1:9", {"resume:run1:5", "released"}},
      {"events.since:run1:9", "events.since:run1:9", {"resume:run1:9", "released"}},
      {"events.since:run1:1", "events.missed:run1:9", {"resume:run1:1", "released"}},
      {"events.since:run0:5", "events.missed:run1:9", {"resume:run0:5", "released"}},
      {"events.since:run1:", "events.error:parse", {}},
      {"events.since::5", "events.error:parse", {}},
      {"events.since:run1:5x", "events.error:parse", {}},
      {"events.since:run1", "events.error:parse", {}},
      {"events.since:run1:123456789012345678901", "events.error:parse", {}},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    DispatchCommand(parts, sink, c.text);
    EXPECT_EQ(sink.replies, std::vector<std::string>{c.reply}) << c.text;
    EXPECT_EQ(sink.subscriptions, c.subscriptions) << c.text;
  }
}

}  // namespace
}  // namespace KEM
