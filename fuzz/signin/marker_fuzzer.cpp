// The signed-out-at reader on any file content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared_signin/signed_out_marker.h"

namespace {

const std::filesystem::path& marker_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "signin-marker-fuzz.XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvex::signin::parse_signed_decimal(text);
  // A value that parses prints back to digits that parse to the same value.
  if (parsed && orvex::signin::parse_signed_decimal(std::to_string(*parsed)) != parsed) std::abort();
  std::ofstream(marker_dir() / "signed-out-at", std::ios::binary | std::ios::trunc) << text;
  const std::int64_t read = orvex::signin::read_signed_out_at(marker_dir());
  if (parsed && read != *parsed && read != 0) std::abort();
  return 0;
}
