// Hash table with sorted chains; the first node of a chain lives in the
// bucket array.
#include "hvxAsfHashTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hvxAsfLog.h"

namespace {

// Maps keys to values through a fixed number of buckets, each a chain kept in ascending order of
// the compare function. The first node sits in the bucket array itself, where a null key marks the
// bucket as empty; further nodes are allocated one by one. Insert, lookup and remove share one
// search that reports the node and its predecessor, and they hold the table's mutex until they
// return. Only key and value pointers are stored, so a key's memory must outlive its mapping.
#define ALLOC_FAIL(...) hvxAsfLogMsg(2, nullptr, 0, __func__, __VA_ARGS__)
#define MUTEX_FAIL(rc) hvxAsfLogMsg(3, "hvxAsfHashTable", __LINE__, nullptr, "Error(%d):Mutex error", (rc))

// Holds the mutex for the enclosing scope. The destructor unlocks only when rc is 0, and users
// must test rc before they touch the chains.
struct Lock {
    tHvxAsfHashTable *t;
    int rc;
    explicit Lock(tHvxAsfHashTable *table) : t(table), rc(pthread_mutex_lock(&table->mutex))
    {
        if (rc != 0)
            MUTEX_FAIL(rc);
    }
    ~Lock()
    {
        if (rc == 0) {
            int u = pthread_mutex_unlock(&t->mutex);
            if (u != 0)
                MUTEX_FAIL(u);
        }
    }
};

// First node whose key is equal or greater; *prev the last smaller one (NULL when none).
tHvxAsfHashNode *findHashEntry(tHvxAsfHashTable *t, const void *key, tHvxAsfHashNode **prev, int *cmp)
{
    // The second modulo keeps the index in range whatever the bucket function returns; bucketCount
    // is at least 1 because init raises 0 to 1.
    tHvxAsfHashNode *n = &t->buckets[t->bucket(key, t->bucketCount) % t->bucketCount];
    *prev = nullptr;
    *cmp = 1;
    if (n->key == nullptr)
        return n;
    for (; n != nullptr; *prev = n, n = n->next) {
        *cmp = t->compare(n->key, key);
        // With chain b, d, a search for c returns d with prev b and cmp above 0; a search for a
        // returns b with prev NULL; a search for e runs off the end and returns NULL with prev d.
        if (*cmp >= 0)
            return n;
    }
    return nullptr;
}

// The node holding exactly key, or NULL; *prev as for findHashEntry.
tHvxAsfHashNode *findExact(tHvxAsfHashTable *t, const void *key, tHvxAsfHashNode **prev)
{
    int cmp;
    tHvxAsfHashNode *n = findHashEntry(t, key, prev, &cmp);
    return (n == nullptr || n->key == nullptr || cmp != 0) ? nullptr : n;
}

template <typename F> void walkHashTable(tHvxAsfHashTable *t, F &&f)
{
    for (uint32_t b = 0; b < t->bucketCount; b++) {
        tHvxAsfHashNode *n = &t->buckets[b];
        if (n->key == nullptr)
            continue;
        for (; n != nullptr; n = n->next)
            f(n->value);
    }
}

// Fills values in walk order, at most max of them; their number.
uint32_t copyHashValues(tHvxAsfHashTable *t, void **values, uint32_t max)
{
    uint32_t i = 0;
    walkHashTable(t, [&](void *v) {
        if (i < max)
            values[i++] = v;
    });
    return i;
}

void destroyHashTable(tHvxAsfHashTable *t, void (*freeValue)(void *))
{
    for (uint32_t b = 0; b < t->bucketCount; b++) {
        tHvxAsfHashNode *n = &t->buckets[b];
        if (n->key == nullptr)
            continue;
        if (freeValue)
            freeValue(n->value);
        // The first node is part of the bucket array, so only the nodes after it are freed one at
        // a time.
        tHvxAsfHashNode *c = n->next;
        while (c != nullptr) {
            tHvxAsfHashNode *next = c->next;
            if (freeValue)
                freeValue(c->value);
            std::free(c);
            c = next;
        }
    }
    std::free(t->buckets);
    std::free(t);
}

} // namespace

