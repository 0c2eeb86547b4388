// key=value dictionary files.
#include "hvxAsfDict.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hvxAsfLog.h"
#include "hvxAsfUtils.h"

// Loads key=value text into a hash table and writes the table back as a file. Each mapping is one
// heap entry that holds both strings in its text array, so a single free releases it whole. The
// table is indexed by the entry's own key pointer, and the getters lend out pointers into the same
// memory, which last until the mapping is replaced or removed or the dictionary is freed. File and
// memory input share readMappings, both setters share setString, and new mappings go in through
// insertEntry.
#define LOGFN(level, ...) hvxAsfLogMsg((level), nullptr, 0, __func__, __VA_ARGS__)

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Inserts e under its key; a mapping it replaces is logged by logLine and freed.
template <typename Log> int insertEntry(tHvxAsfDict *dict, tHvxAsfDictEntry *e, Log &&logLine)
{
    // Takes over e: on failure it is freed here, so callers must not touch it after an error. On a
    // replacement the table already points to the new entry's key, so no node refers to old when
    // it is freed.
    void *old = nullptr;
    int rc = hvxAsfHashTableInsert(dict->table, e->key, e, &old);
    if (rc != 0) {
        std::free(e);
        return rc;
    }
    if (old != nullptr) {
        logLine(static_cast<tHvxAsfDictEntry *>(old));
        std::free(old);
    }
    return 0;
}

int setString(tHvxAsfDict *dict, const char *key, const char *value, char delimiter)
{
    if (dict == nullptr || dict->table == nullptr)
        return -4;
    if (key == nullptr)
        return -3;
    if (value == nullptr) {
        void *old = nullptr;
        if (hvxAsfHashTableRemove(dict->table, key, &old) != 0)
            return -1;
        auto *e = static_cast<tHvxAsfDictEntry *>(old);
        hvxAsfLogMsg(7, nullptr, 0, "setString", "Deleting mapping %s=%s.", e->key, e->value);
        std::free(e);
        return 0;
    }
    // The 2 covers the two terminators, the 4 adds both delimiters: key "ab" and value "xyz" need
    // 7 bytes plain and 9 delimited. The limit also keeps a saved line short enough for
    // readMappings to take back.
    size_t kl = std::strlen(key), vl = std::strlen(value);
    if (kl + vl + (delimiter ? 4 : 2) > HVX_ASF_DICT_LINE_MAX)
        return -3;
    auto *e = static_cast<tHvxAsfDictEntry *>(std::calloc(1, sizeof(tHvxAsfDictEntry)));
    if (e == nullptr)
        return -2;
    // Both strings are copied before insertEntry can free a replaced entry, so value may point
    // into the very mapping being replaced.
    std::memcpy(e->text, key, kl + 1);
    e->key = e->text;
    e->value = e->text + kl + 1;
    char *v = e->value;
    if (delimiter)
        *v++ = delimiter;
    std::memcpy(v, value, vl);
    v += vl;
    if (delimiter)
        *v++ = delimiter;
    *v = '\0';
    return insertEntry(dict, e, [&](tHvxAsfDictEntry *o) {
        hvxAsfLogMsg(7, nullptr, 0, "setString", "Replacing mapping for %s from %s to %s.", key, o->value, e->value);
    });
}

// Reads the mappings of f into dict with the file's line rules.
int readMappings(tHvxAsfDict *dict, const char *name, FILE *f)
{
    char line[HVX_ASF_DICT_LINE_MAX + 1];
    long number = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        number++;
        char *nl = std::strchr(line, '\n');
        if (nl) {
            *nl = '\0';
        } else if (std::strlen(line) == HVX_ASF_DICT_LINE_MAX) {
            // A full buffer: the line ends here only when its newline or the
            // end of the file follows. A longer line is skipped whole, never
            // cut into pieces that would each be read as a line.
            int c = std::fgetc(f);
            if (c != '\n' && c != EOF) {
                while (c != '\n' && c != EOF)
                    c = std::fgetc(f);
                LOGFN(4, "Dictionary file %s line %ld is longer than %d characters: skipped", name, number,
                      HVX_ASF_DICT_LINE_MAX);
                continue;
            }
        }
        // Only a # in the first column marks a comment: " #a=1" is read as a mapping with the key
        // "#a".
        if (line[0] == '#')
            continue;
        // The first = splits the line, so "a=b=c" gives key a and value "b=c". Nothing after the =
        // means no mapping, while "a= " passes and keeps its blank, because trimWhiteSpace leaves
        // all-white text alone.
        char *eq = std::strchr(line, '=');
        if (eq == nullptr || eq[1] == '\0')
            continue;
        auto *e = static_cast<tHvxAsfDictEntry *>(std::calloc(1, sizeof(tHvxAsfDictEntry)));
        if (e == nullptr)
            return -2;
        std::memcpy(e->text, line, std::strlen(line) + 1);
        size_t at = eq - line;
        e->text[at] = '\0';
        e->key = trimWhiteSpace(e->text);
        e->value = trimWhiteSpace(e->text + at + 1);
        int rc = insertEntry(dict, e, [&](tHvxAsfDictEntry *o) {
            hvxAsfLogMsg(7, nullptr, 0, "hvxAsfDictCreate",
                         "Dictionary file %s has duplicate mappings for %s. Overriding %s with %s.", name, e->key,
                         o->value, e->value);
        });
        if (rc != 0)
            return rc;
    }
    return 0;
}

