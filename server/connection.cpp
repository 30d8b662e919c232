#include "server/connection.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "server/frame.h"
#include "server/sealed.h"

namespace KEM {

Connection::~Connection() { Close(); }

void Connection::SetPaired(std::unique_ptr<Sealer> sealer, std::string device, std::string name) {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  mSealer = std::move(sealer);
  mDevice = std::move(device);
  mDeviceName = std::move(name);
  mPaired.store(true, std::memory_order_release);
}

bool Connection::WriteFrame(std::string_view frame) {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  return WriteLocked(frame);
}

bool Connection::WriteFrameWithin(std::string_view frame, int waitMs) {
  // Polled rather than a timed lock: a write that holds the lock is one
  // waiting on a full socket, and a millisecond's step is soon enough.
  std::unique_lock<std::mutex> lock(mWriteMutex, std::try_to_lock);
  const int64_t until = platform::SteadyNowNs() + int64_t{waitMs} * 1000000;
  while (!lock.owns_lock() && platform::SteadyNowNs() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  if (!lock.owns_lock()) return false;
  return WriteLocked(frame, waitMs);
}

bool Connection::WriteTexts(const std::vector<std::string_view>& messages) {
  // Small enough that a reader taking about 5 KiB a second gets each batch
  // within the send timeout, large enough to spare hundreds of sends.
  constexpr size_t kBatchBytes = 16 * 1024;
  std::lock_guard<std::mutex> lock(mWriteMutex);
  std::string batch;
  for (std::string_view message : messages) {
    if (mSealer) {
      const std::string sealed = mSealer->Seal(message);
      if (sealed.empty()) return Break();
      batch += EncodeBinaryFrame(sealed);
    } else {
      batch += EncodeTextFrame(message);
    }
    if (batch.size() < kBatchBytes) continue;
    if (!WriteLocked(batch)) return false;
    batch.clear();
  }
  return batch.empty() || WriteLocked(batch);
}

bool Connection::WriteLocked(std::string_view frame, int timeoutMs) {
  if (mClosed) return false;
  if (timeoutMs <= 0) timeoutMs = mSendTimeoutMs;
  // The send timeout bounds the whole write, not each send: a reader that
  // takes a little now and then must not hold the writer for ever. After a
  // partial send, the next one may wait only for what is left of the time.
  const int64_t deadlineNs = platform::SteadyNowNs() + int64_t{timeoutMs} * 1000000;
  bool shortened = timeoutMs != mSendTimeoutMs;
  if (shortened) platform::SetSendTimeout(mSocket, timeoutMs);
  size_t sent = 0;
  while (sent < frame.size()) {
    const long n = platform::Send(mSocket, frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      if (sent == frame.size()) break;
      const int64_t leftMs = (deadlineNs - platform::SteadyNowNs()) / 1000000;
      if (leftMs < 1) return Break();
      platform::SetSendTimeout(mSocket, static_cast<int>(leftMs));
      shortened = true;
      continue;
    }
    if (n < 0 && platform::LastSocketError() == platform::SocketError::kInterrupted) continue;
    return Break();
  }
  if (shortened) platform::SetSendTimeout(mSocket, mSendTimeoutMs);
  return true;
}

bool Connection::Break() {
  // Error or timeout: a half-written frame must never be followed by another,
  // so the connection ends here.
  mClosed = true;
  platform::ShutdownSocket(mSocket);
  return false;
}

void Connection::Shutdown() { platform::ShutdownSocket(mSocket); }

void Connection::Close() {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  mClosed = true;
  if (mSocketOpen) platform::CloseSocket(mSocket);
  mSocketOpen = false;
}

}  // namespace KEM
