// The key block writer: its layout with and without a key, and the blocks
// it refuses to write.
#include <gtest/gtest.h>

#include <vector>

#include "hvxSsmKeyBlock.h"

namespace {

TEST(KeyBlock, LayoutsAndRefusals)
{
    uint8_t key[489];
    for (size_t i = 0; i < sizeof key; i++)
        key[i] = (uint8_t)i;
    std::vector<uint8_t> out(600, 0xEE);
    tHvxKeyBlock kb{};
    kb.cipherCode = 2;
    ASSERT_EQ(hvxSsmPutKeyBlock(out.data(), 7, &kb), 7);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{0, 5, 0, 0, 0, 2, 0}));
    EXPECT_EQ(kb.blockLen, 5);

    kb = tHvxKeyBlock{4, 4, 1, 3, 0, HVX_KEY_BLOCK_FLAGS, 1, 5, key};
    ASSERT_EQ(hvxSsmPutKeyBlock(out.data(), 29, &kb), 29);
    std::vector<uint8_t> want = {0, 27, 0, 0, 0, 4, 1, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0, 1, 2, 3, 4};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 29), want);

    kb.keyLen = 489; // 511 bytes after the length field: the largest block
    EXPECT_EQ(hvxSsmPutKeyBlock(out.data(), (int)out.size(), &kb), 513);
    std::fill(out.begin(), out.end(), 0xEE);
    kb.keyLen = 490;
    EXPECT_EQ(hvxSsmPutKeyBlock(out.data(), (int)out.size(), &kb), -1);
    kb.keyLen = 5;
    EXPECT_EQ(hvxSsmPutKeyBlock(out.data(), 28, &kb), -1);
    EXPECT_EQ(out[0], 0xEE);
}

} // namespace
