#include "tool/origins.h"

#include "server/allowlist.h"

namespace KEM::tool {

GivenOrigin ReadGivenOrigin(const std::string& text) {
  GivenOrigin given;
  const std::string folded = ToLower(Trim(text));
  // Whitespace, quotes and '#' are refused. In origins.txt a '#' would start a comment.
  if (folded.empty() || folded.find_first_of(" \t#\"'") != std::string::npos) {
    given.problem = "\"" + text + "\" is not an origin (https://panel.example, chrome-extension://ID, a host, or null)";
    return given;
  }
  if (folded == "null") {
    given.entry = given.origin = folded;
    return given;
  }
  const size_t separator = folded.find("://");
  if (separator == std::string::npos) {
    // A host pattern: "panel.example", "*.example", "[::1]".
    const bool wildcard = folded.rfind("*.", 0) == 0;
    // After an optional "*.", no '/', '?' or '*' may follow. A bare "*." is refused.
    if (folded.find_first_of("/?*", wildcard ? 2 : 0) != std::string::npos || folded.size() == (wildcard ? 2u : 0u)) {
      given.problem = "\"" + text + "\" is not a host or a host pattern (*.example covers the hosts under example)";
      return given;
    }
    given.entry = folded;
    given.pattern = true;
    given.origin = "https://" + (wildcard ? "www" + folded.substr(1) : folded);
    return given;
  }
  const std::string scheme = folded.substr(0, separator);
  std::string authority = folded.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (scheme.empty() || scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos ||
      authority.empty() || authority.find('@') != std::string::npos || authority.find('*') != std::string::npos) {
    given.problem = "\"" + text + "\" is not an origin (scheme://host[:port])";
    return given;
  }
  // A browser leaves the scheme's default port out of the Origin.
  const auto dropPort = [&](const char* port) {
    const std::string suffix = std::string(":") + port;
    // The port must follow at least one character, so an authority of just ":443" is not emptied.
    if (authority.size() > suffix.size() && authority.compare(authority.size() - suffix.size(), suffix.size(), suffix) == 0)
      authority.resize(authority.size() - suffix.size());
  };
  if (scheme == "http") dropPort("80");
  if (scheme == "https") dropPort("443");
  given.entry = given.origin = scheme + "://" + authority;
  return given;
}

}  // namespace KEM::tool
