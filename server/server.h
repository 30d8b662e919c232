// The connection server: the loopback listener (and, while the user's
// network setting says so, the network listener of paired devices, another
// Server it starts and stops), the registry of accepted connections and their
// client threads, the handshake with the origin policy, a paired device's
// proof and its sealed frames, and the frame loop. It knows sockets, frames,
// origins and paired devices and nothing else: every text message goes to the
// MessageHandler it was given.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/byte_source.h"
#include "server/connection.h"
#include "server/devices.h"
#include "server/handshake.h"
#include "server/paired_devices.h"

namespace KEM {

enum class ListenerKind {
  kLoopback,  // 127.0.0.1: the origin policy, lock-down, and paired devices at /kem-pair
  kNetwork,   // the network setting's address: paired devices only, every byte sealed after the proof
};

// Writes one line for a person (the engine's log: standard error).
using LogWriter = std::function<void(const std::string&)>;
void LogToStandardError(const std::string& line);

struct ServerOptions {
  ListenerKind listener = ListenerKind::kLoopback;
  std::string address = "127.0.0.1";  // the network listener's (kNetwork)
  uint16_t port = 7890;
  int32_t maxConnections = 16;     // upgraded connections; more are accepted and closed at once
  // Handshakes in progress at once, beside the upgraded connections: from
  // programs of this process's user; from each other account (and from the
  // peers the system cannot place, together), which also must finish theirs
  // within otherHandshakeMs; and from all other accounts together. Over its
  // quota a connection is closed at once, so another account holding
  // connections half-open never keeps the user's own programs, or a third
  // account, out.
  int32_t maxPendingOwn = 16;
  int32_t maxPendingOther = 4;
  int32_t maxPendingOthers = 16;
  int otherHandshakeMs = 3000;
  // Of the upgraded connections, those of other accounts and of paired
  // devices (any account's, on /kem-pair): at most this many, so that the
  // user's own programs always have the rest.
  int32_t maxOtherConnections = 8;
  int sendTimeoutSeconds = 3;      // a client that stops reading is dropped after this
  HandshakeLimits handshake;
  // Who is at the other end of an accepted socket: asked once, on the accept
  // thread, for every connection in either mode (it changes no byte on the
  // wire), and kept with the connection.
  std::function<platform::PeerIdentity(platform::SocketHandle)> identifyPeer = platform::IdentifyPeer;
  // The lock-down state; read for every handshake, and every
  // kLockdownWatchMs by the accept thread to judge open connections again.
  LockdownReader readLockdown = platform::ReadUserLockdown;

  // Paired devices. A device must prove itself within proofMs of its
  // upgrade (the engine's nonce expires then).
  int proofMs = 5000;
  // The loopback listener reads these every kLockdownWatchMs: the devices
  // (a device that goes or changes has its connections closed, on both
  // listeners), and the network setting (the network listener opens when it
  // appears or changes and closes, with every connection it accepted, when it
  // goes). Empty: not read (no devices; no network listener).
  std::function<DevicesFile()> readDevices = ReadUserDevices;
  std::function<NetworkSetting()> readNetwork = ReadUserNetworkSetting;
  // The network listener's own limits: connections of any kind at once (so
  // the network never takes the loopback's slots), and proofs in progress
  // from one address.
  int32_t maxNetworkConnections = 8;
  int32_t maxPendingPerAddress = 2;
  // Shared by both listeners; the loopback server makes one when none is given.
  std::shared_ptr<PairedDevices> devices;
  LogWriter log = LogToStandardError;
};

// The target a paired device asks for on the loopback listener (and, by
// custom, on the network one, which takes any).
inline constexpr std::string_view kPairingTarget = "/kem-pair";

// How often the accept thread looks whether lock-down came on or its token
// changed; open connections that would now be refused are then closed with
// status 1008 (policy violation).
inline constexpr int kLockdownWatchMs = 250;
// The close frame they get: status 1008 and the reason "lock-down".
inline constexpr std::string_view kLockdownCloseFrame = "\x88\x0b\x03\xf0lock-down";
// What a paired device's connection gets when the device is unpaired or
// changed: status 1008 and the reason "unpaired".
inline constexpr std::string_view kUnpairedCloseFrame = "\x88\x0a\x03\xf0unpaired";
// How long the watch waits to write either close frame: a client that has
// stopped reading (its socket full, or a write of its own stuck) is shut
// down without one rather than hold the watch, and with it the accept loop.
inline constexpr int kCloseFrameWaitMs = 200;

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // [client thread] One text message of an accepted connection; its replies
  // are written before this returns.
  virtual void OnMessage(const std::shared_ptr<Connection>& connection, std::string_view text) = 0;
  // [client thread] The connection ends; it is closed right after this returns.
  virtual void OnConnectionEnd(const Connection& connection) = 0;
};

class Server {
 public:
  Server(ServerOptions options, MessageHandler& handler) : mOptions(options), mHandler(handler) {}
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the accept thread; false, with nothing left
  // running, when the port or a thread cannot be had.
  bool Start();
  // Stops accepting, shuts every connection down (also those in the
  // handshake) and returns once every client thread has ended.
  void Stop();

  // The network listener's address and port while it listens ("" when it
  // does not): the loopback server's view, for tests.
  std::string NetworkListener() const;

  bool IsRunning() const { return mRunning.load(); }
  // Long loops of the handler stop as soon as this turns false.
  const std::atomic<bool>& RunningFlag() const { return mRunning; }
  // Client threads alive: connections in their handshake or upgraded.
  int32_t ConnectionCount() const { return mConnectionCount.load(); }

