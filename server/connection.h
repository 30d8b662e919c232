// One accepted client socket, shared between its client thread and the
// registry of the control-surface object. Frames are written whole under the
// write mutex; once closed (by its owner) or broken (a failed or timed-out
// send), nothing more is written, so a reused socket number can never receive
// this connection's frames.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/peer.h"
#include "platform/scopes.h"
#include "platform/socket.h"
#include "server/sealed.h"

namespace KEM {

class Connection {
 public:
  // sendTimeoutMs: the send timeout the socket was prepared with.
  Connection(platform::SocketHandle socket, int sendTimeoutMs) : mSocket(socket), mSendTimeoutMs(sendTimeoutMs) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::SocketHandle socket() const { return mSocket; }
  // What the connection may do (platform/scopes.h): set by its own thread when
  // the handshake admits it, before its first message, and kept for its lifetime.
  ScopeSet Scopes() const { return mScopes; }
  void SetScopes(ScopeSet scopes) { mScopes = scopes; }
  // Who the system says is at the other end, asked once when the connection
  // was accepted (before its thread started) and kept.
  const platform::PeerIdentity& Peer() const { return mPeer; }
  void SetPeer(platform::PeerIdentity peer) { mPeer = std::move(peer); }
  // The peer's address ("127.0.0.1" on the loopback listener), set when it
  // was accepted.
  const std::string& Address() const { return mAddress; }
  void SetAddress(std::string address) { mAddress = std::move(address); }
  // When it was accepted (steady clock, ns): a paired device's proof must
  // be done within a time counted from then.
  int64_t AcceptedNs() const { return mAcceptedNs; }
  void SetAcceptedNs(int64_t ns) { mAcceptedNs = ns; }
  // True once nothing more is written: a write failed or timed out and shut
  // the connection down, or its owner closed it.
  const std::atomic<bool>& ClosedFlag() const { return mClosed; }

  // A paired device's connection, once it has proven itself: the device's
  // id and name, and from then on every message it is sent is sealed.
  // [owner thread] Set once, when the proof is done; other threads (the
  // watch that closes an unpaired device's connections) may look at any
  // time: until Paired() is true the id and name read as empty.
  void SetPaired(std::unique_ptr<Sealer> sealer, std::string device, std::string name);
  bool Paired() const { return mPaired.load(std::memory_order_acquire); }
  const std::string& DeviceId() const { return Paired() ? mDevice : kNotPaired; }
  const std::string& DeviceName() const { return Paired() ? mDeviceName : kNotPaired; }

  // [any thread] Writes one or more complete frames, looping on partial sends.
  // A send that fails, or a write not done within the send timeout, shuts the
  // connection down and returns false.
  bool WriteFrame(std::string_view frame);

  // [any thread] A last frame before the connection is shut down by another
  // thread (a close frame): written only if the write lock comes free within
  // waitMs and the frame goes out within waitMs, so a client that stopped
  // reading never holds the caller. False when it was not written whole
  // (the connection is then broken).
  bool WriteFrameWithin(std::string_view frame, int waitMs);

  // [any thread] Writes each message as one frame, in order: a text frame, or
  // on a paired connection a sealed binary frame (sealed under the write
  // lock, so sequence numbers follow the order on the wire). Several frames
  // go to a write (up to about 16 KiB). Stops at the first failed write.
  bool WriteTexts(const std::vector<std::string_view>& messages);
  bool WriteText(std::string_view message) { return WriteTexts({message}); }

  // [any thread] Ends both directions; the owner's pending receive returns.
  // Called only while the connection is registered, i.e. before Close.
  void Shutdown();

  // [owner thread] Marks the connection closed and closes the socket.
  void Close();

 private:
  // Ends a write that failed; mWriteMutex is held.
  bool Break();
  // Writes bytes whole within timeoutMs (0: the send timeout); mWriteMutex is held.
  bool WriteLocked(std::string_view bytes, int timeoutMs = 0);

  const platform::SocketHandle mSocket;
  const int mSendTimeoutMs;
  std::mutex mWriteMutex;
  std::atomic<bool> mClosed{false};  // no more writes; changed under mWriteMutex
  bool mSocketOpen = true;  // guarded by mWriteMutex
  ScopeSet mScopes = kAllScopes;
  platform::PeerIdentity mPeer;
  std::string mAddress;
  int64_t mAcceptedNs = 0;
  std::unique_ptr<Sealer> mSealer;  // used under mWriteMutex
  // Written once, before mPaired is set (release); read after it is seen.
  std::string mDevice;
  std::string mDeviceName;
  std::atomic<bool> mPaired{false};
  static inline const std::string kNotPaired;
};

}  // namespace KEM
