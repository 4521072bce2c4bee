// The record reader on any stored text: as UTF-8 directly, and as a
// Credential Manager blob decoded first. A record that is read must write
// back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "credstore/windows_credential_layout.h"
#include "shared_signin/shared_record.h"

namespace {

void check_round_trip(std::string_view text) {
  const auto record = orvex::signin::parse_shared_record(text);
  if (!record) return;
  if (!orvex::signin::is_valid_user_id(record->user_id) || !orvex::signin::is_valid_refresh_token(record->refresh_token)) {
    std::abort();
  }
  if (orvex::signin::parse_shared_record(orvex::signin::record_json(*record)) != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto decoded = orvex::credstore::decode_blob(data, size);
  if (decoded.ok()) {
    check_round_trip(*decoded);
    const auto encoded = orvex::credstore::encode_blob(*decoded);
    if (!encoded.ok() || encoded->size() != size) std::abort();
  }
  return 0;
}
