// The connection on the wire: handshake replies, origin policy, framing, and
// registration, with exact bytes.
#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "surface/control_surface.h"
#include "tests/support/server_fixture.h"

namespace KEM::test {
namespace {

using ConnectionTest = ServerTest;
using Clock = std::chrono::steady_clock;

// 0x81 is a final text frame and 0x0D its 13-byte length, the length of "version:1.2.4"; the
// length byte has no mask bit, so the server's frame is unmasked.
const std::string kVersionFrame = std::string("\x81\x0D", 2) + "version:1.2.4";

TEST_F(ConnectionTest, VersionMaskedAndUnmasked) {
  Start();
  auto client = Client();
  // The same unmasked reply is expected whether or not the client masks its request.
  for (bool masked : {true, false}) {
    client->SendText("get.version", masked);
    auto frame = client->ReadFrame();
    ASSERT_TRUE(frame) << client->ProtocolError();
    EXPECT_EQ(frame->raw, kVersionFrame);
  }
}

TEST_F(ConnectionTest, InfoUsesTheSixteenBitLengthForm) {
  Start();
  auto client = Client();
  client->SendText("get.info");
  auto frame = client->ReadFrame();
  ASSERT_TRUE(frame) << client->ProtocolError();
  ASSERT_GT(frame->payload.size(), 125u);
  // 0x7E (126) selects the 16-bit length form, needed once the payload passes 125 bytes; bytes 2
  // and 3 carry that length high byte first.
  EXPECT_EQ(frame->raw.substr(0, 2), std::string("\x81\x7E", 2));
  EXPECT_EQ((uint8_t(frame->raw[2]) << 8) | uint8_t(frame->raw[3]), frame->payload.size());
  ASSERT_EQ(frame->payload.rfind("info:", 0), 0u);
  // substr(5) skips the "info:" prefix before the JSON is parsed.
  const auto info = nlohmann::json::parse(frame->payload.substr(5));
  EXPECT_EQ(info["version"], "1.2.4");
  EXPECT_EQ(info["commands"].size(), 22u);
  EXPECT_EQ(info["commands"][14], "get.angle.now");
  // The live pushes come after what was there, subscriptions before their ends.
  EXPECT_EQ(info["commands"][16], "timecode.subscribe");
  EXPECT_EQ(info["commands"][21], "meters.unsubscribe");
  EXPECT_EQ(info["events"], nlohmann::json::parse(
                                R"(["vitals","event:transport","event:angle","event:timecode","event:meters"])"));
  EXPECT_EQ(info["docsUrl"], "https://kem-engine.dev/kem-engine/api");
}

TEST_F(ConnectionTest, LongRequestAndLongReply) {
  Start();
  auto client = Client();
  const std::string name(300, 'n');
  client->SendText("exec:g:" + name);
  auto frame = client->ReadFrame();
  ASSERT_TRUE(frame) << client->ProtocolError();
  EXPECT_EQ(frame->payload, "exec.ok:g:" + name);
  // The reply is "exec.ok:g:" (10 bytes) plus the 300-byte name, 310 = 0x0136, so the length bytes
  // are 0x01 0x36.
  EXPECT_EQ(frame->raw.substr(0, 4), std::string("\x81\x7E\x01\x36", 4));  // 310 bytes
  // The host's last recorded exec carries the whole 300-character name.
  EXPECT_EQ(host->ExecTrace().back().second, name);
  ExpectRequestResourcesReleased();
}

TEST_F(ConnectionTest, SixtyFourBitLengthEndsTheConnectionSilently) {
  Start();
  auto client = Client();
  // 0xFF is the mask bit plus length code 127, the 64-bit length form; eight length bytes (value
  // 5), a 4-byte mask and 5 payload bytes follow, and the server closes without a reply.
  client->SendRaw(std::string("\x81\xFF", 2) + std::string(7, '\0') + "\x05" + "\x01\x02\x03\x04" + "abcde");
  EXPECT_TRUE(client->WaitClosed());
}

TEST_F(ConnectionTest, PingIsAnsweredAndTheLoopGoesOn) {
  Start();
  auto client = Client();
  // A ping (0x9) is answered by 0x8A, a final pong, with the same 3-byte payload.
  client->SendFrame(0x9, "abc");
  auto pong = client->ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->raw, std::string("\x8A\x03" "abc", 5));
  client->SendText("get.version");
  EXPECT_EQ(client->ReadText(), "version:1.2.4");
}

TEST_F(ConnectionTest, CloseIsEchoedThenTheSocketCloses) {
  Start();
  auto a = Client();
  // A close with status 1000 (0x03E8) comes back with the same code before the socket closes; the
  // empty close in the second case comes back empty.
  a->SendFrame(0x8, std::string("\x03\xE8", 2));
  EXPECT_EQ(a->ReadRaw(4), std::string("\x88\x02\x03\xE8", 4));
  EXPECT_TRUE(a->WaitClosed());
  auto b = Client();
  b->SendFrame(0x8, "");
  EXPECT_EQ(b->ReadRaw(2), std::string("\x88\x00", 2));
  EXPECT_TRUE(b->WaitClosed());
}

TEST_F(ConnectionTest, BinaryPongAndFragmentsAreHandledAsTheProtocolSays) {
  Start();
  auto client = Client();
  client->SendFrame(0x2, "get.version");
  client->SendFrame(0xA, "pong");
  client->SendFrame(0x1, "get.version", true, /*fin=*/false);  // first fragment: taken whole
  client->SendFrame(0x0, "tail", true, true);                   // continuation: discarded
  client->SendText("get.version");
  // Three frames carry get.version but only two replies arrive: with the first fragment answered,
  // the binary frame gets none, and the 300 ms read below shows nothing else follows.
  EXPECT_EQ(client->ReadText(), "version:1.2.4");
  EXPECT_EQ(client->ReadText(), "version:1.2.4");
  EXPECT_EQ(client->ReadText(300), "");
}

TEST_F(ConnectionTest, EmptyTextClosesTheConnection) {
  Start();
  auto client = Client();
  client->SendText("");
  EXPECT_TRUE(client->WaitClosed());
}

TEST_F(ConnectionTest, FrameInTheSamePacketAsTheRequestIsRead) {
  Start();
  WsClient client;
  // 0x8B is the mask bit plus length 11; with an all-zero mask the masked bytes equal the plain
  // text.
  const std::string masked = std::string("\x81\x8B\0\0\0\0", 6) + "get.version";  // zero mask
  // Header and frame go in one write, so the server must keep the bytes after the blank line for
  // its frame reader.
  client.SendRaw(
      "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" + masked);
  std::string reply;
  // Reading one byte at a time stops at the header end and leaves the following frame for
  // ReadText.
  while (reply.find("\r\n\r\n") == std::string::npos) {
    const std::string b = client.ReadRaw(1);
    if (b.empty()) break;
    reply += b;
  }
  EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u);
  EXPECT_EQ(client.ReadText(), "version:1.2.4");
}