int newDict(tHvxAsfDict **dictionary)
{
    auto *d = static_cast<tHvxAsfDict *>(std::calloc(1, sizeof(tHvxAsfDict)));
    if (d == nullptr) {
        hvxAsfLogMsg(2, nullptr, 0, "hvxAsfDictCreate", "Could not allocate memory for dictionary!");
        return -2;
    }
    int rc = hvxAsfHashTableInit(&d->table, HVX_ASF_DICT_BUCKETS, hvxAsfHashCmpString, hvxAsfHashString);
    if (rc != 0) {
        std::free(d);
        return rc;
    }
    *dictionary = d;
    return 0;
}

} // namespace

// Writes a terminator into text, so text must be writable. The result can point past its start:
// for " a b " it is text + 1 and reads "a b", so the owner must free text, not the result.
extern "C" char *trimWhiteSpace(char *text)
{
    if (text == nullptr)
        return nullptr;
    char *s = text;
    while (*s && isWhite(*s))
        s++;
    if (*s == '\0')
        return text; // only white space: left as it is
    char *e = s + std::strlen(s);
    while (e > s && isWhite(e[-1]))
        e--;
    *e = '\0';
    return s;
}

// If the file does not open or no dictionary can be made, *dictionary is not written. If reading
// fails later, it already holds a dictionary with the mappings read so far, which the caller has
// to free.
extern "C" int hvxAsfDictCreate(const char *path, tHvxAsfDict **dictionary)
{
    if (path == nullptr || dictionary == nullptr)
        return -3;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
        LOGFN(4, "Could not open dictionary file %s: %s", path, std::strerror(errno));
        return -1;
    }
    int rc = newDict(dictionary);
    if (rc == 0)
        rc = readMappings(*dictionary, path, f);
    std::fclose(f);
    return rc;
}

extern "C" int hvxAsfDictParseBuffer(tHvxAsfDict *dictionary, const char *name, const char *text, unsigned long length)
{
    if (dictionary == nullptr || dictionary->table == nullptr)
        return -4;
    if (text == nullptr || length == 0)
        return 0;
    // The stream ends after length bytes, so text needs no terminator. It is opened only for
    // reading, hence the const_cast, and the mappings are copied, so the caller may drop the
    // buffer afterwards.
    FILE *f = fmemopen(const_cast<char *>(text), length, "r");
    if (f == nullptr)
        return -2;
    int rc = readMappings(dictionary, name ? name : "(memory)", f);
    std::fclose(f);
    return rc;
}

extern "C" int hvxAsfDictFree(tHvxAsfDict *dictionary)
{
    if (dictionary == nullptr)
        return -4;
    if (dictionary->table)
        hvxAsfHashTableFree(dictionary->table, std::free);
    std::free(dictionary);
    return 0;
}

// Returns the length of the string handed back, also when that is the default, so 0 or more does
// not prove that the key was found. Passing a null default makes absence show as -1.
extern "C" int hvxAsfDictGetString(tHvxAsfDict *dictionary, const char *key, const char **value,
                                   const char *defaultValue)
{
    if (dictionary == nullptr || dictionary->table == nullptr)
        return -4;
    if (value == nullptr)
        return -3;
    void *v = nullptr;
    if (key != nullptr && hvxAsfHashTableLookup(dictionary->table, key, &v) == 0)
        *value = static_cast<tHvxAsfDictEntry *>(v)->value;
    else
        *value = defaultValue;
    return *value ? (int)std::strlen(*value) : -1;
}

extern "C" int hvxAsfDictGetInt(tHvxAsfDict *dictionary, const char *key, int *value, int defaultValue)
{
    const char *text = nullptr;
    int rc = hvxAsfDictGetString(dictionary, key, &text, nullptr);
    if (value == nullptr)
        return -3;
    // An empty value counts as missing. The default is stored even when the dictionary itself is
    // absent and -4 is returned.
    if (rc <= 0) {
        *value = defaultValue;
        return rc == -4 ? -4 : -1;
    }
    // Reads decimal digits up to the first other character, so "12 ms" gives 12. The clamp matters
    // where long is wider than a 32-bit int: "3000000000" becomes 2147483647.
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *value = (int)v;
    return 0;
}

