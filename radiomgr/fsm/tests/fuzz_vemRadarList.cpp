// The radar-detected list file is read from disk: any content loads,
// ages and saves without reading past what it holds.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hvxVemRadContext.h"

namespace {
std::string gRoot;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // mkdtemp rewrites the trailing X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/vemradarfuzzXXXXXX";
    gRoot = mkdtemp(tmpl);
    std::filesystem::create_directories(gRoot + "/var");
    setenv("HVX_ROOT", gRoot.c_str(), 1);
    atexit([] { std::filesystem::remove_all(gRoot); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        // The inner scope closes the stream, flushing the input to disk before loadRadarList runs.
        std::ofstream out(gRoot + "/var/vemSavedRadarDetectList", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    // Static storage outlives the call, so the memset keeps one input's entries out of the next.
    static tHvxVemRadContext radio;
    memset(&radio, 0, sizeof radio);
    // The first byte also sets the timeout, from 0 to 2550: byte 6 gives 60.
    radio.radarAgeTimeout = size > 0 ? data[0] * 10 : 1800;
    loadRadarList(&radio);
    if (radio.numRadarEntries > VEM_MAX_RADAR_ENTRIES)
        abort();
    saveRadarList(&radio);
    return 0;
}
