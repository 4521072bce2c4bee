// Linked into a copy of the console program with --wrap=__imp_CredReadW,
// __imp_CredWriteW and __imp_CredDeleteW: every Credential Manager call
// fails as in a logon session without a credential store.
#include <windows.h>
#include <wincred.h>

namespace {

BOOL no_session() {
  SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
  return FALSE;
}

BOOL WINAPI read_fails(LPCWSTR, DWORD, DWORD, PCREDENTIALW*) { return no_session(); }
BOOL WINAPI write_fails(PCREDENTIALW, DWORD) { return no_session(); }
BOOL WINAPI delete_fails(LPCWSTR, DWORD, DWORD) { return no_session(); }

}  // namespace

extern "C" {
decltype(&CredReadW) __wrap___imp_CredReadW = read_fails;
decltype(&CredWriteW) __wrap___imp_CredWriteW = write_fails;
decltype(&CredDeleteW) __wrap___imp_CredDeleteW = delete_fails;
}
