// The client side of the WebSocket handshake and framing (RFC 6455), enough
// for one program talking to our own server: text messages up to 16 MiB.
#include "tool/wire.h"

#include <chrono>
#include <cstring>

#include "platform/random.h"
#include "server/handshake.h"

namespace KEM::tool {
namespace {

// The cap covers a whole message, with every fragment counted together.
constexpr size_t kMaxMessage = 16 * 1024 * 1024;

// A steady clock, so that deadlines do not jump when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// mStarted pairs each successful StartSockets with StopSockets in the destructor; Open returns at
// once without it.
WireClient::WireClient() { mStarted = platform::StartSockets(); }

WireClient::~WireClient() {
  Close();
  if (mStarted) platform::StopSockets();
}

void WireClient::Close() {
  if (mSocket != platform::kInvalidSocket) platform::CloseSocket(mSocket);
  mSocket = platform::kInvalidSocket;
  // The buffer is cleared too, so no bytes from a closed connection reach the next Open.
  mBuffer.clear();
}

// Reads until mBuffer holds at least bytes, under one deadline for the whole call. A timeout
// leaves the socket open, while end of stream or a receive error closes it. It still returns true
// if the buffer already had enough.
bool WireClient::Fill(size_t bytes, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (mBuffer.size() < bytes && mSocket != platform::kInvalidSocket) {
    const int64_t left = deadline - NowMs();
    if (left <= 0 || platform::WaitReadable(mSocket, static_cast<int>(left)) != platform::WaitResult::kReadable)
      return false;
    char chunk[16384];
    const long n = platform::Receive(mSocket, chunk, sizeof chunk, false);
    if (n <= 0) {
      Close();
      return false;
    }
    mBuffer.append(chunk, static_cast<size_t>(n));
  }
  return mBuffer.size() >= bytes;
}

Upgrade WireClient::Open(uint16_t port, const std::string& origin, int timeoutMs) {
  Close();
  // The result stays kNoListener until the connection succeeds, and becomes kNoAnswer once the
  // request is about to be sent.
  Upgrade result;
  if (!mStarted) return result;
  mSocket = platform::ConnectLoopback(port, timeoutMs);
  if (mSocket == platform::kInvalidSocket) return result;
  uint8_t nonce[16];
  platform::SecureRandom(nonce, sizeof nonce);
  // A fresh key of 16 random bytes in base64 for every handshake; the server must answer with
  // ComputeAcceptKey of it.
  const std::string key = Base64(nonce, sizeof nonce);
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: " + key + "\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += "\r\n";
  result.result = Upgrade::Result::kNoAnswer;
  if (platform::Send(mSocket, request.data(), request.size()) != static_cast<long>(request.size())) {
    Close();
    return result;
  }
  const int64_t deadline = NowMs() + timeoutMs;
  size_t end = std::string::npos;
  // Reads at least one more byte per pass until the blank line ends the head, the deadline passes,
  // or 16 KiB arrive without it.
  while ((end = mBuffer.find("\r\n\r\n")) == std::string::npos && mBuffer.size() < 16384) {
    const int64_t left = deadline - NowMs();
    if (left <= 0 || !Fill(mBuffer.size() + 1, static_cast<int>(left))) break;
  }
  const size_t lineEnd = mBuffer.find("\r\n");
  // The first line, kept to 200 bytes. "HTTP/1.1 101 Switching Protocols" gives atoi at offset 9 =
  // 101, and the 12-byte minimum makes sure all three digits are there.
  result.statusLine = mBuffer.substr(0, std::min<size_t>(lineEnd == std::string::npos ? mBuffer.size() : lineEnd, 200));
  if (result.statusLine.compare(0, 5, "HTTP/") == 0 && result.statusLine.size() >= 12)
    result.status = std::atoi(result.statusLine.c_str() + 9);
  if (end == std::string::npos) {
    // No blank line: silence gives kNoAnswer, and any partial answer gives kNotWebSocket.
    result.result = result.statusLine.empty() ? Upgrade::Result::kNoAnswer : Upgrade::Result::kNotWebSocket;
    Close();
    return result;
  }
  // The head keeps the last header line's \r\n so that the Accept search, framed by \r\n on both
  // sides, also matches that line. Bytes after the blank line stay in mBuffer as the start of the
  // first frame.
  const std::string head = mBuffer.substr(0, end + 2);
  mBuffer.erase(0, end + 4);
  // Open only on 101 with the exact accept value for this key; a 101 without that value counts as
  // kNotWebSocket.
  if (result.status == 101 && head.find("\r\nSec-WebSocket-Accept: " + ComputeAcceptKey(key) + "\r\n") !=
                                  std::string::npos) {
    result.result = Upgrade::Result::kOpen;
    return result;
  }
  // 403 means the engine refused this program; any other answer is some other server.
  result.result = result.status == 403 ? Upgrade::Result::kRefused : Upgrade::Result::kNotWebSocket;
  Close();
  return result;
}

bool WireClient::SendFrame(uint8_t opcode, const std::string& payload) {
  if (mSocket == platform::kInvalidSocket) return false;
  std::string frame;
  // FIN is always set, because every message goes in one frame, and the mask bit is set as a
  // client must.
  frame += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
  }
  uint8_t mask[4];
  // A fresh random mask for every frame, and payload byte i is XORed with mask[i % 4].
  platform::SecureRandom(mask, sizeof mask);
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
  return platform::Send(mSocket, frame.data(), frame.size()) == static_cast<long>(frame.size());
}

bool WireClient::Send(const std::string& text) { return SendFrame(0x1, text); }

// Reads frames under one deadline until a frame with FIN completes a message, appending fragments
// in order. Pings get a pong with the same payload, pongs are skipped, and a close frame ends the
// connection.
std::optional<std::string> WireClient::Receive(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  std::string message;
  for (;;) {
    const auto left = [&] { return static_cast<int>(std::max<int64_t>(deadline - NowMs(), 0)); };
    if (!Fill(2, left())) return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(mBuffer[i]); };
    const bool fin = byte(0) & 0x80;
    const uint8_t opcode = byte(0) & 0x0f;
    size_t header = 2;
    uint64_t length = byte(1) & 0x7f;
    // 126 means a 16-bit length follows, and 127 means a 64-bit length.
    if (length == 126) header = 4;
    if (length == 127) header = 10;
    if (!Fill(header, left())) return std::nullopt;
    if (header > 2) {
      length = 0;
      for (size_t i = 2; i < header; ++i) length = (length << 8) | byte(i);
    }
    // Checked before the payload is awaited, so a huge declared length closes the connection
    // instead of growing the buffer. Both the frame and the message so far must fit in 16 MiB.
    if (length > kMaxMessage || message.size() + length > kMaxMessage) {
      Close();
      return std::nullopt;
    }
    if (!Fill(header + static_cast<size_t>(length), left())) return std::nullopt;
    std::string payload = mBuffer.substr(header, static_cast<size_t>(length));
    // The frame is taken off the buffer whatever its opcode, so the next pass starts at the
    // following frame.
    mBuffer.erase(0, header + static_cast<size_t>(length));
    if (opcode == 0x8) {
      Close();
      return std::nullopt;
    }
    if (opcode == 0x9) {
      SendFrame(0xA, payload);
      continue;
    }
    if (opcode == 0xA) continue;
    // Any other opcode's payload is added to the message.
    message += payload;
    if (fin) return message;
  }
}

}  // namespace KEM::tool
