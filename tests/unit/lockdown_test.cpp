// Lock-down: the handshake decision in both modes (a token a request
// presents gets it nothing), and the token file read as the user's alone (or
// refused).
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

#include <nlohmann/json.hpp>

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
  return [on, token] { return platform::Lockdown{on, token, {}}; };
}

PeerLookup Peer(platform::PeerUser user) {
  return [user] { return platform::PeerIdentity{user, user == platform::PeerUser::kSameUser ? "" : "a test's word"}; };
}

HandshakeRequest Request(const std::string& origin, const std::string& target = "/") {
  HandshakeRequest request;
  request.key = "dGhlIHNhbXBsZSBub25jZQ==";
  request.origin = origin;
  request.target = target;
  return request;
}

constexpr auto kAccept = HandshakeDecision::kAccept;
constexpr auto kRefuse = HandshakeDecision::kRefuse;

TEST(Lockdown, DecisionTableInBothModes) {
  using platform::PeerUser;
  const std::string listed =
      "chrome-extension://abcdefghijklmnop\nmoz-extension://5a7c\n# a comment\nnull\npanels.example\n"
      "*.wild.example\nhttp://plain.example\n";
  struct Case {
    const char* what;
    HandshakeRequest request;
    HandshakeDecision off;       // no token file
    HandshakeDecision same;      // locked down, the peer runs as this user
    HandshakeDecision stranger;  // locked down, the peer runs as another user (or cannot be placed)
    HandshakeDecision broken;    // a token file that gives no token, the peer another user
  };
  const Case cases[] = {
      {"no Origin", Request(""), kAccept, kAccept, kRefuse, kRefuse},
      // The token itself is no key: another account's program pairs instead.
      {"no Origin, the token in the target", Request("", std::string("/?token=") + kToken), kAccept, kAccept, kRefuse,
       kRefuse},
      {"an extension listed by its full origin", Request("chrome-extension://abcdefghijklmnop"), kAccept, kAccept,
       kRefuse, kRefuse},
      {"an extension not listed", Request("chrome-extension://zzzzzzzzzzzzzzzz"), kAccept, kRefuse, kRefuse, kRefuse},
      {"the listed id under another scheme", Request("moz-extension://abcdefghijklmnop"), kAccept, kRefuse, kRefuse,
       kRefuse},
      {"a listed extension in capitals", Request("MOZ-EXTENSION://5A7C"), kAccept, kAccept, kRefuse, kRefuse},
      {"an app scheme not listed", Request("app://editor"), kAccept, kRefuse, kRefuse, kRefuse},
      {"no scheme at all", Request("garbage"), kAccept, kRefuse, kRefuse, kRefuse},
      {"the vendor over https", Request("https://kem-engine.dev"), kAccept, kAccept, kRefuse, kRefuse},
      {"below the vendor over https", Request("https://panel.kemengine.app"), kAccept, kAccept, kRefuse, kRefuse},
      {"the vendor over http", Request("http://kem-engine.dev"), kAccept, kRefuse, kRefuse, kRefuse},
      {"loopback over http", Request("http://localhost:3000"), kAccept, kAccept, kRefuse, kRefuse},
      {"a bare host entry over https", Request("https://panels.example"), kAccept, kAccept, kRefuse, kRefuse},
      {"a bare host entry over http", Request("http://panels.example"), kAccept, kRefuse, kRefuse, kRefuse},
      {"a wildcard entry over https", Request("https://a.wild.example"), kAccept, kAccept, kRefuse, kRefuse},
      {"a wildcard entry over http", Request("http://a.wild.example:8080"), kAccept, kRefuse, kRefuse, kRefuse},
      {"a full http:// entry over http", Request("http://plain.example:8080"), kAccept, kAccept, kRefuse, kRefuse},
      {"a full http:// entry over https", Request("https://plain.example"), kAccept, kRefuse, kRefuse, kRefuse},
      {"an unknown https site", Request("https://example.com"), kRefuse, kRefuse, kRefuse, kRefuse},
      {"null, listed", Request("null"), kAccept, kAccept, kRefuse, kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AllowlistOpener list = Allowlist(listed);
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(false, std::nullopt), Peer(PeerUser::kOtherUser)), c.off);
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(true, kToken), Peer(PeerUser::kSameUser)), c.same);
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(true, kToken), Peer(PeerUser::kOtherUser)), c.stranger);
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(true, kToken), Peer(PeerUser::kUnknown)), c.stranger);
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(true, kToken), {}), c.stranger);
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(true, std::nullopt), Peer(PeerUser::kOtherUser)), c.broken);
    // An unusable token file still lets the user's own programs in.
    EXPECT_EQ(DecideHandshake(c.request, list, Lockdown(true, std::nullopt), Peer(PeerUser::kSameUser)), c.same);
  }
  // A host pattern without a scheme never lets an extension in, locked down.
  EXPECT_EQ(DecideHandshake(Request("chrome-extension://abc"), Allowlist("abc\n"), Lockdown(true, kToken),
                            Peer(PeerUser::kSameUser)),
            kRefuse);
  EXPECT_EQ(DecideHandshake(Request("chrome-extension://abc"), Allowlist("abc\n"), Lockdown(false, {})), kAccept);
  // No key: dropped in every mode.
  HandshakeRequest keyless = Request("", std::string("/?token=") + kToken);
  keyless.key.clear();
  EXPECT_EQ(DecideHandshake(keyless, Allowlist(""), Lockdown(true, kToken)), HandshakeDecision::kDrop);
}

