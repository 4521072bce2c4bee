// Stands in for a downloaded installer: writes the arguments it was started
// with, one a line in UTF-8, to a file named after itself plus ".args", so a
// test can see how the self-update started it.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring report = std::wstring(self, size) + L".args";
  std::string lines;
  for (int i = 1; i < argc; ++i) {
    char buffer[1024];
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buffer, sizeof buffer, nullptr, nullptr);
    lines.append(buffer, length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    lines += '\n';
  }
  // Written under another name first, so the test never reads half a file.
  const std::wstring partial = report + L".part";
  std::ofstream(std::filesystem::path(partial), std::ios::binary) << lines;
  MoveFileExW(partial.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
