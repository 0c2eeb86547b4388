/* Map from opaque keys to opaque values: fixed buckets, sorted chains. */
#ifndef HVX_ASF_HASHTABLE_H
#define HVX_ASF_HASHTABLE_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a map whose first node per bucket lies in the bucket array itself, with further nodes
   linked from it. Two functions given to hvxAsfHashTableInit define the keys, one choosing the
   bucket and one comparing. They must agree: equal keys have to land in the same bucket, or a
   lookup searches the wrong chain. */
typedef int (*tHvxAsfHashCmpFn)(const void *nodeKey, const void *key);
typedef uint32_t (*tHvxAsfHashFn)(const void *key, uint32_t bucketCount);

typedef struct tHvxAsfHashNode {
    /* The table is never told a key's size, so the caller keeps the key's memory alive and
       unchanged while the entry exists. */
    const void *key; /* NULL in an empty bucket */
    void *value;
    struct tHvxAsfHashNode *next;
} tHvxAsfHashNode;

typedef struct tHvxAsfHashTable {
    tHvxAsfHashNode *buckets;
    uint32_t bucketCount;
    int count;
    pthread_mutex_t mutex;
    tHvxAsfHashCmpFn compare;
    tHvxAsfHashFn bucket;
} tHvxAsfHashTable;

typedef struct tHvxAsfHashIterator {
    uint32_t count;
    void **values; /* allocated, freed by the caller; NULL when empty */
} tHvxAsfHashIterator;

int hvxAsfHashTableInit(tHvxAsfHashTable **table, uint32_t bucketCount, tHvxAsfHashCmpFn compare,
                        tHvxAsfHashFn bucket);
int hvxAsfHashTableInsert(tHvxAsfHashTable *table, const void *key, void *value, void **oldValue);
int hvxAsfHashTableLookup(tHvxAsfHashTable *table, const void *key, void **value);
int hvxAsfHashTableRemove(tHvxAsfHashTable *table, const void *key, void **value);
int hvxAsfHashTableForEach(tHvxAsfHashTable *table, void (*function)(void *value));
int hvxAsfHashTableGetCount(tHvxAsfHashTable *table);
int hvxAsfHashTableGetIterator(tHvxAsfHashTable *table, tHvxAsfHashIterator *iterator);
/* freeValue is handed values, not keys, so separately allocated keys remain the caller's to free. */
int hvxAsfHashTableFree(tHvxAsfHashTable *table, void (*freeValue)(void *value));

uint32_t hvxAsfHashString(const void *key, uint32_t bucketCount);
int hvxAsfHashCmpString(const void *nodeKey, const void *key);
uint32_t hvxAsfHashMacAddr(const void *key, uint32_t bucketCount);
int hvxAsfHashCmpMacAddr(const void *nodeKey, const void *key);

#ifdef __cplusplus
}
#endif

#endif