// The system's word is asked only locked down, and only when the Origin did not settle it.
TEST(Lockdown, ThePeerIsLookedUpOnlyWhenItDecides) {
  int asked = 0;
  const PeerLookup counting = [&asked] {
    ++asked;
    return platform::PeerIdentity{platform::PeerUser::kSameUser, {}};
  };
  const AllowlistOpener none = [] { return nullptr; };
  EXPECT_EQ(DecideHandshake(Request(""), none, Lockdown(false, {}), counting), kAccept);
  EXPECT_EQ(DecideHandshake(Request("http://localhost"), none, Lockdown(false, {}), counting), kAccept);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(DecideHandshake(Request("https://example.com"), none, Lockdown(true, kToken), counting), kRefuse);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(DecideHandshake(Request(""), none, Lockdown(true, kToken), counting), kAccept);
  EXPECT_EQ(asked, 1);
}

TEST(Lockdown, TheRequestCarriesItsTarget) {
  const std::string bytes =
      "GET /kem-pair?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAUTHORIZATION:  Bearer xyz \r\nSec-WebSocket-Key: k\r\n\r\n";
  MemorySource source(bytes, 5);
  BufferedReader reader(source);
  const auto request = ReadHandshakeRequest(reader);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/kem-pair?x=1");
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
  // The engine's folder, with its trailing separator.
  std::string Folder() const {
    const std::string path = Path();
    return path.substr(0, path.size() - std::string("token").size());
  }
  void Write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path()).parent_path());
    std::ofstream(Path(), std::ios::binary) << text;
  }

 private:
  std::string mDir;
};

// The lock-down state of the token file in folder, or nullopt when it did not
// come within a few seconds (the reading thread is left behind).
std::optional<platform::Lockdown> ReadSoon(const std::string& folder, const std::string& name = "token") {
  auto done = std::make_shared<std::promise<platform::Lockdown>>();
  std::future<platform::Lockdown> result = done->get_future();
  std::thread([done, folder, name] { done->set_value(platform::ReadLockdown(folder, name)); }).detach();
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// The token text's rule, from the table the JavaScript reader runs too.
TEST(TokenFile, TheSharedTableOfTokenTexts) {
  const auto table = nlohmann::json::parse(
#include "token_cases.inc"
  );
  ASSERT_GE(table["cases"].size(), 5u);
  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c["what"].get<std::string>());
    const std::optional<std::string> expected =
        c["token"].is_null() ? std::nullopt : std::optional<std::string>(c["token"].get<std::string>());
    EXPECT_EQ(platform::TokenFromText(c["text"].get<std::string>()), expected);
  }
}

