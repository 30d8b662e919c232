// What kem prints for a person: a title, rows of "label ..... verdict", and
// the next step after a row that needs one, coloured only on a terminal.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace KEM::tool {

enum class Tone { kPlain, kGood, kBad, kWarn };

class Screen {
 public:
  explicit Screen(bool colour) : mColour(colour) {}
  void Title(const std::string& text);
  void Row(const std::string& label, const std::string& verdict, Tone tone = Tone::kPlain);
  // "    → text": what to do about the row above.
  void Next(const std::string& text);
  void Line(const std::string& text = "");
  // Everything so far, to standard output.
  void Print() const;

 private:
  std::string Paint(const std::string& text, Tone tone) const;
  bool mColour;
  std::string mText;
};

// Text that came from a peer or a file, as it may reach a terminal: every
// control byte (C0, DEL; a line end too unless keepLines), every C1 control
// and every character that reorders or hides text (bidirectional overrides
// and isolates, zero-width marks) written out as \xNN or \u{NNNN}, and each
// byte of invalid UTF-8 as \xNN. What a listener or origins.txt sends never
// acts on the user's terminal (no title, clipboard or screen escapes).
std::string Visible(std::string_view text, bool keepLines = false);

// JSON text: bytes that are not UTF-8 become U+FFFD, so it is valid JSON
// whatever a peer sent and nothing throws. ascii (kem's --json output):
// everything beyond ASCII escaped too, so nothing in it acts on a terminal;
// without it, for text that Visible prints.
std::string JsonText(const nlohmann::ordered_json& json, int indent = -1, bool ascii = true);

// The first line of kem's answer when the arguments are wrong, to standard
// error, with the usage line of the verb; exit status 2.
int BadArguments(const std::string& problem, const std::string& usage);

}  // namespace KEM::tool
