// The network listener of paired devices, on real sockets, tried as an
// attacker would: it exists only while the setting says so; a paired device
// gets in with its scopes and every byte sealed; no proof, a wrong key, an
// unpaired device, a replayed proof or nonce, an expired nonce, a browser
// Origin, a flipped, replayed or reordered frame all end the connection with
// nothing run; unpairing and turning the network off close what was open; one
// address that fails is slowed alone; the network never takes the loopback's
// slots. 127.0.0.2 and up stand for the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "server/frame.h"
#include "server/server.h"
#include "tests/support/paired_client.h"
#include "tests/support/ws_client.h"

namespace KEM {
namespace {

constexpr uint16_t kLoopbackPort = 17892;
constexpr uint16_t kNetworkPort = 17893;
constexpr char kNetworkAddress[] = "127.0.0.2";

using Clock = std::chrono::steady_clock;

// Replies who asks and with what; counts every message it was handed.
class WhoHandler : public MessageHandler {
 public:
  void OnMessage(const std::shared_ptr<Connection>& connection, std::string_view text) override {
    ++messages;
    // "slow" stands for a long command (a scan of the timelines).
    if (text == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
      ++slowDone;
    }
    // "flood" writes until the connection gives out (a client that stopped
    // reading holds the write lock meanwhile, up to the send timeout).
    if (text == "flood") {
      flooding = true;
      const std::string block(64 * 1024, 'x');
      while (connection->WriteText(block)) {
      }
      flooding = false;
      return;
    }
    SendText(*connection, "seen:" + std::string(text) + " scopes:" + std::to_string(connection->Scopes()) +
                              " device:" + connection->DeviceName());
  }
  void OnConnectionEnd(const Connection&) override {}
  std::atomic<int> messages{0};
  std::atomic<int> slowDone{0};
  std::atomic<bool> flooding{false};
  int slowMs = 0;
};

// The user's files as the test sets them: the devices and the network setting.
struct Files {
  std::mutex mutex;
  std::vector<PairedDevice> devices;
  NetworkSetting network;
  std::vector<std::string> log;

  void Pair(const std::string& id, const DeviceKey& key, ScopeSet scopes, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    PairedDevice device;
    device.id = id;
    device.key = key;
    device.scopes = scopes;
    device.name = name;
    devices.push_back(device);
  }
  void Unpair(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    devices.erase(std::remove_if(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.id == id; }),
                  devices.end());
  }
  void Network(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    network.on = on;
    network.address = kNetworkAddress;
    network.port = kNetworkPort;
  }
  int LogLinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
};

class NetworkTest : public ::testing::Test {
 protected:
  void Start(int proofMs = 2000, int sendTimeoutSeconds = 3) {
    ServerOptions options;
    options.port = kLoopbackPort;
    options.proofMs = proofMs;
    options.sendTimeoutSeconds = sendTimeoutSeconds;
    options.readLockdown = [] { return platform::Lockdown{}; };
    options.readDevices = [files = mFiles] {
      std::lock_guard<std::mutex> lock(files->mutex);
      DevicesFile file;
      file.present = true;
      file.devices = files->devices;
      return file;
    };
    options.readNetwork = [files = mFiles] {
      std::lock_guard<std::mutex> lock(files->mutex);
      return files->network;
    };
    options.log = [files = mFiles](const std::string& line) {
      std::lock_guard<std::mutex> lock(files->mutex);
      files->log.push_back(line);
    };
    options.devices = std::make_shared<PairedDevices>(PairedDevices::SeenWriter{});
    mServer = std::make_unique<Server>(options, mHandler);
    ASSERT_TRUE(mServer->Start());
  }
  void TearDown() override {
    if (mServer) mServer->Stop();
  }
  // Waits until the loopback server's watch has opened (or closed) the network listener.
  bool NetworkListening(bool wanted, int ms = 2000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (mServer->NetworkListener().empty() != wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the watch has read the devices (a quarter second at most).
  static void SettleWatch() { std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs * 2)); }

