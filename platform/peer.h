// Who is calling: the operating system's word on which user runs the program
// at the other end of an accepted loopback connection. Asked only in
// lock-down, on the connection's own thread; never from a host callback.
#pragma once
#include <string>
#include <utility>

#include "platform/socket.h"

namespace KEM::platform {

enum class PeerUser {
  kSameUser,   // the peer's socket belongs to the user this process runs as
  kOtherUser,  // it belongs to another user
  kUnknown,    // the system could not tell (not found, not allowed to look)
};

struct PeerIdentity {
  PeerIdentity() = default;
  PeerIdentity(PeerUser user_, std::string why_, std::string account_ = {})
      : user(user_), why(std::move(why_)), account(std::move(account_)) {}

  PeerUser user = PeerUser::kUnknown;
  // Why it is not kSameUser, in a few words ("another user (uid 65534)",
  // "the peer's socket was not found"); empty for kSameUser.
  std::string why;
  // The other account, named the same way each time ("uid 65534", a SID),
  // so that each account gets a quota of its own; empty when not placed.
  std::string account;
};

// The user at the other end of the accepted TCP connection socket:
//   Linux:   the owner of the peer's socket, asked of the kernel's socket
//            diagnostics for that one socket (IPv4 and IPv6);
//   macOS:   the process holding the peer's end, found among the processes
//            this one may inspect (libproc), and that process's user;
//   Windows: the owning process from the TCP table, its token's user SID
//            compared with this process's.
PeerIdentity IdentifyPeer(SocketHandle socket);

}  // namespace KEM::platform
