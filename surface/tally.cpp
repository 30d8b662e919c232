// The tally: the angle on screen at the playhead, pushed to angle subscribers
// as "event:angle:" when it is news to them, and the playhead the commands see.
#include "surface/control_surface.h"
#include "timeline/playhead.h"

namespace KEM {

std::optional<std::string> KEMEngineControlSurface::PlayheadWatch::Timecode() const {
  std::string timecode;
  int64_t timecodeTime;
  {
    std::lock_guard<std::mutex> lock(mSurface.mTimecodeMutex);
    timecode = mSurface.mTimecode;
    timecodeTime = mSurface.mTimecodeTime;
  }
  // The host's timecode is kept only while someone watches it; one stored
  // before the watching began again may be long out of date.
  const EventHub& events = mSurface.mEvents;
  if (timecode.empty() || events.WatcherCount() < 1 || timecodeTime < events.WatchingSince()) return std::nullopt;
  return timecode;
}

void KEMEngineControlSurface::PlayheadWatch::HostCommandRan() { mSurface.mEvents.RequestAngleLook(); }

void KEMEngineControlSurface::PushAngle() {
  const std::optional<std::string> timecode = mPlayhead.Timecode();
  // Never a probe of several seconds from here beyond the first one.
  const int32_t angle = timecode ? AngleAtTimecode(mParts.Timeline(), *timecode, -1, false) : 0;
  const std::vector<AngleDelivery> news = mEvents.AngleNews(angle);
  if (news.empty()) return;
  const std::string message = "event:angle:{\"angle\":" + std::to_string(angle) + "}";
  for (const AngleDelivery& delivery : news) delivery.subscriber->Deliver(message);
}

}  // namespace KEM
