// The holder of a loopback listener on macOS: every process's TCP listeners
// through libproc (platform/processes_mac.h).
#include <arpa/inet.h>
#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <vector>

#include "platform/port_owner.h"
#include "platform/processes_mac.h"

namespace KEM::platform {
namespace {

struct Listener {
  long pid;
  bool loopbackOnly;  // bound to 127.0.0.1 (else to the any-address)
};

// The TCP listeners of one process on port that cover 127.0.0.1. Nothing for
// a process we may not see.
void ListenersOf(int pid, uint16_t port, std::vector<Listener>& out) {
  AnyTcpSocketOf(pid, [&](const tcp_sockinfo& tcp) {
    if (tcp.tcpsi_state != TSI_S_LISTEN || ntohs(static_cast<uint16_t>(tcp.tcpsi_ini.insi_lport)) != port) return false;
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
    return false;
  });
}

std::string ProcessName(long pid) {
  char name[2 * MAXCOMLEN + 1] = {};
  return ::proc_name(static_cast<int>(pid), name, sizeof name) > 0 ? std::string(name) : std::string();
}

// The account of the process holding the listener.
void TellOwner(long pid, PortHolder& holder) {
  proc_bsdshortinfo info{};
  if (::proc_pidinfo(static_cast<int>(pid), PROC_PIDT_SHORTBSDINFO, 0, &info, sizeof info) != sizeof info) {
    holder.ownerWhy = "the holding process (pid " + std::to_string(pid) + ") may not be inspected";
    return;
  }
  if (info.pbsi_uid == ::geteuid()) {
    holder.owner = PortHolder::Owner::kThisUser;
  } else {
    holder.owner = PortHolder::Owner::kOtherUser;
    holder.ownerWhy = AccountText(static_cast<long>(info.pbsi_uid));
  }
}

}  // namespace

// With SO_REUSEADDR, XNU lets a listener on 127.0.0.1 and another process's
// on the any-address share a port, and the more specific one takes the
// loopback connections: ours listens whenever this process holds 127.0.0.1.
PortHolder LoopbackPortHolder(uint16_t port) {
  PortHolder holder;
  std::vector<Listener> listeners;
  for (int pid : ProcessesThisOneFirst()) ListenersOf(pid, port, listeners);

  const Listener* ours = nullptr;
  const Listener* other = nullptr;
  for (const Listener& l : listeners) {
    if (l.pid == ::getpid() && l.loopbackOnly) ours = &l;
    else if (l.pid != ::getpid() && (!other || l.loopbackOnly)) other = &l;
  }
  if (ours) {
    holder.kind = PortHolder::Kind::kThisProcess;
    holder.owner = PortHolder::Owner::kThisUser;
    if (other && !other->loopbackOnly) {
      holder.sharingPid = other->pid;
      holder.sharingName = ProcessName(other->pid);
    }
  } else if (other) {
    holder.kind = PortHolder::Kind::kOtherProcess;
    holder.pid = other->pid;
    holder.name = ProcessName(other->pid);
    TellOwner(other->pid, holder);
  } else if (LoopbackPortAccepts(port)) {
    // Someone listens whom we may not look at: every process of this user
    // may be inspected, so it runs as another account (or the system).
    holder.kind = PortHolder::Kind::kOtherProcess;
    holder.ownerWhy = "a program this user may not inspect (another account's)";
  }
  return holder;
}

}  // namespace KEM::platform
