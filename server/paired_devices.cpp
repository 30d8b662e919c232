/*
 * Keeps the state both listeners share about paired devices, behind one mutex: the current device
 * list, recent nonces per device, recent failure times per address or account, two log rate gates,
 * and the last sighting of each device. Update replaces the list and reports which ids to
 * disconnect. Find and NonceSeenBefore serve a proof, and RefusedForMs, Failed and Succeeded form
 * the slow-down around each attempt. Seen records a sighting under the lock, then calls the writer
 * after releasing it, passing a snapshot of every sighting.
 */
#include "server/paired_devices.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/file.h"

namespace KEM {
namespace {

// Steady-clock milliseconds, used for every window here (nonces, failures, gates, stores).
int64_t NowMs() { return platform::SteadyNowNs() / 1000000; }

// The only wall-clock time here, stored in each sighting; no window is measured with it.
int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The name counts too, so Update also reports a renamed device as gone, along with one whose key
// or scopes changed.
bool SameDevice(const PairedDevice& a, const PairedDevice& b) {
  return a.id == b.id && a.key == b.key && a.scopes == b.scopes && a.name == b.name;
}

constexpr int64_t kFailureWindowMs = 60000;
constexpr int64_t kSeenStoreMs = 30000;

}  // namespace

PairedDevices::PairedDevices(SeenWriter writeSeen) : mWriteSeen(std::move(writeSeen)) {}

// Devices with a non-empty invalid field are dropped before the lock is taken. They are then never
// found, and they count as gone if they were paired before. With duplicate ids, both this
// comparison and Find take the first.
std::set<std::string> PairedDevices::Update(const std::vector<PairedDevice>& devices) {
  std::vector<PairedDevice> valid;
  for (const PairedDevice& device : devices)
    if (device.invalid.empty()) valid.push_back(device);
  std::lock_guard<std::mutex> lock(mMutex);
  std::set<std::string> gone;
  for (const PairedDevice& before : mDevices) {
    const auto now = std::find_if(valid.begin(), valid.end(), [&](const PairedDevice& d) { return d.id == before.id; });
    // Example: before {a, b}, now {a with a new key, c}: gone is {a, b}, and c, being new, is not
    // reported.
    if (now == valid.end() || !SameDevice(*now, before)) gone.insert(before.id);
  }
  mDevices = std::move(valid);
  return gone;
}

std::optional<PairedDevice> PairedDevices::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const PairedDevice& device : mDevices)
    if (device.id == id) return device;
  return std::nullopt;
}

bool PairedDevices::NonceSeenBefore(const std::string& id, const Nonce& nonce) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mMutex);
  std::map<std::string, int64_t>& nonces = mNonces[id];
  // A device's expired nonces are pruned only here, on its own next proof.
  for (auto it = nonces.begin(); it != nonces.end();) it = now - it->second > kNonceMemoryMs ? nonces.erase(it) : ++it;
  const std::string key(nonce.begin(), nonce.end());
  if (nonces.count(key)) return true;
  // Full: this device has proven itself thousands of times in two minutes.
  // Refuse it rather than forget a nonce that could then come again.
  if (nonces.size() >= kNoncesPerDevice) return true;
  nonces[key] = now;
  return false;
}

namespace {

// The delay after n failures within the last minute.
int64_t DelayAfter(size_t failures) {
  if (failures == 0) return 0;
  // Example: 1 failure gives 250 ms, 2 give 500, 3 give 1000, 5 give 4000, and 6 or more give 250
  // << 5 = 8000. The shift is capped at 5 and the min keeps the 8 s ceiling.
  return std::min<int64_t>(int64_t{250} << std::min<size_t>(failures - 1, 5), 8000);
}

}  // namespace

int64_t PairedDevices::RefusedForMs(const std::string& who) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mFailures.find(who);
  if (found == mFailures.end()) return 0;
  std::vector<int64_t>& times = found->second.times;
  // Failures older than a minute are dropped on each check. Once none remain, the entry itself is
  // erased.
  times.erase(std::remove_if(times.begin(), times.end(), [now](int64_t t) { return now - t > kFailureWindowMs; }),
              times.end());
  if (times.empty()) {
    mFailures.erase(found);
    return 0;
  }
  // Counted from the latest failure: with three failures in the minute, the last one 300 ms ago,
  // 1000 - 300 = 700 ms remain.
  return std::max<int64_t>(0, times.back() + DelayAfter(times.size()) - now);
}

