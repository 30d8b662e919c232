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

PlayheadTime ReadPlayhead(const TimelineContext& context, std::string_view timecode) {
  PlayheadTime result;
  if (timecode.empty()) return result;
  result.format = CurrentTimecodeFormat(context);
  if (result.format) result.ticks = TimecodeToTicks(timecode, *result.format);
  return result;
}

std::string SegmentsFingerprint(const TimelineContext& context) {
  const std::vector<int32_t> candidates = context.timelines.ListTimelineCandidates();
  std::string fingerprint;
  if (candidates.empty()) return fingerprint;
  ScopedSuite<VideoSegmentSuite> segments(context.basicSuite, kVideoSegmentSuiteName, kVideoSegmentSuiteVersion);
  if (!segments) return fingerprint;
  for (int32_t id : candidates) {
    fingerprint += std::to_string(id);
    ScopedSegments handle(segments.get());
    char hash[kSegmentHashSize] = {};
    if (segments->OpenTimelineSegments(id, handle.out()) == kStatusSuccess && handle.get() != 0) {
      handle.Adopt();
      if (segments->ReadSegmentsHash(handle.get(), hash) == kStatusSuccess) {
        fingerprint += '=';
        fingerprint.append(hash, sizeof hash);
      }
    }
    fingerprint += ';';
  }
  return fingerprint;
}

int32_t AngleAtTimecode(const TimelineContext& context, std::string_view timecode, int32_t track, bool allowRefresh) {
  const PlayheadTime time = ReadPlayhead(context, timecode);
  if (!time.ticks) return 0;
  return FindAngle(context, *time.ticks, track, allowRefresh);
}

}  // namespace KEM
