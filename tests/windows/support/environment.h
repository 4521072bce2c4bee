// Environment variables for the Windows tests, set through the C runtime so
// that getenv and _wgetenv both see the change.
#pragma once

#include <optional>
#include <string>

namespace orvex::wintest {

// Sets `name` to `value`, or removes it for nullopt.
void set_env(const std::wstring& name, const std::optional<std::wstring>& value);

// Restores a variable's earlier value when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::wstring name, const std::optional<std::wstring>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// The folder GetTempPathW reports, as a path without the trailing separator.
std::wstring temp_folder();

}  // namespace orvex::wintest
