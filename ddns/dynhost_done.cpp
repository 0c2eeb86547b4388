// dynhost_done: the dynamic-DNS client's completion hook; records the
// registered address in NVRAM.
#include "dynhost.h"
#include "nvram.h"
#include "shutils.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int dynhost_done_main(void)
{
    char cachePath[256];
    if (ddnsRootPath(kDdnsCacheFile, cachePath, sizeof cachePath) != 0)
        return 0;
    // Never read through a link planted at the cache path.
    int fd = open(cachePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        return 0;
    }
    char line[64];
    bool got = std::fgets(line, sizeof line, fp) != nullptr;
    std::fclose(fp);
    if (!got)
        return 0;
    const char *address = ddnsCacheAddress(line);
    if (address == nullptr)
        return 0;
    nvram_set("ddns_cache", line);
    nvram_set("ddns_ipaddr", address);
    nvram_set("ddns_status", "1");
    nvram_commit();
    logmessage("ddns", "ddns update ok");
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 1 || !ddnsCalledAs(argv[0], "dynhost_done"))
        return -1;
    return dynhost_done_main();
}
