// Reading the allowlist file with POSIX calls (Linux, macOS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0) ::close(mFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 0777));
  return text;
}

GuardedFile Refused(std::string problem) {
  GuardedFile result;
  result.status = GuardedFile::Status::kRefused;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

GuardedFile ReadGuardedFile(const std::string& folder, const std::string& name, FileGuard guard, size_t maxBytes) {
  const std::string shown = folder + name;
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Refused("its folder " + folder + " cannot be opened (" + std::strerror(errno) + ")");
  }
  const Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return Refused(shown + " is a symbolic link (it must be the file itself)");
    return Refused(shown + " cannot be read (" + std::strerror(errno) + ")");
  }
  struct stat dirInfo {};
  if (::fstat(dir.get(), &dirInfo) != 0) return Refused("its folder " + folder + " cannot be examined");
  if (dirInfo.st_uid != ::geteuid())
    return Refused("its folder " + folder + " belongs to another user (uid " + std::to_string(dirInfo.st_uid) + ")");
  if (dirInfo.st_mode & (S_IWGRP | S_IWOTH))
    return Refused("its folder " + folder + " may be written by others (mode " + Octal(dirInfo.st_mode) +
                   "; chmod go-w on the folder mends it)");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Refused(shown + " is not a regular file");
  if (info.st_uid != ::geteuid())
    return Refused(shown + " belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  if (guard == FileGuard::kSecret && (info.st_mode & (S_IRWXG | S_IRWXO)))
    return Refused(shown + " may be read or written by others (mode " + Octal(info.st_mode) + "; it must be 600)");
  if (guard == FileGuard::kUserWritable && (info.st_mode & (S_IWGRP | S_IWOTH)))
    return Refused(shown + " may be written by others (mode " + Octal(info.st_mode) + "; chmod go-w mends it)");
  GuardedFile result;
  result.status = GuardedFile::Status::kOk;
  result.text = ReadAll(file.get(), maxBytes, &result.more);
  return result;
}

}  // namespace KEM::platform
