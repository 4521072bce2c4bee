/*
 * Changes environment variables for a test and puts them back through ScopedEnv, and finds the
 * temporary folder.
 */
#include "support/environment.h"

#include <windows.h>

#include <cstdlib>

namespace orvex::wintest {

void set_env(const std::wstring& name, const std::optional<std::wstring>& value) {
  // The C runtime removes a variable that is set to the empty text.
  _wputenv_s(name.c_str(), value ? value->c_str() : L"");
}

ScopedEnv::ScopedEnv(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
  // The old text is copied before the change, since the runtime's pointer may not survive it. A
  // variable that was unset leaves previous_ empty, and the destructor then removes it again.
  if (const wchar_t* old = _wgetenv(name_.c_str())) previous_ = old;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, previous_); }

std::wstring temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD size = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring folder(buffer, size);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace orvex::wintest
