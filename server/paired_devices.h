// What both listeners know of paired devices, shared between them: the
// devices as the user's file last said (read by the loopback listener's
// watch), the device nonces seen lately (each is used once), the failed
// attempts of each address (which slow that address alone), and where each
// device was last seen (written to the engine folder for kem status).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/devices.h"

namespace KEM {

class PairedDevices {
 public:
  // writeSeen: how the seen list is stored (the user's devices-seen file by
  // default; empty: not stored).
  using SeenWriter = std::function<void(const std::vector<SeenDevice>&)>;
  explicit PairedDevices(SeenWriter writeSeen = WriteUserSeen);

  // Takes the devices the file now gives; returns the ids of devices that
  // went or changed (their key or scopes), whose connections must close.
  std::set<std::string> Update(const std::vector<PairedDevice>& devices);
  // The device of this id; nullopt when none is paired.
  std::optional<PairedDevice> Find(const std::string& id) const;
  // Whether this device's nonce was seen within kNonceMemoryMs; it is
  // remembered either way. Each device has a memory of its own: one that
  // proves itself without end can refuse only itself (past
  // kNoncesPerDevice within the window), never another device.
  bool NonceSeenBefore(const std::string& id, const Nonce& nonce);

  // Failed attempts slow the one who made them: an address on the network,
  // an account on this computer (its name as the system gives it). After a
  // failure, the next attempt of the same one is refused (closed at once,
  // holding nothing) until a delay has passed: 250 ms, doubling with each
  // failure within the last minute, at most 8 s. RefusedForMs: how much of
  // that delay is left (0: it may try).
  int64_t RefusedForMs(const std::string& who);
  void Failed(const std::string& who);
  void Succeeded(const std::string& who);
  // The log's gates: failures and connections are logged at most a few times
  // a second in all (whoever makes them), the lines held back counted into
  // the next one. Returns the count held back since the last line let
  // through, or -1 when this one is held back.
  enum class LogKind { kFailure, kConnection };
  int LogGate(LogKind kind);
  // A device proved itself from address: its last sighting, stored when it
  // is news (another address, or 30 s since the last store).
  void Seen(const std::string& id, const std::string& address);

  static void WriteUserSeen(const std::vector<SeenDevice>& seen);

  static constexpr int64_t kNonceMemoryMs = 120000;
  static constexpr size_t kNoncesPerDevice = 4096;
  // The most addresses and accounts whose failures are kept; past it the
  // older half is forgotten at once (so a flood from many addresses costs
  // a bounded map, never a scan per failure).
  static constexpr size_t kMaxFailing = 4096;
  static constexpr int kLogLinesPerSecond = 5;

 private:
  struct Failures {
    std::vector<int64_t> times;  // within the last minute, steady-clock ms
  };
  struct Gate {
    int64_t secondMs = 0;
    int passed = 0;
    int held = 0;
  };
  mutable std::mutex mMutex;
  std::vector<PairedDevice> mDevices;
  std::map<std::string, std::map<std::string, int64_t>> mNonces;  // id -> nonce -> when
  std::map<std::string, Failures> mFailures;
  Gate mGates[2];
  std::map<std::string, SeenDevice> mSeen;
  std::map<std::string, int64_t> mSeenStoredMs;
  SeenWriter mWriteSeen;
};

}  // namespace KEM
