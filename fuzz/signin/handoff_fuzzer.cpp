// The hand-off builder on any ticket and address: next_path keeps exactly one
// leading slash and encode_query_value leaves only unreserved bytes and
// percent escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared_signin/handoff_url.h"

namespace {

// Judges one byte at a time: '%' is in the set because it opens an escape, and the hex digits
// after it fall in the letter and digit ranges.
bool is_encoded_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Only the first newline splits: "abc\n/x\ny" gives ticket "abc" and address "/x\ny". With no
  // newline the whole input is the ticket and the address is empty.
  const std::size_t split = input.find('\n');
  const std::string_view ticket = input.substr(0, split);
  const std::string_view address = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const std::string next = orvex::signin::next_path(address);
  if (next.empty() || next[0] != '/' || (next.size() > 1 && next[1] == '/')) std::abort();
  const std::string encoded = orvex::signin::encode_query_value(ticket);
  // An escape turns one byte into three, as newline into "%0A", so three times the ticket's size
  // is the most it can grow.
  if (encoded.size() > 3 * ticket.size()) std::abort();
  for (const char c : encoded) {
    if (!is_encoded_byte(c)) std::abort();
  }
  const std::string url = orvex::signin::handoff_url(ticket, next);
  if (url.find("/api/sso/session?ticket=" + encoded + "&next=") == std::string::npos) std::abort();
  return 0;
}
