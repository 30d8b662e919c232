// The peer's user on Windows: the owning process of the peer's end from the
// TCP table (the connection whose local end is the peer's address and whose
// remote end is ours), then that process's token: its user SID against this
// process's. A process of another user at a higher level does not open for
// the query, and such a peer is not placed.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/peer.h"
#include "platform/process_user_win.h"

namespace KEM::platform {
namespace {

// A handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : mHandle(h) {}
  ~Handle() {
    if (mHandle && mHandle != INVALID_HANDLE_VALUE) ::CloseHandle(mHandle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE* Out() { return &mHandle; }
  HANDLE get() const { return mHandle; }

 private:
  HANDLE mHandle;
};

// The TCP table of one family with owning processes (connections only).
std::vector<unsigned char> TcpTable(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size + 4096);
    size = static_cast<DWORD>(table.size());
    status = ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) table.clear();
  return table;
}

// The process holding the peer's end; 0 when the table has no such row.
DWORD OwnerOf(const sockaddr_storage& local, const sockaddr_storage& peer, bool* tableRead) {
  *tableRead = false;
  if (peer.ss_family == AF_INET) {
    const auto& ours = reinterpret_cast<const sockaddr_in&>(local);
    const auto& theirs = reinterpret_cast<const sockaddr_in&>(peer);
    const std::vector<unsigned char> bytes = TcpTable(AF_INET);
    if (bytes.empty()) return 0;
    *tableRead = true;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (row.dwLocalAddr == theirs.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == theirs.sin_port &&
          row.dwRemoteAddr == ours.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == ours.sin_port)
        return row.dwOwningPid;
    }
    return 0;
  }
  const auto& ours = reinterpret_cast<const sockaddr_in6&>(local);
  const auto& theirs = reinterpret_cast<const sockaddr_in6&>(peer);
  const std::vector<unsigned char> bytes = TcpTable(AF_INET6);
  if (bytes.empty()) return 0;
  *tableRead = true;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (std::memcmp(row.ucLocalAddr, &theirs.sin6_addr, 16) == 0 &&
        static_cast<u_short>(row.dwLocalPort) == theirs.sin6_port &&
        std::memcmp(row.ucRemoteAddr, &ours.sin6_addr, 16) == 0 &&
        static_cast<u_short>(row.dwRemotePort) == ours.sin6_port)
      return row.dwOwningPid;
  }
  return 0;
}

}  // namespace

PeerIdentity IdentifyPeer(SocketHandle socket) {
  sockaddr_storage local{}, peer{};
  int localSize = sizeof local, peerSize = sizeof peer;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
    return {PeerUser::kUnknown, "the peer's address is not known (error " + std::to_string(::WSAGetLastError()) + ")"};
  if ((peer.ss_family != AF_INET && peer.ss_family != AF_INET6) || peer.ss_family != local.ss_family)
    return {PeerUser::kUnknown, "not a TCP/IP connection"};
  bool tableRead = false;
  const DWORD pid = OwnerOf(local, peer, &tableRead);
  if (!tableRead) return {PeerUser::kUnknown, "the TCP table cannot be read"};
  if (pid == 0) return {PeerUser::kUnknown, "the peer's connection is not in the TCP table"};
  SameUser same = SameUser::kUnknown;
  std::string account;
  if (pid == ::GetCurrentProcessId()) {
    same = SameUser::kYes;
  } else {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.get())
      return {PeerUser::kUnknown, "the peer's process (pid " + std::to_string(pid) + ") may not be inspected"};
    same = ProcessUserIsThisUser(process.get());
    account = AccountOfProcess(process.get());
  }
  if (same == SameUser::kUnknown)
    return {PeerUser::kUnknown, "the user of the peer's process (pid " + std::to_string(pid) + ") is not known"};
  if (same == SameUser::kYes) return {PeerUser::kSameUser, {}};
  return {PeerUser::kOtherUser, "another user (pid " + std::to_string(pid) + ")", account};
}

}  // namespace KEM::platform
