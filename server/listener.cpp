// The listener: Start, the accept loop with its connection cap and its quotas
// of handshakes in progress, the lock-down watch, and Stop, which returns
// only once every client thread has ended.
#include <cstdio>

#include "platform/clock.h"
#include "platform/socket.h"
#include "server/server.h"

namespace KEM {
namespace {
// Room for a burst of connections waiting to be accepted: with only a few,
// another account connecting without end keeps the queue full, and the
// user's own connection waits out the system's SYN retries (a second, then
// three) before it is even accepted.
constexpr int kBacklog = 32;
// The accept wait also paces the lock-down watch.
constexpr int kAcceptWaitMs = kLockdownWatchMs;
}  // namespace

void LogToStandardError(const std::string& line) {
  std::fprintf(stderr, "KEM Engine: %s\n", line.c_str());
  std::fflush(stderr);
}

bool Server::Start() {
  if (!platform::StartSockets()) return false;
  mSocketsStarted = true;
  mDevices = mOptions.devices ? mOptions.devices : std::make_shared<PairedDevices>();
  const platform::SocketHandle listener = mOptions.listener == ListenerKind::kNetwork
                                              ? platform::ListenIpv4(mOptions.address, mOptions.port, kBacklog)
                                              : platform::ListenLoopback(mOptions.port, kBacklog);
  if (listener == platform::kInvalidSocket) {
    Stop();
    return false;
  }
  mListenSocket = listener;
  mRunning = true;
  // A thread that cannot be started leaves no server, and never ends the
  // host through an escaping exception.
  try {
    mAcceptThread = std::thread(&Server::AcceptLoop, this);
  } catch (const std::exception&) {
    Stop();
    return false;
  }
  return true;
}

bool Server::TakeAccepted(platform::SocketHandle socket, platform::PeerIdentity* peer, std::string* address) {
  if (mOptions.listener == ListenerKind::kNetwork) {
    // Every connection counts against the network's own limit; proofs in
    // progress from one address have a small quota, and an address that
    // failed lately is refused until its delay has passed.
    *address = platform::PeerAddress(socket);
    if (mDevices->RefusedForMs(*address) > 0) {
      platform::CloseSocket(socket);
      return false;
    }
    std::lock_guard<std::mutex> lock(mClientsMutex);
    int& pending = mPendingByAddress[*address];
    if (mConnectionCount.load() >= mOptions.maxConnections || pending >= mOptions.maxPendingPerAddress) {
      if (pending == 0) mPendingByAddress.erase(*address);
      platform::CloseSocket(socket);
      return false;
    }
    ++pending;
    mConnectionCount.fetch_add(1);
    return true;
  }
  if (mUpgradedCount.load() >= mOptions.maxConnections) {
    platform::CloseSocket(socket);
    return false;
  }
  // Who calls, by the system's word, before a thread is spent on it: the
  // user's own programs have a quota of handshakes in progress, each other
  // account one of its own, and all other accounts together one more.
  *peer = mOptions.identifyPeer ? mOptions.identifyPeer(socket) : platform::PeerIdentity{};
  *address = "127.0.0.1";
  std::atomic<int32_t>& pending = PendingOf(*peer);
  if (&pending == &mPendingOwn) {
    if (pending.fetch_add(1) >= mOptions.maxPendingOwn) {
      pending.fetch_sub(1);
      platform::CloseSocket(socket);
      return false;
    }
  } else {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    int& mine = mPendingByAccount[peer->account];
    if (mine >= mOptions.maxPendingOther || pending.load() >= mOptions.maxPendingOthers) {
      if (mine == 0) mPendingByAccount.erase(peer->account);
      platform::CloseSocket(socket);
      return false;
    }
    ++mine;
    pending.fetch_add(1);
  }
  mConnectionCount.fetch_add(1);
  return true;
}

void Server::EndPending(const Connection& connection) {
  std::lock_guard<std::mutex> lock(mClientsMutex);
  if (mOptions.listener == ListenerKind::kNetwork) {
    const auto found = mPendingByAddress.find(connection.Address());
    if (found != mPendingByAddress.end() && --found->second <= 0) mPendingByAddress.erase(found);
    return;
  }
  std::atomic<int32_t>& pending = PendingOf(connection.Peer());
  pending.fetch_sub(1);
  if (&pending == &mPendingOwn) return;
  const auto found = mPendingByAccount.find(connection.Peer().account);
  if (found != mPendingByAccount.end() && --found->second <= 0) mPendingByAccount.erase(found);
}

std::string Server::AttemptOf(const Connection& connection) const {
  if (mOptions.listener == ListenerKind::kNetwork) return connection.Address();
  const platform::PeerIdentity& peer = connection.Peer();
  if (peer.user == platform::PeerUser::kSameUser) return "this computer, this user";
  return peer.account.empty() ? std::string() : "this computer, " + peer.account;
}

void Server::AcceptLoop() {
  if (!mRunning) return;
  const platform::SocketHandle listener = mListenSocket;
  const bool loopback = mOptions.listener == ListenerKind::kLoopback;
  mLastLockdown = loopback && mOptions.readLockdown ? mOptions.readLockdown() : platform::Lockdown{};
  mLockdownReadNs = platform::SteadyNowNs();
  if (loopback) WatchPairing();
  while (mRunning) {
    ReapFinishedClientThreads();
    if (loopback) WatchLockdown();
    if (platform::WaitReadable(listener, kAcceptWaitMs) != platform::WaitResult::kReadable) continue;
    const platform::SocketHandle socket = platform::Accept(listener);
    if (socket == platform::kInvalidSocket) continue;
    platform::PeerIdentity peer;
    std::string address;
    if (!TakeAccepted(socket, &peer, &address)) continue;
    // A send timeout, so a client that stops reading cannot hold a sender;
    // no Nagle delay: every frame is written whole in one go, so there is
    // nothing to gather, and without it the second of two quick frames waits
    // for the peer's delayed acknowledgement.
    const int sendTimeoutMs = mOptions.sendTimeoutSeconds * 1000;
    platform::PrepareClientSocket(socket, sendTimeoutMs);
    auto connection = std::make_shared<Connection>(socket, sendTimeoutMs);
    connection->SetPeer(std::move(peer));
    connection->SetAddress(std::move(address));
    connection->SetAcceptedNs(platform::SteadyNowNs());
    {
      std::lock_guard<std::mutex> lock(mClientsMutex);
      if (mRunning) {
        try {
          const uint64_t id = mNextClientThreadId++;
          mClientThreads.emplace(id, std::thread(&Server::ClientThreadMain, this, id, connection));
          mConnections[socket] = connection;
          continue;
        } catch (const std::exception&) {
          // No thread to be had: the connection is closed as over the cap.
        }
      }
    }
    connection->Close();
    EndPending(*connection);
    mConnectionCount.fetch_sub(1);
  }
}

std::atomic<int32_t>& Server::PendingOf(const platform::PeerIdentity& peer) {
  return peer.user == platform::PeerUser::kSameUser ? mPendingOwn : mPendingOther;
}

void Server::ClientThreadMain(uint64_t threadId, std::shared_ptr<Connection> connection) {
  HandleClient(connection);
  std::lock_guard<std::mutex> lock(mClientsMutex);
  mFinishedClientThreads.push_back(threadId);
  mConnectionCount.fetch_sub(1);
  mClientsDone.notify_all();
}

void Server::WatchLockdown() {
  const int64_t now = platform::SteadyNowNs();
  if (now - mLockdownReadNs < int64_t{kLockdownWatchMs} * 1000000) return;
  mLockdownReadNs = now;
  WatchPairing();
  platform::Lockdown lockdown = mOptions.readLockdown ? mOptions.readLockdown() : platform::Lockdown{};
  const bool stricter = lockdown.on && (!mLastLockdown.on || lockdown.token != mLastLockdown.token);
  mLastLockdown = lockdown;
  if (!stricter) return;
  mLockdownGeneration.fetch_add(1);
  std::vector<std::pair<std::shared_ptr<Connection>, HandshakeRequest>> open;
  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    for (const auto& [socket, request] : mClients) {
      const auto found = mConnections.find(socket);
      if (found != mConnections.end()) open.emplace_back(found->second, request);
    }
  }
  for (const auto& [connection, request] : open) {
    if (!RefusedNow(*connection, request)) continue;
    // A connection closed meanwhile writes nothing (its closed flag is set
    // before its socket number can be reused).
    connection->WriteFrameWithin(kLockdownCloseFrame, kCloseFrameWaitMs);
    std::lock_guard<std::mutex> lock(mClientsMutex);
    const auto found = mConnections.find(connection->socket());
    if (found != mConnections.end() && found->second == connection) connection->Shutdown();
  }
}

