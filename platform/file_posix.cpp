// Reading the allowlist file with POSIX calls (Linux, macOS).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/acl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/random.h"

namespace KEM::platform {

namespace {

// Up to maxBytes of the open file; *more when it goes on past them.
std::string ReadAll(int fd, size_t maxBytes, bool* more) {
  // Sized to maxBytes up front, then filled by reads until it is full, the file ends, or a read
  // fails; a failed read keeps what came before it. A 100-byte file with maxBytes 4096 gives
  // length 100.
  std::string text(maxBytes, '\0');
  size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  char extra = 0;
  // Probed only when the buffer filled exactly: one more byte tells a file of exactly maxBytes
  // (read gives 0, more false) from a longer one (more true). With maxBytes 0 any non-empty file
  // sets more.
  if (more) *more = length == text.size() && ::read(fd, &extra, 1) == 1;
  text.resize(length);
  return text;
}

// The file at path opened for reading without ever blocking: a FIFO opens at
// once without a writer when opened non-blocking. -1 when it does not open.
int OpenNonBlocking(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
  // becoming this process's controlling terminal.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, bool* more) {
  if (more) *more = false;
  const int fd = OpenNonBlocking(path);
  if (fd < 0) return std::nullopt;
  // Anything that is not a regular file (FIFO, device, folder) is not read.
  struct stat info {};
  // Judged through the descriptor, so the type is that of what was opened, not of whatever the
  // path names a moment later.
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
  // An empty HOME counts as unset; the empty result then makes UserAllowlistPath and UserTokenPath
  // empty too.
  if (!home || !*home) return {};
  return std::string(home) + "/Library/Application Support/KEM Engine/";
}

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  // Takes ownership of fd; a negative one is never closed, and copies are deleted so the
  // descriptor is closed once.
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
  // Only the permission bits are shown: a mode of 0100664 prints "664". Eight chars hold three
  // digits and the terminator.
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 0777));
  return text;
}

// What an access list must not give others on macOS, where one can (Linux's
// access lists show in the mode's group bits, which are judged above).
enum AccessCheck { kOthersWrite, kOthersReadOrWrite, kOthersWriteFolder };

// Why the open file or folder's access list lets others in; "" when it has
// none or only denies. Every entry that allows is taken as another's (an
// owner needs none): conservative, and what a person can mend with chmod -N.
std::string AccessListProblem([[maybe_unused]] int fd, [[maybe_unused]] const std::string& shown,
                              [[maybe_unused]] AccessCheck check) {
#if defined(__APPLE__)
  // A null list, whether there is none or it cannot be read, counts as no problem.
  acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (!acl) return {};
  // Rights that let others change the object; folders add the rights to add or delete entries,
  // kSecret adds reading.
  std::vector<acl_perm_t> refused = {ACL_WRITE_DATA, ACL_APPEND_DATA, ACL_DELETE, ACL_WRITE_ATTRIBUTES,
                                     ACL_WRITE_EXTATTRIBUTES, ACL_WRITE_SECURITY, ACL_CHANGE_OWNER};
  if (check == kOthersWriteFolder) refused.insert(refused.end(), {ACL_ADD_FILE, ACL_ADD_SUBDIRECTORY, ACL_DELETE_CHILD});
  if (check == kOthersReadOrWrite) refused.insert(refused.end(), {ACL_READ_DATA, ACL_READ_EXTATTRIBUTES});
  bool allows = false;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; !allows && ::acl_get_entry(acl, which, &entry) == 0; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag{};
    acl_permset_t permissions = nullptr;
    // Only allow entries count; deny entries and entries whose tag or rights cannot be read are
    // passed over.
    if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_ALLOW) continue;
    if (::acl_get_permset(entry, &permissions) != 0) continue;
    for (acl_perm_t permission : refused) allows = allows || ::acl_get_perm_np(permissions, permission) == 1;
  }
  ::acl_free(acl);
  if (allows) return shown + " has an access list that lets others " +
                     (check == kOthersReadOrWrite ? "read or change it" : "change it") + " (chmod -N removes it)";
#endif
  return {};
}

