// Dictionary text from outside: parse, read typed values, save and reload.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hvxAsfDict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tHvxAsfDict *d = nullptr;
    // The process id in the name keeps fuzzing processes that run side by side off each other's
    // file; being static, it is built once per process.
    static std::string path = "/tmp/hvxfuzzdict." + std::to_string(getpid());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (hvxAsfDictCreate(path.c_str(), &d) == 0) {
        tHvxAsfHashIterator it{};
        tHvxAsfHashTable *t;
        hvxAsfDictGetHashTable(d, &t);
        if (hvxAsfHashTableGetIterator(t, &it) == 0) {
            for (uint32_t i = 0; i < it.count && i < 4; i++) {
                const char *key = static_cast<tHvxAsfDictEntry *>(it.values[i])->key;
                const char *s;
                int n;
                hvxAsfDictGetInt(d, key, &n, 0);
                hvxAsfDictGetBool(d, key, &n, 0);
                hvxAsfDictGetDelimitedString(d, key, &s, nullptr);
            }
            // The array belongs to the caller, while the entries it points to stay with the
            // dictionary until hvxAsfDictFree.
            free(it.values);
        }
        hvxAsfDictSave(d, path.c_str());
    }
    if (d)
        hvxAsfDictFree(d);
    tHvxAsfDict *again = nullptr;
    // After a successful save this parses the library's own output, otherwise the raw input again.
    // The raw bytes then go in as a buffer on top, so keys already loaded meet their duplicates.
    if (hvxAsfDictCreate(path.c_str(), &again) == 0)
        hvxAsfDictParseBuffer(again, "fuzz", reinterpret_cast<const char *>(data), size);
    if (again)
        hvxAsfDictFree(again);
    unlink(path.c_str());
    return 0;
}
