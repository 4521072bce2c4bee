// credential_inspector [TARGET]: reads one generic credential from the
// Windows Credential Manager with CredReadW and prints every CREDENTIALW
// field, one "Name=value" line each, so that the layout another program
// wrote can be checked field by field. Texts are printed in UTF-8 between
// double quotes, a null text pointer as (null); the blob as lower-case hex
// of its bytes in stored order.
//
// Exit codes: 0 printed, 1 no such credential (ERROR_NOT_FOUND), 2 any other
// failure.
#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t* kDefaultTarget = L"shared.ir.orvex.desktop.signin";

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

void print_text(const char* name, const wchar_t* text) {
  if (text == nullptr) {
    std::printf("%s=(null)\n", name);
  } else {
    std::printf("%s=\"%s\"\n", name, utf8(text).c_str());
  }
}

void print_hex(const char* name, const BYTE* data, DWORD size) {
  std::printf("%s=", name);
  for (DWORD i = 0; i < size; ++i) std::printf("%02x", data[i]);
  std::printf("\n");
}

void print_credential(const CREDENTIALW& cred) {
  const std::uint64_t last_written =
      (static_cast<std::uint64_t>(cred.LastWritten.dwHighDateTime) << 32) | cred.LastWritten.dwLowDateTime;
  std::printf("Type=%lu\n", static_cast<unsigned long>(cred.Type));
  std::printf("Flags=%lu\n", static_cast<unsigned long>(cred.Flags));
  print_text("TargetName", cred.TargetName);
  print_text("UserName", cred.UserName);
  print_text("TargetAlias", cred.TargetAlias);
  print_text("Comment", cred.Comment);
  std::printf("Persist=%lu\n", static_cast<unsigned long>(cred.Persist));
  std::printf("AttributeCount=%lu\n", static_cast<unsigned long>(cred.AttributeCount));
  std::printf("LastWritten=%llu\n", static_cast<unsigned long long>(last_written));
  std::printf("CredentialBlobSize=%lu\n", static_cast<unsigned long>(cred.CredentialBlobSize));
  print_hex("CredentialBlob", cred.CredentialBlob, cred.CredentialBlobSize);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* target = argc > 1 ? argv[1] : kDefaultTarget;
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &cred)) {
    const DWORD code = GetLastError();
    std::fprintf(stderr, "CredReadW failed: error %lu\n", static_cast<unsigned long>(code));
    return code == ERROR_NOT_FOUND ? 1 : 2;
  }
  print_credential(*cred);
  CredFree(cred);
  return 0;
}