GuardedFile Refused(std::string problem) {
  GuardedFile result;
  result.status = GuardedFile::Status::kRefused;
  result.problem = std::move(problem);
  return result;
}


// Why the open folder is not the user's alone; "" when it is.
std::string JudgeFolder(int dir, const std::string& folder) {
  struct stat dirInfo {};
  if (::fstat(dir, &dirInfo) != 0) return "its folder " + folder + " cannot be examined";
  if (dirInfo.st_uid != ::geteuid())
    return "its folder " + folder + " belongs to another user (uid " + std::to_string(dirInfo.st_uid) + ")";
  if (dirInfo.st_mode & (S_IWGRP | S_IWOTH))
    return "its folder " + folder + " may be written by others (mode " + Octal(dirInfo.st_mode) +
           "; chmod go-w on the folder mends it)";
  return AccessListProblem(dir, "its folder " + folder, kOthersWriteFolder);
}

}  // namespace

std::string FolderProblem(const std::string& folder) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    // A missing folder is "", as the header promises; ENOTDIR is not treated as missing here and
    // comes back as a problem.
    if (errno == ENOENT) return {};
    return "the folder " + folder + " cannot be opened (" + std::strerror(errno) + ")";
  }
  std::string problem = JudgeFolder(dir.get(), folder);
  // "its folder /h/ belongs to…" becomes "the folder /h/ belongs to…"; substr(3) keeps the space.
  if (problem.rfind("its ", 0) == 0) problem = "the" + problem.substr(3);
  return problem;
}

// A path with no slash at all answers "" at once. A folder that cannot be stat'ed is passed over.
std::string AncestorFolderProblem(const std::string& folder) {
  // Each folder above: "/a/b/c/" gives "/a/b", "/a", "/".
  std::string above = folder;
  while (!above.empty() && above.back() == '/') above.pop_back();
  for (;;) {
    const size_t slash = above.rfind('/');
    if (slash == std::string::npos) return {};
    // The slash at index 0 is the root, kept as "/" rather than cut to "". "/a/b/c" gives "/a/b",
    // then "/a", then "/".
    above.resize(slash == 0 ? 1 : slash);
    struct stat info {};
    if (::stat(above.c_str(), &info) == 0) {
      // Folders owned by root are accepted, and so are others-writable ones with the sticky bit,
      // where others cannot rename or remove what is not theirs.
      if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "the folder " + above + " above it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
      if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
        return "the folder " + above + " above it may be written by others (mode " + Octal(info.st_mode) + ")";
    }
    if (above == "/") return {};
  }
}

GuardedFile ReadGuardedFile(const std::string& folder, const std::string& name, FileGuard guard, size_t maxBytes) {
  const std::string shown = folder + name;
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    // ENOTDIR (a part of the path is a file) counts as absent, like ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Refused("its folder " + folder + " cannot be opened (" + std::strerror(errno) + ")");
  }
  // Opened relative to the folder's descriptor, so the folder judged below is the one the file
  // came from.
  const Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT) return {};
    // O_NOFOLLOW makes opening a symbolic link fail with ELOOP.
    if (errno == ELOOP) return Refused(shown + " is a symbolic link (it must be the file itself)");
    return Refused(shown + " cannot be read (" + std::strerror(errno) + ")");
  }
  if (std::string problem = JudgeFolder(dir.get(), folder); !problem.empty()) return Refused(problem);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Refused(shown + " is not a regular file");
  if (info.st_uid != ::geteuid())
    return Refused(shown + " belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  // Any group or other bit, execute included, refuses a secret: 0640 is refused, 0600 passes. The
  // allowlist only loses others' write: 0644 passes, 0664 is refused.
  if (guard == FileGuard::kSecret && (info.st_mode & (S_IRWXG | S_IRWXO)))
    return Refused(shown + " may be read or written by others (mode " + Octal(info.st_mode) + "; it must be 600)");
  if (guard == FileGuard::kUserWritable && (info.st_mode & (S_IWGRP | S_IWOTH)))
    return Refused(shown + " may be written by others (mode " + Octal(info.st_mode) + "; chmod go-w mends it)");
  if (std::string problem = AccessListProblem(file.get(), shown, guard == FileGuard::kSecret ? kOthersReadOrWrite : kOthersWrite);
      !problem.empty())
    return Refused(problem);
  GuardedFile result;
  result.status = GuardedFile::Status::kOk;
  // Read through the very descriptor judged above.
  result.text = ReadAll(file.get(), maxBytes, &result.more);
  return result;
}