bool Server::RefusedNow(const Connection& connection, const HandshakeRequest& request) {
  if (connection.Paired()) return false;
  const PeerLookup lookupPeer = [&connection] { return connection.Peer(); };
  return AdmitLockedDown(request, {}, lookupPeer).decision != HandshakeDecision::kAccept;
}

void Server::ReapFinishedClientThreads() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    for (uint64_t id : mFinishedClientThreads) {
      auto it = mClientThreads.find(id);
      if (it == mClientThreads.end()) continue;
      finished.push_back(std::move(it->second));
      mClientThreads.erase(it);
    }
    mFinishedClientThreads.clear();
  }
  for (std::thread& t : finished) t.join();
}

void Server::Stop() {
  mRunning = false;
  {
    // Every accepted socket, in the handshake or past it: each thread's
    // pending receive returns and the thread cleans up on its own.
    std::lock_guard<std::mutex> lock(mClientsMutex);
    for (auto& entry : mConnections) entry.second->Shutdown();
  }
  if (mListenSocket != platform::kInvalidSocket) platform::ShutdownSocket(mListenSocket);
  if (mAcceptThread.joinable()) mAcceptThread.join();
  // The network listener the accept thread ran, with every connection it
  // accepted, and those still being stopped.
  StopNetwork();
  JoinStoppedNetworks(true);
  if (mListenSocket != platform::kInvalidSocket) {
    platform::CloseSocket(mListenSocket);  // closed only after the accept thread stopped using it
    mListenSocket = platform::kInvalidSocket;
  }
  std::map<uint64_t, std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(mClientsMutex);
    mClientsDone.wait(lock, [this] { return mConnectionCount.load() == 0; });
    threads.swap(mClientThreads);
    mFinishedClientThreads.clear();
  }
  for (auto& entry : threads) entry.second.join();
  // Every socket is closed by now: Winsock can be given back.
  if (mSocketsStarted) platform::StopSockets();
  mSocketsStarted = false;
}

}  // namespace KEM
