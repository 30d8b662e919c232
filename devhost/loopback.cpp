#include "devhost/loopback.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#endif
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace KEM::devhost {

bool LoopbackPortAccepts(uint16_t port) {
#if defined(_WIN32)
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  bool ok = false;
  if (s != INVALID_SOCKET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::closesocket(s);
  }
  ::WSACleanup();
  return ok;
#else
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
#endif
}

#ifdef __linux__
namespace {

constexpr char kListenState[] = "0A";

// Socket inodes of listeners on port that cover 127.0.0.1: the loopback
// address itself or the any-address, in IPv4 and IPv6 (v4-mapped loopback,
// any-address).
std::set<std::string> ListenerInodes(uint16_t port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  const std::set<std::string> covering = {
      std::string("0100007F:") + portHex,
      std::string("00000000:") + portHex,
      std::string("0000000000000000FFFF00000100007F:") + portHex,
      std::string("00000000000000000000000000000000:") + portHex,
  };
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == kListenState && covering.count(local)) inodes.insert("socket:[" + inode + "]");
    }
  }
  return inodes;
}

// Whether one of the process's descriptors is one of the sockets.
bool HoldsSocket(const std::string& fdFolder, const std::set<std::string>& sockets) {
  DIR* dir = ::opendir(fdFolder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64] = {};
    const std::string link = fdFolder + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && sockets.count(std::string(target, static_cast<size_t>(n)))) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

PortHolder LoopbackPortHolder(uint16_t port) {
  PortHolder holder;
  const std::set<std::string> sockets = ListenerInodes(port);
  if (sockets.empty()) return holder;
  if (HoldsSocket("/proc/self/fd", sockets)) {
    holder.kind = PortHolder::Kind::kThisProcess;
    return holder;
  }
  holder.kind = PortHolder::Kind::kOtherProcess;
  // Name the holder where the system lets us look.
  DIR* proc = ::opendir("/proc");
  if (!proc) return holder;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!HoldsSocket("/proc/" + pid + "/fd", sockets)) continue;
    holder.pid = std::stol(pid);
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, holder.name);
    break;
  }
  ::closedir(proc);
  return holder;
}
#elif defined(_WIN32)
PortHolder LoopbackPortHolder(uint16_t port) {
  // The IPv4 listeners with their owning processes; 127.0.0.1 or the
  // any-address on the port covers loopback.
  PortHolder holder;
  ULONG size = 0;
  std::string table;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
    size = static_cast<ULONG>(table.size());
    status = ::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (status != NO_ERROR) {
    // No table to read: only whether something accepts, taken as this process.
    if (LoopbackPortAccepts(port)) holder.kind = PortHolder::Kind::kThisProcess;
    holder.ownerKnown = false;
    return holder;
  }
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY)) continue;
    if (row.dwOwningPid == 0) {
      // No owner given (Wine leaves it 0; no Windows process has that number).
      holder.kind = PortHolder::Kind::kThisProcess;
      holder.ownerKnown = false;
      return holder;
    }
    if (row.dwOwningPid == ::GetCurrentProcessId()) {
      holder.kind = PortHolder::Kind::kThisProcess;
      return holder;
    }
    holder.kind = PortHolder::Kind::kOtherProcess;
    holder.pid = static_cast<long>(row.dwOwningPid);
    if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid)) {
      char name[MAX_PATH] = {};
      DWORD length = MAX_PATH;
      if (::QueryFullProcessImageNameA(process, 0, name, &length)) {
        const std::string full(name, length);
        const size_t slash = full.find_last_of("\\/");
        holder.name = slash == std::string::npos ? full : full.substr(slash + 1);
      }
      ::CloseHandle(process);
    }
  }
  return holder;
}
#elif defined(__APPLE__)
namespace {

struct Listener {
  long pid;
  bool loopbackOnly;  // bound to 127.0.0.1 (else to the any-address)
};

// The TCP listeners of one process on port that cover 127.0.0.1 (libproc:
// proc_pidinfo with PROC_PIDLISTFDS, then proc_pidfdinfo with
// PROC_PIDFDSOCKETINFO for each socket). Nothing for a process we may not see.
void ListenersOf(int pid, uint16_t port, std::vector<Listener>& out) {
  const int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return;
  std::vector<proc_fdinfo> fds(static_cast<size_t>(bytes) / sizeof(proc_fdinfo) + 16);
  const int got = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  if (got <= 0) return;
  fds.resize(static_cast<size_t>(got) / sizeof(proc_fdinfo));
  for (const proc_fdinfo& fd : fds) {
    if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
    socket_fdinfo info{};
    if (::proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) != sizeof info) continue;
    if (info.psi.soi_kind != SOCKINFO_TCP) continue;
    const tcp_sockinfo& tcp = info.psi.soi_proto.pri_tcp;
    if (tcp.tcpsi_state != TSI_S_LISTEN || ntohs(static_cast<uint16_t>(tcp.tcpsi_ini.insi_lport)) != port) continue;
    const in_sockinfo& in = tcp.tcpsi_ini;
    bool loopback = false, any = false;
    if (in.insi_vflag & INI_IPV4) {
      const uint32_t address = ntohl(in.insi_laddr.ina_46.i46a_addr4.s_addr);
      loopback = address == INADDR_LOOPBACK;
      any = address == INADDR_ANY;
    } else if (in.insi_vflag & INI_IPV6) {
      const in6_addr& address = in.insi_laddr.ina_6;
      any = IN6_IS_ADDR_UNSPECIFIED(&address);  // a dual-stack listener covers IPv4 too
    }
    if (loopback || any) out.push_back({pid, loopback});
  }
}

