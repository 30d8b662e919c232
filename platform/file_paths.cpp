// The two files' places in the engine's folder, the same on every platform.
#include "platform/file.h"

namespace KEM::platform {

std::string UserAllowlistPath() {
  const std::string folder = UserFolder();
  return folder.empty() ? folder : folder + "origins.txt";
}

std::string UserTokenPath() {
  const std::string folder = UserFolder();
  return folder.empty() ? folder : folder + "token";
}

}  // namespace KEM::platform
