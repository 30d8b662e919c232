// Lock-down on a real socket: the system's word on who is calling, a peer
// it cannot place, and open connections judged again when lock-down comes on
// or its token changes. On POSIX, run as root (as CI runs), a client forked
// under another account (nobody) shows what a program of another user gets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "platform/file.h"
#include "platform/peer.h"
#include "server/frame.h"
#include "server/server.h"
#include "tests/support/paired_client.h"
#include "tests/support/test_env.h"
#include "tests/support/ws_client.h"

namespace KEM {
namespace {

constexpr uint16_t kPort = 17891;
constexpr char kToken[] = "9b7d4c3a2f1e0d9c8b7a6f5e4d3c2b1a5f0c8a1e0f9e8d7c6b5a4f3e2d1c0b9a";

class EchoHandler : public MessageHandler {
 public:
  void OnMessage(const std::shared_ptr<Connection>& connection, std::string_view text) override {
    SendText(*connection, "echo:" + std::string(text));
  }
  void OnConnectionEnd(const Connection&) override {}
};

// A user folder of its own (HOME or APPDATA) for the engine's files, given
// back as it was.
class EngineHome {
 public:
  EngineHome() : mHome(test::MakeTempFolder("kem-peer-")) {
    const char* previous = std::getenv(test::UserFolderVariable());
    mPrevious = previous ? previous : "";
    test::SetEnvVar(test::UserFolderVariable(), mHome);
    std::filesystem::create_directories(Folder());
  }
  ~EngineHome() {
    test::SetEnvVar(test::UserFolderVariable(), mPrevious);
    std::error_code ignored;
    std::filesystem::remove_all(mHome, ignored);
  }
  std::string Folder() const { return std::filesystem::path(test::TokenPathIn(mHome)).parent_path().string(); }
  bool Lock(const std::string& token) const { return test::WriteTokenFile(mHome, token + "\n"); }
  void Allow(const std::string& lines) const { std::ofstream(Folder() + "/origins.txt") << lines; }

