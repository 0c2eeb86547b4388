// hvx_published_port PROGRAM_ID: prints the UDP port the program published
// in the port map and exits 0, or exits 1 while it has published none; for
// scripts that start a daemon only once the one it sends to can be reached.
#include <cstdio>
#include <cstdlib>

#include "hvxAsfLog.h"
#include "published_port.h"

int main(int argc, char **argv)
{
    char *end = nullptr;
    unsigned long id = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || id < HVX_ASF_PM_BASE_ID || id >= HVX_ASF_PM_BASE_ID + HVX_ASF_PM_SLOTS) {
        std::fprintf(stderr, "usage: hvx_published_port PROGRAM_ID (zaq %u, vem %u)\n", HVX_ASF_PID_ZAQ,
                     HVX_ASF_PID_VEM);
        return 2;
    }
    hvxAsfLogInit("hvx_published_port", 3, 1); // the map's errors on standard error
    int port = hvxpeer::publishedPort((uint32_t)id);
    if (port <= 0)
        return 1;
    std::printf("%d\n", port);
    return 0;
}
