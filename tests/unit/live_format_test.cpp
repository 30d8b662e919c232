// The live messages' texts and the meters' peak hold.
#include "surface/live_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace KEM {
namespace {

TEST(FormatTimecodeEvent, EscapesTheTextAndWritesNullForAnUnknownTime) {
  EXPECT_EQ(FormatTimecodeEvent("00:00:12:03", 0, 3079944000000),
            R"(event:timecode:{"timecode":"00:00:12:03","displayMode":0,"ticks":3079944000000})");
  EXPECT_EQ(FormatTimecodeEvent("12+04", 4294967295u, std::nullopt),
            R"(event:timecode:{"timecode":"12+04","displayMode":4294967295,"ticks":null})");
  const std::string odd = FormatTimecodeEvent("a\"b\\c\x01", 1, -5);
  EXPECT_EQ(nlohmann::json::parse(odd.substr(15))["timecode"], "a\"b\\c\x01");
}

TEST(FormatMeters, OneDecimalAndNoLevelForWhatIsNotANumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float peak[] = {-12.0f, -6.54f, nan, -inf, -1200.0f, 0.05f, inf, 2000.0f};
  const float hold[] = {-3.06f, -2.0f, -999.0f, -999.0f, -999.0f, 0.0f, -999.0f, 1000.0f};
  EXPECT_EQ(FormatMeters(peak, hold, 8),
            R"(event:meters:{"peakDb":[-12.0,-6.5,-999.0,-999.0,-999.0,0.1,-999.0,1000.0],)"
            R"("holdDb":[-3.1,-2.0,-999.0,-999.0,-999.0,0.0,-999.0,1000.0]})");
  EXPECT_EQ(FormatMeters(peak, hold, 0), R"(event:meters:{"peakDb":[],"holdDb":[]})");
}

// The hold is the highest level of the last 1.5 s, per channel; it falls when
// the loud level is older than that, and a change of channel count starts it afresh.
TEST(MeterHold, KeepsTheHighestOfTheLastOneAndAHalfSeconds) {
  constexpr int64_t kMs = 1000000;
  MeterHold hold;
  float out[2] = {};
  const float loud[] = {-3.0f, -10.0f}, quiet[] = {-30.0f, -40.0f}, nan[] = {std::nanf(""), -20.0f};
  struct Step {
    int64_t ms;
    const float* levels;
    float hold0, hold1;
  };
  const Step steps[] = {
      {0, loud, -3.0f, -10.0f},    {500, quiet, -3.0f, -10.0f}, {1500, quiet, -3.0f, -10.0f},
      {1501, quiet, -30.0f, -40.0f}, {1600, nan, -30.0f, -20.0f}, {3200, quiet, -30.0f, -40.0f},
  };
  for (const Step& s : steps) {
    hold.Add(s.ms * kMs, s.levels, 2, out);
    EXPECT_EQ(out[0], s.hold0) << s.ms;
    EXPECT_EQ(out[1], s.hold1) << s.ms;
  }
  float one[1] = {};
  const float level[] = {-50.0f};
  hold.Add(3300 * kMs, level, 1, one);
  EXPECT_EQ(one[0], -50.0f);
}

}  // namespace
}  // namespace KEM
