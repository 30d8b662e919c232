// The development host's playback: "roll on" moves the playhead a frame at a
// time at the active sequence's frame rate, as the editing host does while it
// plays, until "roll off".
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "devhost/fake_host.h"

namespace KEM::devhost {

class Roller {
 public:
  // frame: called on the roller's thread once per frame while rolling; it
  // shows the host's next frame (FakeHost::NextFrameTimecode) to the plug-in.
  // It must not wait for the thread that calls Stop.
  Roller(FakeHost& host, std::function<void()> frame);
  ~Roller();  // Stop()
  Roller(const Roller&) = delete;
  Roller& operator=(const Roller&) = delete;

  void Start();  // rolling already: nothing changes
  // Returns once no frame is being shown; no frame follows.
  void Stop();
  bool Rolling() const;
  // Runs fn with no frame being shown meanwhile: a "timecode" line moves the
  // playhead between two frames, never in the middle of one.
  void BetweenFrames(const std::function<void()>& fn);

 private:
  void Run();

  FakeHost& mHost;
  std::function<void()> mFrame;
  std::mutex mFrameMutex;  // held while a frame is shown
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  bool mRolling = false;
  std::thread mThread;
};

}  // namespace KEM::devhost
