#include "unicode/uchar.h"

UBool u_isUWhiteSpace(UChar32 c) {
  if (c >= 0x09 && c <= 0x0D) return 1;
  if (c >= 0x2000 && c <= 0x200A) return 1;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return 1;
    default:
      return 0;
  }
}