  std::shared_ptr<Files> mFiles = std::make_shared<Files>();
  WhoHandler mHandler;
  std::unique_ptr<Server> mServer;
};

const DeviceKey kKey = test::RandomDeviceKey();

#if defined(__linux__)
// The addresses this process listens on, from the kernel's tables: the
// listening TCP sockets whose inodes are among this process's descriptors.
std::set<std::string> OwnListeners() {
  std::set<std::string> inodes;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0) inodes.insert(target);
    }
    ::closedir(dir);
  }
  std::set<std::string> listening;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "0A" || !inodes.count("socket:[" + inode + "]")) continue;
    const unsigned long address = std::stoul(local.substr(0, 8), nullptr, 16);  // little-endian on x86
    const unsigned long port = std::stoul(local.substr(9), nullptr, 16);
    listening.insert(std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
                     std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24) + ":" +
                     std::to_string(port));
  }
  return listening;
}
#endif

TEST_F(NetworkTest, NoSettingNoSocketAndTheListenerFollowsTheSetting) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  Start();
  SettleWatch();
  EXPECT_EQ(mServer->NetworkListener(), "");
  EXPECT_EQ(test::ConnectTo(kNetworkAddress, kNetworkPort), test::kNoSocket) << "something listens without the setting";
#if defined(__linux__)
  const std::set<std::string> loopbackOnly = {"127.0.0.1:" + std::to_string(kLoopbackPort)};
  EXPECT_EQ(OwnListeners(), loopbackOnly);
#endif

  mFiles->Network(true);
  ASSERT_TRUE(NetworkListening(true));
  EXPECT_EQ(mServer->NetworkListener(), std::string(kNetworkAddress) + ":" + std::to_string(kNetworkPort));
#if defined(__linux__)
  std::set<std::string> both = loopbackOnly;
  both.insert(std::string(kNetworkAddress) + ":" + std::to_string(kNetworkPort));
  EXPECT_EQ(OwnListeners(), both);
#endif
  test::PairedClient device(kNetworkAddress, kNetworkPort);
  ASSERT_TRUE(device.Pair("dev1", kKey));
  EXPECT_EQ(device.Ask("who"), "seen:who scopes:15 device:Desk");

  // Off: the listener goes, and the connection it accepted with it.
  mFiles->Network(false);
  ASSERT_TRUE(NetworkListening(false));
  EXPECT_TRUE(device.Wire().WaitClosed(2000));
  // (Wine closes a listener a moment after the call returns: a connection
  // may still be taken within that moment, and is then closed.)
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    const test::RawSocket socket = test::ConnectTo(kNetworkAddress, kNetworkPort);
    refused = socket == test::kNoSocket;
    if (!refused) {
      test::CloseRaw(socket);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(refused) << "the network listener still takes connections";
#if defined(__linux__)
  EXPECT_EQ(OwnListeners(), loopbackOnly);
#endif
  EXPECT_EQ(mFiles->LogLinesWith("listening for paired devices on 127.0.0.2"), 1);
}

TEST_F(NetworkTest, APairedDeviceGetsItsScopesAndNothingReadableCrossesTheWire) {
  mFiles->Pair("reader-1", kKey, kScopeRead | kScopeSwitch, "Tally laptop");
  mFiles->Network(true);
  Start();
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient device(kNetworkAddress, kNetworkPort);
  ASSERT_TRUE(device.Pair("reader-1", kKey));
  EXPECT_EQ(device.Ask("get.sequence"), "seen:get.sequence scopes:3 device:Tally laptop");
  EXPECT_EQ(device.Ask("exec:Markers:cmd.marker.add"), "seen:exec:Markers:cmd.marker.add scopes:3 device:Tally laptop");
  // What crossed the wire, both ways, holds neither the key nor a message.
  const std::string wire = device.FromEngine() + device.FromDevice();
  const std::string keyText = Base64Url(kKey.data(), kKey.size());
  for (const std::string& secret : {std::string(kKey.begin(), kKey.end()), keyText, std::string("get.sequence"),
                                    std::string("exec:Markers"), std::string("seen:"), std::string("Tally laptop")})
    EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
  // The same device on the loopback listener's pairing path, any account's.
  test::PairedClient local("127.0.0.1", kLoopbackPort);
  ASSERT_TRUE(local.Pair("reader-1", kKey));
  EXPECT_EQ(local.Ask("who"), "seen:who scopes:3 device:Tally laptop");
}

