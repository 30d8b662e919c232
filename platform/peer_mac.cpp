// The peer's user on macOS: XNU keeps no owner for a TCP socket that another
// process can ask about by address, so the process holding the peer's end is
// found through libproc (this process first, then every process this one may
// inspect), and its effective user is taken. Processes of other users are
// not open to inspection without privileges: their sockets stay unseen, and
// such a peer is not placed.
#include <arpa/inet.h>
#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/peer.h"
#include "platform/processes_mac.h"

namespace KEM::platform {
namespace {

struct Endpoint {
  bool v4 = false;
  uint16_t port = 0;  // host order
  in_addr address4{};
  in6_addr address6{};
};

bool ReadEndpoint(const sockaddr_storage& storage, Endpoint& out) {
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    out.v4 = true;
    out.port = ntohs(in.sin_port);
    out.address4 = in.sin_addr;
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    out.port = ntohs(in6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      out.v4 = true;
      std::memcpy(&out.address4, &in6.sin6_addr.s6_addr[12], 4);
    } else {
      out.address6 = in6.sin6_addr;
    }
    return true;
  }
  return false;
}

bool Same(const in_sockinfo& in, const in4in6_addr& local, const Endpoint& e, bool isLocal) {
  const int port = isLocal ? in.insi_lport : in.insi_fport;
  if (ntohs(static_cast<uint16_t>(port)) != e.port) return false;
  if (e.v4) return (in.insi_vflag & INI_IPV4) && local.i46a_addr4.s_addr == e.address4.s_addr;
  const in6_addr& address = isLocal ? in.insi_laddr.ina_6 : in.insi_faddr.ina_6;
  return (in.insi_vflag & INI_IPV6) && std::memcmp(&address, &e.address6, sizeof address) == 0;
}

// Whether pid holds a TCP socket whose local end is theirs and remote end
// ours. False also for a process we may not inspect.
bool HoldsPeerEnd(int pid, const Endpoint& theirs, const Endpoint& ours) {
  return AnyTcpSocketOf(pid, [&](const tcp_sockinfo& tcp) {
    const in_sockinfo& in = tcp.tcpsi_ini;
    return Same(in, in.insi_laddr.ina_46, theirs, true) && Same(in, in.insi_faddr.ina_46, ours, false);
  });
}

}  // namespace

PeerIdentity IdentifyPeer(SocketHandle socket) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
    return {PeerUser::kUnknown, std::string("the peer's address is not known (") + std::strerror(errno) + ")"};
  Endpoint ours, theirs;
  if (!ReadEndpoint(local, ours) || !ReadEndpoint(peer, theirs)) return {PeerUser::kUnknown, "not a TCP/IP connection"};

  int holder = 0;
  for (int pid : ProcessesThisOneFirst()) {
    if (HoldsPeerEnd(pid, theirs, ours)) {
      holder = pid;
      break;
    }
  }
  if (holder == 0)
    return {PeerUser::kUnknown, "no process this one may inspect holds the peer's end (another user's, or gone)"};
  proc_bsdshortinfo info{};
  if (::proc_pidinfo(holder, PROC_PIDT_SHORTBSDINFO, 0, &info, sizeof info) != sizeof info)
    return {PeerUser::kUnknown, "the peer's process (pid " + std::to_string(holder) + ") may not be inspected"};
  if (info.pbsi_uid == ::geteuid()) return {PeerUser::kSameUser, {}};
  const std::string account = "uid " + std::to_string(info.pbsi_uid);
  return {PeerUser::kOtherUser, "another user (" + account + ", pid " + std::to_string(holder) + ")", account};
}

}  // namespace KEM::platform
