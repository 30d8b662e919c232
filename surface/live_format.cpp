/*
 * Builds the timecode and meter push texts and keeps a per-channel peak hold over a sliding
 * window. FormatMeters writes the peak and hold arrays through AppendLevels, which bounds each
 * level to the range -999.0 to 1000.0. MeterHold::Add first drops samples older than kHoldNs, then
 * appends the new one, then takes each channel's maximum over the samples that remain.
 */
#include "surface/live_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "surface/vitals_format.h"

namespace KEM {
namespace {
constexpr double kNoLevel = -999.0;
constexpr double kTopLevel = 1000.0;  // nothing a mixer reports comes near it

void AppendLevels(std::string& out, const float* levels, int channels) {
  out += '[';
  for (int i = 0; i < channels; ++i) {
    double level = levels[i];
    // NaN, both infinities and anything lower all print as -999.0, so the array stays valid JSON.
    if (!std::isfinite(level) || level < kNoLevel) level = kNoLevel;
    level = std::min(level, kTopLevel);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", level);
    if (i > 0) out += ',';
    out += text;
  }
  out += ']';
}
}  // namespace

std::string FormatTimecodeEvent(std::string_view timecode, uint32_t displayMode, std::optional<int64_t> ticks) {
  return "event:timecode:{\"timecode\":\"" + JsonEscape(timecode) + "\",\"displayMode\":" +
         std::to_string(displayMode) + ",\"ticks\":" + (ticks ? std::to_string(*ticks) : std::string("null")) + "}";
}

std::string FormatMeters(const float* peakDb, const float* holdDb, int channels) {
  std::string out = "event:meters:{\"peakDb\":";
  AppendLevels(out, peakDb, channels);
  out += ",\"holdDb\":";
  AppendLevels(out, holdDb, channels);
  out += '}';
  return out;
}

void MeterHold::Add(int64_t nowNs, const float* levels, int channels, float* holdDb) {
  channels = std::clamp(channels, 0, kMaxChannels);
  // The stored levels belong to the old channel layout, so a new count discards them before they
  // can mix with the new ones.
  if (channels != mChannels) {
    mSamples.clear();
    mChannels = channels;
  }
  while (!mSamples.empty() && nowNs - mSamples.front().timeNs > kHoldNs) mSamples.pop_front();
  const size_t count = static_cast<size_t>(channels);
  Sample sample{nowNs, {}};
  for (size_t i = 0; i < count; ++i) sample.levels[i] = std::isfinite(levels[i]) ? levels[i] : static_cast<float>(kNoLevel);
  mSamples.push_back(sample);
  for (size_t i = 0; i < count; ++i) {
    float hold = static_cast<float>(kNoLevel);
    for (const Sample& s : mSamples) hold = std::max(hold, s.levels[i]);
    holdDb[i] = hold;
  }
}

}  // namespace KEM
