#include "tool/screen.h"

#include "tool/verbs.h"

#include <cstdint>
#include <cstdio>

namespace KEM::tool {
namespace {

// The code point of the UTF-8 sequence at text[i] and its length; 0 when the
// bytes there are not well-formed UTF-8 (overlong, surrogate, cut short).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* point) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t first = byte(i);
  size_t length = 0;
  // least is the smallest value each length may encode, so overlong forms fail: C0 80 decodes to
  // 0, which is below 0x80.
  uint32_t value = 0, least = 0;
  if (first < 0x80) {
    *point = first;
    return 1;
  } else if ((first & 0xE0) == 0xC0) {
    length = 2, value = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, value = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, value = first & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text fails before any byte past the end is read.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Values above U+10FFFF and the UTF-16 surrogate range are not characters, so they count as
  // malformed.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *point = value;
  return length;
}

// Characters that move or hide other text on a terminal: the bidirectional
// marks, embeddings, overrides and isolates, zero-width ones, and the BOM.
bool Reorders(uint32_t point) {
  return (point >= 0x200B && point <= 0x200F) || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0x061C || point == 0xFEFF;
}

}  // namespace

std::string Visible(std::string_view text, bool keepLines) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t length = DecodeUtf8(text, i, &point);
    // Only the first byte of a failed sequence is escaped, and the walk resumes at the next byte:
    // E2 41 becomes \xe2 and then A. A tab becomes \x09, and a line end stays only with keepLines.
    if (length == 0 || (point < 0x20 && !(keepLines && point == '\n')) || point == 0x7F) {
      const auto b = static_cast<uint8_t>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      i += 1;
      continue;
    }
    if ((point >= 0x80 && point <= 0x9F) || Reorders(point)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04x}", static_cast<unsigned>(point));
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string JsonText(const nlohmann::ordered_json& json, int indent, bool ascii) {
  // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, and ascii
  // escapes every non-ASCII character.
  return json.dump(indent, ' ', ascii, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Screen::Paint(const std::string& text, Tone tone) const {
  if (!mColour || tone == Tone::kPlain) return text;
  // ANSI colours: 32 is green for kGood, 31 is red for kBad, and 33 is yellow for kWarn, the only
  // tone left.
  const char* code = tone == Tone::kGood ? "32" : tone == Tone::kBad ? "31" : "33";
  return std::string("\x1b[") + code + "m" + text + "\x1b[0m";
}

// Every text is made visible before kem's own colour codes are put round it.
void Screen::Title(const std::string& text) {
  const std::string shown = Visible(text);
  // Titles are bold when colour is on.
  mText += (mColour ? "\x1b[1m" + shown + "\x1b[0m" : shown) + "\n";
}

void Screen::Row(const std::string& label, const std::string& verdict, Tone tone) {
  std::string left = "  " + Visible(label) + " ";
  while (left.size() < 32) left += '.';
  mText += left + " " + Paint(Visible(verdict), tone) + "\n";
}

void Screen::Next(const std::string& text) { mText += "    \xe2\x86\x92 " + Visible(text) + "\n"; }

void Screen::Line(const std::string& text) { mText += Visible(text) + "\n"; }

// One write of the whole buffer, flushed so that it comes out before the process exits.
void Screen::Print() const {
  std::fwrite(mText.data(), 1, mText.size(), stdout);
  std::fflush(stdout);
}

int Answer(const Options& options, const nlohmann::ordered_json& out, const Screen& screen, int status) {
  if (options.json) {
    // Indented by 2, with the ascii default, so everything beyond ASCII in the JSON is escaped.
    std::printf("%s\n", JsonText(out, 2).c_str());
  } else {
    screen.Print();
  }
  return status;
}

int Failed(const Options& options, const std::string& verb, const std::string& problem) {
  if (options.json) {
    std::printf("%s\n",
                JsonText(nlohmann::ordered_json{{"verb", verb}, {"done", false}, {"problem", problem}}, 2).c_str());
  } else {
    // Only the problem goes through Visible, because it may carry text from a peer or a file.
    std::fprintf(stderr, "kem %s: %s\n", verb.c_str(), Visible(problem).c_str());
  }
  return 1;
}

int BadArguments(const std::string& problem, const std::string& usage) {
  // Exit status 2 marks wrong arguments, as opposed to 1 for a problem that was found.
  std::fprintf(stderr, "kem: %s\nusage: %s\n", Visible(problem).c_str(), usage.c_str());
  return 2;
}

}  // namespace KEM::tool
