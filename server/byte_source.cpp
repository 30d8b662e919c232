/*
 * Byte sources behind one Receive call, and a reader that buffers them: SocketSource takes bytes
 * from a socket within an optional timeout, MemorySource hands out its data at most mChunk bytes
 * at a time, and BufferedReader refills its buffer through Receive, turning steady-clock deadlines
 * into millisecond timeouts. A kTimedOut result is kept in mTimedOut so callers can tell a timeout
 * from the end.
 */
#include "server/byte_source.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace KEM {

namespace {
// How long a read without limit waits between looks at the running and closed
// flags, where a shutdown does not wake it.
constexpr int kStopCheckMs = 200;
}  // namespace

long SocketSource::Receive(uint8_t* buffer, size_t size, int timeoutMs) {
  using platform::SocketError;
  using platform::WaitResult;
  // A bounded wait, or a platform where shutting the socket down does not wake a blocking receive,
  // takes the polled path; otherwise the blocking loop below waits alone.
  if (timeoutMs >= 0 || !platform::kShutdownWakesReceive) {
    // Usually the bytes are already there: take them without waiting first.
    long n;
    do {
      n = platform::Receive(mSocket, buffer, size, true);
    } while (n < 0 && platform::LastSocketError() == SocketError::kInterrupted);
    if (n >= 0) return n;
    if (platform::LastSocketError() != SocketError::kWouldBlock) return 0;
    // In slices, so that a stopping server is seen within one slice even
    // where shutting the socket down does not wake the wait.
    const int64_t deadline = platform::SteadyNowNs() + int64_t{timeoutMs} * 1000000;
    for (;;) {
      int slice = kStopCheckMs;
      if (timeoutMs >= 0) {
        const int64_t leftMs = (deadline - platform::SteadyNowNs()) / 1000000;
        if (leftMs <= 0) return kTimedOut;
        // E.g. 450 ms left waits in slices of 200, 200 and 50 ms; the deadline is read only when
        // timeoutMs is not negative.
        slice = static_cast<int>(std::min<int64_t>(leftMs, kStopCheckMs));
      }
      const WaitResult r = platform::WaitReadable(mSocket, slice);
      if (r == WaitResult::kFailed) return 0;
      if (r == WaitResult::kReadable) break;
      if (!mRunning.load() || mClosed.load()) return 0;
    }
  }
  for (;;) {
    // Readable now, or no limit; interrupted receives are retried, and 0 or another error ends the
    // read.
    const long n = platform::Receive(mSocket, buffer, size, false);
    if (n > 0) return n;
    if (n < 0 && platform::LastSocketError() == SocketError::kInterrupted) continue;
    return 0;
  }
}

long MemorySource::Receive(uint8_t* buffer, size_t size, int) {
  const size_t n = std::min({size, mChunk, mData.size() - mPos});
  if (n == 0) return 0;
  std::memcpy(buffer, mData.data() + mPos, n);
  mPos += n;
  return static_cast<long>(n);
}

bool BufferedReader::Fill(int timeoutMs) {
  mTimedOut = false;
  const long n = mSource.Receive(mBuffer, sizeof mBuffer, timeoutMs);
  if (n == ByteSource::kTimedOut) {
    mTimedOut = true;
    return false;
  }
  if (n <= 0) return false;
  mPos = 0;
  mLen = static_cast<size_t>(n);
  return true;
}

int BufferedReader::ReadByte(int64_t deadlineNs) {
  if (mPos == mLen) {
    int timeoutMs = -1;
    if (deadlineNs >= 0) {
      const int64_t left = deadlineNs - platform::SteadyNowNs();
      if (left <= 0) return kTimedOut;
      // Rounded up, so 1 ns left still waits 1 ms rather than 0.
      timeoutMs = static_cast<int>((left + 999999) / 1000000);
    }
    if (!Fill(timeoutMs)) return mTimedOut ? kTimedOut : kEnd;
  }
  return mBuffer[mPos++];
}

bool BufferedReader::ReadExact(void* out, size_t size, int64_t deadlineNs) {
  auto* dst = static_cast<uint8_t*>(out);
  mTimedOut = false;
  while (size > 0) {
    int timeoutMs = -1;
    // The deadline is checked only when the buffer is empty, so buffered bytes are still copied
    // after it passes.
    if (mPos == mLen && deadlineNs >= 0) {
      const int64_t left = deadlineNs - platform::SteadyNowNs();
      if (left <= 0) {
        mTimedOut = true;
        return false;
      }
      timeoutMs = static_cast<int>((left + 999999) / 1000000);
    }
    // On failure the bytes already copied stay in out and are consumed; mTimedOut, set by Fill,
    // tells a timeout from the end.
    if (mPos == mLen && !Fill(timeoutMs)) return false;
    const size_t n = std::min(size, mLen - mPos);
    std::memcpy(dst, mBuffer + mPos, n);
    mPos += n;
    dst += n;
    size -= n;
  }
  return true;
}

}  // namespace KEM
