// The span scanner under percent-encoding: where it finds the first byte of
// a set must match the set's table for every byte, at every place of a
// vector block and of the partial block that ends the text.
#include <gtest/gtest.h>

#include <string>

#include "percent_encode.h"

namespace orvex::url::detail {
namespace {

TEST(PercentEncodeTest, FindsTheFirstByteOfTheSetAnywhere) {
  const EncodeSet sets[] = {EncodeSet::c0_control, EncodeSet::fragment, EncodeSet::query, EncodeSet::special_query,
                            EncodeSet::path,       EncodeSet::userinfo, EncodeSet::component, EncodeSet::form};
  int mismatches = 0;
  for (const EncodeSet set : sets) {
    for (int byte = 0; byte < 256; ++byte) {
      const bool member = in_encode_set(static_cast<unsigned char>(byte), set);
      for (const std::size_t length : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string text(length, 'a');
          text[at] = static_cast<char>(byte);
          for (const std::size_t from : {std::size_t{0}, std::size_t{3}}) {
            if (from > length) continue;
            const std::size_t expected = (member && at >= from) ? at : length;
            if (find_in_encode_set(text, from, set) != expected && ++mismatches < 10) {
              ADD_FAILURE() << "set " << static_cast<int>(set) << ", byte " << byte << " at " << at << " of "
                            << length << ", from " << from;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PercentEncodeTest, EncodesLongRunsAroundEncodedBytes) {
  std::string text(40, 'x');
  text[0] = ' ';
  text[16] = '"';
  text[39] = '\xC3';
  std::string out;
  append_encoded(out, text, EncodeSet::query);
  EXPECT_EQ(out, "%20" + std::string(15, 'x') + "%22" + std::string(22, 'x') + "%C3");
}

}  // namespace
}  // namespace orvex::url::detail
