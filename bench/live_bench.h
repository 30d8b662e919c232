// The live pushes measured in process: the plug-in (linked in, or a module
// file such as an earlier build) against the fake host, which plays by
// calling the timecode callback once a frame, and counts the host calls.
#pragma once
#include <string>
#include <vector>

#include "hostsdk/plugin_suites.h"

namespace kembench {

struct LiveFigures {
  bool live = false;  // the engine pushes timecode and meters at all
  double cutP50Ms = 0, cutP99Ms = 0;  // playhead across a cut at 24 fps to event:angle
  int cutsMissed = 0, cuts = 0;       // crossings whose camera never came before the next cut
  double switchP50Ms = 0, switchP99Ms = 0;  // a host-side switch while stopped to event:angle
  int switchesMissed = 0;
  double timecodeP50Ms = 0, timecodeP99Ms = 0;  // timecode callback to its event:timecode, 24 fps
  double meterRate = 0;                          // event:meters a second while playing
  // Host calls a second.
  double callsNobody = 0, callsNobodyRolling = 0, callsTallyStopped = 0;
  double callsRolling[3] = {0, 0, 0};  // tally and timecode subscribed, rolling at 24, 30, 60 fps
};

// entry: the linked-in plug-in, or null to load modulePath.
LiveFigures MeasureLive(EntryPointFunction entry, const std::string& modulePath);

}  // namespace kembench
