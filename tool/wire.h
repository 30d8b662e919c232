// kem's WebSocket client: one connection to the engine on 127.0.0.1, text
// messages out (masked, as a client must send them) and in. Small on purpose:
// it speaks to our own server only, over the platform socket layer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket.h"

namespace KEM::tool {

struct Upgrade {
  enum class Result { kNoListener, kNoAnswer, kRefused, kNotWebSocket, kOpen } result = Result::kNoListener;
  int status = 0;          // the HTTP status the listener answered; 0 when none
  std::string statusLine;  // its first line, as sent
};

class WireClient {
 public:
  WireClient();
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  // Connects to 127.0.0.1:port and asks for the upgrade, with Origin when
  // origin is not empty; waits up to timeoutMs for each step.
  Upgrade Open(uint16_t port, const std::string& origin, int timeoutMs);
  bool IsOpen() const { return mSocket != platform::kInvalidSocket; }

  bool Send(const std::string& text);
  // The next text message within timeoutMs; nullopt when none came or the
  // connection ended (IsOpen() then says false). Pings are answered.
  std::optional<std::string> Receive(int timeoutMs);
  void Close();

 private:
  bool Fill(size_t bytes, int timeoutMs);
  bool SendFrame(uint8_t opcode, const std::string& payload);
  platform::SocketHandle mSocket = platform::kInvalidSocket;
  std::string mBuffer;  // bytes received and not yet taken
  bool mStarted = false;
};

}  // namespace KEM::tool