// Every way in that is not the proof ends the connection with nothing sent
// after the hello and nothing handed to the handler.
TEST_F(NetworkTest, EveryAttemptWithoutTheProofIsClosedWithNothingRun) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Pair("gone", kKey, kAllScopes, "Gone");
  mFiles->Network(true);
  Start(600);
  ASSERT_TRUE(NetworkListening(true));
  mFiles->Unpair("gone");
  SettleWatch();

  // A proof of a session that went well, to replay.
  std::string capturedProof;
  Nonce usedNonce{};
  usedNonce[0] = 7;
  {
    test::PairedClient earlier(kNetworkAddress, kNetworkPort);
    ASSERT_EQ(earlier.Upgrade(), "HTTP/1.1 101 Switching Protocols");
    ASSERT_FALSE(earlier.ReadHello().empty());
    capturedProof = earlier.Answer("dev1", kKey, usedNonce);
    earlier.SendBinary(capturedProof);
    ASSERT_TRUE(earlier.CheckEngineProof(kKey));
  }
  DeviceKey wrongKey = kKey;
  wrongKey[31] ^= 1;
  using Attempt = std::function<void(test::PairedClient&)>;
  const struct {
    const char* what;
    Attempt attempt;
  } cases[] = {
      {"no proof at all", [](test::PairedClient&) {}},
      {"a wrong key", [&](test::PairedClient& c) { c.SendBinary(c.Answer("dev1", wrongKey)); }},
      {"a device never paired", [](test::PairedClient& c) { c.SendBinary(c.Answer("stranger", kKey)); }},
      {"a device unpaired", [](test::PairedClient& c) { c.SendBinary(c.Answer("gone", kKey)); }},
      {"a proof replayed from another session", [&](test::PairedClient& c) { c.SendBinary(capturedProof); }},
      {"a nonce used before, with a right tag", [&](test::PairedClient& c) { c.SendBinary(c.Answer("dev1", kKey, usedNonce)); }},
      {"a proof after the nonce expired",
       [](test::PairedClient& c) {
         const std::string answer = c.Answer("dev1", kKey);
         std::this_thread::sleep_for(std::chrono::milliseconds(900));
         c.SendBinary(answer);
       }},
      {"the proof as a text frame", [](test::PairedClient& c) { c.Wire().SendText(c.Answer("dev1", kKey)); }},
      // A right proof, but not a whole masked frame as a device must send it.
      {"the proof as a fragment", [](test::PairedClient& c) { c.Wire().SendFrame(0x2, c.Answer("dev1", kKey), true, false); }},
      {"the proof unmasked", [](test::PairedClient& c) { c.Wire().SendFrame(0x2, c.Answer("dev1", kKey), false); }},
      {"the proof with a reserved bit",
       [](test::PairedClient& c) {
         const std::string answer = c.Answer("dev1", kKey);
         ASSERT_LT(answer.size(), 126u);
         c.Wire().SendRaw(std::string(1, '\xC2') + static_cast<char>(0x80 | answer.size()) + std::string(4, '\0') + answer);
       }},
      {"the proof with one bit flipped",
       [](test::PairedClient& c) {
         std::string answer = c.Answer("dev1", kKey);
         answer[answer.size() - 5] = static_cast<char>(answer[answer.size() - 5] ^ 0x10);
         c.SendBinary(answer);
       }},
  };
  int source = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each from an address of its own, so that the failures before it do not slow it.
    test::PairedClient client(kNetworkAddress, kNetworkPort, "127.0.0." + std::to_string(source++));
    ASSERT_EQ(client.Upgrade(), "HTTP/1.1 101 Switching Protocols");
    ASSERT_FALSE(client.ReadHello().empty());
    c.attempt(client);
    std::string extra;
    EXPECT_TRUE(client.Wire().WaitClosed(5000, &extra)) << "not closed";
    EXPECT_EQ(extra, "") << "the engine answered a failed proof";
  }
  // A browser's request: refused before anything.
  test::PairedClient browser(kNetworkAddress, kNetworkPort);
  EXPECT_EQ(browser.Upgrade("https://panel.example"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(mHandler.messages.load(), 0);
}

TEST_F(NetworkTest, AFrameFlippedReplayedReorderedOrPlainEndsTheConnection) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  Start();
  ASSERT_TRUE(NetworkListening(true));
  using Misdeed = std::function<void(test::PairedClient&)>;
  const struct {
    const char* what;
    Misdeed misdeed;
  } cases[] = {
      {"one bit flipped",
       [](test::PairedClient& c) {
         std::string frame = c.SealForEngine("multicam.angle:2");
         frame[3] = static_cast<char>(frame[3] ^ 0x04);
         c.SendBinary(frame);
       }},
      {"a frame replayed",
       [](test::PairedClient& c) {
         const std::string frame = c.SealForEngine("exec:Markers:cmd.marker.add");
         c.SendBinary(frame);
         c.Receive();
         c.SendBinary(frame);
       }},
      {"two frames reordered",
       [](test::PairedClient& c) {
         const std::string first = c.SealForEngine("get.version");
         const std::string second = c.SealForEngine("multicam.angle:2");
         c.SendBinary(second);
         c.SendBinary(first);
       }},
      {"a frame dropped",
       [](test::PairedClient& c) {
         c.SealForEngine("get.version");  // sealed, never sent
         c.Send("multicam.angle:2");
       }},
      {"a plain text frame", [](test::PairedClient& c) { c.Wire().SendText("multicam.angle:2"); }},
      // Well sealed, but not a whole masked frame as a device must send it.
      {"a sealed fragment", [](test::PairedClient& c) { c.Wire().SendFrame(0x2, c.SealForEngine("multicam.angle:2"), true, false); }},
      {"a sealed frame unmasked", [](test::PairedClient& c) { c.Wire().SendFrame(0x2, c.SealForEngine("multicam.angle:2"), false); }},
      {"a sealed frame with a reserved bit",
       [](test::PairedClient& c) {
         const std::string sealed = c.SealForEngine("multicam.angle:2");
         c.Wire().SendRaw(std::string(1, '\xC2') + static_cast<char>(sealed.size()) + sealed);
       }},
  };
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PairedClient device(kNetworkAddress, kNetworkPort);
    ASSERT_TRUE(device.Pair("dev1", kKey));
    const int before = mHandler.messages.load();
    c.misdeed(device);
    EXPECT_TRUE(device.Wire().WaitClosed(3000)) << "not closed";
    // Only what was sealed in its turn ran (the replay's first sending).
    if (std::string(c.what) == "a frame replayed") ++expected;
    EXPECT_EQ(mHandler.messages.load() - before, std::string(c.what) == "a frame replayed" ? 1 : 0);
  }
  EXPECT_EQ(mHandler.messages.load(), expected);
}

