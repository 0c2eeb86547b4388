// Fuzzes what the dynamic-DNS helpers read from files others write: the
// first line of a pid file (kill_pidfile, parsed only: nothing is
// signalled) and the first line of the client's cache (dynhost_done).
#include "dynhost.h"
#include "shutils.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    FILE *fp = fmemopen(bytes.data(), bytes.size(), "r");
    if (fp == nullptr)
        return 0;
    char pidLine[256];
    if (std::fgets(pidLine, sizeof pidLine, fp) != nullptr) {
        pid_t pid = 0;
        if (ddnsPidFromLine(pidLine, &pid) && pid <= 0)
            __builtin_trap(); // never a group or every process
    }
    std::rewind(fp);
    char cacheLine[64];
    if (std::fgets(cacheLine, sizeof cacheLine, fp) != nullptr) {
        const char *address = ddnsCacheAddress(cacheLine);
        if (address != nullptr && (address <= cacheLine || address > cacheLine + std::strlen(cacheLine)))
            __builtin_trap();
    }
    std::fclose(fp);
    return 0;
}