#if defined(_WIN32)
TEST(TokenFile, OnlyAFileForTheUserAloneGivesAToken) {
  TokenFolder alone, shared, folder;
  // A shared file and a folder are refused on any Windows.
  ASSERT_TRUE(test::WriteTokenFile(shared.Home(), kToken, true));
  std::filesystem::create_directories(folder.Path());
  for (const TokenFolder* f : {&shared, &folder}) {
    SCOPED_TRACE(f->Path());
    const auto lockdown = ReadSoon(f->Folder());
    ASSERT_TRUE(lockdown);
    EXPECT_TRUE(lockdown->on);
    EXPECT_FALSE(lockdown->token);
    EXPECT_FALSE(lockdown->problem.empty());
  }
  EXPECT_FALSE(ReadSoon(alone.Folder(), "token.missing")->on);
  ASSERT_TRUE(test::WriteTokenFile(alone.Home(), std::string(kToken) + "\r\n"));
  EXPECT_EQ(ReadSoon(alone.Folder())->token, std::optional<std::string>(kToken));
}
#else
TEST(TokenFile, OnlyAFileForTheUserAloneGivesAToken) {
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    mode_t folderMode;
    std::optional<std::string> token;
    const char* problem;  // a part of the problem's text; "" when there is a token
  };
  const std::string shortToken = std::string(kToken).substr(0, platform::kTokenMinChars - 1);
  const std::string shortest = std::string(kToken).substr(0, platform::kTokenMinChars);
  const Case cases[] = {
      {"the user's alone", std::string(kToken) + "\n", 0600, 0700, std::string(kToken), ""},
      {"read-only for the user", std::string("  ") + kToken + "  \nsecond line\n", 0400, 0755, std::string(kToken), ""},
      {"a byte-order mark and CR LF", "\xEF\xBB\xBF" + std::string(kToken) + "\r\n", 0600, 0700, std::string(kToken), ""},
      {"others may read it", kToken, 0644, 0700, std::nullopt, "may be read or written by others (mode 644"},
      {"the group may write it", kToken, 0620, 0700, std::nullopt, "may be read or written by others"},
      {"others may only run it", kToken, 0601, 0700, std::nullopt, "may be read or written by others"},
      {"the folder others may write", kToken, 0600, 0777, std::nullopt, "may be written by others (mode 777"},
      {"the folder the group may write", kToken, 0600, 0770, std::nullopt, "may be written by others (mode 770"},
      {"empty", "", 0600, 0700, std::nullopt, "holds no token"},
      {"blank first line", "\n" + std::string(kToken), 0600, 0700, std::nullopt, "holds no token"},
      {"shorter than 128 bits", shortToken + "\n", 0600, 0700, std::nullopt, "shorter than 128 bits"},
      {"exactly 128 bits", shortest + "\n", 0600, 0700, shortest, ""},
      {"longer than a token file is", std::string(2000, 'a'), 0600, 0700, std::nullopt, "longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TokenFolder folder;
    folder.Write(c.text);
    ASSERT_EQ(::chmod(folder.Path().c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(folder.Folder().c_str(), c.folderMode), 0);
    const auto lockdown = ReadSoon(folder.Folder());
    ASSERT_TRUE(lockdown);
    EXPECT_TRUE(lockdown->on);
    EXPECT_EQ(lockdown->token, c.token);
    EXPECT_NE(lockdown->problem.find(c.problem), std::string::npos) << lockdown->problem;
    EXPECT_EQ(lockdown->problem.empty(), c.token.has_value()) << lockdown->problem;
  }
  // Nothing there: off. A FIFO or a folder there: on, with no token, at once.
  TokenFolder none, fifo, folder;
  EXPECT_FALSE(ReadSoon(none.Folder())->on);
  std::filesystem::create_directories(std::filesystem::path(fifo.Path()).parent_path());
  ASSERT_EQ(::mkfifo(fifo.Path().c_str(), 0600), 0);
  std::filesystem::create_directories(folder.Path());
  for (const TokenFolder* f : {&fifo, &folder}) {
    SCOPED_TRACE(f->Path());
    const auto lockdown = ReadSoon(f->Folder());
    ASSERT_TRUE(lockdown) << "the read blocked";
    EXPECT_TRUE(lockdown->on);
    EXPECT_FALSE(lockdown->token);
  }
}

// A link is not followed, even to a file that is the user's alone; a link
// to the folder is (what matters is the folder it reaches).
TEST(TokenFile, ALinkedTokenFileGivesNoToken) {
  TokenFolder real, linked;
  real.Write(std::string(kToken) + "\n");
  ASSERT_EQ(::chmod(real.Path().c_str(), 0600), 0);
  std::filesystem::create_directories(linked.Folder());
  std::filesystem::create_symlink(real.Path(), linked.Path());
  const auto lockdown = ReadSoon(linked.Folder());
  ASSERT_TRUE(lockdown);
  EXPECT_TRUE(lockdown->on);
  EXPECT_FALSE(lockdown->token);
  EXPECT_NE(lockdown->problem.find("symbolic link"), std::string::npos) << lockdown->problem;

  TokenFolder viaFolder;
  std::filesystem::create_symlink(real.Folder(), viaFolder.Home() + "/engine");
  EXPECT_EQ(ReadSoon(viaFolder.Home() + "/engine/")->token, std::optional<std::string>(kToken));
}

// Locked down, origins.txt that others may change is not read: as if empty.
TEST(TokenFile, LockedDownAnAllowlistOthersMayChangeIsNotRead) {
  TokenFolder home;
  const std::string previous = std::getenv(test::UserFolderVariable()) ? std::getenv(test::UserFolderVariable()) : "";
  test::SetEnvVar(test::UserFolderVariable(), home.Home());
  std::filesystem::create_directories(home.Folder());
  std::ofstream(home.Folder() + "origins.txt") << "panels.example\n";
  const auto allowed = [] { return IsOriginAllowed("https://panels.example", {}, true); };
  struct Case {
    mode_t file, folder;
    bool allowed;
  };
  for (const Case& c : {Case{0644, 0755, true}, Case{0664, 0755, false}, Case{0646, 0755, false},
                        Case{0644, 0775, false}, Case{0600, 0700, true}}) {
    SCOPED_TRACE(std::to_string(c.file) + " in " + std::to_string(c.folder));
    ASSERT_EQ(::chmod((home.Folder() + "origins.txt").c_str(), c.file), 0);
    ASSERT_EQ(::chmod(home.Folder().c_str(), c.folder), 0);
    EXPECT_EQ(allowed(), c.allowed);
    EXPECT_TRUE(IsOriginAllowed("https://panels.example", {}, false));  // not locked down: read as always
  }
  test::SetEnvVar(test::UserFolderVariable(), previous);
}
#endif

// Read afresh: a token changed between two reads is the new one at once.
TEST(TokenFile, AChangedTokenCountsAtOnce) {
  TokenFolder folder;
  ASSERT_TRUE(test::WriteTokenFile(folder.Home(), "first-token-aaaaaaaaaaaaaaaaaaaaaaa\n"));
  EXPECT_EQ(platform::ReadLockdown(folder.Folder()).token, std::optional<std::string>("first-token-aaaaaaaaaaaaaaaaaaaaaaa"));
  ASSERT_TRUE(test::WriteTokenFile(folder.Home(), "second-token-bbbbbbbbbbbbbbbbbbbbbb\n"));
  EXPECT_EQ(platform::ReadLockdown(folder.Folder()).token, std::optional<std::string>("second-token-bbbbbbbbbbbbbbbbbbbbbb"));
}

}  // namespace
}  // namespace KEM
