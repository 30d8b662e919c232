// The tally: the angle on screen at the playhead, pushed to angle subscribers
// as "event:angle:" when it is news to them, and the playhead the commands see.
#include "surface/control_surface.h"
#include "timeline/playhead.h"

namespace KEM {

KEMEngineControlSurface::PlayheadCopy KEMEngineControlSurface::CopyPlayhead() {
  std::lock_guard<std::mutex> lock(mTimecodeMutex);
  return mPlayheadNow;
}

std::optional<std::string> KEMEngineControlSurface::PlayheadWatch::Timecode() const {
  std::string timecode = mSurface.CopyPlayhead().text;
  if (timecode.empty()) return std::nullopt;
  return timecode;
}

void KEMEngineControlSurface::PlayheadWatch::HostCommandRan() { mSurface.mEvents.RequestAngleLook(); }

void KEMEngineControlSurface::PushAngle(const PlayheadTime& time) {
  // Never a probe of several seconds from here beyond the first one.
  const int32_t angle = time.ticks ? FindAngle(mParts.Timeline(), *time.ticks, -1, false) : 0;
  const std::vector<AngleDelivery> news = mEvents.AngleNews(angle);
  if (news.empty()) return;
  const std::string message = "event:angle:{\"angle\":" + std::to_string(angle) + "}";
  for (const AngleDelivery& delivery : news) delivery.subscriber->Deliver(message);
}

}  // namespace KEM