extern "C" int hvxAsfHashTableInit(tHvxAsfHashTable **table, uint32_t bucketCount, tHvxAsfHashCmpFn compare,
                                   tHvxAsfHashFn bucket)
{
    if (table == nullptr)
        return -4;
    if (compare == nullptr || bucket == nullptr)
        return -3;
    if (bucketCount == 0)
        bucketCount = 1;
    auto *t = static_cast<tHvxAsfHashTable *>(std::calloc(1, sizeof(tHvxAsfHashTable)));
    if (t == nullptr) {
        ALLOC_FAIL("Could not allocate memory for hashtable!");
        return -2;
    }
    t->buckets = static_cast<tHvxAsfHashNode *>(std::calloc(bucketCount, sizeof(tHvxAsfHashNode)));
    if (t->buckets == nullptr) {
        ALLOC_FAIL("Could not allocate memory for hashtable buckets!");
        std::free(t);
        return -2;
    }
    int rc = pthread_mutex_init(&t->mutex, nullptr);
    if (rc != 0) {
        MUTEX_FAIL(rc);
        std::free(t->buckets);
        std::free(t);
        return -1;
    }
    t->bucketCount = bucketCount;
    t->compare = compare;
    t->bucket = bucket;
    *table = t;
    return 0;
}

// Returns 0 for a new and for a replaced mapping alike; *oldValue tells them apart as long as no
// stored value is null.
extern "C" int hvxAsfHashTableInsert(tHvxAsfHashTable *table, const void *key, void *value, void **oldValue)
{
    if (oldValue)
        *oldValue = nullptr;
    if (table == nullptr || key == nullptr)
        return -4;
    Lock lock(table);
    if (lock.rc != 0)
        return -1;
    tHvxAsfHashNode *prev;
    int cmp;
    tHvxAsfHashNode *n = findHashEntry(table, key, &prev, &cmp);
    if (n != nullptr && n->key != nullptr && cmp == 0) {
        if (oldValue)
            *oldValue = n->value;
        // The key pointer changes too, so the caller may free the old value even when the old key
        // lives inside it, as in dictionary entries.
        n->key = key;
        n->value = value;
        return 0;
    }
    if (n != nullptr && n->key == nullptr) { // empty bucket
        n->key = key;
        n->value = value;
        n->next = nullptr;
    } else if (prev == nullptr) { // before the array node: move it out
        // The array node cannot move, so its contents do. With d in the array, inserting b copies
        // d to the heap, then puts b in the array with next pointing to that copy.
        auto *copy = static_cast<tHvxAsfHashNode *>(std::malloc(sizeof(tHvxAsfHashNode)));
        if (copy == nullptr) {
            ALLOC_FAIL("Could not allocate memory for new hashtable entry!");
            return -2;
        }
        *copy = *n;
        n->key = key;
        n->value = value;
        n->next = copy;
    } else {
        // Links in after prev, which also covers the end of the chain, where prev->next is NULL.
        auto *node = static_cast<tHvxAsfHashNode *>(std::malloc(sizeof(tHvxAsfHashNode)));
        if (node == nullptr) {
            ALLOC_FAIL("Could not allocate memory for new hashtable entry!");
            return -2;
        }
        node->key = key;
        node->value = value;
        node->next = prev->next;
        prev->next = node;
    }
    table->count++;
    return 0;
}

// A missing key and a failed lock both give -1 and leave *value alone. The lock is released on
// return, so it does not protect the value handed out.
extern "C" int hvxAsfHashTableLookup(tHvxAsfHashTable *table, const void *key, void **value)
{
    if (table == nullptr || key == nullptr || value == nullptr)
        return -4;
    Lock lock(table);
    tHvxAsfHashNode *prev;
    tHvxAsfHashNode *n = lock.rc == 0 ? findExact(table, key, &prev) : nullptr;
    if (n == nullptr)
        return -1;
    *value = n->value;
    return 0;
}

