// The WebSocket framing the server speaks (a subset of RFC 6455 section 5):
// unfragmented text messages, ping and close. Plain functions over a
// BufferedReader so that the same code runs on a socket, a buffer and a fuzzer.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/byte_source.h"

namespace KEM {

class Connection;

// A server text frame: 0x81, the length (7-bit, 16-bit or, above 65,535 bytes,
// 64-bit form), then the payload unmasked.
std::string EncodeTextFrame(std::string_view payload);

// Writes a control answer (pong or close) as one frame.
using ControlWriter = std::function<void(std::string_view frame)>;

// The payload of the next text message; empty when the connection is over
// (short read, 64-bit length, close frame, or an empty text message). Pings are
// answered and other opcodes discarded on the way.
std::string ReadMessage(BufferedReader& reader, const ControlWriter& writeControl);

// One frame that is neither a ping nor a close (text, binary, continuation,
// pong, reserved), unmasked. Pings are answered and a close frame answered
// on the way, as ReadMessage does.
struct DataFrame {
  uint8_t opcode = 0;
  bool fin = true;      // the last frame of its message
  bool rsv = false;     // any of the three reserved bits set
  bool masked = false;  // masked, as a client must send it
  std::string payload;
};
enum class FrameRead { kFrame, kEnd, kIdle };
// Waits for the next frame until idleDeadlineNs (steady clock; negative:
// without limit): kIdle when nothing of a frame came by then. A frame that
// has begun must be whole within frameMs (and by endDeadlineNs, when that is
// not negative, after which no frame is begun, even one already buffered),
// or the connection is over (kEnd), as it is on a short read,
// a 64-bit length or a close frame. A pong counts as a frame (the peer is
// there).
FrameRead ReadDataFrame(BufferedReader& reader, const ControlWriter& writeControl, int64_t idleDeadlineNs,
                        int frameMs, DataFrame* frame, int64_t endDeadlineNs = -1);

inline constexpr uint8_t kOpText = 0x1;
inline constexpr uint8_t kOpBinary = 0x2;
inline constexpr uint8_t kOpPong = 0xA;

// A server binary frame (0x82 and the length, as a text frame has it).
std::string EncodeBinaryFrame(std::string_view payload);

// Writes one message as one text frame through the connection. Reports nothing:
// a broken connection is noticed by its own reader.
void SendText(Connection& connection, std::string_view message);

// Writes the messages in order, each as one text frame, several frames to a
// write (up to about 16 KiB): a burst of pushed events costs a few sends per
// connection rather than one each. Stops at the first failed write.
void SendTexts(Connection& connection, const std::vector<std::string>& messages);

}  // namespace KEM
