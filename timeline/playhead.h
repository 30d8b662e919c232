// The playhead as the host shows it: its timecode text turned into ticks with
// the current timeline's format, and the angle on screen there.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/timecode.h"
#include "timeline/queries.h"

namespace KEM {

// Ticks per second when the host's Time Suite gives none.
inline constexpr int64_t kDefaultTicksPerSecond = 254016000000LL;

// The current timeline's format for reading timecode (the selected timeline,
// else the first candidate, probing only if there never was a probe); nullopt
// when there is no timeline or the host gives no frame duration for it.
std::optional<TimecodeFormat> CurrentTimecodeFormat(const TimelineContext& context);

// The playhead a timecode text names, read with the current timeline's format:
// the format (nullopt when there is none) and the time in ticks (nullopt when
// the text names none in that format).
struct PlayheadTime {
  std::optional<TimecodeFormat> format;
  std::optional<int64_t> ticks;
};
PlayheadTime ReadPlayhead(const TimelineContext& context, std::string_view timecode);

// What the timelines hold now, as one text that changes whenever one of them
// changes: each known candidate's identifier and segments hash (Video Segment
// entries 0, 4, 3). Empty when no candidate is known; no probe.
std::string SegmentsFingerprint(const TimelineContext& context);

// The angle on screen (1-based) at the time the timecode text names, searched
// as FindAngle searches; 0 when the text names no time or nothing answers.
int32_t AngleAtTimecode(const TimelineContext& context, std::string_view timecode, int32_t track, bool allowRefresh);

}  // namespace KEM
