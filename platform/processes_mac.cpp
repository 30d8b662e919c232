// macOS: every process's TCP sockets through libproc (proc_listpids, then
// proc_pidinfo with PROC_PIDLISTFDS and proc_pidfdinfo with
// PROC_PIDFDSOCKETINFO for each socket).
#include "platform/processes_mac.h"

#include <libproc.h>
#include <unistd.h>

namespace KEM::platform {

std::vector<int> ProcessesThisOneFirst() {
  const int self = ::getpid();
  // Seeded with this process; the loop below skips it when it appears in the list, so it comes
  // once and first.
  std::vector<int> result{self};
  const int count = ::proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  // Without a buffer, proc_listpids gives bytes, not a count. The 64 spare slots cover processes
  // started between the two calls: 400 processes need 1600 bytes, which gives 464 slots.
  std::vector<int> pids(count > 0 ? static_cast<size_t>(count) / sizeof(int) + 64 : 0);
  const int bytes =
      pids.empty() ? 0 : ::proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(int)));
  // Only the slots the second call filled are kept; if it fails, the result is this process alone.
  pids.resize(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(int) : 0);
  for (int pid : pids)
    if (pid > 0 && pid != self) result.push_back(pid);
  return result;
}

bool AnyTcpSocketOf(int pid, const std::function<bool(const tcp_sockinfo&)>& visit) {
  const int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return false;
  // Same two-call pattern: the first call gives bytes, and 16 spare entries cover descriptors
  // opened in between.
  std::vector<proc_fdinfo> fds(static_cast<size_t>(bytes) / sizeof(proc_fdinfo) + 16);
  const int got = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  if (got <= 0) return false;
  fds.resize(static_cast<size_t>(got) / sizeof(proc_fdinfo));
  for (const proc_fdinfo& fd : fds) {
    if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
    socket_fdinfo info{};
    // A descriptor closed since the listing, or one that cannot be read, returns a short size and
    // is skipped.
    if (::proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) != sizeof info) continue;
    if (info.psi.soi_kind != SOCKINFO_TCP) continue;
    if (visit(info.psi.soi_proto.pri_tcp)) return true;
  }
  return false;
}

}  // namespace KEM::platform
