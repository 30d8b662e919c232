// kem lock, kem unlock: lock-down's token file made (a new random token for
// this user alone, written whole under a fresh name and renamed into place)
// or removed. The engine reads the file every quarter second: no restart.
#include <cstdio>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/token.h"
#include "tool/local.h"
#include "tool/screen.h"
#include "tool/verbs.h"

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;


}  // namespace

// Writes a fresh token, then reads it back through ReadTokenState, so the fingerprint and
// usability shown are what the engine's own reading yields. Any failure is reported with exit code
// 1.
int Lock(const Options& options) {
  const std::string folder = EngineFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "kem lock: the engine's folder is not known (HOME, or APPDATA on Windows, is unset)\n");
    return 1;
  }
  // Read before writing, so "replaced" and the title tell whether an earlier token was
  // overwritten.
  const bool wasOn = ReadTokenState().on;
  const std::string token = platform::RandomHex(32);  // 256 bits
  std::string problem = token.empty() ? "the system gave no random bytes for a token" : "";
  // The write is tried only when a token was made. Its failure text becomes problem, and the state
  // is still read afterwards for the file path.
  if (problem.empty()) problem = platform::WriteFileWhole(folder, "token", token + "\n", platform::FileGuard::kSecret);
  // What the engine will make of it, by its own rules.
  const TokenState state = ReadTokenState();
  // A token written without error but still unusable by the engine's rules reports the engine's
  // own reason.
  if (problem.empty() && !state.usable) problem = state.problem;
  Json out{{"verb", "lock"}, {"done", problem.empty()}, {"file", state.file}, {"replaced", wasOn},
           {"fingerprint", problem.empty() ? state.fingerprint : ""}, {"problem", problem}};
  Screen screen(options.colour);
  if (!problem.empty()) {
    screen.Title("Lock-down could not be turned on");
    screen.Row("token file", problem, Tone::kBad);
    return Answer(options, out, screen, 1);
  }
  screen.Title(std::string("Lock-down is on") + (wasOn ? " with a new token" : ""));
  screen.Row("token", state.fingerprint + "... in " + state.file + " (this user's alone)", Tone::kGood);
  screen.Line("  Programs of this user get in; programs of other users only with the token.");
  screen.Line("  Pages get in from origins.txt over https, extensions only when listed in full");
  screen.Line("  (kem allow chrome-extension://ID). Connections that no longer qualify are closed.");
  if (wasOn) screen.Next("Programs that were given the old token need the new one.");
  screen.Next("kem status shows what is let in; kem unlock ends lock-down.");
  return Answer(options, out, screen, 0);
}

int Unlock(const Options& options) {
  const std::string folder = EngineFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "kem unlock: the engine's folder is not known (HOME, or APPDATA on Windows, is unset)\n");
    return 1;
  }
  bool existed = false;
  // A missing file is not a failure: problem stays empty and existed false, so the "was off" title
  // is shown with exit code 0.
  const std::string problem = platform::RemoveFile(folder, "token", &existed);
  const std::string file = platform::UserTokenPath();
  Json out{{"verb", "unlock"}, {"done", problem.empty()}, {"file", file}, {"removed", existed}, {"problem", problem}};
  Screen screen(options.colour);
  if (!problem.empty()) {
    screen.Title("Lock-down is still on");
    screen.Row("token file", problem, Tone::kBad);
    return Answer(options, out, screen, 1);
  }
  screen.Title(existed ? "Lock-down is off: " + file + " removed" : "Lock-down was off: there is no " + file);
  screen.Line("  Every program of this computer may connect; pages by origins.txt and the built-in origins.");
  return Answer(options, out, screen, 0);
}

}  // namespace KEM::tool
