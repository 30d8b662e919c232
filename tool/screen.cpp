#include "tool/screen.h"

#include <cstdio>

namespace KEM::tool {

std::string Screen::Paint(const std::string& text, Tone tone) const {
  if (!mColour || tone == Tone::kPlain) return text;
  const char* code = tone == Tone::kGood ? "32" : tone == Tone::kBad ? "31" : "33";
  return std::string("\x1b[") + code + "m" + text + "\x1b[0m";
}

void Screen::Title(const std::string& text) { mText += (mColour ? "\x1b[1m" + text + "\x1b[0m" : text) + "\n"; }

void Screen::Row(const std::string& label, const std::string& verdict, Tone tone) {
  std::string left = "  " + label + " ";
  while (left.size() < 32) left += '.';
  mText += left + " " + Paint(verdict, tone) + "\n";
}

void Screen::Next(const std::string& text) { mText += "    \xe2\x86\x92 " + text + "\n"; }

void Screen::Line(const std::string& text) { mText += text + "\n"; }

void Screen::Print() const {
  std::fwrite(mText.data(), 1, mText.size(), stdout);
  std::fflush(stdout);
}

int BadArguments(const std::string& problem, const std::string& usage) {
  std::fprintf(stderr, "kem: %s\nusage: %s\n", problem.c_str(), usage.c_str());
  return 2;
}

}  // namespace KEM::tool
