// What kem is given as ORIGIN: a page's URL or origin, an extension's origin,
// "null", or a host pattern as origins.txt writes it.
#pragma once
#include <string>

namespace KEM::tool {

struct GivenOrigin {
  std::string entry;   // as origins.txt would list it: "https://panel.example", "panel.example", "*.example", "null"
  std::string origin;  // the Origin a browser would send ("https://" before a host pattern; a wildcard's own host)
  bool pattern = false;  // a host pattern, not a full origin
  std::string problem;   // not usable: why
};

// Folds case, keeps a URL's scheme, host and port (without the scheme's
// default port), as a browser writes an Origin.
GivenOrigin ReadGivenOrigin(const std::string& text);

}  // namespace KEM::tool