std::string ProcessName(long pid) {
  char name[2 * MAXCOMLEN + 1] = {};
  return ::proc_name(static_cast<int>(pid), name, sizeof name) > 0 ? std::string(name) : std::string();
}

}  // namespace

// With SO_REUSEADDR, XNU lets a listener on 127.0.0.1 and another process's
// on the any-address share a port, and the more specific one takes the
// loopback connections: ours listens whenever this process holds 127.0.0.1.
PortHolder LoopbackPortHolder(uint16_t port) {
  PortHolder holder;
  std::vector<Listener> listeners;
  ListenersOf(::getpid(), port, listeners);
  const int count = ::proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  std::vector<int> pids(count > 0 ? static_cast<size_t>(count) / sizeof(int) + 64 : 0);
  const int bytes = pids.empty() ? 0 : ::proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(int)));
  pids.resize(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(int) : 0);
  for (int pid : pids)
    if (pid > 0 && pid != ::getpid()) ListenersOf(pid, port, listeners);

  const Listener* ours = nullptr;
  const Listener* other = nullptr;
  for (const Listener& l : listeners) {
    if (l.pid == ::getpid() && l.loopbackOnly) ours = &l;
    else if (l.pid != ::getpid() && (!other || l.loopbackOnly)) other = &l;
  }
  if (ours) {
    holder.kind = PortHolder::Kind::kThisProcess;
    if (other && !other->loopbackOnly) {
      holder.sharingPid = other->pid;
      holder.sharingName = ProcessName(other->pid);
    }
  } else if (other) {
    holder.kind = PortHolder::Kind::kOtherProcess;
    holder.pid = other->pid;
    holder.name = ProcessName(other->pid);
  } else if (LoopbackPortAccepts(port)) {
    // Someone listens whom we may not look at (another user's process).
    holder.kind = PortHolder::Kind::kOtherProcess;
  }
  return holder;
}
#else
PortHolder LoopbackPortHolder(uint16_t port) {
  PortHolder holder;
  holder.ownerKnown = false;
  if (LoopbackPortAccepts(port)) holder.kind = PortHolder::Kind::kThisProcess;
  return holder;
}
#endif

}  // namespace KEM::devhost
