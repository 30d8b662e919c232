// The holder of a loopback listener on Windows: the TCP table with owning
// processes, and the owner's image name.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <string>

#include "platform/port_owner.h"
#include "platform/process_user_win.h"

namespace KEM::platform {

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
    holder.ownerWhy = "the system's TCP table cannot be read";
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
      holder.ownerWhy = "the system's TCP table names no process for it";
      return holder;
    }
    if (row.dwOwningPid == ::GetCurrentProcessId()) {
      holder.kind = PortHolder::Kind::kThisProcess;
      holder.owner = PortHolder::Owner::kThisUser;
      return holder;
    }
    holder.kind = PortHolder::Kind::kOtherProcess;
    holder.pid = static_cast<long>(row.dwOwningPid);
    holder.ownerWhy = "the holding process (pid " + std::to_string(row.dwOwningPid) + ") may not be inspected";
    if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid)) {
      char name[MAX_PATH] = {};
      DWORD length = MAX_PATH;
      if (::QueryFullProcessImageNameA(process, 0, name, &length)) {
        const std::string full(name, length);
        const size_t slash = full.find_last_of("\\/");
        holder.name = slash == std::string::npos ? full : full.substr(slash + 1);
      }
      switch (ProcessUserIsThisUser(process)) {
        case SameUser::kYes:
          holder.owner = PortHolder::Owner::kThisUser;
          holder.ownerWhy.clear();
          break;
        case SameUser::kNo:
          holder.owner = PortHolder::Owner::kOtherUser;
          holder.ownerWhy = "another account (pid " + std::to_string(row.dwOwningPid) + ")";
          break;
        case SameUser::kUnknown: break;
      }
      ::CloseHandle(process);
    }
  }
  return holder;
}

}  // namespace KEM::platform