extern "C" int hvxAsfDictGetBool(tHvxAsfDict *dictionary, const char *key, int *value, int defaultValue)
{
    const char *text = nullptr;
    int rc = hvxAsfDictGetString(dictionary, key, &text, nullptr);
    if (value == nullptr)
        return -3;
    if (rc > 0 && std::strcmp(text, "true") == 0) {
        *value = 1;
        return 0;
    }
    if (rc > 0 && std::strcmp(text, "false") == 0) {
        *value = 0;
        return 0;
    }
    *value = defaultValue;
    return rc == -4 ? -4 : -1;
}

extern "C" int hvxAsfDictGetDelimitedString(tHvxAsfDict *dictionary, const char *key, const char **value,
                                            const char *defaultValue)
{
    if (dictionary == nullptr || dictionary->table == nullptr)
        return -4;
    if (value == nullptr)
        return -3;
    void *v = nullptr;
    if (key == nullptr || hvxAsfHashTableLookup(dictionary->table, key, &v) != 0) {
        *value = defaultValue;
        return defaultValue ? (int)std::strlen(defaultValue) : -1;
    }
    char *text = static_cast<tHvxAsfDictEntry *>(v)->value;
    size_t n = std::strlen(text);
    // The length test is needed because a lone quote is both first and last character and would
    // pass the other two tests.
    if (n < 2 || text[0] != '"' || text[n - 1] != '"') {
        LOGFN(4, "Could not find legal mapping for %s enclosed in %c...%c!", key, '"', '"');
        return -3;
    }
    text[n - 1] = '\0';
    *value = text + 1;
    return (int)(n - 2);
}

extern "C" int hvxAsfDictSetString(tHvxAsfDict *dictionary, const char *key, const char *value)
{
    return setString(dictionary, key, value, 0);
}

extern "C" int hvxAsfDictSetDelimitedString(tHvxAsfDict *dictionary, const char *key, const char *value)
{
    return setString(dictionary, key, value, '"');
}

extern "C" int hvxAsfDictSave(tHvxAsfDict *dictionary, const char *path)
{
    return hvxAsfDictSaveMode(dictionary, path, -1);
}

extern "C" int hvxAsfDictSaveMode(tHvxAsfDict *dictionary, const char *path, int mode)
{
    if (dictionary == nullptr)
        return -4;
    if (dictionary->table == nullptr || path == nullptr)
        return -3;
    tHvxAsfHashIterator it{};
    // The snapshot holds entry pointers, not copies, so the dictionary must not change until the
    // loop below has written them. Lines that readMappings skipped, such as comments, are not in
    // the table and do not reach the new file.
    int rc = hvxAsfHashTableGetIterator(dictionary->table, &it);
    if (rc != 0)
        return rc; // nothing written: the old file stays as it was
    // Written beside the file and renamed over it, so readers see the old
    // file or the new one whole, never a truncated one. A symbolic link is
    // followed first: the file it names is replaced, in its own directory,
    // and the link stays.
    char target[PATH_MAX];
    if (hvxAsfLinkTarget(path, target, sizeof target) != 0) {
        LOGFN(4, "Could not open dictionary file %s for write: %s", path, std::strerror(errno));
        std::free(it.values);
        return -1;
    }
    path = target;
    // Same directory as the target, because rename cannot move a file across file systems. mkstemp
    // replaces the X characters in the string's own buffer.
    std::string tmp = std::string(target) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        LOGFN(4, "Could not open dictionary file %s for write: %s", path, std::strerror(errno));
        std::free(it.values);
        return -1;
    }
    FILE *f = fdopen(fd, "w");
    bool ok = f != nullptr;
    for (uint32_t i = 0; ok && i < it.count; i++) {
        auto *e = static_cast<tHvxAsfDictEntry *>(it.values[i]);
        ok = std::fprintf(f, "%s=%s\n", e->key, e->value) >= 0;
    }
    std::free(it.values);
    int err = 0;
    // fflush moves the text from the stdio buffer to the kernel and fsync from there to the disk;
    // in the other order fsync would miss the buffered part.
    if (ok && std::fflush(f) != 0)
        ok = false;
    if (ok && fsync(fileno(f)) != 0)
        ok = false;
    if (ok)
        hvxAsfTakeTargetOwnerAndMode(fd, path, mode);
    // Kept now, since the fclose and unlink that follow may change errno.
    if (!ok)
        err = errno;
    if (f != nullptr) {
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            err = errno;
        }
    } else {
        close(fd);
    }
    if (ok && std::rename(tmp.c_str(), path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        LOGFN(4, "Could not write dictionary file %s: %s", path, std::strerror(err));
        return -1;
    }
    return 0;
}

// Lends the dictionary's own table: its values are tHvxAsfDictEntry pointers, and it is freed with
// the dictionary.
extern "C" int hvxAsfDictGetHashTable(tHvxAsfDict *dictionary, tHvxAsfHashTable **table)
{
    if (dictionary == nullptr || dictionary->table == nullptr || table == nullptr)
        return -4;
    *table = dictionary->table;
    return 0;
}
