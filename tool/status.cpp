// kem status: is anything listening on the engine's port, is it KEM Engine,
// lock-down as this computer's files say it (and why a token file cannot be
// used), the engine's originPolicy against them, and origins.txt line by line.
#include <cstdio>

#include "platform/file.h"
#include "tool/engine.h"
#include "tool/local.h"
#include "tool/pairing_state.h"
#include "tool/screen.h"
#include "tool/verbs.h"

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;

// Null only when nobody holds the port and no listener answered; otherwise it gives the account
// verdict and the reason for it.
Json OwnerJson(const EngineProbe& probe) {
  using Owner = platform::PortHolder::Owner;
  if (probe.holder.kind == platform::PortHolder::Kind::kNobody && probe.upgrade.result == Upgrade::Result::kNoListener)
    return nullptr;
  const Owner owner = probe.holder.owner;
  return {{"account", owner == Owner::kThisUser ? "this user" : owner == Owner::kOtherUser ? "another" : "unknown"},
          {"why", probe.holder.ownerWhy}};
}

std::string ListenerVerdict(const EngineProbe& probe, uint16_t port) {
  const std::string holder = HolderText(probe.holder);
  // When kem did not ask the listener, the foreign verdict stands alone, because nothing it would
  // answer could be trusted.
  if (!probe.asked) return probe.foreign + (holder.empty() ? "" : ": " + holder);
  switch (probe.upgrade.result) {
    case Upgrade::Result::kNoListener: return "nothing listens on 127.0.0.1:" + std::to_string(port);
    case Upgrade::Result::kRefused: return "it refused this program (" + probe.upgrade.statusLine + ")";
    case Upgrade::Result::kNoAnswer: return "another program" + (holder.empty() ? "" : ", " + holder) + ", gave no answer";
    case Upgrade::Result::kNotWebSocket:
      return "another program" + (holder.empty() ? "" : ", " + holder) + " (it answered \"" + probe.upgrade.statusLine +
             "\")";
    // kOpen leaves the switch so that the engine check below decides between KEM Engine and
    // another WebSocket server.
    case Upgrade::Result::kOpen: break;
  }
  if (!probe.isEngine)
    return "another program" + (holder.empty() ? "" : ", " + holder) + " (a WebSocket server that is not KEM Engine)";
  return "KEM Engine " + probe.version + (holder.empty() ? "" : " in " + holder);
}

}  // namespace

