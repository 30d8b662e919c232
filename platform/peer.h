// Who is calling: the operating system's word on which user runs the program
// at the other end of an accepted loopback connection. Asked only in
// lock-down, on the connection's own thread; never from a host callback.
#pragma once
#include <string>

#include "platform/socket.h"

namespace KEM::platform {

enum class PeerUser {
  kSameUser,   // the peer's socket belongs to the user this process runs as
  kOtherUser,  // it belongs to another user
  kUnknown,    // the system could not tell (not found, not allowed to look)
};

struct PeerIdentity {
  PeerUser user = PeerUser::kUnknown;
  // Why it is not kSameUser, in a few words ("another user (uid 65534)",
  // "the peer's socket was not found"); empty for kSameUser.
  std::string why;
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
