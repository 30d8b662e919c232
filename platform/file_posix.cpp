// Reading the allowlist file with POSIX calls (Linux, macOS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/random.h"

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

namespace {

std::string Failed(const std::string& what) { return what + " (" + std::strerror(errno) + ")"; }

// Makes each missing folder of path (with its trailing '/'), for this user alone.
std::string MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Failed("the folder " + part + " cannot be made");
  }
  return {};
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string WriteFileWhole(const std::string& folder, const std::string& name, const std::string& text,
                           FileGuard guard) {
  if (std::string problem = MakeFolders(folder); !problem.empty()) return problem;
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Failed("the folder " + folder + " cannot be opened");
  const std::string random = RandomHex(8);
  if (random.empty()) return "the system gave no random bytes for a file name";
  const std::string temporary = "." + name + "." + random + ".tmp";
  const mode_t mode = guard == FileGuard::kSecret ? 0600 : 0644;
  const int fd = ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Failed(folder + temporary + " cannot be made");
  // The mode asked for, whatever the umask took away.
  const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const std::string problem = written ? std::string() : Failed(folder + temporary + " cannot be written");
  ::close(fd);
  if (written && ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0) return {};
  const std::string renameProblem = written ? Failed(folder + name + " cannot be replaced") : problem;
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  return renameProblem;
}

std::string RemoveFile(const std::string& folder, const std::string& name, bool* existed) {
  *existed = false;
  const std::string path = folder + name;
  if (::unlink(path.c_str()) == 0) {
    *existed = true;
    return {};
  }
  if (errno == ENOENT || errno == ENOTDIR) return {};
  return Failed(path + " cannot be removed");
}

}  // namespace KEM::platform