 private:
  std::string mHome;
  std::string mPrevious;
};

ServerOptions Options() {
  ServerOptions options;
  options.port = kPort;
  return options;
}

std::string StatusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

constexpr char k101[] = "HTTP/1.1 101 Switching Protocols";
constexpr char k403[] = "HTTP/1.1 403 Forbidden";

// The user's own program, placed by the system: in without the token. (The
// lock-down state is given, so this runs where no private token file can be
// made, as under Wine, to show what its TCP table tells.)
TEST(PeerIdentity, TheUsersOwnClientGetsInWithoutTheToken) {
  EchoHandler handler;
  platform::PeerIdentity seen;
  ServerOptions options = Options();
  options.readLockdown = [] { return platform::Lockdown{true, std::string(kToken), {}}; };
  options.identifyPeer = [&seen](platform::SocketHandle socket) { return seen = platform::IdentifyPeer(socket); };
  Server server(options, handler);
  ASSERT_TRUE(server.Start());
  test::WsClient client(kPort);
  const std::string status = StatusOf(client.Upgrade());
  if (seen.user == platform::PeerUser::kUnknown)
    GTEST_SKIP() << "this system does not place the peer (" << seen.why << "); on Wine its TCP table has no owners";
  EXPECT_EQ(seen.user, platform::PeerUser::kSameUser) << seen.why;
  EXPECT_EQ(status, k101);
  client.SendText("hi");
  EXPECT_EQ(client.ReadText(), "echo:hi");
}

// A peer the system cannot place is refused, whatever Origin or token it
// sends: no bare secret is a key any more.
TEST(PeerIdentity, APeerTheSystemCannotPlaceIsRefusedWhateverItPresents) {
  EchoHandler handler;
  ServerOptions options = Options();
  options.readLockdown = [] { return platform::Lockdown{true, std::string(kToken), {}}; };
  options.identifyPeer = [](platform::SocketHandle) {
    return platform::PeerIdentity{platform::PeerUser::kUnknown, "not found"};
  };
  Server server(options, handler);
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* what;
    std::string origin, headers, target, status;
  };
  const Case cases[] = {
      {"no Origin, no token", "", "", "/", k403},
      {"a loopback page", "http://localhost:8080", "", "/", k403},
      {"no Origin, the bearer token", "", std::string("Authorization: Bearer ") + kToken + "\r\n", "/", k403},
      {"no Origin, the token in the query", "", "", std::string("/?token=") + kToken, k403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WsClient client(kPort);
    EXPECT_EQ(StatusOf(client.Upgrade(c.origin, c.headers, c.target)), c.status);
  }
}

// When lock-down comes on, an open connection it would refuse (another
// account's) is closed with 1008 within a second; the user's own stays, also
// when the token changes. (The token file's state is given, so this runs
// where no private token file can be made; the file's own rules are the
// lock-down tests'.)
TEST(PeerIdentity, OpenConnectionsAreJudgedAgainWhenLockdownComesOn) {
  struct State {
    std::mutex mutex;
    platform::Lockdown lockdown;
    int accepted = 0;
  };
  auto state = std::make_shared<State>();
  const auto set = [state](std::optional<std::string> token) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->lockdown = platform::Lockdown{token.has_value(), token, {}};
  };
  EchoHandler handler;
  ServerOptions options = Options();
  options.readLockdown = [state] {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->lockdown;
  };
  // The first connection is the user's own program, the second another account's.
  options.identifyPeer = [state](platform::SocketHandle) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->accepted++ == 0 ? platform::PeerIdentity{platform::PeerUser::kSameUser, {}}
                                  : platform::PeerIdentity{platform::PeerUser::kOtherUser, "another user"};
  };
  Server server(options, handler);
  ASSERT_TRUE(server.Start());
  test::WsClient own(kPort);
  ASSERT_TRUE(own.Open());
  test::WsClient other(kPort);
  ASSERT_EQ(StatusOf(other.Upgrade("", "", std::string("/?token=") + kToken)), k101);
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs * 2));
  other.SendText("before");
  EXPECT_EQ(other.ReadText(), "echo:before");  // lock-down off: nobody is judged again

  set(std::string(kToken));
  const auto frame = other.ReadFrame(1500);
  ASSERT_TRUE(frame) << "not closed within a second and a half";
  EXPECT_EQ(frame->raw, std::string(kLockdownCloseFrame));
  EXPECT_TRUE(other.WaitClosed(2000));
  own.SendText("still");
  EXPECT_EQ(own.ReadText(), "echo:still");

  set(std::string(kToken).replace(0, 1, "0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs * 3));
  own.SendText("again");
  EXPECT_EQ(own.ReadText(), "echo:again");
}

// A connection admitted while lock-down was off, whose registration comes
// after the watch has judged the registered ones, is judged by itself: the
// admission is held (inside its read of the lock-down state) until the watch
// has seen lock-down come on.
TEST(PeerIdentity, AConnectionRegisteredAfterTheWatchIsJudgedToo) {
  struct State {
    std::mutex mutex;
    bool on = false;
    int clientReads = 0;
  };
  auto state = std::make_shared<State>();
  const std::thread::id test = std::this_thread::get_id();
  EchoHandler handler;
  ServerOptions options = Options();
  std::thread::id acceptThread;
  options.readLockdown = [state, &acceptThread] {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (acceptThread == std::thread::id()) acceptThread = std::this_thread::get_id();  // the watch's first read
    if (std::this_thread::get_id() != acceptThread && state->clientReads++ == 0) {
      // The handshake's read: off, as it was; meanwhile lock-down comes on
      // and the watch judges the registered connections (this one is not yet).
      state->on = true;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs * 3));
      return platform::Lockdown{};
    }
    return state->on ? platform::Lockdown{true, std::string(kToken), {}} : platform::Lockdown{};
  };
  options.identifyPeer = [](platform::SocketHandle) {
    return platform::PeerIdentity{platform::PeerUser::kOtherUser, "another user"};
  };
  (void)test;
  Server server(options, handler);
  ASSERT_TRUE(server.Start());
  test::WsClient client(kPort);
  ASSERT_EQ(StatusOf(client.Upgrade()), k101);
  const auto frame = client.ReadFrame(2000);
  ASSERT_TRUE(frame) << "never judged again";
  EXPECT_EQ(frame->raw, std::string(kLockdownCloseFrame));
  EXPECT_TRUE(client.WaitClosed(2000));
}

#if !defined(_WIN32)
// What work gives when run by another account (nobody) in a forked child.
std::string AsNobody(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string answer = work();
    (void)!::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[256];
  long n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed (" + std::to_string(status) + ")";
  return answer;
}