TEST_F(NetworkTest, UnpairingClosesTheDevicesConnectionsOnBothListeners) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Pair("dev2", kKey, kAllScopes, "Other");
  mFiles->Network(true);
  Start();
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient remote(kNetworkAddress, kNetworkPort), local("127.0.0.1", kLoopbackPort),
      other(kNetworkAddress, kNetworkPort);
  ASSERT_TRUE(remote.Pair("dev1", kKey));
  ASSERT_TRUE(local.Pair("dev1", kKey));
  ASSERT_TRUE(other.Pair("dev2", kKey));
  mFiles->Unpair("dev1");
  for (test::PairedClient* gone : {&remote, &local}) {
    const std::optional<test::Frame> frame = gone->Wire().ReadFrame(1500);
    ASSERT_TRUE(frame) << "not closed within a second and a half";
    EXPECT_EQ(frame->raw, std::string(kUnpairedCloseFrame));
    EXPECT_TRUE(gone->Wire().WaitClosed(2000));
  }
  EXPECT_EQ(other.Ask("still"), "seen:still scopes:15 device:Other");
  test::PairedClient again(kNetworkAddress, kNetworkPort);
  EXPECT_FALSE(again.Pair("dev1", kKey));
}

// Devices unpaired and paired again while another device proves itself, over
// and over: the watch looks at connections as they are being proven, and
// only the changed device's are closed (the thread sanitizer build checks
// that the look and the proof do not race).
TEST_F(NetworkTest, UnpairingOneDeviceWhileAnotherProvesItselfLeavesTheOtherIn) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Pair("dev2", kKey, kAllScopes, "Other");
  Start();
  SettleWatch();
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      mFiles->Unpair("dev1");
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs + 20));
      mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs + 20));
    }
  });
  // Well inside the device's 4,096 proofs in two minutes.
  int proven = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end && proven < 1000; ++proven) {
    test::PairedClient other("127.0.0.1", kLoopbackPort);
    const bool in = other.Pair("dev2", kKey);
    EXPECT_TRUE(in) << "after " << proven;
    if (!in) break;
    EXPECT_EQ(other.Ask("still"), "seen:still scopes:15 device:Other") << "after " << proven;
  }
  done = true;
  churn.join();
}

