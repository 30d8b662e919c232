// Whether anything accepts on a loopback port, the same on every system.
#include "platform/port_owner.h"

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

}  // namespace KEM::platform