extern "C" int hvxAsfHashTableRemove(tHvxAsfHashTable *table, const void *key, void **value)
{
    if (table == nullptr || key == nullptr || value == nullptr)
        return -4;
    Lock lock(table);
    tHvxAsfHashNode *prev;
    tHvxAsfHashNode *n = lock.rc == 0 ? findExact(table, key, &prev) : nullptr;
    if (n == nullptr)
        return -1;
    *value = n->value;
    if (prev == nullptr) {
        // The array node cannot be freed: the second node is copied into it and released instead,
        // or the key is cleared to mark the bucket empty.
        tHvxAsfHashNode *second = n->next;
        if (second != nullptr) {
            *n = *second;
            std::free(second);
        } else {
            n->key = nullptr;
            n->value = nullptr;
            n->next = nullptr;
        }
    } else {
        prev->next = n->next;
        std::free(n);
    }
    table->count--;
    return 0;
}

extern "C" int hvxAsfHashTableForEach(tHvxAsfHashTable *table, void (*function)(void *value))
{
    if (table == nullptr || function == nullptr)
        return -4;
    Lock lock(table);
    if (lock.rc != 0)
        return -1;
    // Runs with the mutex held, so function must not call back into this table.
    walkHashTable(table, function);
    return 0;
}

extern "C" int hvxAsfHashTableGetCount(tHvxAsfHashTable *table) { return table ? table->count : -4; }

// Takes a snapshot of the value pointers, in an array that the caller frees. An empty table gives
// 0 with count 0 and a null array.
extern "C" int hvxAsfHashTableGetIterator(tHvxAsfHashTable *table, tHvxAsfHashIterator *iterator)
{
    if (table == nullptr || iterator == nullptr)
        return -4;
    Lock lock(table);
    if (lock.rc != 0)
        return -1;
    iterator->count = 0;
    iterator->values = nullptr;
    if (table->count == 0)
        return 0;
    auto **values = static_cast<void **>(std::calloc(table->count, sizeof(void *)));
    if (values == nullptr) {
        ALLOC_FAIL("Could not allocate memory for hashtable iterator array!");
        return -2;
    }
    iterator->count = copyHashValues(table, values, (uint32_t)table->count);
    iterator->values = values;
    return 0;
}

// No other thread may still use the table. A null freeValue leaves the values to their owner.
extern "C" int hvxAsfHashTableFree(tHvxAsfHashTable *table, void (*freeValue)(void *value))
{
    if (table == nullptr)
        return -4;
    int rc = pthread_mutex_destroy(&table->mutex);
    if (rc != 0)
        MUTEX_FAIL(rc);
    destroyHashTable(table, freeValue);
    return 0;
}

extern "C" uint32_t hvxAsfHashString(const void *key, uint32_t bucketCount)
{
    uint32_t sum = 0;
    // Adds up the bytes, so their order does not count: "ab" and "ba" both sum to 195, which is
    // bucket 5 of 10.
    for (const unsigned char *p = static_cast<const unsigned char *>(key); *p; p++)
        sum += *p;
    return bucketCount ? sum % bucketCount : 0;
}

extern "C" int hvxAsfHashCmpString(const void *nodeKey, const void *key)
{
    return std::strcmp(static_cast<const char *>(nodeKey), static_cast<const char *>(key));
}

extern "C" uint32_t hvxAsfHashMacAddr(const void *key, uint32_t bucketCount)
{
    const uint8_t *m = static_cast<const uint8_t *>(key);
    // Uses the last three bytes alone: 1, 2 and 3 give 6. The sum is at most 3 * 255 = 765.
    uint32_t sum = (uint32_t)m[3] + m[4] + m[5];
    return bucketCount ? sum % bucketCount : 0;
}

extern "C" int hvxAsfHashCmpMacAddr(const void *nodeKey, const void *key)
{
    const uint8_t *a = static_cast<const uint8_t *>(nodeKey), *b = static_cast<const uint8_t *>(key);
    // The first differing byte decides, which gives the consistent order that the sorted chains
    // rely on.
    for (int i = 0; i < 6; i++) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