TEST_F(ConnectionTest, HandshakeOutcomesOnTheWire) {
  Start();
  {
    WsClient refused;
    // An origin that is not listed gets the exact 403 reply and then the socket closes.
    const std::string reply = refused.Upgrade("https://unlisted.example");
    EXPECT_EQ(reply, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(refused.WaitClosed());
  }
  {
    WsClient keyless;
    keyless.SendRaw("GET / HTTP/1.1\r\nOrigin: http://localhost\r\n\r\n");
    EXPECT_TRUE(keyless.WaitClosed());
  }
  {
    WsClient spaced;
    // A space before the colon keeps the key header from being recognised, so this request ends
    // like the keyless one.
    spaced.SendRaw("GET / HTTP/1.1\r\nSec-WebSocket-Key : dGhl\r\n\r\n");
    EXPECT_TRUE(spaced.WaitClosed());
  }
  // With the fixture's allowlist these all open: no Origin, loopback hosts with any port, path or
  // letter case, the IPv6 loopback and an extension.
  for (const char* origin : {"", "http://localhost:3000", "HTTP://LOCALHOST:3000", "http://127.0.0.1:8080/",
                             "http://[::1]:5173", "chrome-extension://abc"}) {
    WsClient client;
    EXPECT_TRUE(client.Open(origin)) << origin;
  }
}

TEST_F(ConnectionTest, AllowlistFileIsReadAfreshForEachConnection) {
  Start();
  const std::string path = AllowlistPath();
  {
    WsClient before;
    // Refused before the file is written; the same origin opens below without a restart.
    EXPECT_EQ(before.Upgrade("https://panel.studio.example").substr(0, 12), "HTTP/1.1 403");
  }
  // A comment line, a mixed-case wildcard with a trailing comment, the literal null, and an https
  // entry with port and path; the loop shows the wildcard matching subdomains at any depth and
  // port, and the tools entry admitting http on port 1.
  WriteFile(path, "# studio\r\n*.Studio.Example   # all panels\r\nnull\r\nhttps://tools.example.org:9000/x\r\n");
  for (const char* origin : {"https://panel.studio.example", "https://a.b.studio.example:8443", "null",
                             "http://tools.example.org:1"}) {
    WsClient client;
    EXPECT_TRUE(client.Open(origin)) << origin;
  }
  WsClient bare;
  // The bare domain does not match the wildcard entry.
  EXPECT_EQ(bare.Upgrade("https://studio.example").substr(0, 12), "HTTP/1.1 403");
}

TEST_F(ConnectionTest, SilentClientIsDroppedAfterFiveSeconds) {
  Start();
  WsClient silent;
  const auto start = Clock::now();
  std::string got;
  EXPECT_TRUE(silent.WaitClosed(8000, &got)) << got;
  const auto waited = Clock::now() - start;
  // The client sends nothing; closing no sooner than 4.5 s leaves slack around the five-second
  // limit.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

TEST_F(ConnectionTest, HalfARequestIsDroppedAtTheRequestTimeLimit) {
  Start();
  WsClient slow;
  slow.SendRaw("GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\nX-Slow: ");
  const auto start = Clock::now();
  std::string got;
  EXPECT_TRUE(slow.WaitClosed(13000, &got)) << got;
  // A header cut off mid-line lasts past the idle limit: the close comes no sooner than 9 s and
  // within 13 s.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9000));
}

TEST_F(ConnectionTest, OverlongHeaderLineIsDropped) {
  Start();
  WsClient client;
  // A single header line of 1 MiB (1 << 20 bytes) ends the connection within 5 s; only 40 bytes of
  // what came back are printed.
  client.SendRaw("GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  std::string got;
  EXPECT_TRUE(client.WaitClosed(5000, &got)) << got.substr(0, 40);
}

TEST(ConnectionRegistry, SubscribeTwiceCountsOnceAndEndsWithTheConnection) {
  devhost::FakeHost host(devhost::ParseProject("{}"));
  // The surface is built here rather than by the fixture, so its subscriber and connection counts
  // can be read directly.
  KEMEngineControlSurface surface(host.BasicSuite(), TestServerOptions());
  surface.AttachHost(host.InstanceHandle());
  {
    WsClient client;
    ASSERT_TRUE(client.Open());
    client.SendText("vitals.subscribe");
    client.SendText("vitals.subscribe");
    client.SendText("get.version");
    std::string reply;
    // Pushed vitals are skipped until the version reply arrives.
    do reply = client.ReadText();
    while (reply.rfind("vitals:", 0) == 0);
    EXPECT_EQ(reply, "version:1.2.4");  // subscribing sent nothing back
    EXPECT_EQ(surface.SubscriberCount(), 1);
  }
  // The client thread ends on its own schedule: wait for it, however busy the machine.
  for (int i = 0; i < 1500 && (surface.SubscriberCount() != 0 || surface.ConnectionCount() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above waits up to 1500 × 20 ms = 30 s for both counts to reach zero after the client
  // is gone.
  EXPECT_EQ(surface.SubscriberCount(), 0);
  EXPECT_EQ(surface.ConnectionCount(), 0);
  surface.AttachHost(nullptr);
}

}  // namespace
}  // namespace KEM::test

namespace KEM::test {
namespace {

// Lock-down on a real socket: a token file in the user's folder, read afresh
// for every handshake; this process's own clients are placed by the system
// and need no token; get.info says which policy is in force. (Clients of
// another user, and the token, are the server tests' own.)
TEST_F(ConnectionTest, LockdownLetsTheUsersOwnClientsInAndPolicesOrigins) {
  Start();
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const auto upgrade = [](const std::string& origin, const std::string& headers, const std::string& target) {
    WsClient client;
    const std::string reply = client.Upgrade(origin, headers, target);
    // Any 101 reply becomes "101" so that other replies are compared in full.
    return reply.substr(0, 12) == "HTTP/1.1 101" ? std::string("101") : reply;
  };
  // Two different 64-character tokens: the first goes into the token file, the second is presented
  // as a bearer header.
  const std::string first = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
  const std::string second = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  // This connection is opened before the token file exists.
  auto client = Client("http://localhost:5173");
  ASSERT_TRUE(WriteTokenFile(HomeDir(), first + "\n"));
  struct Case {
    const char* what;
    std::string origin, headers, target, reply;
  };
  const Case cases[] = {
      {"no token", "", "", "/", "101"},
      {"another token", "", "Authorization: Bearer " + second + "\r\n", "/", "101"},
      {"an extension nobody listed", "chrome-extension://abcdefghij", "", "/", forbidden},
      {"the vendor over http", "http://kem-engine.dev", "", "/", forbidden},
      {"a loopback page", "http://localhost:5173", "", "/", "101"},
  };
  // Locked down, the test's own clients get in with no token or the wrong one, while the unlisted
  // extension and the http vendor origin are refused.
  for (const Case& c : cases) EXPECT_EQ(upgrade(c.origin, c.headers, c.target), c.reply) << c.what;
  // The connection opened before lock-down came on is the user's: it stays.
  const auto info = nlohmann::json::parse(Ask(*client, "get.info").substr(5));
  EXPECT_EQ(info["originPolicy"], "allowlist+token");

  // No token file: as before lock-down.
  std::filesystem::remove(TokenPathIn(HomeDir()));
  // With the file removed, the same extension that was refused now opens and get.info reports
  // plain "allowlist".
  EXPECT_EQ(upgrade("", "", "/"), "101");
  EXPECT_EQ(upgrade("chrome-extension://abcdefghij", "", "/"), "101");
  EXPECT_EQ(nlohmann::json::parse(Ask(*client, "get.info").substr(5))["originPolicy"], "allowlist");
}

}  // namespace
}  // namespace KEM::test
