// origins.txt with scope words: what each line means, and what an origin gets
// (the most specific matching entry decides), in both modes.
#include "server/allowlist.h"

#include <gtest/gtest.h>

#include <sstream>

#include "server/handshake.h"

namespace KEM {
namespace {

std::vector<AllowlistEntry> Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseAllowlist(in);
}

TEST(Allowlist, EachLineAndItsScopes) {
  const auto entries = Parse(
      "# a comment line\n"
      "https://Panel.Example read switch   # a tally panel\n"
      "\n"
      "*.studio.example\n"
      "chrome-extension://abcdef read\n"
      "https://bad.example read write\n"
      "tally.example READ diag\n");
  ASSERT_EQ(entries.size(), 5u);
  struct Expected {
    int line;
    std::string entry, scheme, host;
    ScopeSet scopes;
    bool valid;
  };
  const Expected expected[] = {
      {2, "https://panel.example", "https", "panel.example", kScopeRead | kScopeSwitch, true},
      {4, "*.studio.example", "", "*.studio.example", kAllScopes, true},
      {5, "chrome-extension://abcdef", "chrome-extension", "abcdef", kScopeRead, true},
      {6, "https://bad.example", "https", "bad.example", kAllScopes, false},
      {7, "tally.example", "", "tally.example", kScopeRead | kScopeDiag, true},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].written);
    EXPECT_EQ(entries[i].line, expected[i].line);
    EXPECT_EQ(entries[i].entry, expected[i].entry);
    EXPECT_EQ(entries[i].scheme, expected[i].scheme);
    EXPECT_EQ(entries[i].host, expected[i].host);
    EXPECT_EQ(entries[i].invalid.empty(), expected[i].valid) << entries[i].invalid;
    if (expected[i].valid) {
      EXPECT_EQ(entries[i].scopes, expected[i].scopes);
    }
  }
  EXPECT_EQ(entries[3].invalid, "\"write\" is not a scope (read, switch, exec, diag)");
  EXPECT_EQ(entries[0].written, "https://Panel.Example read switch");
}

TEST(Allowlist, WhatAnOriginGets) {
  const auto list = Parse(
      "*.studio.example read\n"                  // 1
      "cut.studio.example read switch\n"         // 2: more specific than 1
      "https://cut.studio.example exec\n"        // 3: a full origin of its scheme, more specific still
      "kem-engine.dev read   # narrows the vendor\n"  // 4
      "chrome-extension://tallyext read\n"       // 5
      "https://odd.example read bogus\n"         // 6: invalid, ignored
      "*.deep.studio.example diag\n"             // 7: a longer wildcard than 1
      "http://plain.example switch\n");          // 8
  struct Case {
    const char* origin;
    bool lockedDown;
    bool allowed;
    ScopeSet scopes;
    int line;
  };
  const Case cases[] = {
      {"https://a.studio.example", false, true, kScopeRead, 1},
      {"http://cut.studio.example", false, true, kScopeExec, 3},  // a full https entry: its host on either scheme
      {"https://cut.studio.example:8443", false, true, kScopeExec, 3},
      {"https://cut.studio.example", true, true, kScopeExec, 3},
      {"http://cut.studio.example", true, false, 0, 0},  // locked: the full entry is https only, and host patterns too
      {"https://a.studio.example", true, true, kScopeRead, 1},
      {"https://x.deep.studio.example", false, true, kScopeDiag, 7},
      {"https://kem-engine.dev", false, true, kScopeRead, 4},
      {"https://panel.kem-engine.dev", false, true, kScopeRead, 4},  // below it: the built-in group, capped by line 4
      {"https://panel.kem-engine.dev", true, true, kScopeRead, 4},
      {"https://kemengine.app", false, true, kAllScopes, 0},  // the other vendor domain is a group of its own
      {"chrome-extension://tallyext", false, true, kScopeRead, 5},
      {"chrome-extension://tallyext", true, true, kScopeRead, 5},
      {"chrome-extension://other", false, true, kAllScopes, 0},  // not policed by default
      {"chrome-extension://other", true, false, 0, 0},
      {"https://odd.example", false, false, 0, 0},  // its line is invalid
      {"http://plain.example:8080", true, true, kScopeSwitch, 8},
      {"http://localhost:3000", true, true, kAllScopes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + (c.lockedDown ? " locked down" : ""));
    const OriginVerdict verdict = JudgeOrigin(c.origin, list, c.lockedDown);
    EXPECT_EQ(verdict.allowed, c.allowed) << verdict.why;
    if (c.allowed) {
      EXPECT_EQ(verdict.scopes, c.scopes) << verdict.why;
    }
    EXPECT_EQ(verdict.line, c.line) << verdict.why;
  }
}

