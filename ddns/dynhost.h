/* The dynamic-DNS launcher and its completion hook. */
#ifndef HVX_DDNS_DYNHOST_H
#define HVX_DDNS_DYNHOST_H

/* The client's cache file and the hook the client runs after an update. */
inline constexpr const char *kDdnsCacheFile = "/tmp/ddns.cache";
inline constexpr const char *kDdnsHook = "/sbin/dynhost_done";

#include <cstring>

/* The registered address in the client's cache line: the text after its
 * first comma, or nullptr when it holds none. */
inline const char *ddnsCacheAddress(const char *line)
{
    const char *comma = std::strchr(line, ',');
    return comma != nullptr ? comma + 1 : nullptr;
}

int dynhost_run(void);
int dynhost_done_main(void);

#endif
