// Permissions on the wire: a page listed in origins.txt with scope words may
// do what they grant and nothing else. Every command of the dispatcher's
// scope table is sent by clients holding each single scope; a denied command
// gets its exact denied reply and makes no host call at all.
#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/command_scopes.h"
#include "tests/support/server_fixture.h"

namespace KEM::test {
namespace {

using ScopesTest = ServerTest;

// One request for each command of the table (and one run as a host command).
const std::map<std::string_view, std::string> kSamples = {
    {"get.version", "get.version"},
    {"get.info", "get.info"},
    {"vitals.subscribe", "vitals.subscribe"},
    {"get.angle:", "get.angle:0"},
    {"debug.tlscan:", "debug.tlscan:0:10"},
    {"dump.angle:", "dump.angle:0"},
    {"get.clipsize:", "get.clipsize:0"},
    {"get.clipsize.marker:", "get.clipsize.marker:Interview"},
    {"get.angle.marker:", "get.angle.marker:Interview"},
    {"multicam.angle:", "multicam.angle:2"},
    {"get.commands", "get.commands"},
    {"exec:", "exec:Edit:cmd.edit.razor"},
    {"get.transitions:", "get.transitions:0"},
    {"get.sequence", "get.sequence"},
    {"get.angle.now", "get.angle.now"},
    {"angle.subscribe", "angle.subscribe"},
    {"timecode.subscribe", "timecode.subscribe"},
    {"meters.subscribe", "meters.subscribe"},
    {"vitals.unsubscribe", "vitals.unsubscribe"},
    {"angle.unsubscribe", "angle.unsubscribe"},
    {"timecode.unsubscribe", "timecode.unsubscribe"},
    {"meters.unsubscribe", "meters.unsubscribe"},
    {"events.since", "events.since:malformed"},  // its scope is checked first; malformed, it subscribes nothing
    {"", "cmd.edit.razor"},  // a host command by name
};

// What one request brought back before the reply to a get.version sent after it.
std::vector<std::string> RepliesTo(WsClient& client, const std::string& request) {
  client.SendText(request);
  client.SendText("get.version");
  std::vector<std::string> replies;
  for (int versions = request == "get.version" ? 2 : 1; versions > 0;) {
    const std::string text = client.ReadText(10000);
    if (text.empty()) break;
    if (text == "version:1.2.4" && --versions == 0) break;
    if (text.rfind("vitals:", 0) == 0 || text.rfind("event:", 0) == 0) continue;  // pushes of earlier rows
    replies.push_back(text);
  }
  return replies;
}

TEST_F(ScopesTest, EachCommandNeedsItsScopeAndADeniedOneRunsNothing) {
  WriteFile(AllowlistPath(),
            "http://read.test read\nhttp://switch.test switch\nhttp://exec.test exec\nhttp://diag.test diag\n"
            "http://all.test   # no words: every scope\n");
  Start();
  for (const CommandScope& rule : kCommandScopes) EXPECT_TRUE(kSamples.count(rule.command)) << rule.command;
  struct Holder {
    const char* origin;
    ScopeSet scopes;
  };
  const Holder holders[] = {{"http://read.test", kScopeRead}, {"http://switch.test", kScopeSwitch},
                            {"http://exec.test", kScopeExec}, {"http://diag.test", kScopeDiag},
                            {"http://all.test", kAllScopes}};
  for (const Holder& holder : holders) {
    auto client = Client(holder.origin);
    for (const auto& [command, request] : kSamples) {
      SCOPED_TRACE(std::string(holder.origin) + " " + request);
      const CommandScope& rule = ScopeOfCommand(command);
      const bool allowed = (rule.scope & holder.scopes) == rule.scope;
      const uint64_t callsBefore = host->HostCalls();
      const std::vector<std::string> replies = RepliesTo(*client, request);
      if (allowed) {
        for (const std::string& reply : replies) EXPECT_EQ(reply.find(":denied"), std::string::npos) << reply;
      } else {
        EXPECT_EQ(replies, std::vector<std::string>{std::string(rule.denied)});
        EXPECT_EQ(host->HostCalls(), callsBefore) << "a denied command reached the host";
      }
    }
    client->SendText("vitals.unsubscribe");
    client->SendText("angle.unsubscribe");
    client->SendText("timecode.unsubscribe");
    client->SendText("meters.unsubscribe");
  }
}

TEST_F(ScopesTest, ADeniedSubscriptionPushesNothing) {
  WriteFile(AllowlistPath(), "http://switcher.test switch\n");
  Start();
  auto client = Client("http://switcher.test");
  client->SendText("vitals.subscribe");
  EXPECT_EQ(client->ReadText(), "vitals.error:denied");
  client->SendText("angle.subscribe");
  EXPECT_EQ(client->ReadText(), "angle.error:denied");
  // A vitals message comes about once a second to a subscriber: none here.
  const auto frame = client->ReadFrame(2500);
  EXPECT_FALSE(frame) << frame->payload;
  client->SendText("multicam.angle:2");
  EXPECT_EQ(client->ReadText().rfind("multicam.angle.", 0), 0u);
  client->SendText("multicam.angle:2");
  EXPECT_EQ(client->ReadText().find("denied"), std::string::npos);
}

TEST_F(ScopesTest, InfoNamesTheScopesOnlyWhenNotAll) {
  WriteFile(AllowlistPath(), "http://tally.test read switch\nhttp://localhost read  # narrows the built-in host\n");
  Start();
  auto full = Client();
  const std::string fullInfo = Ask(*full, "get.info");
  EXPECT_EQ(fullInfo.find("scopes"), std::string::npos);
  EXPECT_EQ(fullInfo.substr(fullInfo.size() - 18), "\"telemetry\":false}");
  auto tally = Client("http://tally.test");
  const std::string info = Ask(*tally, "get.info");
  EXPECT_EQ(info.substr(0, info.find(",\"scopes\"")) + "}", fullInfo);  // today's bytes, then the scopes
  EXPECT_EQ(info.substr(info.find(",\"scopes\"")), ",\"scopes\":[\"read\",\"switch\"]}");
  auto local = Client("http://localhost:5173");
  EXPECT_EQ(nlohmann::json::parse(Ask(*local, "get.info").substr(5))["scopes"], nlohmann::json::array({"read"}));
  // The other loopback names are narrowed with it: this computer's names are one group.
  auto other = Client("http://127.0.0.1:5173");
  EXPECT_EQ(nlohmann::json::parse(Ask(*other, "get.info").substr(5))["scopes"], nlohmann::json::array({"read"}));
  auto vendor = Client("https://app.kem-engine.dev");  // another group: every scope
  EXPECT_EQ(Ask(*vendor, "get.info").find("scopes"), std::string::npos);
}

}  // namespace
}  // namespace KEM::test