void PairedDevices::Failed(const std::string& who) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mMutex);
  // Eviction runs only when a new key would join a full map, never for a key already kept.
  if (mFailures.size() >= kMaxFailing && !mFailures.count(who)) {
    // Forget the older half (by last failure) in one pass.
    std::vector<std::pair<int64_t, std::string>> last;
    last.reserve(mFailures.size());
    for (const auto& [key, failures] : mFailures) last.emplace_back(failures.times.empty() ? 0 : failures.times.back(), key);
    // Partitions the entries so those with the earliest last failure fill the first half, and only
    // that half is erased. An empty list sorts as 0, so it goes first.
    std::nth_element(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2), last.end());
    for (size_t i = 0; i < last.size() / 2; ++i) mFailures.erase(last[i].second);
  }
  std::vector<int64_t>& times = mFailures[who].times;
  times.push_back(now);
  // At most 16 times are kept per key; past 6 the delay no longer grows anyway.
  if (times.size() > 16) times.erase(times.begin());
}

void PairedDevices::Succeeded(const std::string& who) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A success forgets every failure, so the next failure starts again at 250 ms.
  mFailures.erase(who);
}

int PairedDevices::LogGate(LogKind kind) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mMutex);
  // Index 0 gates failures; index 1 gates every other kind.
  Gate& gate = mGates[kind == LogKind::kFailure ? 0 : 1];
  // The window restarts on the first call a full second after its last start, not on clock
  // seconds.
  if (now - gate.secondMs >= 1000) {
    gate.secondMs = now;
    gate.passed = 0;
  }
  // Example: the sixth call in a window returns -1 and counts one as held. The first call let
  // through after it returns 1 and resets that count.
  if (gate.passed >= kLogLinesPerSecond) {
    ++gate.held;
    return -1;
  }
  ++gate.passed;
  const int held = gate.held;
  gate.held = 0;
  return held;
}

void PairedDevices::Seen(const std::string& id, const std::string& address) {
  std::vector<SeenDevice> list;
  {
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(mMutex);
    SeenDevice& seen = mSeen[id];
    const auto stored = mSeenStoredMs.find(id);
    // News means the address changed, the sighting was never stored, or its last store is over 30
    // s old. The sighting in memory is updated either way.
    const bool news = seen.address != address || stored == mSeenStoredMs.end() || now - stored->second > kSeenStoreMs;
    seen = {id, address, UnixSeconds()};
    if (!news || !mWriteSeen) return;
    // The store time is set before the writer runs, so the same address within 30 s does not write
    // again, whatever the writer did.
    mSeenStoredMs[id] = now;
    for (const auto& entry : mSeen) list.push_back(entry.second);
  }
  // Runs outside the lock, with every sighting rather than only this one.
  mWriteSeen(list);
}

void PairedDevices::WriteUserSeen(const std::vector<SeenDevice>& seen) {
  const std::string folder = platform::UserFolder();
  if (folder.empty()) return;
  // What the file holds already (an earlier run's), updated with what this run saw.
  std::map<std::string, SeenDevice> merged;
  const platform::GuardedFile before =
      platform::ReadGuardedFile(folder, std::string(kSeenFile), platform::FileGuard::kSecret, 64 * 1024);
  if (before.status == platform::GuardedFile::Status::kOk)
    for (SeenDevice& device : ParseSeen(before.text)) merged[device.id] = std::move(device);
  for (const SeenDevice& device : seen) merged[device.id] = device;
  std::vector<SeenDevice> list;
  for (auto& entry : merged) list.push_back(std::move(entry.second));
  platform::WriteFileWhole(folder, std::string(kSeenFile), FormatSeen(list), platform::FileGuard::kSecret);
}

}  // namespace KEM