// A paired connection that falls silent (a black hole: nothing closes) is
// pinged after 3 s and dropped after 10 s, its slot and thread freed; one that
// answers the pings stays.
TEST_F(NetworkTest, ASilentDeviceIsPingedThenDroppedAndAnAnsweringOneStays) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  Start();
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient silent(kNetworkAddress, kNetworkPort), answering(kNetworkAddress, kNetworkPort);
  ASSERT_TRUE(silent.Pair("dev1", kKey));
  ASSERT_TRUE(answering.Pair("dev1", kKey));
  const auto start = Clock::now();
  // The silent one reads what comes and answers nothing: a ping after 3 s.
  const std::optional<test::Frame> ping = silent.Wire().ReadFrame(5000);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->raw, std::string("\x89\x00", 2));
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 2.9);
  std::atomic<bool> done{false};
  std::thread answerer([&answering, &done] {
    while (!done) {
      const std::optional<test::Frame> frame = answering.Wire().ReadFrame(500);
      if (frame && frame->opcode == 0x9) answering.Wire().SendFrame(0xA, frame->payload);
    }
  });
  // Nothing more from it: dropped once 10 s have passed without a word.
  while (silent.Wire().ReadFrame(12000)) {
  }
  const double dropped = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(dropped, 9.9);
  EXPECT_LT(dropped, 12.0);
  done = true;
  answerer.join();
  EXPECT_EQ(answering.Ask("still"), "seen:still scopes:15 device:Desk");
  EXPECT_EQ(mFiles->LogLinesWith("paired device \"Desk\" at 127.0.0.1 dropped: nothing heard from it for 10 s"), 1);
}

