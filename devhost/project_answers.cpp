// What the host answers from its project model: the command list and its
// execution, mixer, solo, sequence format, ticks and markers; and the changes
// control lines make to the model.
#include "devhost/fake_host.h"

#include <cstdio>
#include <cstring>

#include "devhost/string_ids.h"

namespace KEM::devhost {

// Copies the stored timeline and swaps the copy in rather than changing it in place, because the
// map holds shared pointers to const timelines; a caller still holding the old pointer keeps the
// old snapshot. Every successful edit takes a new hash, even when nothing else changes. An empty
// cuts leaves the cuts as they were. An unknown id returns false and changes nothing.
bool FakeHost::EditTimeline(int32_t id, std::optional<int32_t> cuts) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mTimelines.find(id);
  if (it == mTimelines.end()) return false;
  auto edited = std::make_shared<Timeline>(*it->second);
  edited->hash = NewHashLocked();
  if (cuts) edited->cuts = cuts;
  it->second = std::move(edited);
  return true;
}

// The caller must already hold mMutex, as EditTimeline does, because this bumps mHashGeneration.
// The counter is incremented before formatting, so the first hash ends in 000000000001 and the
// 255th in 0000000000ff. The 36 characters and the terminator fill the 37-byte buffer.
std::string FakeHost::NewHashLocked() {
  char hash[37];
  std::snprintf(hash, sizeof hash, "e0000000-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(++mHashGeneration));
  return hash;
}

// True only when a timeline with that id existed.
bool FakeHost::RemoveTimeline(int32_t id) {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTimelines.erase(id) > 0;
}

// A timeline with the same id is replaced, not added beside it.
void FakeHost::AddTimeline(std::shared_ptr<const Timeline> timeline) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTimelines[timeline->id] = std::move(timeline);
}

// Clearing first drops every id missing from the new list. When two entries share an id, the later
// one stays.
void FakeHost::ReplaceTimelines(const std::vector<std::shared_ptr<const Timeline>>& timelines) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTimelines.clear();
  for (const auto& t : timelines) mTimelines[t->id] = t;
}

// The number of levels is also the channel count MixerChannels reports, whatever the meter.
void FakeHost::SetLevels(std::vector<float> levels) {
  std::lock_guard<std::mutex> lock(mMutex);
  mProject.mixer.levels = std::move(levels);
}

void FakeHost::SetSolo(bool solo) {
  std::lock_guard<std::mutex> lock(mMutex);
  mProject.solo = solo;
}

// Replaces any earlier sink. Execute calls it only after releasing mMutex.
void FakeHost::OnExec(std::function<void(const std::string&, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(mMutex);
  mExecSink = std::move(sink);
}

// A copy of at most kExecTraceLimit name pairs, oldest first.
std::vector<std::pair<std::string, std::string>> FakeHost::ExecTrace() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return {mExecTrace.begin(), mExecTrace.end()};
}

KEMStatus FakeHost::GetSolo(uint8_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  *out = mProject.solo ? 1 : 0;
  return kStatusSuccess;
}

// A nonzero commandCountStatus in the project is returned as it is, and *out is left unwritten.
KEMStatus FakeHost::CommandCount(uint32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mProject.commandCountStatus != 0) return mProject.commandCountStatus;
  *out = static_cast<uint32_t>(mProject.commands.size());
  return kStatusSuccess;
}

// An index past the end, or one whose command entry is empty, gives kStatusBadParameter before any
// string is made. Otherwise each of the four caller strings takes the id of a new host string made
// from the matching part.
KEMStatus FakeHost::CommandInfo(uint32_t index, HostString* s[4]) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (index >= mProject.commands.size() || !mProject.commands[index]) return kStatusBadParameter;
  for (int k = 0; k < 4; ++k) SetStringId(s[k], NewString((*mProject.commands[index])[k]));
  return kStatusSuccess;
}

// name must be a known string, and so must first when it is given; otherwise the call returns
// kStatusBadParameter before anything is traced. A null first leaves the trace entry's first part
// empty. The sink is copied under the lock and called after the lock is released, so a sink that
// calls back into the host does not block on mMutex.
KEMStatus FakeHost::Execute(const HostString* first, const HostString* name) {
  std::function<void(const std::string&, const std::string&)> sink;
  std::pair<std::string, std::string> entry;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto nameIt = name ? mStrings.find(StringId(name)) : mStrings.end();
    if (nameIt == mStrings.end()) return kStatusBadParameter;
    if (first) {
      auto firstIt = mStrings.find(StringId(first));
      if (firstIt == mStrings.end()) return kStatusBadParameter;
      entry.first = firstIt->second;
    }
    entry.second = nameIt->second;
    // The latest commands only: a development host runs for hours.
    if (mExecTrace.size() >= kExecTraceLimit) mExecTrace.pop_front();
    mExecTrace.push_back(entry);
    sink = mExecSink;
    // The host's own multicam commands act on the model.
    constexpr std::string_view kCameraCommand = "cmd.multicam.choosenocut.camera";
    const std::string& command = entry.second;
    // Only an exact decimal suffix from 1 to 16 switches the camera: kCameraCommand followed by 3
    // picks camera 3. A suffix of 03 or 17, or no suffix, is traced but leaves the model alone.
    if (command.compare(0, kCameraCommand.size(), kCameraCommand) == 0) {
      const std::string number = command.substr(kCameraCommand.size());
      for (int32_t camera = 1; camera <= 16; ++camera)
        if (number == std::to_string(camera)) SwitchMulticamLocked(camera);
    }
  }
  if (sink) sink(entry.first, entry.second);
  return kStatusSuccess;
}

