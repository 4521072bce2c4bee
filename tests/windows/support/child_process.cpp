/*
 * Starts a program with its output streams redirected into two pipes, collects both texts and
 * returns them with the exit code. The arguments are first joined into one quoted command line,
 * because Windows passes a child a single string. The order of the steps matters: the parent
 * closes its write ends after the start, then drains both pipes, and only then waits for the
 * process.
 */
#include "support/child_process.h"

#include <windows.h>

#include <thread>

namespace orvex::wintest {
namespace {

// Quotes one argument so that CommandLineToArgvW and the C runtime give it
// back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, where each is doubled and one more escapes the
    // quote itself: one backslash and a quote become three backslashes and a quote. Before other
    // characters they stay as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so that the last one does not escape the closing quote.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// ReadFile fails once the last write handle is closed and the pipe is empty, which ends the loop.
std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

}  // namespace

std::wstring sibling_program(const std::wstring& file_name) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(size);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + file_name;
}

ChildResult run_child(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring command = quote_argument(program);
  for (const auto& arg : args) command += L" " + quote_argument(arg);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  HANDLE error_read_end = nullptr;
  HANDLE error_write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
  if (!CreatePipe(&error_read_end, &error_write_end, &inherit, 0)) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return {};
  }
  // The child should inherit only the write ends, so inheritance is switched off for the read
  // ends.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(error_read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = error_write_end;
  PROCESS_INFORMATION process{};
  // A bare name is looked up the way the system finds `reg` or `cmd`.
  const bool bare_name = program.find_first_of(L"\\/") == std::wstring::npos;
  // CreateProcessW may modify the command line, so it gets a writable buffer.
  const BOOL started = CreateProcessW(bare_name ? nullptr : program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // While the parent kept its own write ends open, the reads below would never see the end of the
  // output.
  CloseHandle(write_end);
  CloseHandle(error_write_end);
  ChildResult result;
  if (!started) {
    CloseHandle(read_end);
    CloseHandle(error_read_end);
    return result;
  }
  result.started = true;
  // Both pipes are drained at once, so a full one cannot stall the child.
  std::thread drain_errors([&] { result.error_output = read_all(error_read_end); });
  result.output = read_all(read_end);
  drain_errors.join();
  CloseHandle(read_end);
  CloseHandle(error_read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exit_code = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace orvex::wintest
