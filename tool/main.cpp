// kem: KEM Engine on this computer, for the person at it. Is the engine
// running, does it answer as documented, who may connect, and lock-down;
// with the engine's own rules (it links the engine's origin policy, token
// rules and system look-ups), no runtime beside it and no network but
// 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/terminal.h"
#include "platform/version.h"
#include "tool/screen.h"
#include "tool/verbs.h"

namespace {

using namespace KEM::tool;

// The help text printed for `kem --help`, `-h` or `help` when given as the first word.
// KEM_ENGINE_VERSION is joined into it by string-literal concatenation, so the version is fixed
// when the tool is built. The exit-status line describes what every verb's return value should
// mean.
constexpr char kHelp[] =
    "kem: KEM Engine on this computer (version " KEM_ENGINE_VERSION ")\n"
    "\n"
    "usage: kem VERB [options]\n"
    "\n"
    "  status          is KEM Engine listening, lock-down, and origins.txt line by line\n"
    "  check           ask every command that changes nothing; replies held to the protocol, timed\n"
    "  origin ORIGIN   would a page or extension at ORIGIN get in, with which scopes\n"
    "  allow ORIGIN    let ORIGIN in (--scopes read,switch,exec,diag; every scope without it)\n"
    "  deny ORIGIN     take ORIGIN's lines out of origins.txt\n"
    "  lock            lock down: this user's programs, and origins.txt's pages over https\n"
    "  unlock          end lock-down\n"
    "  lan on|off      KEM Engine on the network for paired devices (--address IP, --port N; 0.0.0.0:7892)\n"
    "  pair NAME       pair a device: prints its pairing URL once (--scopes ..., --host H, --local)\n"
    "  devices         the paired devices, and where each was last seen\n"
    "  unpair NAME     take a device's key away; its connections close\n"
    "\n"
    "options:\n"
    "  --json          the answer as JSON (check --json FILE: the report into FILE, for a bug report)\n"
    "  --port N        the engine's port (7890)\n"
    "  check:          --exec GROUP:NAME (run that host command too; repeatable), --marker NAME, --seconds N\n"
    "\n"
    "exit status: 0 all is well, 1 kem found a problem, 2 the arguments are wrong\n";

// The one-line usage shown through BadArguments when no verb is given or the first word names no
// verb.
constexpr char kUsage[] =
    "kem status|check|origin|allow|deny|lock|unlock|lan|pair|devices|unpair [options]  (kem --help)";

// One row of the dispatch table. `positional` is compared with `options.words` only after every
// option is read. `usage` is printed both for the verb's own --help and with its argument errors.
struct Verb {
  const char* name;
  int (*run)(const Options&);
  int positional;  // how many words it takes
  const char* usage;
};

// Looked up by exact name. Adding a verb also needs its options added to the parsing loop in main;
// otherwise they are reported as unknown for it.
constexpr Verb kVerbs[] = {
    {"status", Status, 0, "kem status [--json] [--port N]"},
    {"check", Check, 0, "kem check [--json [FILE]] [--exec GROUP:NAME ...] [--marker NAME] [--seconds N] [--port N]"},
    {"origin", Origin, 1, "kem origin ORIGIN [--json] [--port N]"},
    {"allow", Allow, 1, "kem allow ORIGIN [--scopes read,switch,exec,diag] [--json]"},
    {"deny", Deny, 1, "kem deny ORIGIN [--json]"},
    {"lock", Lock, 0, "kem lock [--json]"},
    {"unlock", Unlock, 0, "kem unlock [--json]"},
    {"lan", Lan, 1, "kem lan on|off [--address IP] [--port N] [--json]"},
    {"pair", Pair, 1, "kem pair NAME [--scopes read,switch,exec,diag] [--host H | --local] [--json]"},
    {"devices", Devices, 0, "kem devices [--json]"},
    {"unpair", Unpair, 1, "kem unpair NAME [--json]"},
};

}  // namespace

