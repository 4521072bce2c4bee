#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "manifest/app_context.h"

namespace orvex::manifest {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(data.at(at + i));
  return value;
}

std::uint32_t be32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(data.at(at + i));
  return value;
}

const std::string png_signature = "\x89PNG\r\n\x1a\n";

struct IcoEntry {
  int size;
  int bits;
  std::string data;
};

std::vector<IcoEntry> read_ico(const std::string& ico) {
  std::vector<IcoEntry> entries;
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return entries;
  for (std::uint32_t i = 0; i < le(ico, 4, 2); ++i) {
    std::size_t at = 6 + 16 * i;
    int edge = static_cast<std::uint8_t>(ico.at(at));
    entries.push_back({edge == 0 ? 256 : edge, static_cast<int>(le(ico, at + 6, 2)),
                       ico.substr(le(ico, at + 12, 4), le(ico, at + 8, 4))});
  }
  return entries;
}

// A 32 bpp icon bitmap: BITMAPINFOHEADER, bottom-up BGRA rows, then the AND
// mask (1 = transparent), rows padded to 32 bits. Answers top-down RGBA.
std::string bitmap_to_rgba(const std::string& dib, int size) {
  EXPECT_EQ(le(dib, 0, 4), 40u);
  EXPECT_EQ(le(dib, 4, 4), static_cast<std::uint32_t>(size));
  EXPECT_EQ(le(dib, 8, 4), static_cast<std::uint32_t>(size * 2));  // colour rows plus mask rows
  EXPECT_EQ(le(dib, 14, 2), 32u);
  EXPECT_EQ(le(dib, 16, 4), 0u);  // uncompressed
  const std::size_t pixels = 40;
  const std::size_t mask = pixels + static_cast<std::size_t>(size) * size * 4;
  const std::size_t mask_stride = (size + 31) / 32 * 4;
  EXPECT_EQ(dib.size(), mask + mask_stride * size);

  std::string rgba(static_cast<std::size_t>(size) * size * 4, '\0');
  for (int row = 0; row < size; ++row) {
    int stored_row = size - 1 - row;
    for (int col = 0; col < size; ++col) {
      std::size_t from = pixels + (static_cast<std::size_t>(stored_row) * size + col) * 4;
      std::size_t to = (static_cast<std::size_t>(row) * size + col) * 4;
      rgba[to + 0] = dib.at(from + 2);
      rgba[to + 1] = dib.at(from + 1);
      rgba[to + 2] = dib.at(from + 0);
      rgba[to + 3] = dib.at(from + 3);
      bool transparent = static_cast<std::uint8_t>(dib.at(mask + stored_row * mask_stride + col / 8)) & (0x80 >> col % 8);
      EXPECT_EQ(transparent, rgba[to + 3] == 0) << "mask and alpha disagree at " << row << "," << col;
    }
  }
  return rgba;
}

TEST(Icons, DefaultWindowIconIsTheIcoSixteenPixelImage) {
  std::vector<IcoEntry> entries = read_ico(read_file(ORVEX_SOURCE_DIR "/desktop-icons/icon.ico"));
  ASSERT_EQ(entries.size(), 7u);
  std::vector<int> sizes;
  for (const IcoEntry& entry : entries) {
    sizes.push_back(entry.size);
    EXPECT_EQ(entry.bits, 32) << entry.size;
    bool is_png = entry.data.starts_with(png_signature);
    EXPECT_EQ(is_png, entry.size == 256) << entry.size;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

  std::string from_ico = bitmap_to_rgba(entries[0].data, 16);
  const auto& embedded = default_icon_rgba();
  ASSERT_EQ(embedded.size(), 1024u);
  EXPECT_EQ(std::memcmp(from_ico.data(), embedded.data(), embedded.size()), 0);

  // Rounded corners are transparent; the middle is opaque.
  EXPECT_EQ(embedded[3], 0);
  EXPECT_EQ(embedded[(7 * 16 + 7) * 4 + 3], 255);
}

TEST(Icons, PngFilesHaveTheirSizes) {
  struct File {
    const char* name;
    std::uint32_t size;
  };
  for (File file : {File{"32x32.png", 32}, File{"128x128.png", 128}, File{"128x128@2x.png", 256},
                    File{"icon.png", 512}}) {
    std::string png = read_file(std::string(ORVEX_SOURCE_DIR "/desktop-icons/") + file.name);
    ASSERT_TRUE(png.starts_with(png_signature)) << file.name;
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), file.size) << file.name;
    EXPECT_EQ(be32(png, 20), file.size) << file.name;
    EXPECT_EQ(png[24], 8) << file.name;   // bit depth
    EXPECT_EQ(png[25], 6) << file.name;   // RGBA
  }
}

}  // namespace
}  // namespace orvex::manifest
