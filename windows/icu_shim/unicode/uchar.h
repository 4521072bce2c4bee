// The one ICU character property that the Windows build's sources ask for.
// ICU is not packaged for the cross compiler; White_Space is a fixed set of
// 25 code points, stable across Unicode versions, so it is answered here.
#pragma once

#include <cstdint>

using UChar32 = std::int32_t;
using UBool = std::int8_t;

// True for the code points with the Unicode property White_Space.
UBool u_isUWhiteSpace(UChar32 c);
