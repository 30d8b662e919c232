// The host's timecode text as ticks: the forms read, drop-frame counting, the
// zero point, and the texts that name no time.
#include <gtest/gtest.h>

#include "platform/timecode.h"

namespace KEM {
namespace {

constexpr int64_t kSecond = 254016000000LL;
const TimecodeFormat k24{kSecond, kSecond / 24, 0, false};
const TimecodeFormat k25From10h{kSecond, kSecond / 25, 36000 * kSecond, false};
const TimecodeFormat k2997Drop{kSecond, 8475667200LL, 0, true};
const TimecodeFormat k2997NonDrop{kSecond, 8475667200LL, 0, false};
const TimecodeFormat k5994Drop{kSecond, 4237833600LL, 0, true};
const TimecodeFormat k25Drop{kSecond, kSecond / 25, 0, true};  // no drop frames at 25

TEST(TimecodeToTicks, ReadsTimecodeAndFrameCounts) {
  struct Case {
    const char* text;
    TimecodeFormat format;
    std::optional<int64_t> ticks;
  };
  const Case cases[] = {
      {"00:00:01:00", k24, kSecond},
      {"00:00:00:12", k24, kSecond / 2},
      {"01:02:03:04", k24, (3723 * 24 + 4) * (kSecond / 24)},
      {"00;00;01;00", k24, kSecond},
      {"00.00.01.00", k24, kSecond},
      {"48", k24, 2 * kSecond},
      {"-00:00:01:00", k24, -kSecond},
      {"10:00:01:00", k25From10h, kSecond},
      {"09:59:59:00", k25From10h, -kSecond},
      {"25", k25From10h, kSecond - 36000 * kSecond},
      // Drop frame: 00:01:00;02 is the 1800th frame; each tenth minute keeps its numbers.
      {"00:01:00;02", k2997Drop, 1800 * 8475667200LL},
      {"00:10:00;00", k2997Drop, 17982 * 8475667200LL},
      {"00:10:00;00", k2997NonDrop, 18000 * 8475667200LL},
      {"01:00:00;00", k2997Drop, 107892 * 8475667200LL},
      {"00:01:00;04", k5994Drop, 3600 * 4237833600LL},
      {"00:10:00:00", k25Drop, 15000 * (kSecond / 25)},
      // Not a time: another display, a frame number past the rate, malformed.
      {"", k24, std::nullopt},
      {"12+04", k24, std::nullopt},
      {"00:00:01:24", k24, std::nullopt},
      {"00:60:00:00", k24, std::nullopt},
      {"00:00:01", k24, std::nullopt},
      {"00:00:00:01:00", k24, std::nullopt},
      {"00::01:00", k24, std::nullopt},
      {"00:00:01:00:", k24, std::nullopt},
      {" 00:00:01:00", k24, std::nullopt},
      {"-", k24, std::nullopt},
      {"1234567890123456", k24, std::nullopt},    // more digits than any real count
      {"999999999999999", k24, std::nullopt},     // overflows 64-bit ticks
      {"00:00:01:00", TimecodeFormat{kSecond, 0, 0, false}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TimecodeToTicks(c.text, c.format), c.ticks) << "\"" << c.text << "\"";
}

// The text of a frame, as the development host shows it while rolling, and
// back: the labels around the drop-frame minutes, and every frame of the
// first eleven minutes reads back as itself in each format.
TEST(TicksToTimecode, LabelsFramesAndReadsBackAsTheSameFrame) {
  struct Case {
    int64_t frames;
    const TimecodeFormat& format;
    const char* text;
  };
  const Case cases[] = {
      {0, k24, "00:00:00:00"},
      {24 * 3600 + 23, k24, "01:00:00:23"},
      {0, k25From10h, "10:00:00:00"},
      {1799, k2997Drop, "00;00;59;29"},
      {1800, k2997Drop, "00;01;00;02"},      // ;00 and ;01 are dropped
      {17982, k2997Drop, "00;10;00;00"},     // but not at the tenth minute
      {1800, k2997NonDrop, "00:01:00:00"},
      {3600, k5994Drop, "00;01;00;04"},      // four dropped at 59.94
      {25 * 60, k25Drop, "00:01:00:00"},     // no drop frames at 25
      {86400 * 24, k24, "24:00:00:00"},      // hours are not wrapped
  };
  for (const Case& c : cases) EXPECT_EQ(TicksToTimecode(c.frames * c.format.ticksPerFrame, c.format), c.text);
  // A time between two frames is the frame that holds it; before the first
  // shown frame, or without a frame duration, there is no text.
  EXPECT_EQ(TicksToTimecode(kSecond / 24 + 5, k24), "00:00:00:01");
  EXPECT_EQ(TicksToTimecode(-1, k24), "");
  EXPECT_EQ(TicksToTimecode(0, TimecodeFormat{kSecond, 0, 0, false}), "");

  for (const TimecodeFormat* format : {&k24, &k25From10h, &k2997Drop, &k2997NonDrop, &k5994Drop}) {
    const int64_t perSecond = (format->ticksPerSecond + format->ticksPerFrame / 2) / format->ticksPerFrame;
    for (int64_t frame = 0; frame < perSecond * 660; ++frame) {
      const int64_t ticks = frame * format->ticksPerFrame;
      const std::string text = TicksToTimecode(ticks, *format);
      ASSERT_EQ(TimecodeToTicks(text, *format), ticks) << text;
    }
  }
}

}  // namespace
}  // namespace KEM
