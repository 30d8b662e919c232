// The benchmarks' lean WebSocket client: blocking sockets, masked text
// frames, TCP_NODELAY; and the clock they all read.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kembench {

using Clock = std::chrono::steady_clock;
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class Conn {
 public:
  explicit Conn(uint16_t port) : Conn("127.0.0.1", port) {}
  Conn(const std::string& address, uint16_t port) {
    mFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(mFd);
      mFd = -1;
      return;
    }
    int on = 1;
    ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Conn() {
    if (mFd >= 0) ::close(mFd);
  }
  bool ok() const { return mFd >= 0; }
  // origin: the Origin header to send, as a page at that origin would; none when empty.
  bool Upgrade(const std::string& origin = "", const std::string& target = "/") {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
        (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") + "\r\n";
    if (!SendAll(request)) return false;
    std::string reply;
    char c;
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
      if (::recv(mFd, &c, 1, 0) != 1) return false;
      reply += c;
    }
    return reply.rfind("HTTP/1.1 101", 0) == 0;
  }
  // A masked frame (text, or binary with opcode 0x2) of a short payload (under 126 bytes).
  static std::string Frame(const std::string& text, uint8_t opcode = 0x1) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    f += static_cast<char>(0x80 | text.size());  // short texts only
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(key, 4);
    for (size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ key[i % 4]);
    return f;
  }
  bool SendAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // One frame (masked or not, as an echo server returns it); its payload, or "" at the end.
  std::string ReadFrame() {
    uint8_t h[2];
    if (!Exact(h, 2)) return {};
    uint64_t n = h[1] & 0x7F;
    if (n == 126) {
      uint8_t e[2];
      if (!Exact(e, 2)) return {};
      n = (uint64_t{e[0]} << 8) | e[1];
    } else if (n == 127) {
      uint8_t e[8];
      if (!Exact(e, 8)) return {};
      n = 0;
      for (uint8_t b : e) n = (n << 8) | b;
    }
    uint8_t key[4] = {0, 0, 0, 0};
    const bool masked = h[1] & 0x80;
    if (masked && !Exact(key, 4)) return {};
    std::string p(n, '\0');
    if (n && !Exact(p.data(), n)) return {};
    if (masked)
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i % 4]);
    return p;
  }
  int fd() const { return mFd; }
  // Reads give up after ms (ReadFrame then answers "").
  void SetReadTimeout(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

 private:
  bool Exact(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n) {
      const ssize_t r = ::recv(mFd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int mFd = -1;
};

}  // namespace kembench
