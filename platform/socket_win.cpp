// Winsock (Windows).
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <mutex>

namespace KEM::platform {
namespace {
std::mutex gStartMutex;
// Counts the StartSockets calls that succeeded, so WSAStartup runs only on the first and
// WSACleanup only on the last StopSockets.
int gStartCount = 0;  // guarded by gStartMutex
}  // namespace

SocketError LastSocketError() {
  // WSAGetLastError is per thread, like errno: read it right after the failing call.
  switch (::WSAGetLastError()) {
    case 0: return SocketError::kNone;
    case WSAEWOULDBLOCK: return SocketError::kWouldBlock;
    case WSAEINTR: return SocketError::kInterrupted;
    default: return SocketError::kOther;
  }
}

bool StartSockets() {
  std::lock_guard<std::mutex> lock(gStartMutex);
  if (gStartCount == 0) {
    WSADATA data;
    // A failed first start leaves the count at 0, so the next call tries WSAStartup again.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  }
  ++gStartCount;
  return true;
}

void StopSockets() {
  std::lock_guard<std::mutex> lock(gStartMutex);
  // A StopSockets without a matching start finds the count at 0 and does nothing.
  if (gStartCount > 0 && --gStartCount == 0) ::WSACleanup();
}

SocketHandle ListenLoopback(uint16_t port, int backlog) { return ListenIpv4("127.0.0.1", port, backlog); }

SocketHandle ListenIpv4(const std::string& address, uint16_t port, int backlog) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // Sockets are inheritable by default on Windows: a program the host starts
  // must not take the listener (and so the port) with it.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // SO_REUSEADDR would let another program bind the same port and take our
  // connections; exclusive use is what keeps the port ours.
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::closesocket(s);
    return kInvalidSocket;
  }
  // A port already held fails bind; a failure of bind or listen closes the socket.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, backlog) != 0) {
    ::closesocket(s);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

SocketHandle Accept(SocketHandle listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

SocketHandle ConnectLoopback(uint16_t port, int timeoutMs) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // Winsock reports a connect in progress as WSAEWOULDBLOCK, where BSD says EINPROGRESS; any other
  // error fails at once.
  if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    // select, not WSAPoll: older WSAPoll never reports a refused connect.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // For example, 1500 ms gives 1 s and 500000 µs; Winsock ignores select's first argument.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // A refused connect lands only in the failed set, so success needs the writable bit; a return
    // of 0 means out of time.
    connected = ::select(0, nullptr, &writable, &failed, &timeout) == 1 && FD_ISSET(s, &writable);
  }
  if (!connected) {
    ::closesocket(s);
    return kInvalidSocket;
  }
  nonBlocking = 0;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  // As on POSIX, a timeout of 0 or less becomes 1 ms so sends keep a limit.
  PrepareClientSocket(static_cast<SocketHandle>(s), timeoutMs > 0 ? timeoutMs : 1);
  return static_cast<SocketHandle>(s);
}

void SetSendTimeout(SocketHandle socket, int timeoutMs) {
  const DWORD ms = static_cast<DWORD>(timeoutMs);  // a DWORD of milliseconds, not a timeval
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void PrepareClientSocket(SocketHandle socket, int sendTimeoutMs) {
  const SOCKET s = static_cast<SOCKET>(socket);
  SetSendTimeout(socket, sendTimeoutMs);
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // No SIGPIPE on Windows: a send to a vanished peer fails with an error.
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = POLLRDNORM;
  int r;
  do {
    // WSAPoll takes -1 for no limit; any other negative value is mapped to -1, as on POSIX.
    r = ::WSAPoll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  } while (r == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR);
  if (r == 0) return WaitResult::kTimedOut;
  // Any event counts, so a hang-up or an error also returns kReadable, and the following Receive
  // tells which.
  return r == SOCKET_ERROR ? WaitResult::kFailed : WaitResult::kReadable;
}

long Receive(SocketHandle socket, void* buffer, size_t size, bool withoutWaiting) {
  const SOCKET s = static_cast<SOCKET>(socket);
  if (withoutWaiting) {
    // Winsock has no per-call non-blocking flag: look first.
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    // A zero timeout only looks. When nothing is waiting, WSAEWOULDBLOCK is set so callers see
    // kWouldBlock, as on POSIX.
    const int r = ::WSAPoll(&p, 1, 0);
    if (r == 0) {
      ::WSASetLastError(WSAEWOULDBLOCK);
      return -1;
    }
    if (r == SOCKET_ERROR) return -1;
  }
  // recv takes an int length, so sizes above 2^31-1 are capped and the caller gets a short count,
  // as with any partial read.
  const int chunk = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  const int n = ::recv(s, static_cast<char*>(buffer), chunk, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long Send(SocketHandle socket, const void* data, size_t size) {
  const int chunk = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  // Send has the same int limit: a larger buffer is sent in part, and the count says how much.
  const int n = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), chunk, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { ::closesocket(static_cast<SOCKET>(socket)); }

std::string PeerAddress(SocketHandle socket) {
  sockaddr_in peer{};
  int size = sizeof peer;
  char text[INET_ADDRSTRLEN] = {};
  if (::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
      peer.sin_family != AF_INET || !::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
    return {};
  return text;
}

std::string FirstNetworkAddress() {
  // Starts at 16 KiB. On ERROR_BUFFER_OVERFLOW the call puts the size it needs in size, and the
  // buffer grows to it, for up to four tries.
  ULONG size = 16 * 1024;
  std::string buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return {};
  // The adapter records and their address lists all live inside buffer, so they are read before it
  // goes out of scope.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    // Adapters that are not up are skipped, along with the software loopback adapter.
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      // Each address's family is checked before it is read as sockaddr_in, and any 127.x.x.x
      // address is skipped.
      if (address->sin_family != AF_INET || (ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return text;
    }
  }
  return {};
}

}  // namespace KEM::platform
