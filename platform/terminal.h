// Whether standard output is a terminal that shows colour: kem colours its
// answers there and nowhere else (not into a pipe or a file, and not when the
// NO_COLOR variable is set).
#pragma once

namespace KEM::platform {

bool StdoutTakesColour();

}  // namespace KEM::platform
