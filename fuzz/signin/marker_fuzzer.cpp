// The signed-out-at reader on any file content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared_signin/signed_out_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvex::signin::parse_signed_decimal(text);
  // A value that parses prints back to digits that parse to the same value.
  if (parsed && orvex::signin::parse_signed_decimal(std::to_string(*parsed)) != parsed) std::abort();

  // A folder per input: libFuzzer may end the process without running exit handlers.
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-marker-fuzz.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 0;
  const std::filesystem::path dir(pattern);
  std::ofstream(dir / "signed-out-at", std::ios::binary | std::ios::trunc) << text;
  const std::int64_t read = orvex::signin::read_signed_out_at(dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // The reader gives up on files longer than any marker (4096 bytes).
  if (parsed && size <= 4096 && read != *parsed) std::abort();
  return 0;
}