 private:
  void AcceptLoop();
  void HandleClient(const std::shared_ptr<Connection>& connection);
  // The handshake of a connection: true when it was upgraded (101 sent and
  // counted among the upgraded connections).
  bool Upgrade(const std::shared_ptr<Connection>& connection, BufferedReader& reader, HandshakeRequest* request);
  // Whether a connection admitted before lock-down's last change would now
  // be refused; such a one gets the lock-down close frame. Never a paired
  // device's: it proved itself.
  bool RefusedNow(const Connection& connection, const HandshakeRequest& request);
  // Whether the accept thread takes this socket: within the connection cap
  // and the quota of its kind of peer (placed here). Raises the counts it
  // is taken under; closes it otherwise.
  bool TakeAccepted(platform::SocketHandle socket, platform::PeerIdentity* peer, std::string* address);
  // The counts a connection was taken under, given back as its handshake ends.
  void EndPending(const Connection& connection);
  // Whether an upgraded connection counts against maxOtherConnections.
  bool CountsAsOther(const Connection& connection, const HandshakeRequest& request) const;
  // Who a failed attempt counts against: the address on the network, the
  // account on this computer. Empty, against nobody, for a program on this
  // computer the system does not place (another account's, where the system
  // does not let the engine look): such programs cannot be told apart, and
  // one's failures must not refuse the others.
  std::string AttemptOf(const Connection& connection) const;
  // A paired device's proof, right after the upgrade (pairing.cpp); on
  // success the connection is sealed, *proven is the device it proved
  // itself as, and its Opener is returned.
  std::unique_ptr<Opener> Prove(const std::shared_ptr<Connection>& connection, BufferedReader& reader,
                                PairedDevice* proven);
  // The message loop of a paired connection: sealed binary frames only.
  void SealedLoop(const std::shared_ptr<Connection>& connection, BufferedReader& reader, Opener& opener);
  // The user's devices and network setting, every kLockdownWatchMs
  // (network.cpp): connections of devices gone or changed closed; the
  // network listener opened, moved or closed.
  void WatchPairing();
  // Hands the network listener to a thread that stops it.
  void StopNetwork();
  // Joins the threads that stopped network listeners: those done, or all.
  void JoinStoppedNetworks(bool all);
  // Closes the connections of these devices (they went or changed).
  void CloseDevices(const std::set<std::string>& ids);
  void Log(const std::string& line) const {
    if (mOptions.log) mOptions.log(line);
  }
  void ClientThreadMain(uint64_t threadId, std::shared_ptr<Connection> connection);
  void ReapFinishedClientThreads();
  // The quota a peer's handshake counts against.
  std::atomic<int32_t>& PendingOf(const platform::PeerIdentity& peer);
  // Reads the lock-down state; when it came on or its token changed, closes
  // every upgraded connection that it would now refuse.
  void WatchLockdown();

  const ServerOptions mOptions;
  MessageHandler& mHandler;
  std::thread mAcceptThread;
  std::atomic<bool> mRunning{false};
  platform::SocketHandle mListenSocket = platform::kInvalidSocket;
  bool mSocketsStarted = false;  // Winsock taken in Start, given back in Stop
  // Guarded by mClientsMutex: the upgraded connections' requests (to judge
  // them again when lock-down changes), every
  // accepted connection by socket (also those still in the handshake), so that
  // stopping can shut each down, and the client threads, joined when they end.
  std::mutex mClientsMutex;
  std::map<platform::SocketHandle, HandshakeRequest> mClients;
  std::atomic<int32_t> mConnectionCount{0};  // client threads alive
  std::atomic<int32_t> mUpgradedCount{0};    // of them, upgraded
  std::atomic<int32_t> mPendingOwn{0};       // in their handshake, this user's
  std::atomic<int32_t> mPendingOther{0};     // in their handshake, another account's or unplaced
  std::atomic<int32_t> mOtherUpgraded{0};    // upgraded, another account's or a paired device's
  std::map<std::string, int> mPendingByAccount;  // other accounts' handshakes (mClientsMutex)
  // Raised by the lock-down watch each time lock-down comes on or its token
  // changes, before it judges the registered connections again: a connection
  // registered after that scan sees the change and judges itself.
  std::atomic<uint64_t> mLockdownGeneration{0};
  std::map<platform::SocketHandle, std::shared_ptr<Connection>> mConnections;
  std::map<uint64_t, std::thread> mClientThreads;
  std::vector<uint64_t> mFinishedClientThreads;
  uint64_t mNextClientThreadId = 0;
  std::condition_variable mClientsDone;
  // The accept thread's own: the lock-down state it last saw, and when.
  platform::Lockdown mLastLockdown;
  int64_t mLockdownReadNs = 0;

  // The network listener: proofs in progress per address (mClientsMutex).
  std::map<std::string, int> mPendingByAddress;
  std::shared_ptr<PairedDevices> mDevices;
  // The loopback server's, changed by its accept thread (and Stop once that
  // thread has ended): the network listener it runs, the setting it runs
  // with, and when it last failed to open it. mNetworkMutex guards them for
  // NetworkListener().
  mutable std::mutex mNetworkMutex;
  std::unique_ptr<Server> mNetwork;
  // Network listeners being stopped, each on a thread of its own (stopping
  // waits for their client threads, which must never hold up this one's
  // accept loop); joined once done, and all by Stop.
  struct Retiring {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Retiring> mRetiring;
  NetworkSetting mNetworkSetting;
  int64_t mNetworkRetryNs = 0;
  std::string mNetworkProblem;
};

}  // namespace KEM
