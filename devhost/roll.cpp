/*
 * Paces playback frames. Roller's thread asks FakeHost for the frame period of the active format,
 * calls the frame callback once per period under mFrameMutex, and sleeps until the next beat or
 * until Stop. NextFrameTimecode records the frame after the playhead, which makes MixerLevels add
 * the LevelMotionDb swing until StopLevelMotion clears it.
 */
#include "devhost/roll.h"

#include <chrono>
#include <cstdlib>

namespace KEM::devhost {
namespace {
// 100 ms between looks while no sequence gives a frame period.
constexpr int64_t kNoSequenceRetryNs = 100000000;
}  // namespace

// A triangle that repeats every 48 frames, going from 0 dB at phase 0 down to -24 dB at phase 24,
// shifted 7 frames per channel.
float LevelMotionDb(int64_t frame, int channel) {
  const int64_t phase = (frame + 7 * channel) % 48;
  return -static_cast<float>(24 - std::llabs(phase - 24));
}

int64_t FakeHost::FramePeriodNs() const {
  std::lock_guard<std::mutex> lock(mMutex);
  const std::optional<TimecodeFormat> format = ActiveFormatLocked();
  if (!format || format->ticksPerFrame <= 0) return 0;
  return static_cast<int64_t>(static_cast<double>(format->ticksPerFrame) * 1e9 /
                              static_cast<double>(format->ticksPerSecond));
}

// Does not move mPlayhead. With ticksPerFrame 100, a playhead at 250 ticks gives 300 (frame 3),
// and one at exactly 300 gives 400. An unreadable or negative playhead gives frame 0.
std::string FakeHost::NextFrameTimecode() {
  std::lock_guard<std::mutex> lock(mMutex);
  const std::optional<TimecodeFormat> format = ActiveFormatLocked();
  if (!format || format->ticksPerFrame <= 0) return {};
  const std::optional<int64_t> now = TimecodeToTicks(mPlayhead, *format);
  // The frame that holds the playhead, then the one after it.
  int64_t next = 0;
  if (now && *now >= 0) next = (*now / format->ticksPerFrame + 1) * format->ticksPerFrame;
  mLevelMotionFrame = next / format->ticksPerFrame;
  return TicksToTimecode(next, *format);
}

void FakeHost::StopLevelMotion() {
  std::lock_guard<std::mutex> lock(mMutex);
  mLevelMotionFrame = -1;
}

Roller::Roller(FakeHost& host, std::function<void()> frame) : mHost(host), mFrame(std::move(frame)) {}

Roller::~Roller() { Stop(); }

void Roller::Start() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRolling) return;
  mRolling = true;
  mThread = std::thread(&Roller::Run, this);
}

// The thread is joined outside mMutex, because Run needs that lock to leave its wait. Level motion
// stops only after the join, so no late frame sets mLevelMotionFrame again.
void Roller::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mRolling = false;
  }
  mCondition.notify_all();
  if (mThread.joinable()) mThread.join();
  mHost.StopLevelMotion();
}

bool Roller::Rolling() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRolling;
}

void Roller::BetweenFrames(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> frameLock(mFrameMutex);
  fn();
}

void Roller::Run() {
  using Clock = std::chrono::steady_clock;
  // Frames fall on a fixed beat from the start, so no drift builds up; a new
  // beat starts when the frame rate changes or the thread fell behind.
  Clock::time_point beat = Clock::now();
  int64_t period = 0;
  std::unique_lock<std::mutex> lock(mMutex);
  while (mRolling) {
    lock.unlock();
    const int64_t now = mHost.FramePeriodNs();
    if (now != period) {
      period = now;
      beat = Clock::now();
    }
    if (period > 0) {
      std::lock_guard<std::mutex> frameLock(mFrameMutex);
      mFrame();
    }
    const auto step = std::chrono::nanoseconds(period > 0 ? period : kNoSequenceRetryNs);
    beat += step;
    // A thread more than one step behind restarts its beat now, instead of showing the missed
    // frames back to back.
    if (beat < Clock::now() - step) beat = Clock::now();
    lock.lock();
    mCondition.wait_until(lock, beat, [this] { return !mRolling; });
  }
}

}  // namespace KEM::devhost