// The proof's time counts from the connection's acceptance and bounds a
// frame begun at its very end: a keyless connection holds a network slot no
// longer than the upgrade's and the proof's time together.
TEST_F(NetworkTest, AProofFrameBegunLateIsCutAtTheProofsDeadline) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  Start(1000);
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient slow(kNetworkAddress, kNetworkPort, "127.0.0.40");
  const auto start = Clock::now();
  ASSERT_EQ(slow.Upgrade(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_FALSE(slow.ReadHello().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // A binary frame of 60,000 bytes begun, and never finished.
  slow.Wire().SendRaw(std::string("\x82\xFE\xEA\x60", 4) + std::string(4, '\0') + std::string(100, 'x'));
  EXPECT_TRUE(slow.Wire().WaitClosed(5000));
  // Closed at the proof's deadline (1 s), not the frame's own 10 s.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

// Pings sent before the proof by one that never reads: each pong may wait
// only for the time the proof has left, and pings already taken in are not
// answered past it, so the attempt ends at the deadline (here 3 s), not at
// the send timeout (here 60 s) of a pong no one reads.
TEST_F(NetworkTest, PingsBeforeTheProofNeverHoldItPastItsDeadline) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  Start(3000, 60);
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient pinger(kNetworkAddress, kNetworkPort, "127.0.0.41");
  ASSERT_EQ(pinger.Upgrade(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_FALSE(pinger.ReadHello().empty());
  // Pings until the proof's time is up (at most 64 MiB of them): the
  // engine's pongs fill every buffer on the way, and then it waits on one.
  const std::string ping = std::string("\x89\xFD", 2) + std::string(4, '\0') + std::string(125, 'p');
  std::string pings;
  for (int i = 0; i < 512; ++i) pings += ping;
  test::SetSendTimeoutForTest(pinger.Wire().socket(), 100);
  const auto proofOver = Clock::now() + std::chrono::milliseconds(3500);
  for (size_t sent = 0; sent < (size_t{64} << 20) && Clock::now() < proofOver;) {
    const size_t at = sent % pings.size();
    const long n = test::SendRawBytes(pinger.Wire().socket(), pings.data() + at, pings.size() - at);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not taken within 100 ms, or ended
    }
  }
  const auto end = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < end && mFiles->LogLinesWith("127.0.0.41 did not prove itself") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mFiles->LogLinesWith("a device at 127.0.0.41 did not prove itself"), 1)
      << "still answering pings past the proof's deadline";
}

// Turning the network off never holds up the loopback listener, even while
// a device's command runs on: the network listener is stopped on a thread
// of its own.
TEST_F(NetworkTest, TurningTheNetworkOffNeverHoldsUpTheLoopback) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  mHandler.slowMs = 3000;
  Start();
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient device(kNetworkAddress, kNetworkPort);
  ASSERT_TRUE(device.Pair("dev1", kKey));
  device.Send("slow");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  mFiles->Network(false);
  ASSERT_TRUE(NetworkListening(false));
  // The loopback listener takes a new program and answers it while the command runs on.
  test::WsClient own(kLoopbackPort);
  ASSERT_TRUE(own.Open());
  own.SendText("quick");
  EXPECT_EQ(own.ReadText(2000), "seen:quick scopes:15 device:");
  EXPECT_EQ(mHandler.slowDone.load(), 0) << "answered only once the network's command was done";
}

// A device that stopped reading while the engine wrote to it holds its
// connection's write lock for the send timeout (a minute here). Unpairing it
// shuts it down without waiting for that: the watch, and with it the
// loopback listener's accept loop, goes on at once.
TEST_F(NetworkTest, UnpairingADeviceThatStoppedReadingHoldsNothingUp) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  Start(2000, 60);
  ASSERT_TRUE(NetworkListening(true));
  test::PairedClient stuck(kNetworkAddress, kNetworkPort);
  ASSERT_TRUE(stuck.Pair("dev1", kKey));
  stuck.Send("flood");  // and never reads again
  for (int i = 0; i < 100 && !mHandler.flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(mHandler.flooding);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the socket's buffers fill
  mFiles->Unpair("dev1");
  test::WsClient own(kLoopbackPort);
  ASSERT_TRUE(own.Open());
  own.SendText("quick");
  EXPECT_EQ(own.ReadText(5000), "seen:quick scopes:15 device:");
#if defined(__linux__)
  // Shut down, its stuck write returns at once here (Winsock's ends at the
  // send timeout or when the socket is closed).
  for (int i = 0; i < 250 && mHandler.flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(mHandler.flooding) << "its write still waits: the connection was not shut down";
#endif
}

// One address that keeps failing is refused for longer each time (closed at
// once, holding nothing, until its delay has passed); another is not
// refused at all. Failures are logged a few times a second at most, however
// many addresses make them.
TEST_F(NetworkTest, FailuresSlowTheirOwnAddressAlone) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  mFiles->Network(true);
  Start();
  ASSERT_TRUE(NetworkListening(true));
  const auto fails = [] {
    test::PairedClient attacker(kNetworkAddress, kNetworkPort, "127.0.0.3");
    if (attacker.Upgrade() != "HTTP/1.1 101 Switching Protocols" || attacker.ReadHello(3000).empty()) return false;
    attacker.SendBinary(attacker.Answer("dev1", test::RandomDeviceKey()));
    return attacker.Wire().WaitClosed(3000);
  };
  const auto refusedAtOnce = [] {
    test::WsClient attempt(kNetworkAddress, kNetworkPort, "127.0.0.3");
    return attempt.Upgrade().empty();
  };
  // The designed delays after each failure: 250, 500, 1000 ms.
  for (int delay : {250, 500, 1000}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(fails());
    EXPECT_TRUE(refusedAtOnce()) << "let in within its delay";
    // Meanwhile a device at another address is not refused at all.
    test::PairedClient device(kNetworkAddress, kNetworkPort, "127.0.0.4");
    EXPECT_TRUE(device.Pair("dev1", kKey));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay + 50));
  }
  // Past its delay, the right key gets in from the same address, and the slate is clean.
  test::PairedClient back(kNetworkAddress, kNetworkPort, "127.0.0.3");
  EXPECT_TRUE(back.Pair("dev1", kKey));
  // Many addresses failing at once: the log gets a few lines a second.
  for (int i = 0; i < 30; ++i) {
    test::WsClient junk(kNetworkAddress, kNetworkPort, "127.0.1." + std::to_string(i));
    junk.SendRaw("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(junk.WaitClosed(3000));
  }
  EXPECT_LE(mFiles->LogLinesWith("an attempt from 127.0.1."), PairedDevices::kLogLinesPerSecond * 2);
}

