// The pieces of the live pushes that need no host: the timecode and meter
// messages, and the peak hold of the meters.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace KEM {

// "event:timecode:{"timecode":TEXT,"displayMode":N,"ticks":T}", the text
// JSON-escaped, ticks null when the playhead's time is unknown.
std::string FormatTimecodeEvent(std::string_view timecode, uint32_t displayMode, std::optional<int64_t> ticks);

// "event:meters:{"peakDb":[...],"holdDb":[...]}", one decimal each; a level
// that is not a finite number, or lies below -999.0, is written -999.0.
std::string FormatMeters(const float* peakDb, const float* holdDb, int channels);

// The highest level of each channel over the last kHoldNs.
class MeterHold {
 public:
  static constexpr int kMaxChannels = 32;
  static constexpr int64_t kHoldNs = 1500000000;
  // Adds the levels read at nowNs and writes each channel's hold into holdDb.
  // A change in the number of channels starts the hold afresh.
  void Add(int64_t nowNs, const float* levels, int channels, float* holdDb);
  void Clear() { mSamples.clear(); }

 private:
  struct Sample {
    int64_t timeNs;
    std::array<float, kMaxChannels> levels;
  };
  std::deque<Sample> mSamples;
  int mChannels = 0;
};

}  // namespace KEM