KEMStatus FakeHost::MixerTracks(int32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  *out = mProject.mixer.tracks;
  return kStatusSuccess;
}

KEMStatus FakeHost::MixerMeterId(int32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  *out = mProject.mixer.meterId;
  return kStatusSuccess;
}

// The meter argument is ignored.
KEMStatus FakeHost::MixerChannels(int32_t, int32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  *out = static_cast<int32_t>(mProject.mixer.levels.size());
  return kStatusSuccess;
}

// Writes the smaller of count and the number of levels, and leaves the rest of out untouched; a
// zero or negative count writes nothing. While mLevelMotionFrame is set, the LevelMotionDb swing
// is added: at frame 0, channel 0 gets 0 dB and channel 1 (phase 7) gets -7 dB.
KEMStatus FakeHost::MixerLevels(int32_t, int32_t count, float* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto& levels = mProject.mixer.levels;
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(levels.size()); ++i)
    out[i] = levels[i] + (mLevelMotionFrame >= 0 ? LevelMotionDb(mLevelMotionFrame, i) : 0.0f);
  return kStatusSuccess;
}

KEMStatus FakeHost::HostMarkerCount(int32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  *out = mProject.hostMarkerCount;
  return kStatusSuccess;
}

// Takes no lock, so callers must hold mMutex. The pointer stays valid only while they hold it,
// because EditTimeline, RemoveTimeline or ReplaceTimelines can drop the timeline's last owner.
const Timeline* FakeHost::FindTimeline(int32_t id) const {
  auto it = mTimelines.find(id);
  return it == mTimelines.end() ? nullptr : it->second.get();
}

KEMStatus FakeHost::SequenceFrameRect(int32_t timeline, FrameRect16* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Timeline* t = FindTimeline(timeline);
  if (!t) return kStatusBadParameter;
  *out = t->frameRect;
  return kStatusSuccess;
}

KEMStatus FakeHost::SequencePar(int32_t timeline, uint32_t* num, uint32_t* den) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Timeline* t = FindTimeline(timeline);
  if (!t) return kStatusBadParameter;
  *num = t->parNum;
  *den = t->parDen;
  return kStatusSuccess;
}

// ticksPerFrame is written even when the timeline's ticksPerFrameStatus, which is returned as it
// is, reports a failure.
KEMStatus FakeHost::SequenceTicksPerFrame(int32_t timeline, int64_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Timeline* t = FindTimeline(timeline);
  if (!t) return kStatusBadParameter;
  *out = t->ticksPerFrame;
  return t->ticksPerFrameStatus;
}

KEMStatus FakeHost::SequenceZeroPoint(int32_t timeline, int64_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Timeline* t = FindTimeline(timeline);
  if (!t) return kStatusBadParameter;
  *out = t->zeroPoint;
  return kStatusSuccess;
}

KEMStatus FakeHost::SequenceDropFrame(int32_t timeline, int32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Timeline* t = FindTimeline(timeline);
  if (!t) return kStatusBadParameter;
  *out = t->dropFrame ? 1 : 0;
  return kStatusSuccess;
}

KEMStatus FakeHost::TicksPerSecond(int64_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  *out = mProject.ticksPerSecond;
  return kStatusSuccess;
}

// Follows the same locking rule as FindTimeline. An index at or past the marker count gives null,
// which callers turn into kStatusBadParameter.
const Marker* FakeHost::FindMarker(int32_t timeline, uint32_t index) const {
  const Timeline* t = FindTimeline(timeline);
  if (!t || index >= t->markers.size()) return nullptr;
  return &t->markers[index];
}

KEMStatus FakeHost::MarkerCount(int32_t timeline, uint32_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Timeline* t = FindTimeline(timeline);
  if (!t) return kStatusBadParameter;
  *out = static_cast<uint32_t>(t->markers.size());
  return kStatusSuccess;
}

// Two bytes per 16-bit unit of the name, with no terminator counted: a five-unit name gives 10.
KEMStatus FakeHost::MarkerNameSize(int32_t timeline, uint32_t index, uint64_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Marker* m = FindMarker(timeline, index);
  if (!m) return kStatusBadParameter;
  *out = m->name.size() * 2;
  return kStatusSuccess;
}

// A null io or a null buffer gives kStatusBadParameter. Copies exactly the byte count
// MarkerNameSize reports and writes no terminator.
KEMStatus FakeHost::MarkerName(int32_t timeline, uint32_t index, uint16_t** io) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Marker* m = FindMarker(timeline, index);
  if (!m || !io || !*io) return kStatusBadParameter;
  // The caller's buffer holds the size from slot 1 plus two bytes.
  std::memcpy(*io, m->name.data(), m->name.size() * 2);
  return kStatusSuccess;
}

KEMStatus FakeHost::MarkerTime(int32_t timeline, uint32_t index, int64_t* out) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Marker* m = FindMarker(timeline, index);
  if (!m) return kStatusBadParameter;
  *out = m->time;
  return kStatusSuccess;
}

}  // namespace KEM::devhost