// On this computer every account calls from 127.0.0.1: failures count
// against the account the system names, so another account that keeps
// failing on the pairing path never keeps a service account's device out.
// Programs the system does not place (another account's where the engine
// may not look) cannot be told apart: their failures count against nobody.
TEST_F(NetworkTest, AnAccountThatFailsOnThisComputerSlowsOnlyItself) {
  using platform::PeerIdentity;
  using platform::PeerUser;
  const struct {
    const char* what;
    PeerIdentity attacker;
    PeerIdentity service;
  } cases[] = {
      {"two accounts the system names", {PeerUser::kOtherUser, "another user", "uid 4001"},
       {PeerUser::kOtherUser, "another user", "uid 4242"}},
      {"neither placed", {PeerUser::kUnknown, "the peer's process is not open to this one"},
       {PeerUser::kUnknown, "the peer's process is not open to this one"}},
  };
  mFiles->Pair("service", kKey, kAllScopes, "Companion service");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> accepted{0};
    ServerOptions options;
    options.port = kLoopbackPort;
    options.readLockdown = [] { return platform::Lockdown{}; };
    options.readDevices = [files = mFiles] {
      std::lock_guard<std::mutex> lock(files->mutex);
      DevicesFile file;
      file.devices = files->devices;
      return file;
    };
    options.readNetwork = {};
    options.log = {};
    options.devices = std::make_shared<PairedDevices>(PairedDevices::SeenWriter{});
    // The first six connections are the attacker's, the rest the service's.
    options.identifyPeer = [&accepted, &c](platform::SocketHandle) {
      return accepted++ < 6 ? c.attacker : c.service;
    };
    mServer = std::make_unique<Server>(options, mHandler);
    ASSERT_TRUE(mServer->Start());
    SettleWatch();
    for (int i = 0; i < 6; ++i) {
      test::PairedClient attacker("127.0.0.1", kLoopbackPort);
      if (attacker.Upgrade() != "HTTP/1.1 101 Switching Protocols" || attacker.ReadHello(2000).empty()) continue;
      attacker.SendBinary(attacker.Answer("service", test::RandomDeviceKey()));
      attacker.Wire().WaitClosed(3000);
    }
    {
      test::PairedClient service("127.0.0.1", kLoopbackPort);
      ASSERT_TRUE(service.Pair("service", kKey));
      EXPECT_EQ(service.Ask("who"), "seen:who scopes:15 device:Companion service");
    }
    mServer->Stop();
    mServer.reset();
  }
}

