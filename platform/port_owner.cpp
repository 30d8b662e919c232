// Whether anything accepts on a loopback port, the same on every system.
#include "platform/port_owner.h"

#if !defined(_WIN32)
#include <pwd.h>

#include <vector>
#endif

#include "platform/socket.h"

namespace KEM::platform {

bool LoopbackPortAccepts(uint16_t port) {
  if (!StartSockets()) return false;
  const SocketHandle socket = ConnectLoopback(port, 2000);
  const bool accepts = socket != kInvalidSocket;
  if (accepts) CloseSocket(socket);
  StopSockets();
  return accepts;
}

#if !defined(_WIN32)
std::string AccountText(long uid) {
  std::string text = "uid " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}
#endif

}  // namespace KEM::platform
