// What kem prints for a person: a title, rows of "label ..... verdict", and
// the next step after a row that needs one, coloured only on a terminal.
#pragma once
#include <string>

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

// The first line of kem's answer when the arguments are wrong, to standard
// error, with the usage line of the verb; exit status 2.
int BadArguments(const std::string& problem, const std::string& usage);

}  // namespace KEM::tool
