// The live thread: what is on screen as it changes. A host callback only
// stores and wakes (surface/callbacks.cpp); this thread does the looking and
// the sending, each kind only while someone takes it:
//  - the tally: a new timecode, a host command or a subscription makes it look
//    at once; the timelines' segment hashes are read every kHashPollNs, so a
//    change of the timeline under a still playhead is seen too;
//  - the timecode: each subscriber gets the latest, at most one per frame
//    period of the host's reports and never more than 60 a second; a value
//    that comes too soon waits for its turn, and a newer one replaces it;
//  - the meters: about 30 a second while the host plays, then once with every
//    channel at -999.0 when it stops.
#include <algorithm>
#include <optional>

#include "platform/clock.h"
#include "surface/control_surface.h"
#include "surface/live_format.h"

namespace KEM {
namespace {
constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kHashPollNs = 50000000;       // a host-side switch is seen within this
constexpr int64_t kAngleRecheckNs = 900000000;  // and the angle looked at anyway, as before
constexpr int64_t kMinTimecodeSpacingNs = kSecondNs / 60;
constexpr int64_t kMeterPeriodNs = kSecondNs / 30;
constexpr int64_t kIdleWaitNs = kSecondNs;

// The frame period of a format in ns; 0 when it has none.
int64_t FramePeriodNs(const std::optional<TimecodeFormat>& format) {
  if (!format || format->ticksPerFrame <= 0 || format->ticksPerSecond <= 0) return 0;
  return static_cast<int64_t>(static_cast<double>(format->ticksPerFrame) * kSecondNs /
                              static_cast<double>(format->ticksPerSecond));
}
}  // namespace

// What the live thread remembers from one pass to the next.
struct LiveLoopState {
  uint64_t serial = 0;         // of the playhead last handled
  std::string fingerprint;     // of the timelines when last polled
  bool fingerprintKnown = false;
  int64_t nextHashPoll = 0;
  int64_t lastAngleLook = 0;
  std::string timecodeMessage;  // the latest "event:timecode:", empty until made
  int64_t timecodeSpacing = kMinTimecodeSpacingNs;
  int64_t nextTimecodeDue = 0;  // a held-back timecode falls due (0: none)
  int64_t nextMeterRead = 0;
  int meterChannels = 0;        // channels of the last meters sent (0: none since playback began)
  MeterHold hold;
};

void KEMEngineControlSurface::LiveLoop() {
  LiveLoopState state;
  int64_t wakeAt = platform::SteadyNowNs();
  while (mServer.IsRunning()) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::max<int64_t>(0, wakeAt - platform::SteadyNowNs()));
    mEvents.WaitLive(deadline, mServer.RunningFlag());
    if (!mServer.IsRunning()) return;
    wakeAt = LivePass(state);
  }
}

int64_t KEMEngineControlSurface::LivePass(LiveLoopState& st) {
  int64_t now = platform::SteadyNowNs();
  int64_t wakeAt = now + kIdleWaitNs;
  const PlayheadCopy playhead = CopyPlayhead();
  const bool moved = playhead.serial != st.serial;
  st.serial = playhead.serial;
  // The playhead's time, read from the host at most once a pass.
  std::optional<PlayheadTime> time;
  auto readTime = [&]() -> const PlayheadTime& {
    if (!time) time = ReadPlayhead(mParts.Timeline(), playhead.text);
    return *time;
  };

  // The tally.
  bool look = mEvents.TakeAngleLook();
  if (mEvents.AngleSubscriberCount() > 0) {
    if (moved || now - st.lastAngleLook >= kAngleRecheckNs) look = true;
    if (now >= st.nextHashPoll) {
      st.nextHashPoll = now + kHashPollNs;
      std::string fingerprint = SegmentsFingerprint(mParts.Timeline());
      if (!st.fingerprintKnown || fingerprint != st.fingerprint) look = true;
      st.fingerprint = std::move(fingerprint);
      st.fingerprintKnown = true;
    }
    if (look) {
      st.lastAngleLook = now;
      PushAngle(readTime());
    }
    wakeAt = std::min({wakeAt, st.nextHashPoll, st.lastAngleLook + kAngleRecheckNs});
  } else {
    st.fingerprintKnown = false;
    st.nextHashPoll = 0;
  }

  // The timecode.
  if (mEvents.Count(PushKind::kTimecode) > 0) {
    if (moved || st.timecodeMessage.empty()) {
      st.timecodeMessage = FormatTimecodeEvent(playhead.text, playhead.displayMode, readTime().ticks);
      st.timecodeSpacing = std::max(FramePeriodNs(readTime().format), kMinTimecodeSpacingNs);
    }
    now = platform::SteadyNowNs();
    const TimecodeDue due = mEvents.TimecodeNews(st.timecodeMessage, playhead.time, now, st.timecodeSpacing);
    for (const auto& subscriber : due.due) subscriber->Deliver(st.timecodeMessage);
    if (due.nextDueNs != 0) wakeAt = std::min(wakeAt, due.nextDueNs);
  } else {
    st.timecodeMessage.clear();
  }

  // The meters.
  PushMeters(st, platform::SteadyNowNs());
  if (mEvents.Count(PushKind::kMeters) > 0 && mPlaying) wakeAt = std::min(wakeAt, st.nextMeterRead);
  return wakeAt;
}

void KEMEngineControlSurface::PushMeters(LiveLoopState& st, int64_t now) {
  if (mEvents.Count(PushKind::kMeters) < 1) {
    st.meterChannels = 0;
    st.hold.Clear();
    return;
  }
  if (!mPlaying) {
    // Playback stopped: once, every channel silent.
    if (st.meterChannels > 0) {
      float silent[MeterHold::kMaxChannels];
      std::fill(std::begin(silent), std::end(silent), -999.0f);
      const std::string message = FormatMeters(silent, silent, st.meterChannels);
      for (const auto& subscriber : mEvents.Subscribers(PushKind::kMeters)) subscriber->Deliver(message);
    }
    st.meterChannels = 0;
    st.hold.Clear();
    st.nextMeterRead = 0;
    return;
  }
  if (now < st.nextMeterRead) return;
  // On the beat while the thread keeps up; a new beat after a late pass.
  st.nextMeterRead = now - st.nextMeterRead < kMeterPeriodNs ? st.nextMeterRead + kMeterPeriodNs : now + kMeterPeriodNs;
  const MixerSnapshot levels = mHost.MeterLevels();
  if (levels.channels < 1) return;
  float hold[MeterHold::kMaxChannels] = {};
  st.hold.Add(now, levels.levels, levels.channels, hold);
  st.meterChannels = levels.channels;
  const std::string message = FormatMeters(levels.levels, hold, levels.channels);
  for (const auto& subscriber : mEvents.Subscribers(PushKind::kMeters)) subscriber->Deliver(message);
}

}  // namespace KEM
