// One request: its text, where its replies go, and the parts of the instance a
// handler may use (never the control-surface object itself). Handlers reply
// only through Reply.
#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "events/event_hub.h"
#include "host/host_suites.h"
#include "platform/scopes.h"
#include "timeline/queries.h"
#include "timeline/timeline_cache.h"

namespace KEM {

// Where one connection's replies go: a socket in the server, a recording in tests.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // One text message to the requester.
  virtual void Reply(std::string_view message) = 0;
  // The requester receives pushes of that kind from now on ("vitals.subscribe",
  // "angle.subscribe", "timecode.subscribe", "meters.subscribe").
  virtual void Subscribe(PushKind kind) = 0;
  // ... and none from now on ("vitals.unsubscribe", ...); harmless when not subscribed.
  virtual void Unsubscribe(PushKind kind) = 0;
  // Subscribes to vitals and events from the event after `since` of the
  // engine's run `run`, when the journal still holds all of them
  // (EventHub::Resume); nothing is pushed until ReleaseResumed.
  virtual EventHub::ResumePoint Resume(std::string_view run, uint64_t since, bool fromNow) = 0;
  virtual void ReleaseResumed() = 0;
  // What the requester may do (commands/command_scopes.h); every scope unless
  // its connection was admitted with fewer.
  virtual ScopeSet Scopes() const { return kAllScopes; }
  // The paired device's name when the requester is one (it proved itself);
  // empty for every other connection.
  virtual std::string DeviceName() const { return {}; }
};

// The playhead as the host last reported it, and the tally that follows it.
class Playhead {
 public:
  virtual ~Playhead() = default;
  // The host's last timecode text; nullopt when the host has given none.
  virtual std::optional<std::string> Timecode() const = 0;
  // A host command ran: what is on screen may have changed, look again now.
  virtual void HostCommandRan() = 0;
};

// The instance's parts that commands work with.
class CommandParts {
 public:
  // playhead: null where there is none (the time is then never known).
  CommandParts(const HostSuites& host, TimelineCache& timelines, const std::atomic<bool>& running,
               Playhead* playhead = nullptr)
      : mHost(host), mTimelines(timelines), mRunning(running), mPlayhead(playhead) {}

  const HostSuites& Host() const { return mHost; }
  const SPBasicSuite* BasicSuite() const { return mHost.BasicSuite(); }
  TimelineCache& Timelines() const { return mTimelines; }
  // What the timeline queries work with.
  TimelineContext Timeline() const { return {BasicSuite(), mTimelines, mRunning}; }
  // Long loops stop as soon as this turns false (the server stops).
  bool IsRunning() const { return mRunning.load(); }
  const std::atomic<bool>& RunningFlag() const { return mRunning; }
  std::optional<std::string> PlayheadTimecode() const {
    return mPlayhead ? mPlayhead->Timecode() : std::nullopt;
  }
  // Runs a host command with no first part and reports nothing (the host
  // command path of "multicam.angle:" and of unrecognised messages).
  void RunHostCommand(const std::string& name) const {
    mHost.RunCommand(name);
    HostCommandRan();
  }
  void HostCommandRan() const {
    if (mPlayhead) mPlayhead->HostCommandRan();
  }

 private:
  const HostSuites& mHost;
  TimelineCache& mTimelines;
  const std::atomic<bool>& mRunning;
  Playhead* mPlayhead;
};

struct Request {
  const CommandParts& parts;
  ReplySink& sink;
  std::string_view text;  // the whole message, raw bytes

  void Reply(std::string_view message) const { sink.Reply(message); }
  // The argument text after the command's prefix.
  std::string_view After(std::string_view prefix) const { return text.substr(prefix.size()); }
};

}  // namespace KEM
