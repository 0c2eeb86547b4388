/* key=value dictionary files. */
#ifndef HVX_ASF_DICT_H
#define HVX_ASF_DICT_H

#include "hvxAsfHashTable.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HVX_ASF_DICT_LINE_MAX 128
#define HVX_ASF_DICT_BUCKETS 16

typedef struct tHvxAsfDictEntry {
    char text[HVX_ASF_DICT_LINE_MAX + 4];
    char *key;
    char *value;
} tHvxAsfDictEntry;

typedef struct tHvxAsfDict {
    tHvxAsfHashTable *table;
} tHvxAsfDict;

int hvxAsfDictCreate(const char *path, tHvxAsfDict **dictionary);
int hvxAsfDictFree(tHvxAsfDict *dictionary);
int hvxAsfDictGetString(tHvxAsfDict *dictionary, const char *key, const char **value, const char *defaultValue);
int hvxAsfDictGetInt(tHvxAsfDict *dictionary, const char *key, int *value, int defaultValue);
int hvxAsfDictGetBool(tHvxAsfDict *dictionary, const char *key, int *value, int defaultValue);
int hvxAsfDictGetDelimitedString(tHvxAsfDict *dictionary, const char *key, const char **value,
                                 const char *defaultValue);
int hvxAsfDictSetString(tHvxAsfDict *dictionary, const char *key, const char *value);
int hvxAsfDictSetDelimitedString(tHvxAsfDict *dictionary, const char *key, const char *value);
/* Writes a temporary file beside path and renames it over path, so a failed
 * save leaves the old file whole; the new file keeps the old one's mode, and
 * its owner when that is root or the caller (else it is the caller's). */
int hvxAsfDictSave(tHvxAsfDict *dictionary, const char *path);
/* The same, the file written with mode (-1: the old file's mode, as
 * hvxAsfDictSave keeps it), its owner as hvxAsfDictSave gives it. */
int hvxAsfDictSaveMode(tHvxAsfDict *dictionary, const char *path, int mode);
int hvxAsfDictGetHashTable(tHvxAsfDict *dictionary, tHvxAsfHashTable **table);
char *trimWhiteSpace(char *text);

/* Parses dictionary text from memory (the file reader's line rules). */
int hvxAsfDictParseBuffer(tHvxAsfDict *dictionary, const char *name, const char *text, unsigned long length);

#ifdef __cplusplus
}
/* The SDK's callers name the out-parameter first. */
inline int hvxAsfDictCreate(tHvxAsfDict **dictionary, const char *path) { return hvxAsfDictCreate(path, dictionary); }
#endif

#endif