// A client run by another account (nobody): the upgrade's status line, as
// the forked child read it.
std::string UpgradeAsNobody(const std::string& request) {
  return StatusOf(AsNobody([&request] {
    const test::RawSocket socket = test::ConnectLoopback(kPort);
    if (socket == test::kNoSocket) return std::string("no connection");
    test::SendRawBytes(socket, request.data(), request.size());
    std::string reply;
    char buffer[256];
    while (reply.find("\r\n") == std::string::npos && test::WaitReadableRaw(socket, 5000) == 1) {
      const long n = test::RecvRaw(socket, buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
  }));
}

std::string Request(const std::string& headers, const std::string& target = "/") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + headers + "\r\n";
}

TEST(PeerIdentity, AProgramOfAnotherAccountIsRefusedWhateverOriginItWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody (CI runs as root)";
  EngineHome home;
  ASSERT_EQ(::chmod(home.Folder().c_str(), 0755), 0);
  home.Allow("chrome-extension://abcdefghijklmnopabcdefghijklmnop\npanels.example\n");
  EchoHandler handler;
  Server server(Options(), handler);  // the system's own look-up
  ASSERT_TRUE(server.Start());
  // Lock-down off: the same child gets in (so a refusal below is lock-down's).
  EXPECT_EQ(UpgradeAsNobody(Request("Origin: http://localhost\r\n")), k101);
  EXPECT_EQ(UpgradeAsNobody(Request("")), k101);

  ASSERT_TRUE(home.Lock(kToken));
  std::string escaped;
  for (unsigned char c : std::string(kToken)) escaped += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"a loopback Origin, no token", Request("Origin: http://localhost\r\n"), k403},
      {"no Origin, no token", Request(""), k403},
      {"a listed extension, no token", Request("Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n"), k403},
      {"a listed https page, no token", Request("Origin: https://panels.example\r\n"), k403},
      // The token is no key: another account pairs and proves itself instead.
      {"no Origin, the bearer token", Request(std::string("Authorization: Bearer ") + kToken + "\r\n"), k403},
      {"no Origin, the token percent-encoded", Request("", "/?token=" + escaped), k403},
      {"a loopback Origin with the token", Request(std::string("Origin: http://localhost\r\nAuthorization: Bearer ") + kToken + "\r\n"), k403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UpgradeAsNobody(c.request), c.status);
  }
  // This process's own client, with no token at all.
  test::WsClient own(kPort);
  EXPECT_EQ(StatusOf(own.Upgrade("http://localhost")), k101);

  // Paired, the same account gets in by its proof alone, locked down as it is.
  const DeviceKey key = test::RandomDeviceKey();
  PairedDevice device;
  device.id = "service-1";
  device.key = key;
  device.scopes = kScopeRead;
  device.name = "Companion service";
  ASSERT_EQ(platform::WriteFileWhole(home.Folder() + "/", "devices", FormatDevices({device}), platform::FileGuard::kSecret), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockdownWatchMs * 2));
  EXPECT_EQ(AsNobody([&key] {
              test::PairedClient paired("127.0.0.1", kPort);
              return paired.Pair("service-1", key) ? paired.Ask("who") : std::string("not paired");
            }),
            "echo:who");
}

// Another account holding connections in an unfinished handshake, reopening
// each one that is dropped, never keeps the user's own programs out, in
// either mode: over its small quota its connections are closed at once, and
// those within it are dropped after the short deadline.
TEST(PeerIdentity, AnotherAccountsHalfOpenHandshakesNeverKeepTheUserOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody (CI runs as root)";
  constexpr int kHeld = 25;
  for (bool lockedDown : {false, true}) {
    SCOPED_TRACE(lockedDown ? "locked down" : "by default");
    EchoHandler handler;
    ServerOptions options = Options();
    if (lockedDown) options.readLockdown = [] { return platform::Lockdown{true, std::string(kToken), {}}; };
    const ServerOptions defaults;
    Server server(options, handler);  // the system's own look-up
    ASSERT_TRUE(server.Start());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // nobody: 25 handshakes begun and never finished, each reopened when dropped.
      ::close(report[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      const auto open = [&] {
        const test::RawSocket socket = test::ConnectLoopback(kPort);
        if (socket != test::kNoSocket) test::SendRawBytes(socket, partial.data(), partial.size());
        return socket;
      };
      std::vector<test::RawSocket> held;
      for (int i = 0; i < kHeld; ++i) held.push_back(open());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto dropped = [](test::RawSocket socket) {
        char byte;
        return socket == test::kNoSocket || (test::WaitReadableRaw(socket, 0) == 1 && test::RecvRaw(socket, &byte, 1) <= 0);
      };
      int closedAtOnce = 0;
      std::vector<test::RawSocket> kept;
      for (test::RawSocket socket : held) {
        if (dropped(socket)) {
          ++closedAtOnce;
          test::CloseRaw(socket);
        } else {
          kept.push_back(socket);
        }
      }
      const auto start = std::chrono::steady_clock::now();
      std::vector<int> closedAfterMs;
      std::vector<test::RawSocket> again;
      // Until the held ones are dropped (at the deadline), or 6 s.
      while (closedAfterMs.size() < kept.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
        for (test::RawSocket& socket : kept) {
          if (socket == test::kNoSocket || !dropped(socket)) continue;
          closedAfterMs.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - start).count()));
          test::CloseRaw(socket);
          socket = test::kNoSocket;
        }
        for (test::RawSocket& socket : again)
          if (dropped(socket)) test::CloseRaw(socket), socket = open();
        while (again.size() < static_cast<size_t>(kHeld)) again.push_back(open());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      const int counts[3] = {closedAtOnce, static_cast<int>(kept.size()), static_cast<int>(closedAfterMs.size())};
      (void)!::write(report[1], counts, sizeof counts);
      ::_exit(0);
    }
    ::close(report[1]);
    // While nobody keeps at it, this user's programs get in, every time, at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (int i = 0; i < 10; ++i) {
      test::WsClient own(kPort);
      EXPECT_EQ(StatusOf(own.Upgrade()), k101) << "attempt " << i;
      own.SendText("here");
      EXPECT_EQ(own.ReadText(1000), "echo:here");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int counts[3] = {-1, -1, -1};
    EXPECT_EQ(::read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(counts[0], kHeld - defaults.maxPendingOther) << "closed at once, over the quota";
    EXPECT_EQ(counts[1], defaults.maxPendingOther) << "held within the quota";
    EXPECT_EQ(counts[2], defaults.maxPendingOther) << "dropped at the deadline";
  }
}
#endif

}  // namespace
}  // namespace KEM
