// The holder of a loopback listener on Linux: the listening sockets' inodes
// from /proc/net/tcp and tcp6, then the process whose descriptors hold one.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/port_owner.h"

namespace KEM::platform {
namespace {

constexpr char kListenState[] = "0A";

// Socket inodes of listeners on port that cover 127.0.0.1 (the loopback
// address itself or the any-address, in IPv4 and IPv6: v4-mapped loopback,
// any-address), each with the uid that owns the socket.
std::map<std::string, long> ListenerInodes(uint16_t port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  const std::set<std::string> covering = {
      std::string("0100007F:") + portHex,
      std::string("00000000:") + portHex,
      std::string("0000000000000000FFFF00000100007F:") + portHex,
      std::string("00000000000000000000000000000000:") + portHex,
  };
  std::map<std::string, long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == kListenState && covering.count(local)) inodes["socket:[" + inode + "]"] = std::atol(uid.c_str());
    }
  }
  return inodes;
}

// Whether one of the process's descriptors is one of the sockets.
bool HoldsSocket(const std::string& fdFolder, const std::map<std::string, long>& sockets) {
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
  const std::map<std::string, long> sockets = ListenerInodes(port);
  if (sockets.empty()) return holder;
  // The kernel's word on the account, whoever holds the descriptor: a
  // listener of another account is told even where its process is not ours
  // to look at. Two listeners of different accounts: the other one is told.
  holder.owner = PortHolder::Owner::kThisUser;
  for (const auto& [inode, uid] : sockets) {
    if (uid == static_cast<long>(::geteuid())) continue;
    holder.owner = PortHolder::Owner::kOtherUser;
    holder.ownerWhy = AccountText(uid);
  }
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

}  // namespace KEM::platform
