// A program named reg.exe planted where a process might look for the system's
// reg tool: it answers an Installer Language that the registry does not hold.
#include <cstdio>

int main() {
  std::printf("\r\nHKEY_CURRENT_USER\\Software\\orvex\\Orvex-legislation\r\n");
  std::printf("    Installer Language    REG_SZ    1025\r\n\r\n");
  return 0;
}
