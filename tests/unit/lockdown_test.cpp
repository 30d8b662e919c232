// Lock-down: the handshake decision in both modes, the token a request
// presents, and the token file read as the user's alone (or refused).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/file.h"
#include "platform/token.h"
#include "server/handshake.h"
#include "tests/support/test_env.h"

namespace KEM {
namespace {

constexpr char kToken[] = "5f0c8a1e9b7d4c3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a";

AllowlistOpener Allowlist(const std::string& text) {
  return [text] { return std::make_unique<std::istringstream>(text); };
}

LockdownReader Lockdown(bool on, std::optional<std::string> token) {
  return [on, token] { return platform::Lockdown{on, token}; };
}

HandshakeRequest Request(const std::string& origin, const std::string& target = "/",
                         const std::string& authorization = "") {
  HandshakeRequest request;
  request.key = "dGhlIHNhbXBsZSBub25jZQ==";
  request.origin = origin;
  request.target = target;
  request.authorization = authorization;
  return request;
}

constexpr auto kAccept = HandshakeDecision::kAccept;
constexpr auto kRefuse = HandshakeDecision::kRefuse;

TEST(Lockdown, DecisionTableInBothModes) {
  const std::string bearer = std::string("Bearer ") + kToken;
  const std::string wrong = std::string(kToken).replace(63, 1, "0");  // same length, last byte differs
  const std::string listed = "chrome-extension://abcdefghijklmnop\nmoz-extension://5a7c\n# a comment\nnull\n";
  struct Case {
    const char* what;
    HandshakeRequest request;
    HandshakeDecision off;     // no token file
    HandshakeDecision on;      // a usable token file
    HandshakeDecision broken;  // a token file that is not the user's alone
  };
  const Case cases[] = {
      {"no Origin, no token", Request(""), kAccept, kRefuse, kRefuse},
      {"no Origin, bearer token", Request("", "/", bearer), kAccept, kAccept, kRefuse},
      {"no Origin, scheme in another case", Request("", "/", std::string("bEaReR  ") + kToken), kAccept, kAccept, kRefuse},
      {"no Origin, wrong token", Request("", "/", "Bearer " + wrong), kAccept, kRefuse, kRefuse},
      {"no Origin, a prefix of the token", Request("", "/", std::string("Bearer ") + std::string(kToken).substr(0, 32)),
       kAccept, kRefuse, kRefuse},
      {"no Origin, token in the target", Request("", std::string("/?token=") + kToken), kAccept, kAccept, kRefuse},
      {"no Origin, token among other parameters", Request("", std::string("/?v=1&token=") + kToken + "&x=2"), kAccept,
       kAccept, kRefuse},
      {"no Origin, wrong token in the target", Request("", "/?token=" + wrong), kAccept, kRefuse, kRefuse},
      {"no Origin, another scheme than Bearer", Request("", "/", std::string("Basic ") + kToken), kAccept, kRefuse,
       kRefuse},
      {"an extension listed by its full origin", Request("chrome-extension://abcdefghijklmnop"), kAccept, kAccept,
       kAccept},
      {"an extension not listed", Request("chrome-extension://zzzzzzzzzzzzzzzz"), kAccept, kRefuse, kRefuse},
      {"the listed id under another scheme", Request("moz-extension://abcdefghijklmnop"), kAccept, kRefuse, kRefuse},
      {"a listed extension in capitals", Request("MOZ-EXTENSION://5A7C"), kAccept, kAccept, kAccept},
      {"an app scheme not listed", Request("app://editor"), kAccept, kRefuse, kRefuse},
      {"no scheme at all", Request("garbage"), kAccept, kRefuse, kRefuse},
      {"the vendor over https", Request("https://kem-engine.dev"), kAccept, kAccept, kAccept},
      {"below the vendor over https", Request("https://panel.kemengine.app"), kAccept, kAccept, kAccept},
      {"the vendor over http", Request("http://kem-engine.dev"), kAccept, kRefuse, kRefuse},
      {"loopback over http", Request("http://localhost:3000"), kAccept, kAccept, kAccept},
      {"an unknown https site", Request("https://example.com"), kRefuse, kRefuse, kRefuse},
      {"null, listed", Request("null"), kAccept, kAccept, kAccept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecideHandshake(c.request, Allowlist(listed), Lockdown(false, std::nullopt)), c.off);
    EXPECT_EQ(DecideHandshake(c.request, Allowlist(listed), Lockdown(true, kToken)), c.on);
    EXPECT_EQ(DecideHandshake(c.request, Allowlist(listed), Lockdown(true, std::nullopt)), c.broken);
  }
  // A host pattern without a scheme never lets an extension in, locked down.
  EXPECT_EQ(DecideHandshake(Request("chrome-extension://abc"), Allowlist("abc\n"), Lockdown(true, kToken)), kRefuse);
  EXPECT_EQ(DecideHandshake(Request("chrome-extension://abc"), Allowlist("abc\n"), Lockdown(false, {})), kAccept);
  // No key: dropped in every mode.
  HandshakeRequest keyless = Request("", "/", std::string("Bearer ") + kToken);
  keyless.key.clear();
  EXPECT_EQ(DecideHandshake(keyless, Allowlist(""), Lockdown(true, kToken)), HandshakeDecision::kDrop);
}

TEST(Lockdown, TheRequestCarriesTargetAndAuthorization) {
  const std::string bytes =
      "GET /?token=abc HTTP/1.1\r\nHost: 127.0.0.1\r\nAUTHORIZATION:  Bearer xyz \r\nSec-WebSocket-Key: k\r\n\r\n";
  MemorySource source(bytes, 5);
  BufferedReader reader(source);
  const auto request = ReadHandshakeRequest(reader);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/?token=abc");
  EXPECT_EQ(request->authorization, "Bearer xyz");
  EXPECT_EQ(PresentedToken(*request), "xyz");  // the header before the target
  HandshakeRequest queryOnly = *request;
  queryOnly.authorization.clear();
  EXPECT_EQ(PresentedToken(queryOnly), "abc");
  EXPECT_TRUE(TokensMatch(kToken, kToken));
  EXPECT_FALSE(TokensMatch("", ""));
  EXPECT_FALSE(TokensMatch(std::string(kToken) + "0", kToken));
}

// A folder of its own with a token file in it.
class TokenFolder {
 public:
  TokenFolder() : mDir(test::MakeTempFolder("kem-token-")) {}
  ~TokenFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
  }
  // A user folder (HOME or APPDATA) with the token file where the plug-in looks.
  std::string Home() const { return mDir; }
  std::string Path() const { return test::TokenPathIn(mDir); }
  void Write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path()).parent_path());
    std::ofstream(Path(), std::ios::binary) << text;
  }

 private:
  std::string mDir;
};

