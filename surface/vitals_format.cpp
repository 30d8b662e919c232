/*
 * Turns the sampled vitals into their message text. SplitTimecode feeds TimecodeSpeed, which
 * converts each timecode to seconds and turns the change per steady-clock second into a speed.
 * SaturatedMarkerTotal and PeakLevel combine counts and levels, and FormatVitals then prints
 * everything in one fixed JSON layout.
 */
#include "surface/vitals_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/version.h"

namespace KEM {
namespace {
// Keeps an absurdly long digit run from overflowing; no real timecode gets near it.
constexpr int64_t kNumberCap = 1000000000000000LL;
constexpr double kNoLevel = -999.0;
const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

int SplitTimecode(std::string_view text, int64_t numbers[4]) {
  int closed = 0;
  int64_t current = 0;
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      current = current * 10 + (c - '0');
      if (current > kNumberCap) current = kNumberCap;
      digit = true;
    } else if ((c == ':' || c == ';' || c == '.') && closed < 3 && digit) {
      numbers[closed++] = current;
      current = 0;
      digit = false;
    }
  }
  // For example, "01:02:03;04" closes 1, 2 and 3 at its separators and 4 here, returning 4.
  // "12+04" never closes, so it yields 1204 and returns 1. After three closes, separators are
  // skipped, so "1:2:3:4:5" ends with 45.
  if (digit && closed < 4) numbers[closed++] = current;
  return closed;
}

double TimecodeSpeed::Update(std::string_view timecode, int64_t timeNs) {
  int64_t n[4] = {0, 0, 0, 0};
  const int count = SplitTimecode(timecode, n);
  if (count < 2) return 0.0;
  double seconds;
  if (count == 2) {
    seconds = double(n[0]) * 60 + double(n[1]);
  } else {
    seconds = double(n[0]) * 3600 + double(n[1]) * 60 + double(n[2]);
    if (count == 4) {
      // For example, at the default guess of 30, frame 15 adds 0.5 s. Once frame 45 appears, the
      // guess becomes 46 and stays there.
      if (n[3] > mLargestFrame) {
        mLargestFrame = n[3];
        mFrameGuess = std::max(mFrameGuess, n[3] + 1);
      }
      seconds += double(n[3]) / double(mFrameGuess);
    }
  }
  double speed = 0.0;
  if (mLastSeconds >= 0) {
    const double dt = double(timeNs - mLastTime) / 1e9;
    // Readings closer together than 50 ms give a speed of 0, but they still become the new
    // reference point.
    if (dt > 0.05) speed = (seconds - mLastSeconds) / dt;
  }
  mLastTime = timeNs;
  mLastSeconds = seconds;
  return speed;
}

int SaturatedMarkerTotal(int markers, int32_t hostCount) {
  // A negative marker count (-1 means none were counted) adds nothing. The sum is taken in 64
  // bits, so it cannot wrap before the clamp.
  const int64_t total = int64_t{markers > 0 ? markers : 0} + hostCount;
  return static_cast<int>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

double PeakLevel(const float* levels, int32_t channels) {
  double peak = kNoLevel;
  for (int32_t i = 0; i < channels; ++i)
    if (std::isfinite(levels[i])) peak = std::max(peak, double(levels[i]));
  return peak;
}

std::string FormatVitals(const VitalsFields& f) {
  static constexpr char kFormat[] =
      "vitals:{\"v\":\"" KEM_ENGINE_VERSION "\",\"playing\":%s,\"idleSec\":%d,\"paused\":%s,\"recording\":%s,\"rewind\":%s,"
      "\"ffwd\":%s,\"speed\":%.2f,\"timecode\":\"%s\",\"displayMode\":%u,\"cuts\":%d,\"cutsChanged\":%s,"
      "\"edited\":%s,\"seqChanged\":%s,\"markers\":%d,\"tracks\":%d,\"audioPeakDb\":%.1f,\"soloActive\":%s}";
  // The timecode is escaped so that the message stays valid JSON; the text is
  // therefore measured first instead of cut at a fixed size.
  const std::string timecode = JsonEscape(f.timecode);
  // JSON has no infinity or NaN: such a number is written as its neutral value.
  const double speed = std::isfinite(f.speed) ? f.speed : 0.0;
  const double audioPeakDb = std::isfinite(f.audioPeakDb) ? f.audioPeakDb : kNoLevel;
  auto print = [&](char* buffer, size_t size) {
    return std::snprintf(buffer, size, kFormat, Bool(f.playing), f.idleSec, Bool(f.paused), Bool(f.recording),
                         Bool(f.rewind), Bool(f.ffwd), speed, timecode.c_str(), f.displayMode, f.cuts,
                         Bool(f.cutsChanged), Bool(f.edited), Bool(f.seqChanged), f.markers, f.tracks,
                         audioPeakDb, Bool(f.soloActive));
  };
  const int n = print(nullptr, 0);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // snprintf with nullptr and 0 measured the length first. Passing size + 1 lets the terminating
  // NUL land in the string's own terminator, so all n characters are kept.
  print(out.data(), out.size() + 1);
  return out;
}

}  // namespace KEM
