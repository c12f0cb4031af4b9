/*
 * Reads the user from the process's access token and returns the SID as text, with an empty string
 * for each step that fails.
 */
#include "platform/win32/process_user.h"

#include <sddl.h>

#include <vector>

#include "platform/win32/handle.h"

namespace platform::win32 {

std::wstring process_user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return L"";
  Handle owned(token);
  DWORD size = 0;
  // With no buffer this call only reports the size needed, which stays 0 if it cannot.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  wchar_t* text = nullptr;
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return L"";
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace platform::win32
