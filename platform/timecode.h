// The host's timecode text as a time in ticks. The host reports its playhead
// only as the text it shows; with the sequence's frame duration, zero point
// and drop-frame flag that text names one frame. Shared by the plug-in and the
// development host, which both have to find the playhead from that text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KEM {

struct TimecodeFormat {
  int64_t ticksPerSecond = 0;
  int64_t ticksPerFrame = 0;   // greater than 0, or no text converts
  int64_t zeroPoint = 0;       // ticks the sequence's first frame is shown at
  bool dropFrame = false;      // honoured at 30 and 60 nominal frames a second only
};

// Two forms are understood, each with an optional leading "-":
//  - a timecode, four numbers H, M, S, F separated by ":", ";", "." or ","
//    (M and S below 60, F below the nominal frame rate), counted with drop
//    frames when the format says so;
//  - a frame count, digits only.
// The result is the frame's time in ticks less the zero point. Any other text
// (feet and frames, audio samples, seconds), a value out of range or a format
// without a frame duration gives nullopt: the time is unknown.
std::optional<int64_t> TimecodeToTicks(std::string_view text, const TimecodeFormat& format);

// The timecode text of the frame that holds ticks (counted from the sequence's
// start, as TimecodeToTicks returns them): "HH:MM:SS:FF", or "HH;MM;SS;FF"
// counted with drop frames when the format says so; hours are not wrapped.
// Empty when the format has no frame duration or the time is before the
// first frame shown.
std::string TicksToTimecode(int64_t ticks, const TimecodeFormat& format);

}  // namespace KEM
