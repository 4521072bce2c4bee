#include "percent_encode.h"

namespace orvex::url::detail {

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (!in_encode_set(c, set)) continue;
    out.append(in.data() + plain_start, i - plain_start);
    append_encoded_byte(out, c, set);
    plain_start = i + 1;
  }
  out.append(in.data() + plain_start, in.size() - plain_start);
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace orvex::url::detail
