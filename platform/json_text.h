// Text put into a JSON string: quotes and backslashes escaped, control
// characters written as \u00XX; everything else (UTF-8 included) as it is.
// Shared by the pushed messages (surface/) and the replies (commands/).
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace KEM {

inline std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace KEM
