/* The dynamic-DNS launcher and its completion hook. */
#ifndef HVX_DDNS_DYNHOST_H
#define HVX_DDNS_DYNHOST_H

/* The client's cache file and the hook the client runs after an update. */
inline constexpr const char *kDdnsCacheFile = "/tmp/ddns.cache";
inline constexpr const char *kDdnsHook = "/sbin/dynhost_done";

int dynhost_run(void);
int dynhost_done_main(void);

#endif
