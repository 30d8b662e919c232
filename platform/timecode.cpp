#include "platform/timecode.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace KEM {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr size_t kMaxDigits = 15;  // per number: well inside 64 bits once multiplied

bool IsSeparator(char c) { return c == ':' || c == ';' || c == '.' || c == ','; }

// The digit runs of text, or nothing when it is not digits and separators
// alternating (a separator first or last, or two together, is refused).
std::optional<std::vector<int64_t>> Numbers(std::string_view text) {
  std::vector<int64_t> numbers;
  size_t i = 0;
  while (i < text.size()) {
    size_t digits = 0;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++digits > kMaxDigits) return std::nullopt;
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (digits == 0) return std::nullopt;
    numbers.push_back(value);
    if (i == text.size()) break;
    if (!IsSeparator(text[i]) || i + 1 == text.size()) return std::nullopt;
    ++i;
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

}  // namespace

std::optional<int64_t> TimecodeToTicks(std::string_view text, const TimecodeFormat& format) {
  if (format.ticksPerFrame <= 0 || format.ticksPerSecond <= 0) return std::nullopt;
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const std::optional<std::vector<int64_t>> numbers = Numbers(text);
  if (!numbers) return std::nullopt;

  // Frames per second as the timecode counts them: 30 for 29.97, 24 for 23.976.
  const int64_t nominal =
      std::max<int64_t>(1, (format.ticksPerSecond + format.ticksPerFrame / 2) / format.ticksPerFrame);
  int64_t frames = 0;
  if (numbers->size() == 1) {
    frames = numbers->front();
  } else if (numbers->size() == 4) {
    const int64_t hours = (*numbers)[0], minutes = (*numbers)[1], seconds = (*numbers)[2], frame = (*numbers)[3];
    if (minutes >= 60 || seconds >= 60 || frame >= nominal) return std::nullopt;
    const int64_t totalMinutes = hours * 60 + minutes;
    frames = (totalMinutes * 60 + seconds) * nominal + frame;
    // Drop-frame counting skips the first nominal/15 frame numbers of every
    // minute but each tenth, so the count keeps to real time at 29.97 and 59.94.
    if (format.dropFrame && nominal % 30 == 0) frames -= (nominal / 15) * (totalMinutes - totalMinutes / 10);
  } else {
    return std::nullopt;
  }
  if (frames > kMax / format.ticksPerFrame) return std::nullopt;
  int64_t ticks = frames * format.ticksPerFrame;
  if (negative) ticks = -ticks;
  // Shown times count from the zero point; the sequence's own from 0.
  if ((format.zeroPoint > 0 && ticks < std::numeric_limits<int64_t>::min() + format.zeroPoint) ||
      (format.zeroPoint < 0 && ticks > kMax + format.zeroPoint))
    return std::nullopt;
  return ticks - format.zeroPoint;
}

std::string TicksToTimecode(int64_t ticks, const TimecodeFormat& format) {
  if (format.ticksPerFrame <= 0 || format.ticksPerSecond <= 0) return {};
  if ((format.zeroPoint > 0 && ticks > kMax - format.zeroPoint) ||
      (format.zeroPoint < 0 && ticks < std::numeric_limits<int64_t>::min() - format.zeroPoint))
    return {};
  const int64_t shown = ticks + format.zeroPoint;
  if (shown < 0) return {};
  int64_t frames = shown / format.ticksPerFrame;
  const int64_t nominal =
      std::max<int64_t>(1, (format.ticksPerSecond + format.ticksPerFrame / 2) / format.ticksPerFrame);
  const bool drop = format.dropFrame && nominal % 30 == 0;
  if (drop) {
    // The frame numbers skipped at the start of each minute but every tenth
    // are added back, so the label names the frame TimecodeToTicks reads.
    const int64_t dropped = nominal / 15;
    const int64_t perMinute = nominal * 60 - dropped;
    const int64_t perTenMinutes = nominal * 600 - dropped * 9;
    const int64_t tens = frames / perTenMinutes, rest = frames % perTenMinutes;
    frames += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  const int64_t frame = frames % nominal, totalSeconds = frames / nominal;
  const int64_t values[4] = {totalSeconds / 3600, totalSeconds / 60 % 60, totalSeconds % 60, frame};
  const char separator = drop ? ';' : ':';
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += separator;
    if (values[i] < 10) text += '0';
    text += std::to_string(values[i]);
  }
  return text;
}

}  // namespace KEM
