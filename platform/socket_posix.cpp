// BSD sockets (Linux, macOS).
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace KEM::platform {
namespace {
#if defined(__APPLE__)
// macOS has no MSG_NOSIGNAL; PrepareClientSocket suppresses SIGPIPE per socket instead.
constexpr int kSendFlags = 0;  // the socket carries SO_NOSIGPIPE instead
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif
}  // namespace

// Reads errno, so it must run right after the failing call on the same thread, before anything
// else overwrites it.
SocketError LastSocketError() {
  switch (errno) {
    case 0: return SocketError::kNone;
    // EAGAIN and EWOULDBLOCK may be one value, so the second label is compiled only where they
    // differ; otherwise the switch would have a duplicate case.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SocketError::kWouldBlock;
    case EINTR: return SocketError::kInterrupted;
    default: return SocketError::kOther;
  }
}

// BSD sockets need no set-up, so starting always succeeds and stopping does nothing.
bool StartSockets() { return true; }
void StopSockets() {}

SocketHandle ListenLoopback(uint16_t port, int backlog) { return ListenIpv4("127.0.0.1", port, backlog); }

SocketHandle ListenIpv4(const std::string& address, uint16_t port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kInvalidSocket;
  // A program the host starts must not take the listener (and so the port) with it.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Lets a restarted server bind while old connections linger in TIME_WAIT;
  // BSD sockets still refuse a second listener on the same address.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only dotted IPv4 text parses; a host name or IPv6 text closes the socket and fails.
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return kInvalidSocket;
  }
  // bind fails while another listener holds the address, even with SO_REUSEADDR; a failure of bind
  // or listen closes the socket.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return kInvalidSocket;
  }
  return fd;
}

SocketHandle Accept(SocketHandle listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return kInvalidSocket;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

SocketHandle ConnectLoopback(uint16_t port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kInvalidSocket;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      // After a signal, poll starts again with the full timeout, so the total wait can exceed
      // timeoutMs.
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    // Being writable alone does not mean connected: a refused connect also reports writable, so
    // SO_ERROR decides.
    connected = r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  if (!connected) {
    ::close(fd);
    return kInvalidSocket;
  }
  ::fcntl(fd, F_SETFL, flags);
  // A zero or negative timeout becomes 1 ms, since 0 would leave sends without a limit.
  PrepareClientSocket(fd, timeoutMs > 0 ? timeoutMs : 1);
  return fd;
}

void SetSendTimeout(SocketHandle socket, int timeoutMs) {
  timeval timeout{};
  // For example, 2500 ms gives 2 s and 500000 µs.
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void PrepareClientSocket(SocketHandle socket, int sendTimeoutMs) {
  SetSendTimeout(socket, sendTimeoutMs);
  int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#if defined(__APPLE__)
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return WaitResult::kTimedOut;
  return r < 0 ? WaitResult::kFailed : WaitResult::kReadable;
}

long Receive(SocketHandle socket, void* buffer, size_t size, bool withoutWaiting) {
  // MSG_DONTWAIT makes this one call non-blocking without changing the socket's mode.
  return static_cast<long>(::recv(socket, buffer, size, withoutWaiting ? MSG_DONTWAIT : 0));
}

long Send(SocketHandle socket, const void* data, size_t size) {
  return static_cast<long>(::send(socket, data, size, kSendFlags));
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(socket, SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { ::close(socket); }

std::string PeerAddress(SocketHandle socket) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  char text[INET_ADDRSTRLEN] = {};
  // Only IPv4 peers are named; a socket of another family gives empty.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
      !::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
    return {};
  return text;
}

std::string FirstNetworkAddress() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {};
  std::string found;
  // The loop stops at the first address found, in the order the system lists interfaces; entries
  // with a null ifa_addr are skipped.
  for (const ifaddrs* entry = all; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(all);
  return found;
}

}  // namespace KEM::platform
