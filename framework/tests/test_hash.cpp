/*
 * Checks the hash table's ordering, replacement, removal, iteration and argument handling. Values
 * are the key strings themselves, so the table's order can be read straight from what record
 * collects in gSeen or what the iterator returns. Some tests pass oneBucket to force collisions,
 * others the library's own string hash to spread the keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hvxAsfHashTable.h"

namespace {
// Puts every key in bucket 0, so that one sorted chain holds them all.
uint32_t oneBucket(const void *, uint32_t) { return 0; }
std::vector<std::string> gSeen;
void record(void *v) { gSeen.emplace_back(static_cast<const char *>(v)); }
} // namespace

TEST(HashTable, ChainStaysSortedThroughInsertAndRemove)
{
    tHvxAsfHashTable *t = nullptr;
    ASSERT_EQ(0, hvxAsfHashTableInit(&t, 4, hvxAsfHashCmpString, oneBucket));
    void *old;
    for (const char *k : {"b", "a", "c"})
        ASSERT_EQ(0, hvxAsfHashTableInsert(t, k, (void *)k, &old));
    gSeen.clear();
    hvxAsfHashTableForEach(t, record);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), gSeen);

    // An existing key has its value replaced: the old value comes back through old, and the count
    // stays 3.
    ASSERT_EQ(0, hvxAsfHashTableInsert(t, "b", (void *)"B", &old));
    EXPECT_STREQ("b", (const char *)old);
    EXPECT_EQ(3, hvxAsfHashTableGetCount(t));

    // A miss must leave the caller's output alone, which this marker shows.
    void *v = (void *)"untouched";
    EXPECT_EQ(-1, hvxAsfHashTableLookup(t, "zz", &v));
    EXPECT_EQ(-1, hvxAsfHashTableRemove(t, "zz", &v));
    EXPECT_STREQ("untouched", (const char *)v);

    // The chain's first entry goes while others follow it, so b and c must still be found
    // afterwards.
    ASSERT_EQ(0, hvxAsfHashTableRemove(t, "a", &v)); // the array node
    EXPECT_STREQ("a", (const char *)v);
    ASSERT_EQ(0, hvxAsfHashTableLookup(t, "c", &v));
    ASSERT_EQ(0, hvxAsfHashTableLookup(t, "b", &v));
    EXPECT_STREQ("B", (const char *)v);
    ASSERT_EQ(0, hvxAsfHashTableRemove(t, "c", &v));
    ASSERT_EQ(0, hvxAsfHashTableRemove(t, "b", &v));
    EXPECT_EQ(0, hvxAsfHashTableGetCount(t));
    // Starts with junk values to show that the call overwrites both fields even for an empty
    // table.
    tHvxAsfHashIterator it{7, (void **)1};
    ASSERT_EQ(0, hvxAsfHashTableGetIterator(t, &it));
    EXPECT_EQ(0u, it.count);
    EXPECT_EQ(nullptr, it.values);
    EXPECT_EQ(0, hvxAsfHashTableFree(t, nullptr));
}

TEST(HashTable, IteratorFollowsBucketThenKeyOrder)
{
    tHvxAsfHashTable *t = nullptr;
    ASSERT_EQ(0, hvxAsfHashTableInit(&t, 16, hvxAsfHashCmpString, hvxAsfHashString));
    // Character codes: a is 97, 97 mod 16 = 1; q is 113, also 1; ab is 97 + 98 = 195, giving 3.
    // Buckets 1, 2, 3 then yield a q, b, ab ba.
    const char *keys[] = {"b", "a", "q", "ab", "ba"}; // a=1, b=2, q=1, ab=ba=3 (mod 16)
    void *old;
    for (const char *k : keys)
        hvxAsfHashTableInsert(t, k, (void *)k, &old);
    tHvxAsfHashIterator it{};
    ASSERT_EQ(0, hvxAsfHashTableGetIterator(t, &it));
    std::vector<std::string> got;
    for (uint32_t i = 0; i < it.count; i++)
        got.emplace_back((const char *)it.values[i]);
    free(it.values);
    EXPECT_EQ((std::vector<std::string>{"a", "q", "b", "ab", "ba"}), got);
    gSeen.clear();
    // Freeing passes each remaining value to the callback, five here; a null callback is accepted
    // too.
    EXPECT_EQ(0, hvxAsfHashTableFree(t, record));
    EXPECT_EQ(5u, gSeen.size());
}

TEST(HashTable, KeyFunctions)
{
    EXPECT_EQ(3u, hvxAsfHashString("ab", 16));
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    EXPECT_EQ(12u, hvxAsfHashMacAddr(mac, 16));
    EXPECT_EQ(-1, hvxAsfHashCmpMacAddr(mac, other));
    EXPECT_EQ(1, hvxAsfHashCmpMacAddr(other, mac));
    EXPECT_EQ(0, hvxAsfHashCmpMacAddr(mac, mac));
    uint8_t high[6] = {0x80, 0, 0, 0, 0, 0};
    EXPECT_EQ(1, hvxAsfHashCmpMacAddr(high, mac)); // unsigned bytes
}

TEST(HashTable, ArgumentChecks)
{
    tHvxAsfHashTable *t = nullptr;
    // A missing compare function gives -3 from init, while null tables, keys or callbacks below
    // give -4.
    EXPECT_EQ(-3, hvxAsfHashTableInit(&t, 4, nullptr, oneBucket));
    ASSERT_EQ(0, hvxAsfHashTableInit(&t, 4, hvxAsfHashCmpString, oneBucket));
    void *old;
    EXPECT_EQ(-4, hvxAsfHashTableInsert(t, nullptr, nullptr, &old));
    EXPECT_EQ(-4, hvxAsfHashTableInsert(nullptr, "k", nullptr, &old));
    EXPECT_EQ(-4, hvxAsfHashTableForEach(t, nullptr));
    EXPECT_EQ(-4, hvxAsfHashTableFree(nullptr, nullptr));
    hvxAsfHashTableFree(t, nullptr);
}
