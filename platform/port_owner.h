// Who listens on a loopback port: our own process, another program (named
// where the system says), or nobody. The development host's ready check and
// kem's status both ask it.
#pragma once
#include <cstdint>
#include <string>

namespace KEM::platform {

// True when 127.0.0.1:port accepts a TCP connection, whoever listens.
bool LoopbackPortAccepts(uint16_t port);

struct PortHolder {
  enum class Kind { kNobody, kThisProcess, kOtherProcess } kind = Kind::kNobody;
  long pid = 0;      // the other process, when the system tells (0 otherwise)
  std::string name;  // its command name, when known
  // False where the system does not say which process owns a listener (Wine's
  // TCP table): then kThisProcess only means "accepts".
  bool ownerKnown = true;
  // macOS: another process's listener on the any-address shares the port
  // with ours on 127.0.0.1 (XNU lets both bind; ours takes the loopback
  // connections). Its pid and name; 0 when there is none.
  long sharingPid = 0;
  std::string sharingName;
  // Which account the listener belongs to, by the system's word: the socket's
  // owner on Linux, the holding process's user on macOS and Windows. kUnknown
  // when the system does not say (a process this one may not inspect, Wine's
  // TCP table); ownerWhy then says why, and names the other account.
  enum class Owner { kUnknown, kThisUser, kOtherUser } owner = Owner::kUnknown;
  std::string ownerWhy;
};

// Who holds a TCP listener that covers 127.0.0.1:port (on 127.0.0.1 or on
// every address). Read from the system's socket tables: /proc on Linux, the
// TCP table with owning processes on Windows, every process's sockets through
// libproc on macOS (processes of other users may stay unseen there).
PortHolder LoopbackPortHolder(uint16_t port);

#if !defined(_WIN32)
// "uid 65534 (nobody)": an account as a person can find it; the name where
// the system has one.
std::string AccountText(long uid);
#endif

}  // namespace KEM::platform
