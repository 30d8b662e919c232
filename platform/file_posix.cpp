// Reading the allowlist file with POSIX calls (Linux, macOS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file.h"

namespace KEM::platform {

namespace {

// Up to maxBytes of the open file; *more when it goes on past them.
std::string ReadAll(int fd, size_t maxBytes, bool* more) {
  std::string text(maxBytes, '\0');
  size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  char extra = 0;
  if (more) *more = length == text.size() && ::read(fd, &extra, 1) == 1;
  text.resize(length);
  return text;
}

// The file at path opened for reading without ever blocking: a FIFO opens at
// once without a writer when opened non-blocking. -1 when it does not open.
int OpenNonBlocking(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, bool* more) {
  if (more) *more = false;
  const int fd = OpenNonBlocking(path);
  if (fd < 0) return std::nullopt;
  // Anything that is not a regular file (FIFO, device, folder) is not read.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text = ReadAll(fd, maxBytes, more);
  ::close(fd);
  return text;
}

std::string UserFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/Library/Application Support/KEM Engine/";
}

PrivateFile ReadPrivateFile(const std::string& path, size_t maxBytes, std::string* text) {
  const int fd = OpenNonBlocking(path);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? PrivateFile::kAbsent : PrivateFile::kRefused;
  // Judged and read through the same descriptor, so what was judged is what is read.
  struct stat info {};
  const bool isPrivate = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  std::string read;
  if (isPrivate) read = ReadAll(fd, maxBytes, nullptr);
  ::close(fd);
  if (!isPrivate) return PrivateFile::kRefused;
  if (text) *text = std::move(read);
  return PrivateFile::kOk;
}

}  // namespace KEM::platform
