// Checks that the Windows environment the other tests rely on is there: a
// working credential manager and the system's reg tool. When one of these
// fails, the failures of the other programs are about the environment.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WinePlatform, CredentialManagerStoresAndForgets) {
  std::wstring target = L"orvex-wine-check";
  std::wstring empty;
  BYTE blob[] = {'o', 0, 'k', 0};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.CredentialBlob = blob;
  cred.CredentialBlobSize = sizeof blob;
  ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();

  PCREDENTIALW read = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &read));
  EXPECT_EQ(read->CredentialBlobSize, sizeof blob);
  CredFree(read);

  ASSERT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST(WinePlatform, RegToolRuns) {
  wchar_t command[] = L"reg query HKCU\\Software";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
}

}  // namespace
