/*
 * Binds one plugin instance to the host's sub-host suites and makes typed calls through them.
 * Attach first releases whatever was held, then acquires the Host Suite. For each sub-host suite
 * it acquires the table and asks the Host Suite for this instance's object, keeping both or
 * neither. Release hands everything back and clears the refs and handle. The query methods check
 * their suite and ref before every call and fall back to an empty or default result.
 */
#include "host/host_suites.h"

#include "host/resources.h"

namespace KEM {
namespace {

template <typename Table>
void ReleaseHeld(const SPBasicSuite* basic, const char* name, const Table*& table) {
  // Releases only a held table but always nulls the pointer, so releasing twice does nothing more.
  if (table) basic->ReleaseSuite(name, kHostSurfaceSuiteVersion);
  table = nullptr;
}

// Held only with status 0 and a table.
template <typename Table>
bool AcquireHeld(const SPBasicSuite* basic, const char* name, const Table*& table) {
  const void* p = nullptr;
  if (basic->AcquireSuite(name, kHostSurfaceSuiteVersion, &p) == kStatusSuccess && p) {
    table = static_cast<const Table*>(p);
    return true;
  }
  // Nulled on failure so the caller's pointer never keeps an earlier table.
  table = nullptr;
  return false;
}

}  // namespace

bool HostSuites::Attach(HostInstanceHandle hostHandle) {
  // Re-attaching to another handle first gives back the previous suites and objects instead of
  // overwriting them.
  Release();
  if (!hostHandle || !mBasicSuite) return false;
  if (!AcquireHeld(mBasicSuite, kHostSuiteName, mHostSuite)) return false;

  // Each sub-host suite comes with its object for this instance, or not at all.
  auto attach = [&](const char* name, auto& table, HostObjectRef& ref,
                    KEMStatus (*HostSuite::*getObject)(HostInstanceHandle, HostObjectRef*)) {
    if (!AcquireHeld(mBasicSuite, name, table)) return;
    // The member pointer picks which Host Suite entry produces this sub-host's object.
    if ((mHostSuite->*getObject)(hostHandle, &ref) != kStatusSuccess) {
      // Dropping the table here means later presence checks on the suite pointer alone see
      // nothing.
      ReleaseHeld(mBasicSuite, name, table);
      ref = nullptr;
    }
  };
  attach(kHostTransportSuiteName, mTransportSuite, mTransportRef, &HostSuite::GetTransportObject);
  attach(kHostCommandSuiteName, mCommandSuite, mCommandRef, &HostSuite::GetCommandObject);
  attach(kHostMixerSuiteName, mMixerSuite, mMixerRef, &HostSuite::GetMixerObject);
  attach(kHostLumetriSuiteName, mLumetriSuite, mLumetriRef, &HostSuite::GetLumetriObject);
  attach(kHostMarkerSuiteName, mMarkerSuite, mMarkerRef, &HostSuite::GetMarkerObject);

  // On this false return the Host Suite and any mixer, Lumetri or marker suite stay held until
  // Release or destruction.
  if (!mTransportSuite && !mCommandSuite) return false;
  mHostHandle = hostHandle;
  const void* strings = nullptr;
  // The String Suite is optional; without it only CanUseCommands turns false.
  if (mBasicSuite->AcquireSuite(kStringSuiteName, kStringSuiteVersion, &strings) == kStatusSuccess && strings)
    mStringSuite = static_cast<const StringSuite*>(strings);
  return true;
}

void HostSuites::Release() {
  if (!mBasicSuite) return;
  if (mStringSuite) mBasicSuite->ReleaseSuite(kStringSuiteName, kStringSuiteVersion);
  mStringSuite = nullptr;
  ReleaseHeld(mBasicSuite, kHostSuiteName, mHostSuite);
  mTransportRef = nullptr;
  ReleaseHeld(mBasicSuite, kHostTransportSuiteName, mTransportSuite);
  mCommandRef = nullptr;
  ReleaseHeld(mBasicSuite, kHostCommandSuiteName, mCommandSuite);
  mMixerRef = nullptr;
  ReleaseHeld(mBasicSuite, kHostMixerSuiteName, mMixerSuite);
  mLumetriRef = nullptr;
  ReleaseHeld(mBasicSuite, kHostLumetriSuiteName, mLumetriSuite);
  mMarkerRef = nullptr;
  ReleaseHeld(mBasicSuite, kHostMarkerSuiteName, mMarkerSuite);
  mHostHandle = nullptr;
}

HostSuites::Execution HostSuites::ExecuteCommand(const std::string& first, const std::string& name) const {
  if (!CanUseCommands()) return Execution::kNoCommands;
  // An embedded NUL would cut the C string the host receives, so such a part is refused.
  if (first.find('\0') != std::string::npos || name.find('\0') != std::string::npos) return Execution::kNulInName;
  ScopedHostString hostName = MakeHostString(mStringSuite, name.c_str());
  if (!hostName.held()) return Execution::kNoString;
  // An empty first part is passed as a null pointer.
  if (first.empty()) {
    mCommandSuite->ExecuteCommand(mCommandRef, nullptr, &hostName.get());
    return Execution::kRan;
  }
  ScopedHostString hostFirst = MakeHostString(mStringSuite, first.c_str());
  if (!hostFirst.held()) return Execution::kNoString;
  mCommandSuite->ExecuteCommand(mCommandRef, &hostFirst.get(), &hostName.get());
  hostFirst.Reset();  // the first part goes back before the name
  return Execution::kRan;
}

std::optional<int32_t> HostSuites::MarkerCount() const {
  if (!mMarkerSuite || !mMarkerRef) return std::nullopt;
  int32_t count = 0;
  if (mMarkerSuite->GetMarkerCount(mMarkerRef, &count) != kStatusSuccess) return std::nullopt;
  return count;
}

MixerSnapshot HostSuites::Mixer(bool playing) const {
  if (!mMixerSuite || !mMixerRef) return {};
  int32_t tracks = 0;
  const bool counted = mMixerSuite->GetTrackCount(mMixerRef, &tracks) == kStatusSuccess;
  // When not playing, channels stays 0. For example, a count of 12 yields tracks 12 and channels
  // 0, and a failed count yields tracks -1.
  MixerSnapshot m = playing ? MeterLevels() : MixerSnapshot{};
  m.tracks = counted ? tracks : -1;
  return m;
}

MixerSnapshot HostSuites::MeterLevels() const {
  MixerSnapshot m;
  if (!mMixerSuite || !mMixerRef) return m;
  int32_t meter = 0;
  // A meter id of 0 is treated as no meter.
  if (mMixerSuite->GetMeterId(mMixerRef, &meter) != kStatusSuccess || meter == 0) return m;
  int32_t channels = 0;
  // Keeps the host writing at most kMaxChannels floats into levels; a report of 40 channels reads
  // no levels at all.
  if (mMixerSuite->GetMeterChannelCount(mMixerRef, meter, &channels) != kStatusSuccess || channels < 1 ||
      channels > MixerSnapshot::kMaxChannels)
    return m;
  // channels is set only on success, so 0 still marks the levels as unread.
  if (mMixerSuite->GetMeterLevels(mMixerRef, meter, channels, m.levels) == kStatusSuccess) m.channels = channels;
  return m;
}

bool HostSuites::SoloActive() const {
  if (!mTransportSuite || !mTransportRef) return false;
  uint8_t solo = 0;
  // Any nonzero byte counts as solo active.
  return mTransportSuite->GetSoloActive(mTransportRef, &solo) == kStatusSuccess && solo != 0;
}

}  // namespace KEM
