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

}  // namespace
}  // namespace KEM
