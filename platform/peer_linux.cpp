// The peer's user on Linux: one exact request to the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) for the socket whose local end is our
// peer's address and whose remote end is ours. The kernel looks that one
// socket up by its four-tuple; no table is read.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/peer.h"

namespace KEM::platform {
namespace {

// The kernel's TCP states that belong to a socket a program still holds.
// (A TIME_WAIT or request entry has no owner: it reports uid 0.)
bool HasOwner(int state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    default:
      return false;
  }
}

struct Endpoint {
  int family = 0;
  uint16_t port = 0;       // network order
  uint32_t address[4]{};   // network order, as inet_diag_sockid wants
};

// The address of one end; an IPv4-mapped IPv6 address is given as IPv4.
bool ReadEndpoint(const sockaddr_storage& storage, Endpoint& out) {
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    out.family = AF_INET;
    out.port = in.sin_port;
    out.address[0] = in.sin_addr.s_addr;
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    out.port = in6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      out.family = AF_INET;
      std::memcpy(&out.address[0], &in6.sin6_addr.s6_addr[12], 4);
    } else {
      out.family = AF_INET6;
      std::memcpy(out.address, &in6.sin6_addr, 16);
    }
    return true;
  }
  return false;
}

std::string ErrorText(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

class Netlink {
 public:
  Netlink() : mFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (mFd < 0) return;
    timeval wait{1, 0};  // the kernel answers at once; this only bounds a surprise
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Netlink() {
    if (mFd >= 0) ::close(mFd);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;
  int fd() const { return mFd; }

 private:
  int mFd;
};

}  // namespace

PeerIdentity IdentifyPeer(SocketHandle socket) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
    return {PeerUser::kUnknown, ErrorText("the connection's address is not known", errno)};
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
    return {PeerUser::kUnknown, ErrorText("the peer's address is not known", errno)};
  Endpoint ours, theirs;
  if (!ReadEndpoint(local, ours) || !ReadEndpoint(peer, theirs) || ours.family != theirs.family)
    return {PeerUser::kUnknown, "not a TCP/IP connection"};

  Netlink netlink;
  if (netlink.fd() < 0) return {PeerUser::kUnknown, ErrorText("the socket diagnostics cannot be asked", errno)};

  // The peer's socket: its source is the peer's end, its destination ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<uint8_t>(theirs.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = theirs.port;
  message.request.id.idiag_dport = ours.port;
  std::memcpy(message.request.id.idiag_src, theirs.address, sizeof theirs.address);
  std::memcpy(message.request.id.idiag_dst, ours.address, sizeof ours.address);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return {PeerUser::kUnknown, ErrorText("the socket diagnostics cannot be asked", errno)};

  alignas(nlmsghdr) char buffer[8192];
  ssize_t size;
  do {
    size = ::recv(netlink.fd(), buffer, sizeof buffer, 0);
  } while (size < 0 && errno == EINTR);
  if (size < 0) return {PeerUser::kUnknown, ErrorText("the socket diagnostics did not answer", errno)};
  int length = static_cast<int>(size);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      if (error->error == -ENOENT) return {PeerUser::kUnknown, "the peer's socket was not found"};
      return {PeerUser::kUnknown, ErrorText("the socket diagnostics refused", -error->error)};
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (!HasOwner(found->idiag_state)) return {PeerUser::kUnknown, "the peer's socket is closed"};
    if (found->idiag_uid == ::geteuid()) return {PeerUser::kSameUser, {}};
    const std::string account = "uid " + std::to_string(found->idiag_uid);
    return {PeerUser::kOtherUser, "another user (" + account + ")", account};
  }
  return {PeerUser::kUnknown, "the socket diagnostics gave no answer"};
}

}  // namespace KEM::platform