// Probes the port, reads the lock-down, allowlist and pairing files, and turns every mismatch into
// a problems entry. It prints either JSON or a screen, and the exit status is 1 exactly when
// problems is not empty.
int Status(const Options& options) {
  const EngineProbe probe = ProbeEngine(options.port);
  const TokenState token = ReadTokenState();
  const AllowlistState allowlist = ReadAllowlistState(token.on);
  std::vector<std::string> problems;

  const std::string listener = ListenerVerdict(probe, options.port);
  // Whose listener it is comes first: kem vouches only for this user's.
  if (!probe.foreign.empty()) problems.push_back(probe.foreign);
  // A listener that answered but is not the engine is a problem in itself; one that was never
  // asked is already covered by the foreign line.
  if (!probe.isEngine && probe.asked) problems.push_back(listener);
  if (token.on && !token.usable) problems.push_back("the token file cannot be used: " + token.problem);
  // Whoever can change a folder above the engine's can remove the token file
  // with it: lock-down would end without a word.
  const std::string above = EngineFolder().empty() ? "" : platform::AncestorFolderProblem(EngineFolder());
  if (token.on && !above.empty()) problems.push_back("another account can end lock-down: " + above);
  const std::string policy = TextField(probe.info, "originPolicy");
  // Differs when the engine reports "allowlist+token" but there is no token file, or another
  // policy while the token is on. An engine that reports no policy never differs.
  const bool policyDiffers = !policy.empty() && (policy == "allowlist+token") != token.on;
  if (policyDiffers)
    problems.push_back("the engine says " + policy + ", but this computer's files say lock-down " +
                       (token.on ? "on" : "off"));
  if (allowlist.status == AllowlistState::Status::kRefused)
    problems.push_back("origins.txt is not read while locked down: " + allowlist.problem);
  const PairingState pairing = ReadPairingState();
  if (pairing.networkFile && !pairing.network.on)
    problems.push_back("the network setting cannot be used (the engine stays off the network): " + pairing.network.problem);
  if (!pairing.devicesProblem.empty())
    problems.push_back("the devices file is not read (no device gets in): " + pairing.devicesProblem);
  // Each invalid devices line is its own problem, so a single bad line is enough for exit status
  // 1.
  for (const std::string& line : pairing.invalid) problems.push_back("the devices file's " + line + " is ignored");
  for (const AllowlistEntry& entry : allowlist.entries)
    if (!entry.invalid.empty())
      problems.push_back("origins.txt line " + std::to_string(entry.line) + " is ignored: " + entry.invalid);

  if (options.json) {
    Json out;
    out["port"] = options.port;
    // Not having asked means that a foreign holder was found, so the port counts as listening.
    out["listening"] = !probe.asked || probe.upgrade.result != Upgrade::Result::kNoListener;
    out["engine"] = nullptr;
    if (probe.isEngine) {
      out["engine"] = {{"version", probe.version},
                       {"api", NumberField(probe.info, "api")},
                       {"platform", TextField(probe.info, "platform")},
                       {"originPolicy", policy},
                       {"commands", probe.info.contains("commands") && probe.info["commands"].is_array() ? probe.info["commands"].size() : 0}};
    }
    out["holder"] = nullptr;
    // The holder appears only when a pid or a name is known; otherwise it is null.
    if (probe.holder.pid != 0 || !probe.holder.name.empty())
      out["holder"] = {{"pid", probe.holder.pid}, {"name", probe.holder.name}};
    out["owner"] = OwnerJson(probe);
    out["answer"] = probe.upgrade.statusLine;
    out["lockdown"] = {{"on", token.on},
                       {"file", token.file},
                       {"usable", token.usable},
                       {"problem", token.problem},
                       {"tokenChars", token.chars},
                       {"fingerprint", token.fingerprint},
                       {"folderAbove", above}};
    // Null when the engine reported no policy, so that an unknown policy is not shown as a
    // disagreement.
    out["policyAgrees"] = policy.empty() ? Json(nullptr) : Json(!policyDiffers);
    Json lines = Json::array();
    for (const AllowlistEntry& entry : allowlist.entries) {
      lines.push_back({{"line", entry.line},
                       {"written", entry.written},
                       {"entry", entry.entry},
                       {"scopes", entry.invalid.empty() ? ScopesJson(entry.scopes) : Json::array()},
                       {"valid", entry.invalid.empty()},
                       {"meaning", EntryMeaning(entry)}});
    }
    out["allowlist"] = {{"file", allowlist.file},
                        {"status", allowlist.status == AllowlistState::Status::kOk        ? "read"
                                   : allowlist.status == AllowlistState::Status::kRefused ? "refused"
                                                                                          : "absent"},
                        {"problem", allowlist.problem},
                        {"lines", lines}};
    Json devices = Json::array();
    // Each valid device is joined by id to its seen entry; lastAddress and lastSeen are null when
    // it has none.
    for (const PairedDevice& device : pairing.devices) devices.push_back(DeviceJson(device, pairing.SeenOf(device.id)));
    out["network"] = {{"on", pairing.network.on},
                      {"address", pairing.network.on ? Json(pairing.network.address) : Json(nullptr)},
                      {"port", pairing.network.on ? Json(pairing.network.port) : Json(nullptr)},
                      {"problem", pairing.network.problem},
                      {"devices", devices}};
    out["problems"] = problems;
    std::printf("%s\n", JsonText(out, 2).c_str());
    // The same rule as the screen: 0 only when there are no problems.
    return problems.empty() ? 0 : 1;
  }

  Screen screen(options.colour);
  screen.Title("KEM Engine on 127.0.0.1:" + std::to_string(options.port));
  if (!probe.foreign.empty()) {
    const std::string holder = HolderText(probe.holder);
    screen.Row("whose listener", probe.foreign + (holder.empty() ? "" : ": " + holder), Tone::kBad);
    // Another account's listener gets the longer advice; an owner kem cannot place gets the
    // shorter warning.
    if (probe.holder.owner == platform::PortHolder::Owner::kOtherUser) {
      screen.Next("Programs of yours that connect there reach that account's program, not an editor of yours:");
      screen.Next("what it answers proves nothing, and kem did not ask it. If your editing host runs as that");
      screen.Next("account, run kem as that account. Otherwise find and quit that program (ask whoever runs it),");
      screen.Next("then restart your editing host so that KEM Engine gets the port.");
    } else {
      screen.Next("kem cannot tell whether it is your engine: what it answers below is not proven to be your editor's.");
    }
  }
  // Green only for KEM Engine on a listener that is not foreign; any other answer is red.
  if (probe.asked) screen.Row("listening", listener, probe.isEngine && probe.foreign.empty() ? Tone::kGood : Tone::kBad);
  if (probe.asked) {
    switch (probe.upgrade.result) {
      case Upgrade::Result::kNoListener:
        screen.Next("Start the editing host with KEM Engine loaded. If it runs, the engine did not get the port:");
        screen.Next("the host's log says why.");
        break;
      case Upgrade::Result::kRefused:
        screen.Next("Lock-down is on where the engine runs and it does not place kem as its user:");
        screen.Next("run kem as the user who runs the editing host.");
        break;
      // An open engine needs no next step; an open non-engine falls through to the advice to quit
      // it, as do kNoAnswer and kNotWebSocket.
      case Upgrade::Result::kOpen:
        if (probe.isEngine) break;
        [[fallthrough]];
      default:
        screen.Next("KEM Engine cannot listen while this program holds the port: quit it, then restart the host.");
    }
  }
  if (probe.isEngine)
    screen.Row("origin policy", policy + (policyDiffers ? ": not what this computer's files say" : ""),
               policyDiffers ? Tone::kBad : Tone::kPlain);
  if (policyDiffers) screen.Next("The engine reads another folder (another user, or another home): the engine decides.");

  // There are three lock-down states: off, on with a usable token (shown by fingerprint), and on
  // with a token that cannot be used.
  if (!token.on) {
    screen.Row("lock-down", "off (no " + token.file + ")");
    screen.Next("kem lock: only this user's programs get in, and pages from origins.txt over https.");
  } else if (token.usable) {
    screen.Row("lock-down", "on (token " + token.fingerprint + "..., " + token.file + ")", Tone::kGood);
  } else {
    screen.Row("lock-down", "on, but " + token.problem, Tone::kBad);
    screen.Next("Until this is mended no token is accepted (this user's programs still get in).");
    screen.Next("kem lock makes a new token; kem unlock ends lock-down.");
  }

  // There are three network states: on, refused (the file is there but unusable), and absent.
  if (pairing.network.on) {
    screen.Row("network", "on: paired devices at " + pairing.network.address + ":" + std::to_string(pairing.network.port),
               Tone::kGood);
  } else if (pairing.networkFile) {
    screen.Row("network", "off: the setting cannot be used: " + pairing.network.problem, Tone::kBad);
    screen.Next("kem lan on writes it anew; kem lan off removes it.");
  } else {
    screen.Row("network", "off (kem lan on lets paired devices in from the network)");
  }
  // The section appears only when there are valid devices or a read problem. A file with only
  // invalid lines shows no section, but those lines are still in problems.
  if (!pairing.devices.empty() || !pairing.devicesProblem.empty()) {
    screen.Row("paired devices", pairing.devicesProblem.empty() ? std::to_string(pairing.devices.size())
                                                                : "not read: " + pairing.devicesProblem,
               pairing.devicesProblem.empty() ? Tone::kPlain : Tone::kBad);
    for (const PairedDevice& device : pairing.devices)
      screen.Line("    " + device.name + " (" + ScopeWords(device.scopes, ", ") + "): " +
                  SeenText(pairing.SeenOf(device.id)));
    for (const std::string& line : pairing.invalid) screen.Line("    ignored, " + line);
  }

  if (!above.empty()) {
    // Red under lock-down, since the folder above could end it; otherwise yellow.
    screen.Row("folders above", above, token.on ? Tone::kBad : Tone::kWarn);
    screen.Next("Another account could remove or swap the engine's folder" +
                std::string(token.on ? " and so end lock-down without a word" : "") +
                ": make that folder yours, or take others' write access away.");
  }

  if (allowlist.status == AllowlistState::Status::kAbsent) {
    screen.Row("origins.txt", "none: only the built-in origins (" + allowlist.file + ")");
  } else if (allowlist.status == AllowlistState::Status::kRefused) {
    screen.Row("origins.txt", "not read while locked down: " + allowlist.problem, Tone::kBad);
  } else {
    screen.Row("origins.txt", allowlist.file);
    for (const AllowlistEntry& entry : allowlist.entries) {
      // A line that grants kAllScopes reads "every scope" rather than the list of words.
      const std::string scopes = entry.scopes == kAllScopes ? "every scope" : ScopeWords(entry.scopes, ", ");
      const std::string line = "    line " + std::to_string(entry.line) + ": " + entry.written;
      screen.Line(line);
      // The scopes are appended only for valid lines; an invalid line shows its meaning and a Next
      // step to deny it.
      screen.Line("      " + EntryMeaning(entry) + (entry.invalid.empty() ? "; " + scopes : ""));
      if (!entry.invalid.empty()) screen.Next("Mend the line, or take it out: kem deny " + entry.entry);
    }
    if (allowlist.entries.empty()) screen.Line("    (no entries)");
  }
  screen.Line();
  // The closing verdict follows problems, the same list that sets the exit status below.
  screen.Line(problems.empty() ? "All is well." : "Mend the items marked \xe2\x86\x92 above.");
  screen.Print();
  return problems.empty() ? 0 : 1;
}

}  // namespace KEM::tool
