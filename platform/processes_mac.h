// macOS: the TCP sockets of processes, through libproc. Shared by the peer
// look-up and the port-owner look-up, which both walk every process this one
// may inspect.
#pragma once
#include <sys/proc_info.h>

#include <functional>
#include <vector>

namespace KEM::platform {

// Every process id this one may list, this process first.
std::vector<int> ProcessesThisOneFirst();

// Calls visit with each TCP socket pid holds, until visit returns true;
// returns whether it did. Nothing for a process we may not inspect.
bool AnyTcpSocketOf(int pid, const std::function<bool(const tcp_sockinfo&)>& visit);

}  // namespace KEM::platform