namespace {

std::string Failed(const std::string& what) { return what + " (" + std::strerror(errno) + ")"; }

// Makes each missing folder of path (with its trailing '/'), for this user alone.
std::string MakeFolders(const std::string& folder) {
  // Starting at index 1 skips the root's slash. "/h/L/K/" makes "/h", "/h/L", "/h/L/K"; folders
  // that exist already (EEXIST) keep their owner and mode, and callers judge them afterwards. Text
  // after the last slash is never made.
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
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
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
  if (std::string problem = JudgeFolder(dir.get(), folder); !problem.empty())
    return "the" + problem.substr(3) + ": nothing was written";
  const std::string random = RandomHex(8);
  if (random.empty()) return "the system gave no random bytes for a file name";
  // A dot-prefixed name such as ".token.<hex>.tmp", in the same folder so the rename below stays
  // within it.
  const std::string temporary = "." + name + "." + random + ".tmp";
  mode_t mode = guard == FileGuard::kSecret ? 0600 : 0644;
  struct stat before {};
  if (guard == FileGuard::kUserWritable && ::fstatat(dir.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(before.st_mode) && before.st_uid == ::geteuid())
    mode = before.st_mode & 0755;  // the user's own choice, but never writable by others
  // O_EXCL fails when the name exists at all, a planted link included, so only a file made here is
  // written.
  const int fd = ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Failed(folder + temporary + " cannot be made");
  // The mode asked for, whatever the umask took away.
  const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const std::string problem = written ? std::string() : Failed(folder + temporary + " cannot be written");
  ::close(fd);
  if (written && ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0) return {};
  // Failed reads errno before unlinkat can change it, so the rename's own error is reported.
  const std::string renameProblem = written ? Failed(folder + name + " cannot be replaced") : problem;
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  return renameProblem;
}

FolderLock::FolderLock(const std::string& folder, const std::string& name, int timeoutMs) {
  if (std::string problem = MakeFolders(folder); !problem.empty()) {
    mProblem = problem;
    return;
  }
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    mProblem = Failed("the folder " + folder + " cannot be opened");
    return;
  }
  if (std::string problem = JudgeFolder(dir.get(), folder); !problem.empty()) {
    mProblem = "the" + problem.substr(3);
    return;
  }
  // Made for this user alone where missing, never through a link; the lock file itself is left in
  // place afterwards.
  const int fd = ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    mProblem = Failed(folder + name + " cannot be opened");
    return;
  }
  // Stored before locking, so the destructor closes it on every later failure too.
  mHandle = fd;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polled every 20 ms without blocking; EINTR is retried like a held lock.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      mProblem = Failed(folder + name + " cannot be locked");
      return;
    }
    if (std::chrono::steady_clock::now() > end) {
      // Seconds are whole: a timeoutMs of 10000 shows "10 s", one of 500 shows "0 s". At least one
      // try is always made, even with a timeout of zero.
      mProblem = "another kem has held " + folder + name + " for " + std::to_string(timeoutMs / 1000) + " s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mHeld = true;
}

FolderLock::~FolderLock() {
  // Closing the descriptor also releases the flock.
  if (mHandle >= 0) ::close(static_cast<int>(mHandle));  // the lock ends with the descriptor
}

std::string RemoveFile(const std::string& folder, const std::string& name, bool* existed) {
  *existed = false;
  const std::string path = folder + name;
  // unlink removes a link itself, never its target.
  if (::unlink(path.c_str()) == 0) {
    *existed = true;
    return {};
  }
  // ENOTDIR means a part of the path is a file, so there was nothing of that name to remove.
  if (errno == ENOENT || errno == ENOTDIR) return {};
  return Failed(path + " cannot be removed");
}

}  // namespace KEM::platform