// Paired devices and other accounts on the loopback listener have a share
// of its slots; the user's own programs always have the rest.
TEST_F(NetworkTest, PairedDevicesOnThisComputerLeaveTheUserSlots) {
  mFiles->Pair("dev1", kKey, kAllScopes, "Desk");
  Start();
  SettleWatch();
  const ServerOptions defaults;
  std::vector<std::unique_ptr<test::PairedClient>> paired;
  for (int i = 0; i < defaults.maxOtherConnections; ++i) {
    paired.push_back(std::make_unique<test::PairedClient>("127.0.0.1", kLoopbackPort));
    ASSERT_TRUE(paired.back()->Pair("dev1", kKey)) << i;
  }
  test::PairedClient oneMore("127.0.0.1", kLoopbackPort);
  EXPECT_FALSE(oneMore.Pair("dev1", kKey)) << "past the share of other accounts and devices";
  std::vector<std::unique_ptr<test::WsClient>> own;
  for (int i = 0; i < defaults.maxConnections - defaults.maxOtherConnections; ++i) {
    own.push_back(std::make_unique<test::WsClient>(kLoopbackPort));
    EXPECT_TRUE(own.back()->Open()) << "the user's own program " << i;
  }
}

// A device's nonce memory is its own: one that fills it refuses only itself.
TEST(PairedDevicesMemory, ADeviceThatFillsItsNonceMemoryRefusesOnlyItself) {
  PairedDevices devices(PairedDevices::SeenWriter{});
  Nonce nonce{};
  for (size_t i = 0; i < PairedDevices::kNoncesPerDevice; ++i) {
    std::memcpy(nonce.data(), &i, sizeof i);
    ASSERT_FALSE(devices.NonceSeenBefore("flooder", nonce)) << i;
  }
  nonce[31] = 1;
  EXPECT_TRUE(devices.NonceSeenBefore("flooder", nonce));
  EXPECT_FALSE(devices.NonceSeenBefore("desk", nonce));
  EXPECT_TRUE(devices.NonceSeenBefore("desk", nonce)) << "used once";
}

// The network's own limit: eight connections that never prove themselves
// fill it, and the loopback's sixteen are untouched.
TEST_F(NetworkTest, TheNetworkNeverTakesTheLoopbacksSlots) {
  mFiles->Network(true);
  Start(4000);
  ASSERT_TRUE(NetworkListening(true));
  std::vector<std::unique_ptr<test::WsClient>> waiting;
  // One address may have two proofs in progress: a third is closed at once.
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::make_unique<test::WsClient>(kNetworkAddress, kNetworkPort, "127.0.0.9"));
    ASSERT_EQ(waiting.back()->Upgrade().substr(0, 12), "HTTP/1.1 101") << i;
  }
  test::WsClient third(kNetworkAddress, kNetworkPort, "127.0.0.9");
  EXPECT_TRUE(third.WaitClosed(2000));
  for (int i = 2; i < 8; ++i) {
    // Two addresses may have two proofs in progress each: four addresses.
    const std::string from = "127.0.0." + std::to_string(10 + i / 2);
    waiting.push_back(std::make_unique<test::WsClient>(kNetworkAddress, kNetworkPort, from));
    ASSERT_EQ(waiting.back()->Upgrade().substr(0, 12), "HTTP/1.1 101") << i;
  }
  // A ninth is closed at once.
  test::WsClient ninth(kNetworkAddress, kNetworkPort, "127.0.0.30");
  EXPECT_TRUE(ninth.WaitClosed(2000));
  std::vector<std::unique_ptr<test::WsClient>> loopback;
  for (int i = 0; i < 16; ++i) {
    loopback.push_back(std::make_unique<test::WsClient>(kLoopbackPort));
    EXPECT_TRUE(loopback.back()->Open()) << "loopback client " << i;
  }
}

}  // namespace
}  // namespace KEM
