#include "printing/qr.h"

#include <gtest/gtest.h>

#include <string>

namespace printing {
namespace {

TEST(EncodeQr, RefusesWithTheEncodersReason) {
  struct Case {
    std::string bytes;
    std::string reason;
  } cases[] = {
      // Lower-case letters go in bytes, of which level M holds at most 2331.
      {std::string(2332, 'a'), "data too long"},
      {std::string("AB\0CD", 5), "invalid character"},
  };
  for (const auto& c : cases) {
    const auto symbol = encode_qr(c.bytes);
    ASSERT_FALSE(symbol) << c.reason;
    EXPECT_EQ(symbol.error(), c.reason);
  }
  EXPECT_EQ(encode_qr(std::string(2331, 'a'))->size, 177);  // version 40
}

}  // namespace
}  // namespace printing
