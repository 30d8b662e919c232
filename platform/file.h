// The two files the plug-in reads: the user's origin allowlist, and the
// lock-down token beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace KEM::platform {

// Up to maxBytes of the file at path (UTF-8), read at once and without ever
// blocking: nullopt unless it is a regular file that opens. A FIFO or named
// pipe, a device, a folder, or a link to any of them is refused before any
// read; a file that another program holds open or locked never makes this
// wait. *more is set when the file goes on past maxBytes.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, bool* more = nullptr);

// The engine's folder for this user, with a trailing separator (UTF-8):
//   macOS, Linux: $HOME/Library/Application Support/KEM Engine/
//   Windows:      %APPDATA%\KEM Engine\ (a backslash at the end)
// Empty when that variable is unset or empty.
std::string UserFolder();

// Where the user's allowlist lives (UTF-8):
//   macOS, Linux: $HOME/Library/Application Support/KEM Engine/origins.txt
//   Windows:      %APPDATA%\KEM Engine\origins.txt
// Empty when that variable is unset or empty.
std::string UserAllowlistPath();

// The lock-down token file: "token" in the allowlist's folder. Empty when
// that folder's variable is unset or empty.
std::string UserTokenPath();

// The files that decide who gets in while locked down (the token, and the
// allowlist then), read only when nobody else can have put them there:
//   - the file is opened without following a link, is a regular file, and
//     belongs to the user running this process;
//   - its folder belongs to that user and nobody else may write in it
//     (so nobody else can swap the file);
//   - kSecret (the token): nobody else may read or write the file (POSIX:
//     no group or other bit; Windows: an access-allowed entry only for the
//     user, LocalSystem and the administrators);
//     kUserWritable (the allowlist): nobody else may write it.
// Judged and read through the same descriptor, so what was judged is what is
// read, and read as ReadRegularFile reads, without ever blocking.
enum class FileGuard { kSecret, kUserWritable };
struct GuardedFile {
  enum class Status { kAbsent, kRefused, kOk } status = Status::kAbsent;
  std::string problem;  // kRefused: why, in words a person can act on
  std::string text;     // kOk: up to maxBytes of the file
  bool more = false;    // kOk: the file goes on past maxBytes
};
// folder ends with a separator (as UserFolder gives it); name is the file's
// name in it. kAbsent when the folder or the file does not exist.
GuardedFile ReadGuardedFile(const std::string& folder, const std::string& name, FileGuard guard, size_t maxBytes);

// Why folder (with its trailing separator) is not one only this user can
// change: it belongs to another account, or others may write in it (POSIX
// group or other write; Windows an access list allowing others). "" when it
// is the user's alone, or when it does not exist yet.
std::string FolderProblem(const std::string& folder);

// Why a folder above folder lets another account change what is below it
// (rename or remove the engine's folder, and so end lock-down or swap its
// files): one that belongs to another account but the system's, or that
// others may write without the sticky bit. "" when there is none. POSIX
// only; Windows answers "" (its folders above the user's are the system's).
std::string AncestorFolderProblem(const std::string& folder);

// Writes text as the file name in folder so that it is there whole or not at
// all, for kem to lock down and to edit the allowlist:
//   - the folder is made where it is missing, for this user alone; one that
//     is not the user's alone (FolderProblem) is refused, since whoever else
//     may change it could swap the file;
//   - the text goes into a new file under a random name that nothing has yet
//     (an exclusive create, which never follows a link planted there), is
//     flushed, and is renamed over name;
//   - kSecret: the file is this user's alone (POSIX mode 600; Windows: an
//     access list naming this user, LocalSystem and the administrators);
//     kUserWritable: others may read it (POSIX: the mode the user's file
//     had, without write for others, or 644 for a new one; Windows: the
//     folder's).
// "" when done, else the problem in words a person can act on.
std::string WriteFileWhole(const std::string& folder, const std::string& name, const std::string& text,
                           FileGuard guard);
// An exclusive hold on one of the engine folder's files for a
// read-modify-write (kem pair and unpair, allow and deny), so that two kem
// runs at once never lose one's change: a lock file name in folder, taken
// by a system lock (flock; a file opened without sharing on Windows) and
// waited for up to timeoutMs. held() false when it could not be had
// (problem says why); the hold ends with the object.
class FolderLock {
 public:
  FolderLock(const std::string& folder, const std::string& name, int timeoutMs = 10000);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return mHeld; }
  const std::string& problem() const { return mProblem; }

 private:
  bool mHeld = false;
  std::string mProblem;
  intptr_t mHandle = -1;  // the lock file's descriptor or handle
};

// Removes the file (or a link of that name, never what it points at) name
// from folder. "" when done or when there was nothing to remove (*existed
// tells which), else the problem.
std::string RemoveFile(const std::string& folder, const std::string& name, bool* existed);

}  // namespace KEM::platform
