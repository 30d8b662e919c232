#include "server/paired_devices.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/file.h"

namespace KEM {
namespace {

int64_t NowMs() { return platform::SteadyNowNs() / 1000000; }

int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool SameDevice(const PairedDevice& a, const PairedDevice& b) {
  return a.id == b.id && a.key == b.key && a.scopes == b.scopes && a.name == b.name;
}

constexpr int64_t kFailureWindowMs = 60000;
constexpr int64_t kSeenStoreMs = 30000;
constexpr size_t kMaxNonces = 16384;
constexpr size_t kMaxAddresses = 4096;

}  // namespace

PairedDevices::PairedDevices(SeenWriter writeSeen) : mWriteSeen(std::move(writeSeen)) {}

std::set<std::string> PairedDevices::Update(const std::vector<PairedDevice>& devices) {
  std::vector<PairedDevice> valid;
  for (const PairedDevice& device : devices)
    if (device.invalid.empty()) valid.push_back(device);
  std::lock_guard<std::mutex> lock(mMutex);
  std::set<std::string> gone;
  for (const PairedDevice& before : mDevices) {
    const auto now = std::find_if(valid.begin(), valid.end(), [&](const PairedDevice& d) { return d.id == before.id; });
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
  for (auto it = mNonces.begin(); it != mNonces.end();) it = now - it->second > kNonceMemoryMs ? mNonces.erase(it) : ++it;
  const auto key = std::make_pair(id, std::string(nonce.begin(), nonce.end()));
  if (mNonces.count(key)) return true;
  // Full (nonces of a flood within two minutes): refuse rather than forget
  // one that could then come again.
  if (mNonces.size() >= kMaxNonces) return true;
  mNonces[key] = now;
  return false;
}

int PairedDevices::DelayMs(const std::string& address) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mFailures.find(address);
  if (found == mFailures.end()) return 0;
  std::vector<int64_t>& times = found->second.times;
  times.erase(std::remove_if(times.begin(), times.end(), [now](int64_t t) { return now - t > kFailureWindowMs; }),
              times.end());
  if (times.empty()) return 0;
  const size_t doublings = std::min<size_t>(times.size() - 1, 5);
  return static_cast<int>(std::min<int64_t>(int64_t{250} << doublings, 8000));
}

bool PairedDevices::Failed(const std::string& address, int* failuresSinceLog) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mMutex);
  if (mFailures.size() >= kMaxAddresses && !mFailures.count(address)) {
    // Many addresses: forget those without a failure in the last minute.
    for (auto it = mFailures.begin(); it != mFailures.end();)
      it = it->second.times.empty() || now - it->second.times.back() > kFailureWindowMs ? mFailures.erase(it) : ++it;
  }
  Failures& failures = mFailures[address];
  failures.times.push_back(now);
  if (failures.times.size() > 64) failures.times.erase(failures.times.begin());
  ++failures.sinceLog;
  if (now - failures.loggedAtMs < 1000) return false;
  failures.loggedAtMs = now;
  *failuresSinceLog = failures.sinceLog;
  failures.sinceLog = 0;
  return true;
}

void PairedDevices::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFailures.erase(address);
}

void PairedDevices::Seen(const std::string& id, const std::string& address) {
  std::vector<SeenDevice> list;
  {
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(mMutex);
    SeenDevice& seen = mSeen[id];
    const auto stored = mSeenStoredMs.find(id);
    const bool news = seen.address != address || stored == mSeenStoredMs.end() || now - stored->second > kSeenStoreMs;
    seen = {id, address, UnixSeconds()};
    if (!news || !mWriteSeen) return;
    mSeenStoredMs[id] = now;
    for (const auto& entry : mSeen) list.push_back(entry.second);
  }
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
