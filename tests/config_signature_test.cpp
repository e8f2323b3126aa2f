// The configuration block inside the kobalin executable: kopatch finds it by
// the signature, so the signature must occur exactly once, behind the length
// byte, with the 1180 default bytes from there on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/config_block.h"

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConfigSignature, OccursOnceInTheExecutableAtTheBlock) {
    std::string exe = ReadWhole(std::string(KOBALIN_BIN_DIR) + "/kobalin");
    ASSERT_FALSE(exe.empty());
    uint8_t defaults[kConfigBlockSize];
    ConfigDefaultBytes(defaults);
    std::string signature(reinterpret_cast<const char*>(defaults) + 1, kSignatureLength);
    size_t at = exe.find(signature);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(exe.find(signature, at + 1), std::string::npos);
    ASSERT_GE(at, 1u);
    ASSERT_LE(at - 1 + kConfigBlockSize, exe.size());
    EXPECT_EQ(exe.compare(at - 1, kConfigBlockSize, reinterpret_cast<const char*>(defaults),
                          kConfigBlockSize),
              0);
}

}  // namespace