// Each built-in group is one unit: an entry for any member caps all of it,
// with what every such entry grants; other groups and listed hosts are untouched.
TEST(Allowlist, AnEntryForOneBuiltInHostCapsItsWholeGroup) {
  struct Case {
    const char* list;
    const char* origin;
    ScopeSet scopes;
    int line;
  };
  const Case cases[] = {
      {"localhost read\n", "http://127.0.0.1:5173", kScopeRead, 1},
      {"localhost read\n", "http://[::1]:5173", kScopeRead, 1},
      {"localhost read\n", "https://LOCALHOST", kScopeRead, 1},
      {"http://127.0.0.1:9000 read\n", "http://localhost:5173", kScopeRead, 1},
      {"[::1] switch\n", "http://127.0.0.1", kScopeSwitch, 1},
      {"localhost read\n", "https://app.kem-engine.dev", kAllScopes, 0},
      {"kem-engine.dev read\n", "https://app.kem-engine.dev", kScopeRead, 1},
      {"*.kem-engine.dev read switch\n", "https://kem-engine.dev", kScopeRead | kScopeSwitch, 1},
      {"https://tally.kem-engine.dev read\n", "https://other.kem-engine.dev", kScopeRead, 1},
      {"kemengine.app read\n", "https://kem-engine.dev", kAllScopes, 0},
      // Two entries for the group: only what both grant.
      {"localhost read switch\n127.0.0.1 read exec\n", "http://[::1]:8080", kScopeRead, 1},
      // A listed member keeps its own line's scopes.
      {"localhost read\n127.0.0.1 read exec\n", "http://127.0.0.1:8080", kScopeRead | kScopeExec, 2},
      // A wider entry of no group is no cap (it matches the host itself when it applies).
      {"*.dev read\n", "http://localhost", kAllScopes, 0},
      {"*.example read\nnull\n", "http://localhost", kAllScopes, 0},
      // An invalid line caps nothing.
      {"localhost reed\n", "http://127.0.0.1", kAllScopes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.origin);
    for (bool lockedDown : {false, true}) {
      const OriginVerdict verdict = JudgeOrigin(c.origin, Parse(c.list), lockedDown);
      ASSERT_TRUE(verdict.allowed) << verdict.why;
      EXPECT_EQ(verdict.scopes, c.scopes) << verdict.why;
      EXPECT_EQ(verdict.line, c.line) << verdict.why;
    }
  }
  EXPECT_EQ(JudgeOrigin("http://[::1]", Parse("localhost read\n"), false).why,
            "built in (loopback), capped by origins.txt line 1");
}

// The handshake gives a page its entry's scopes in both modes, and a client
// without an Origin every scope.
TEST(Allowlist, TheHandshakeAdmitsWithTheEntrysScopes) {
  const AllowlistOpener list = [] { return std::make_unique<std::istringstream>("http://localhost read\n"); };
  HandshakeRequest request;
  request.key = "dGhlIHNhbXBsZSBub25jZQ==";
  request.origin = "http://localhost:5173";
  const LockdownReader off = [] { return platform::Lockdown{}; };
  const LockdownReader on = [] { return platform::Lockdown{true, std::string(40, 'a'), {}}; };
  const PeerLookup same = [] { return platform::PeerIdentity{platform::PeerUser::kSameUser, {}}; };
  for (const LockdownReader& mode : {off, on}) {
    const Admission page = AdmitHandshake(request, list, mode, same);
    EXPECT_EQ(page.decision, HandshakeDecision::kAccept);
    EXPECT_EQ(page.scopes, kScopeRead);
    HandshakeRequest program = request;
    program.origin.clear();
    EXPECT_EQ(AdmitHandshake(program, list, mode, same).scopes, kAllScopes);
  }
}

}  // namespace
}  // namespace KEM
