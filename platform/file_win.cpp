// Reading the allowlist file with Windows calls: wide paths throughout, so a
// user folder such as C:\Users\Jürgen works.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/file.h"
#include "platform/process_user_win.h"
#include "platform/random.h"

namespace KEM::platform {
namespace {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// Up to maxBytes of the open file; *more when it goes on past them. A range
// locked by another program fails at once (a lock violation): the file then
// reads as ending there.
std::string ReadAll(HANDLE file, size_t maxBytes, bool* more) {
  std::string text(maxBytes, '\0');
  size_t length = 0;
  while (length < text.size()) {
    const DWORD want = static_cast<DWORD>(text.size() - length > 0x10000000 ? 0x10000000 : text.size() - length);
    DWORD got = 0;
    if (!::ReadFile(file, text.data() + length, want, &got, nullptr) || got == 0) break;
    length += got;
  }
  if (more && length == text.size()) {
    char extra = 0;
    DWORD got = 0;
    *more = ::ReadFile(file, &extra, 1, &got, nullptr) && got == 1;
  }
  text.resize(length);
  return text;
}

// path opened for reading, shared with every other opener, so a program that
// has the file open for writing does not keep us out. A folder does not open
// without FILE_FLAG_BACKUP_SEMANTICS; a named pipe either connects at once or
// fails (busy), and IsDiskFile refuses it before any read.
HANDLE OpenShared(const std::string& path, DWORD access) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The SID of the user this process runs as; empty when it cannot be had.
std::vector<unsigned char> CurrentUserSid() { return TokenUserSid(::GetCurrentProcess()); }

// Only this process's user is allowed anything on the file: there is an
// access list, and each of its access-allowed entries names that user, or
// the system itself (LocalSystem) or the machine's administrators, who can
// read any file anyway. Deny entries take nothing away from that; any other
// kind of entry refuses.
bool OnlyUserAllowed(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return false;
  std::vector<unsigned char> user = CurrentUserSid();
  bool only = dacl != nullptr && !user.empty();
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      only = false;
    } else if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
      only = ::EqualSid(sid, user.data()) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
             ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    } else if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_DENIED_ACE_TYPE) {
      only = false;
    }
  }
  ::LocalFree(descriptor);
  return only;
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, bool* more) {
  if (more) *more = false;
  const HANDLE file = OpenShared(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> text;
  if (IsDiskFile(file)) text = ReadAll(file, maxBytes, more);
  ::CloseHandle(file);
  return text;
}

namespace {

// A handle closed when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : mHandle(h) {}
  ~FileHandle() {
    if (mHandle != INVALID_HANDLE_VALUE) ::CloseHandle(mHandle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return mHandle; }

 private:
  HANDLE mHandle;
};

constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether the object's owner is this process's user, and whether anyone
// else (but LocalSystem and the administrators) is allowed to write it.
struct Ownership {
  bool read = false;
  bool ownedByUser = false;
  bool othersMayWrite = true;
};

Ownership JudgeOwnership(HANDLE object) {
  Ownership result;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return result;
  std::vector<unsigned char> user = CurrentUserSid();
  result.read = true;
  result.ownedByUser = owner && !user.empty() && ::EqualSid(owner, user.data());
  result.othersMayWrite = dacl == nullptr;  // no access list: everyone may do everything
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      result.othersMayWrite = true;
      continue;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    const bool trusted = (!user.empty() && ::EqualSid(sid, user.data())) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
                         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    if (!trusted && (allowed->Mask & kWriteRights)) result.othersMayWrite = true;
  }
  ::LocalFree(descriptor);
  return result;
}

GuardedFile Refused(std::string problem) {
  GuardedFile result;
  result.status = GuardedFile::Status::kRefused;
  result.problem = std::move(problem);
  return result;
}

bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A folder opened to read its owner and access list; INVALID_HANDLE_VALUE
// when it does not open (GetLastError tells why).
HANDLE OpenFolderToJudge(const std::string& folder) {
  const std::wstring wide = Widen(folder);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string AncestorFolderProblem(const std::string&) { return {}; }

std::string FolderProblem(const std::string& folder) {
  const FileHandle dir(OpenFolderToJudge(folder));
  if (dir.get() == INVALID_HANDLE_VALUE) {
    if (NotFound(::GetLastError())) return {};
    return "the folder " + folder + " cannot be opened";
  }
  const Ownership ownership = JudgeOwnership(dir.get());
  if (!ownership.read || !ownership.ownedByUser) return "the folder " + folder + " does not belong to this user";
  if (ownership.othersMayWrite) return "the folder " + folder + " may be written by others (its access list allows them)";
  return {};
}

GuardedFile ReadGuardedFile(const std::string& folder, const std::string& name, FileGuard guard, size_t maxBytes) {
  const std::string shown = folder + name;
  const FileHandle dir(OpenFolderToJudge(folder));
  if (dir.get() == INVALID_HANDLE_VALUE) {
    if (NotFound(::GetLastError())) return {};
    return Refused("its folder " + folder + " cannot be opened");
  }
  // The file itself, never what a link or junction points at.
  const std::wstring wide = Widen(shown);
  const FileHandle file(::CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    if (NotFound(::GetLastError())) return {};
    return Refused(shown + " cannot be read (error " + std::to_string(::GetLastError()) + ")");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Refused(shown + " is not a regular file");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Refused(shown + " is a link (it must be the file itself)");
  const Ownership folderOwnership = JudgeOwnership(dir.get());
  if (!folderOwnership.read || !folderOwnership.ownedByUser)
    return Refused("its folder " + folder + " does not belong to this user");
  if (folderOwnership.othersMayWrite)
    return Refused("its folder " + folder + " may be written by others (its access list allows them)");
  const Ownership fileOwnership = JudgeOwnership(file.get());
  if (!fileOwnership.read || !fileOwnership.ownedByUser) return Refused(shown + " does not belong to this user");
  if (guard == FileGuard::kSecret && !OnlyUserAllowed(file.get()))
    return Refused(shown + " may be read or written by others (its access list must name this user alone)");
  if (guard == FileGuard::kUserWritable && fileOwnership.othersMayWrite)
    return Refused(shown + " may be written by others (its access list allows them)");
  GuardedFile result;
  result.status = GuardedFile::Status::kOk;
  result.text = ReadAll(file.get(), maxBytes, &result.more);
  return result;
}

std::string UserFolder() {
  const DWORD needed = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (needed <= 1) return {};
  std::wstring appData(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", appData.data(), needed);
  if (n == 0 || n >= needed) return {};
  appData.resize(n);
  return Narrow(appData + L"\\KEM Engine\\");
}

namespace {

std::string Failed(const std::string& what) { return what + " (error " + std::to_string(::GetLastError()) + ")"; }

// Makes each missing folder of folder (with its trailing backslash).
std::string MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find_first_of("\\/", 3); slash != std::string::npos;
       slash = folder.find_first_of("\\/", slash + 1)) {
    const std::string part = folder.substr(0, slash);
    const std::wstring wide = Widen(part);
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return Failed("the folder " + part + " cannot be made");
  }
  return {};
}

// An access list that protects the file from its folder's and names this
// user, LocalSystem and the administrators alone. Null when it cannot be made.
PSECURITY_DESCRIPTOR UserOnlyDescriptor() {
  std::vector<unsigned char> user = CurrentUserSid();
  LPWSTR sid = nullptr;
  if (user.empty() || !::ConvertSidToStringSidW(user.data(), &sid)) return nullptr;
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

}  // namespace

std::string WriteFileWhole(const std::string& folder, const std::string& name, const std::string& text,
                           FileGuard guard) {
  if (std::string problem = MakeFolders(folder); !problem.empty()) return problem;
  if (std::string problem = FolderProblem(folder); !problem.empty()) return problem + ": nothing was written";
  const std::string random = RandomHex(8);
  if (random.empty()) return "the system gave no random bytes for a file name";
  const std::string temporary = folder + "." + name + "." + random + ".tmp";
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (guard == FileGuard::kSecret) {
    attributes.lpSecurityDescriptor = UserOnlyDescriptor();
    if (!attributes.lpSecurityDescriptor) return Failed("an access list for this user alone cannot be made");
  }
  // CREATE_NEW: never an existing file, and never through a link of that name.
  const std::wstring wideTemporary = Widen(temporary);
  const HANDLE file = ::CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (attributes.lpSecurityDescriptor) ::LocalFree(attributes.lpSecurityDescriptor);
  if (file == INVALID_HANDLE_VALUE) return Failed(temporary + " cannot be made");
  DWORD written = 0;
  const bool whole = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                     written == text.size() && ::FlushFileBuffers(file);
  const std::string problem = whole ? std::string() : Failed(temporary + " cannot be written");
  ::CloseHandle(file);
  const std::wstring wide = Widen(folder + name);
  if (whole && ::MoveFileExW(wideTemporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  const std::string renameProblem = whole ? Failed(folder + name + " cannot be replaced") : problem;
  ::DeleteFileW(wideTemporary.c_str());
  return renameProblem;
}

FolderLock::FolderLock(const std::string& folder, const std::string& name, int timeoutMs) {
  if (std::string problem = MakeFolders(folder); !problem.empty()) {
    mProblem = problem;
    return;
  }
  if (std::string problem = FolderProblem(folder); !problem.empty()) {
    mProblem = problem;
    return;
  }
  // Opened without sharing: a second opener waits until the first closes it.
  const std::wstring wide = Widen(folder + name);
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      mHandle = reinterpret_cast<intptr_t>(file);
      mHeld = true;
      return;
    }
    if (::GetLastError() != ERROR_SHARING_VIOLATION) {
      mProblem = Failed(folder + name + " cannot be opened");
      return;
    }
    if (::GetTickCount64() > end) {
      mProblem = "another kem has held " + folder + name + " for " + std::to_string(timeoutMs / 1000) + " s";
      return;
    }
    ::Sleep(20);
  }
}

FolderLock::~FolderLock() {
  if (mHeld) ::CloseHandle(reinterpret_cast<HANDLE>(mHandle));
}

std::string RemoveFile(const std::string& folder, const std::string& name, bool* existed) {
  *existed = false;
  const std::wstring wide = Widen(folder + name);
  if (::DeleteFileW(wide.c_str())) {
    *existed = true;
    return {};
  }
  if (NotFound(::GetLastError())) return {};
  return Failed(folder + name + " cannot be removed");
}

}  // namespace KEM::platform