// The lock-down state of the file at path, or nullopt when it did not come
// within a few seconds (the reading thread is left behind).
std::optional<platform::Lockdown> ReadSoon(const std::string& path) {
  auto done = std::make_shared<std::promise<platform::Lockdown>>();
  std::future<platform::Lockdown> result = done->get_future();
  std::thread([done, path] { done->set_value(platform::ReadLockdown(path)); }).detach();
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

#if defined(_WIN32)
TEST(TokenFile, OnlyAFileForTheUserAloneGivesAToken) {
  TokenFolder alone, shared, folder;
  // A shared file and a folder are refused on any Windows.
  ASSERT_TRUE(test::WriteTokenFile(shared.Home(), kToken, true));
  std::filesystem::create_directories(folder.Path());
  for (const std::string& path : {shared.Path(), folder.Path()}) {
    SCOPED_TRACE(path);
    const auto lockdown = ReadSoon(path);
    ASSERT_TRUE(lockdown);
    EXPECT_TRUE(lockdown->on);
    EXPECT_FALSE(lockdown->token);
  }
  EXPECT_FALSE(ReadSoon(alone.Path() + ".missing")->on);
  if (!test::PrivateFilesKept()) GTEST_SKIP() << "this Windows keeps no access list for a file (Wine): a token file for the user alone cannot be made here";
  ASSERT_TRUE(test::WriteTokenFile(alone.Home(), std::string(kToken) + "\r\n"));
  EXPECT_EQ(ReadSoon(alone.Path())->token, std::optional<std::string>(kToken));
}
#else
TEST(TokenFile, OnlyAFileForTheUserAloneGivesAToken) {
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    bool on;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"the user's alone", std::string(kToken) + "\n", 0600, true, std::string(kToken)},
      {"read-only for the user", std::string("  ") + kToken + "  \nsecond line\n", 0400, true, std::string(kToken)},
      {"others may read it", kToken, 0644, true, std::nullopt},
      {"the group may write it", kToken, 0620, true, std::nullopt},
      {"others may only run it", kToken, 0601, true, std::nullopt},
      {"empty", "", 0600, true, std::nullopt},
      {"blank first line", "\n" + std::string(kToken), 0600, true, std::nullopt},
      {"longer than a token file is", std::string(2000, 'a'), 0600, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TokenFolder folder;
    folder.Write(c.text);
    ASSERT_EQ(::chmod(folder.Path().c_str(), c.mode), 0);
    const auto lockdown = ReadSoon(folder.Path());
    ASSERT_TRUE(lockdown);
    EXPECT_EQ(lockdown->on, c.on);
    EXPECT_EQ(lockdown->token, c.token);
  }
  // Nothing there: off. A FIFO or a folder there: on, with no token, at once.
  TokenFolder none, fifo, folder;
  EXPECT_FALSE(ReadSoon(none.Path())->on);
  std::filesystem::create_directories(std::filesystem::path(fifo.Path()).parent_path());
  ASSERT_EQ(::mkfifo(fifo.Path().c_str(), 0600), 0);
  std::filesystem::create_directories(folder.Path());
  for (const TokenFolder* f : {&fifo, &folder}) {
    SCOPED_TRACE(f->Path());
    const auto lockdown = ReadSoon(f->Path());
    ASSERT_TRUE(lockdown) << "the read blocked";
    EXPECT_TRUE(lockdown->on);
    EXPECT_FALSE(lockdown->token);
  }
}
#endif

// Read afresh: a token changed between two reads is the new one at once.
TEST(TokenFile, AChangedTokenCountsAtOnce) {
  if (!test::PrivateFilesKept()) GTEST_SKIP() << "this Windows keeps no access list for a file (Wine)";
  TokenFolder folder;
  ASSERT_TRUE(test::WriteTokenFile(folder.Home(), "first-token-aaaaaaaaaaaaaaaaaaaaaaa\n"));
  EXPECT_EQ(platform::ReadLockdown(folder.Path()).token, std::optional<std::string>("first-token-aaaaaaaaaaaaaaaaaaaaaaa"));
  ASSERT_TRUE(test::WriteTokenFile(folder.Home(), "second-token-bbbbbbbbbbbbbbbbbbbbbb\n"));
  EXPECT_EQ(platform::ReadLockdown(folder.Path()).token, std::optional<std::string>("second-token-bbbbbbbbbbbbbbbbbbbbbb"));
}

}  // namespace
}  // namespace KEM
