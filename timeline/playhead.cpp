#include "timeline/playhead.h"

#include <vector>

#include "host/resources.h"

namespace KEM {

std::optional<TimecodeFormat> CurrentTimecodeFormat(const TimelineContext& context) {
  std::vector<int32_t> candidates = context.timelines.ListTimelineCandidates();
  if (candidates.empty()) candidates = context.timelines.GetTimelineCandidates(false);
  if (candidates.empty()) return std::nullopt;
  const int32_t id = candidates.front();

  TimecodeFormat format;
  {
    ScopedSuite<SequenceInfoSuite> info(context.basicSuite, kSequenceInfoSuiteName, kSequenceInfoSuiteVersion);
    if (!info) return std::nullopt;
    if (info->GetTicksPerFrame(id, &format.ticksPerFrame) != kStatusSuccess || format.ticksPerFrame <= 0)
      return std::nullopt;
    int32_t dropFrame = 0;
    if (info->GetDropFrame(id, &dropFrame) == kStatusSuccess) format.dropFrame = dropFrame != 0;
    int64_t zeroPoint = 0;
    if (info->GetZeroPoint(id, &zeroPoint) == kStatusSuccess) format.zeroPoint = zeroPoint;
  }
  format.ticksPerSecond = kDefaultTicksPerSecond;
  ScopedSuite<TimeSuite> time(context.basicSuite, kTimeSuiteName, kTimeSuiteVersion);
  int64_t ticksPerSecond = 0;
  if (time && time->GetTicksPerSecond(&ticksPerSecond) == kStatusSuccess && ticksPerSecond > 0)
    format.ticksPerSecond = ticksPerSecond;
  return format;
}

int32_t AngleAtTimecode(const TimelineContext& context, std::string_view timecode, int32_t track, bool allowRefresh) {
  if (timecode.empty()) return 0;
  const std::optional<TimecodeFormat> format = CurrentTimecodeFormat(context);
  if (!format) return 0;
  const std::optional<int64_t> time = TimecodeToTicks(timecode, *format);
  if (!time) return 0;
  return FindAngle(context, *time, track, allowRefresh);
}

}  // namespace KEM
