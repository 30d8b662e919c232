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
  // remembered either way.
  bool NonceSeenBefore(const std::string& id, const Nonce& nonce);

  // How long an attempt from address waits before the engine says hello:
  // 0 without recent failures, then 250 ms, doubling per failure within the
  // last minute, at most 8 s.
  int DelayMs(const std::string& address);
  // An attempt from address failed (no proof in time, a wrong one, a
  // request refused). Returns true when it may be logged now (at most once
  // a second per address), with the count of failures since the last log.
  bool Failed(const std::string& address, int* failuresSinceLog);
  void Succeeded(const std::string& address);
  // A device proved itself from address: its last sighting, stored when it
  // is news (another address, or 30 s since the last store).
  void Seen(const std::string& id, const std::string& address);

  static void WriteUserSeen(const std::vector<SeenDevice>& seen);

  static constexpr int64_t kNonceMemoryMs = 120000;

 private:
  struct Failures {
    std::vector<int64_t> times;  // within the last minute, steady-clock ms
    int64_t loggedAtMs = -1000000;
    int sinceLog = 0;
  };
  mutable std::mutex mMutex;
  std::vector<PairedDevice> mDevices;
  std::map<std::pair<std::string, std::string>, int64_t> mNonces;  // (id, nonce) -> when
  std::map<std::string, Failures> mFailures;
  std::map<std::string, SeenDevice> mSeen;
  std::map<std::string, int64_t> mSeenStoredMs;
  SeenWriter mWriteSeen;
};

}  // namespace KEM
