/*
 * Reads the user SID from a process's access token, then compares it with this process's SID or
 * renders it as SID text. TokenUserSid copies the SID into a byte vector so the token can be
 * closed at once. An empty vector stands for every failure.
 */
#include "platform/process_user_win.h"

#include <sddl.h>

#include <vector>

namespace KEM::platform {

std::vector<unsigned char> TokenUserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(user);
    sid.assign(first, first + ::GetLengthSid(user));
  }
  ::CloseHandle(token);
  return sid;
}

std::string AccountOfProcess(HANDLE process) {
  std::vector<unsigned char> sid = TokenUserSid(process);
  LPSTR text = nullptr;
  if (sid.empty() || !::ConvertSidToStringSidA(sid.data(), &text)) return {};
  std::string account = text;
  ::LocalFree(text);
  return account;
}

SameUser ProcessUserIsThisUser(HANDLE process) {
  const std::vector<unsigned char> theirs = TokenUserSid(process);
  const std::vector<unsigned char> mine = TokenUserSid(::GetCurrentProcess());
  // If either token is unreadable the result is kUnknown rather than kNo.
  if (theirs.empty() || mine.empty()) return SameUser::kUnknown;
  return theirs.size() == mine.size() &&
                 ::EqualSid(const_cast<unsigned char*>(theirs.data()), const_cast<unsigned char*>(mine.data()))
             ? SameUser::kYes
             : SameUser::kNo;
}

}  // namespace KEM::platform