// Reads the verb first, then options and plain words in any order. It then checks the word count
// and runs the verb inside a try, so every path ends in an exit status.
int main(int argc, char** argv) {
  if (argc < 2) return BadArguments("say what to do", kUsage);
  const std::string name = argv[1];
  // These are recognised only as the first word. After a verb, `--help` prints just that verb's
  // usage line.
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (name == "--version") {
    std::puts("kem " KEM_ENGINE_VERSION);
    return 0;
  }
  const Verb* verb = nullptr;
  // The loop does not stop at a match. With the distinct names in kVerbs, exactly one row can
  // match.
  for (const Verb& v : kVerbs)
    if (name == v.name) verb = &v;
  if (!verb) return BadArguments("no verb " + name, kUsage);

  Options options;
  // Colour is decided from stdout before the options are read. `--json` switches it off again
  // after the loop.
  options.colour = KEM::platform::StdoutTakesColour();
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    // A value-taking option matches its branch only when another argument follows it. A trailing
    // `--port` therefore falls through to the '-' branch below, which reports that it "needs a
    // value".
    const bool hasValue = i + 1 < argc;
    // Advances i past the value it returns, so the loop does not read that value again as a word.
    // It is only called after hasValue is checked, which keeps argv[++i] inside argv.
    const auto value = [&]() { return std::string(argv[++i]); };
    if (word == "--help" || word == "-h") {
      std::printf("usage: %s\n", verb->usage);
      return 0;
    } else if (word == "--json") {
      options.json = true;
      // Only for check, `--json` may take a file. The next argument is taken unless it starts with
      // "--". For example, `kem check --json report.json` sets jsonFile, but `kem check --json
      // --port 7891` leaves it empty.
      if (name == "check" && hasValue && std::strncmp(argv[i + 1], "--", 2) != 0) options.jsonFile = value();
    } else if (word == "--port" && hasValue) {
      // strtol stops at the first non-digit and returns 0 for no digits. The range check therefore
      // refuses empty and non-numeric values. `--port` is accepted for every verb.
      const long port = std::strtol(argv[++i], nullptr, 10);
      if (port <= 0 || port > 65535) return BadArguments("--port needs a number from 1 to 65535", verb->usage);
      options.port = static_cast<uint16_t>(port);
      // Lets Lan tell an explicit --port apart from the default value that Options already holds.
      options.portGiven = true;
    } else if (name == "check" && word == "--exec" && hasValue) {
      const std::string command = value();
      // A colon is required and NAME must be non-empty, while GROUP may be empty. For example,
      // ":reload" passes, while "tools:" and "reload" are refused. Each --exec is appended, so the
      // option repeats.
      const size_t colon = command.find(':');
      if (colon == std::string::npos || colon + 1 == command.size())
        return BadArguments("--exec " + command + ": give GROUP:NAME (GROUP may be empty)", verb->usage);
      options.exec.push_back(command);
    } else if (name == "check" && word == "--marker" && hasValue) {
      options.marker = value();
    } else if (name == "check" && word == "--seconds" && hasValue) {
      const long seconds = std::strtol(argv[++i], nullptr, 10);
      if (seconds < 1 || seconds > 60) return BadArguments("--seconds needs a number from 1 to 60", verb->usage);
      options.seconds = static_cast<int>(seconds);
    } else if ((name == "allow" || name == "pair") && word == "--scopes" && hasValue) {
      options.scopes = value();
    } else if (name == "lan" && word == "--address" && hasValue) {
      options.address = value();
    } else if (name == "pair" && word == "--host" && hasValue) {
      options.host = value();
    } else if (name == "pair" && word == "--local") {
      options.local = true;
    } else if (word.size() > 1 && word[0] == '-') {
      const bool known = word == "--port" ||
                         (name == "check" && (word == "--exec" || word == "--marker" || word == "--seconds")) ||
                         ((name == "allow" || name == "pair") && word == "--scopes") ||
                         (name == "lan" && word == "--address") || (name == "pair" && word == "--host");
      return BadArguments(known ? word + " needs a value" : "unknown option " + word + " for kem " + name,
                          verb->usage);
    } else {
      options.words.push_back(word);
    }
  }
  // Every verb takes exactly 0 or 1 words. The message names what that verb expects.
  if (static_cast<int>(options.words.size()) != verb->positional) {
    const std::string word = name == "lan" ? "on or off" : name == "pair" || name == "unpair" ? "NAME (quoted when it has spaces)" : "ORIGIN";
    return BadArguments(verb->positional ? name + " takes one " + word : name + " takes no words", verb->usage);
  }
  // JSON output is never coloured, even on a terminal that takes colour.
  if (options.json) options.colour = false;
  // Whatever a peer or a file holds, kem ends with its own exit status.
  try {
    // Any exception from the verb ends as exit 1. A std::exception's message goes through Visible
    // before it reaches stderr; anything else is reported without a message.
    return verb->run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kem %s: stopped: %s\n", name.c_str(), KEM::tool::Visible(error.what()).c_str());
  } catch (...) {
    std::fprintf(stderr, "kem %s: stopped\n", name.c_str());
  }
  return 1;
}
