/*
 * Builds server frames, which have an unmasked header whose length takes the 7-, 16- or 64-bit
 * form, and reads client frames from a BufferedReader, unmasking their payloads. ReadDataFrame is
 * the one read loop. It answers a ping with a pong and a close with a close through the caller's
 * ControlWriter, then reads on or ends. ReadMessage calls it without deadlines and keeps only text
 * frames. Sending goes through the Connection's writers.
 */
#include "server/frame.h"

#include <cstdint>

#include "platform/clock.h"
#include "server/connection.h"

namespace KEM {
namespace {
constexpr uint8_t kOpClose = 0x8;
constexpr uint8_t kOpPing = 0x9;
// The cap keeps a pong's length within the single 7-bit length byte written for it.
constexpr size_t kMaxControlPayload = 125;

// first is the whole first header byte, FIN plus opcode. A 300-byte payload takes the 16-bit form:
// first, 0x7E, 0x01, 0x2C, then the payload.
std::string EncodeFrame(uint8_t first, std::string_view payload) {
  const uint64_t n = payload.size();
  std::string frame;
  // Ten covers the largest header: two bytes plus eight length bytes.
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(first);
  if (n <= 125) {
    frame += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(0x7E);
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x7F);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  frame.append(payload);
  return frame;
}

}  // namespace

std::string EncodeTextFrame(std::string_view payload) { return EncodeFrame(0x81, payload); }

std::string EncodeBinaryFrame(std::string_view payload) { return EncodeFrame(0x82, payload); }

std::string ReadMessage(BufferedReader& reader, const ControlWriter& writeControl) {
  for (;;) {
    DataFrame frame;
    // Any result other than kFrame ends the message loop with an empty string.
    if (ReadDataFrame(reader, writeControl, -1, -1, &frame) != FrameRead::kFrame) return {};
    // FIN is not examined; an empty text ends the connection. Continuation,
    // binary, pong and reserved opcodes are discarded.
    if (frame.opcode == kOpText) return std::move(frame.payload);
  }
}

FrameRead ReadDataFrame(BufferedReader& reader, const ControlWriter& writeControl, int64_t idleDeadlineNs, int frameMs,
                        DataFrame* frame, int64_t endDeadlineNs) {
  for (;;) {
    // Checked before each frame, not only when a read has to wait: frames
    // already buffered (pings) never carry a reader past its end.
    if (endDeadlineNs >= 0 && platform::SteadyNowNs() >= endDeadlineNs) return FrameRead::kEnd;
    uint8_t header[2];
    // Only the first byte waits on the idle deadline, and only its timeout gives kIdle; every
    // later shortfall is kEnd.
    if (!reader.ReadExact(header, 1, idleDeadlineNs)) return reader.TimedOut() ? FrameRead::kIdle : FrameRead::kEnd;
    // With frameMs 2000 the rest of the frame must arrive within two seconds of its first byte, or
    // earlier if endDeadlineNs comes first.
    int64_t deadline = frameMs < 0 ? -1 : platform::SteadyNowNs() + int64_t{frameMs} * 1000000;
    if (endDeadlineNs >= 0 && (deadline < 0 || endDeadlineNs < deadline)) deadline = endDeadlineNs;
    if (!reader.ReadExact(header + 1, 1, deadline)) return FrameRead::kEnd;
    const uint8_t opcode = header[0] & 0x0F;
    const bool masked = (header[1] & 0x80) != 0;
    size_t length = header[1] & 0x7F;
    if (length == 127) return FrameRead::kEnd;  // 64-bit lengths are not accepted from clients
    if (length == 126) {
      uint8_t ext[2];
      if (!reader.ReadExact(ext, 2, deadline)) return FrameRead::kEnd;
      length = (size_t{ext[0]} << 8) | ext[1];
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked && !reader.ReadExact(key, 4, deadline)) return FrameRead::kEnd;
    std::string payload(length, '\0');
    // Because 64-bit lengths are refused, this buffer is at most 65,535 bytes.
    if (length > 0 && !reader.ReadExact(payload.data(), length, deadline)) return FrameRead::kEnd;
    if (masked)
      for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);

    if (opcode == kOpPing) {
      // A longer ping payload is cut to 125 bytes in the pong. Pings never reach the caller.
      const size_t n = payload.size() < kMaxControlPayload ? payload.size() : kMaxControlPayload;
      std::string pong;
      pong += static_cast<char>(0x8A);
      pong += static_cast<char>(n);
      pong.append(payload, 0, n);
      writeControl(pong);
      continue;
    }
    if (opcode == kOpClose) {
      // RFC 6455 section 5.5.1: echo the status code when there is one.
      std::string close;
      close += static_cast<char>(0x88);
      // Fewer than two payload bytes get a close frame with length 0. Otherwise only the two
      // status bytes are echoed, without any reason text.
      if (payload.size() < 2) {
        close += '\0';
      } else {
        close += static_cast<char>(0x02);
        close.append(payload, 0, 2);
      }
      writeControl(close);
      return FrameRead::kEnd;
    }
    frame->opcode = opcode;
    frame->fin = (header[0] & 0x80) != 0;
    frame->rsv = (header[0] & 0x70) != 0;
    frame->masked = masked;
    frame->payload = std::move(payload);
    return FrameRead::kFrame;
  }
}

void SendText(Connection& connection, std::string_view message) { connection.WriteText(message); }

void SendTexts(Connection& connection, const std::vector<std::string>& messages) {
  // The views point into messages, which outlives the call.
  connection.WriteTexts(std::vector<std::string_view>(messages.begin(), messages.end()));
}

}  // namespace KEM
