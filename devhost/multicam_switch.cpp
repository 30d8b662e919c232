// The host's multicam switch: the playhead the host last showed as timecode,
// and cmd.multicam.choosenocut.cameraN selecting camera N in the multicam
// clip under it. The trees are shared and never changed in place: the path to
// the switched node is copied and the timeline replaced, with a new hash (an
// edit, as in the editing host).
#include <string_view>

#include "devhost/fake_host.h"
#include "platform/timecode.h"

namespace KEM::devhost {
namespace {

constexpr int kMaxDepth = 10;  // as deep as the plug-in's walks look

// The node with its first multicam (in the walk order: the node, its inputs,
// then its operators) set to camera; null when there is none below it.
std::shared_ptr<const Node> WithCamera(const Node& node, int depth, int32_t camera) {
  if (depth > kMaxDepth) return nullptr;
  const char* key = nullptr;
  if (node.type == "RenderableNodeMulticamImpl" && node.Property("MulticamNode::SelectedTrack"))
    key = "MulticamNode::SelectedTrack";
  else if (node.type == "RenderableNodeMediaImpl" && node.Property("MediaNode::SelectedMulticamTrack") &&
           node.Property("MediaNode::NestedSequenceHash"))
    key = "MediaNode::SelectedMulticamTrack";
  if (key) {
    auto copy = std::make_shared<Node>(node);
    for (auto& prop : copy->props)
      if (prop.first == key) prop.second = std::to_string(camera - 1);
    return copy;
  }
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    if (!node.inputs[i].second) continue;
    if (auto child = WithCamera(*node.inputs[i].second, depth + 1, camera)) {
      auto copy = std::make_shared<Node>(node);
      copy->inputs[i].second = std::move(child);
      return copy;
    }
  }
  for (size_t i = 0; i < node.operators.size(); ++i) {
    if (!node.operators[i]) continue;
    if (auto child = WithCamera(*node.operators[i], depth + 1, camera)) {
      auto copy = std::make_shared<Node>(node);
      copy->operators[i] = std::move(child);
      return copy;
    }
  }
  return nullptr;
}

}  // namespace

void FakeHost::SetPlayhead(std::string timecode) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPlayhead = std::move(timecode);
}

std::optional<int64_t> FakeHost::PlayheadTicks() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return PlayheadTicksLocked();
}

std::optional<TimecodeFormat> FakeHost::ActiveFormatLocked() const {
  if (mTimelines.empty()) return std::nullopt;
  const Timeline& active = *mTimelines.begin()->second;
  TimecodeFormat format;
  format.ticksPerSecond = mProject.ticksPerSecond > 0 ? mProject.ticksPerSecond : 254016000000LL;
  format.ticksPerFrame = active.ticksPerFrame;
  format.zeroPoint = active.zeroPoint;
  format.dropFrame = active.dropFrame;
  return format;
}

std::optional<int64_t> FakeHost::PlayheadTicksLocked() const {
  const std::optional<TimecodeFormat> format = ActiveFormatLocked();
  if (!format) return std::nullopt;
  return TimecodeToTicks(mPlayhead, *format);
}

void FakeHost::SwitchMulticamLocked(int32_t camera) {
  const std::optional<int64_t> time = PlayheadTicksLocked();
  if (!time) return;
  auto it = mTimelines.begin();
  for (size_t i = 0; i < it->second->segments.size(); ++i) {
    const Segment& segment = it->second->segments[i];
    if (!(segment.start <= *time && *time < segment.end)) continue;
    if (!segment.root) return;
    std::shared_ptr<const Node> root = WithCamera(*segment.root, 0, camera);
    if (!root) return;
    auto switched = std::make_shared<Timeline>(*it->second);
    switched->segments[i].root = std::move(root);
    switched->hash = NewHashLocked();
    it->second = std::move(switched);
    return;
  }
}

}  // namespace KEM::devhost
