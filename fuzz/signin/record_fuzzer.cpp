// The record reader on any stored text: as UTF-8 directly, and as a
// Credential Manager blob decoded first. A record that is read must pass
// the record's rules and be written back byte for byte as the record's
// JSON form, written out here: {"v":1,"user_id":"U","refresh_token":"T",
// "updated_at":N} with no blank, the two texts as they are (a valid record
// never needs an escape) and N in decimal; that text reads as the same
// record. A blob that decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "credstore/windows_credential_layout.h"
#include "shared_signin/shared_record.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "record: %s: ", what);
  for (char c : text.substr(0, 300)) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c & 0xFF);
  std::fprintf(stderr, "\n");
  std::abort();
}

std::string record_text(const orvex::signin::SharedRecord& record) {
  return R"({"v":1,"user_id":")" + record.user_id + R"(","refresh_token":")" + record.refresh_token +
         R"(","updated_at":)" + std::to_string(record.updated_at) + "}";
}

void check_round_trip(std::string_view text) {
  const auto record = orvex::signin::parse_shared_record(text);
  if (!record) return;
  if (record->v != 1 || !orvex::signin::is_valid_user_id(record->user_id) ||
      !orvex::signin::is_valid_refresh_token(record->refresh_token)) {
    fault("a record that breaks the rules was read", text);
  }
  const std::string written = orvex::signin::record_json(*record);
  if (written != record_text(*record)) fault("written otherwise than the record's form", text);
  if (orvex::signin::parse_shared_record(written) != record) fault("its own text reads as another record", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto decoded = orvex::credstore::decode_blob(data, size);
  if (decoded.ok()) {
    check_round_trip(*decoded);
    const auto encoded = orvex::credstore::encode_blob(*decoded);
    if (!encoded.ok() || std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()) !=
                             std::string_view(reinterpret_cast<const char*>(data), size)) {
      fault("a blob encodes back to other bytes", std::string_view(reinterpret_cast<const char*>(data), size));
    }
  }
  return 0;
}
