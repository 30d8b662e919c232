#include "tests/support/test_env.h"

#include "platform/file.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fstream>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace KEM::test {

std::string MakeTempFolder(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    const auto folder = base / (prefix + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder.string();
    if (error) return folder.string();  // an unwritable temporary folder fails the tests that use it
  }
}

void SetEnvVar(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  ::_putenv_s(name.c_str(), value.c_str());
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

const char* UserFolderVariable() {
#if defined(_WIN32)
  return "APPDATA";
#else
  return "HOME";
#endif
}

std::string AllowlistPathIn(const std::string& folder) {
#if defined(_WIN32)
  return folder + "\\KEM Engine\\origins.txt";
#else
  return folder + "/Library/Application Support/KEM Engine/origins.txt";
#endif
}

std::string TokenPathIn(const std::string& folder) {
#if defined(_WIN32)
  return folder + "\\KEM Engine\\token";
#else
  return folder + "/Library/Application Support/KEM Engine/token";
#endif
}

#if defined(_WIN32)
namespace {
// The file's access list: this user alone, and with shared Everyone reading too.
bool Restrict(const std::string& path, bool shared) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool known = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!known) return false;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
  EXPLICIT_ACCESSW entries[2] = {};
  entries[0].grfAccessPermissions = GENERIC_ALL;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[0].Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  entries[1] = entries[0];
  entries[1].grfAccessPermissions = GENERIC_READ;
  entries[1].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  bool done = ::SetEntriesInAclW(shared ? 2 : 1, entries, nullptr, &acl) == ERROR_SUCCESS;
  std::wstring wide = std::filesystem::path(path).wstring();
  done = done && ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, acl, nullptr) == ERROR_SUCCESS;
  if (acl) ::LocalFree(acl);
  ::FreeSid(everyone);
  return done;
}
}  // namespace
#endif

bool WriteTokenFile(const std::string& folder, const std::string& text, bool shared) {
  const std::filesystem::path path = std::filesystem::u8path(TokenPathIn(folder));
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
#if defined(_WIN32)
  // The user's alone: created with its access list, as kem lock makes it
  // (Wine keeps an access list given at creation, not one set afterwards).
  if (!shared)
    return platform::WriteFileWhole(path.parent_path().u8string() + "\\", "token", text, platform::FileGuard::kSecret).empty();
#endif
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
#if defined(_WIN32)
  return Restrict(path.string(), shared);
#else
  return ::chmod(path.c_str(), shared ? 0644 : 0600) == 0;
#endif
}

}  // namespace KEM::test
