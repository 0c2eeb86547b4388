// dynhost_run: starts the dynamic-DNS client when the WAN address differs
// from the one last registered.
#include "dynhost.h"
#include "nvram.h"
#include "shutils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *safeGet(const char *name)
{
    const char *v = nvram_get(name);
    return v != nullptr ? v : "";
}

// The provider keys are the providers' web host names in capitals.
const char *serviceId(const char *provider)
{
    struct Row {
        const char *key;
        const char *service;
    };
    static constexpr Row kProviders[] = {
        {"WWW.DYNDNS.ORG", "dyndns"},     {"WWW.DYNDNS.ORG(CUSTOM)", "dyndns"},
        {"WWW.DYNDNS.ORG(STATIC)", "dyndns"}, {"WWW.TZO.COM", "tzo"},
        {"WWW.ZONEEDIT.COM", "zoneedit"}, {"WWW.JUSTLINUX.COM", "justlinux"},
        {"WWW.EASYDNS.COM", "easydns"},
    };
    for (const Row &r : kProviders)
        if (std::strcmp(provider, r.key) == 0)
            return r.service;
    return "dyndns";
}

// Gives a client started after a restart its cache back. A name planted at
// the cache path (a link, or any file) is left alone.
void restoreCache(const char *cachePath)
{
    int fd = open(cachePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    const char *saved = nvram_get("ddns_cache");
    if (saved == nullptr)
        return;
    fd = open(cachePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "dynhost_run: %s: %s\n", cachePath, std::strerror(errno));
        return;
    }
    size_t len = std::strlen(saved);
    while (len > 0) {
        ssize_t w = write(fd, saved, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        saved += w;
        len -= static_cast<size_t>(w);
    }
    close(fd);
}

} // namespace

int dynhost_run(void)
{
    if (std::strcmp(safeGet("router_disable"), "1") == 0)
        return -1;
    const char *enable = nvram_get("ddns_enable_x");
    if (enable != nullptr && std::strcmp(enable, "1") != 0)
        return -1;

    const char *wanAddr = safeGet("wan_ipaddr_t");
    const char *lastAddr = nvram_get("ddns_ipaddr");
    if (lastAddr != nullptr && std::strcmp(lastAddr, wanAddr) == 0)
        return -1;
    // Both texts empty or invalid convert alike and count as unchanged.
    if (inet_addr(wanAddr) == inet_addr(lastAddr != nullptr ? lastAddr : ""))
        return -1;

    const char *provider = safeGet("ddns_server_x");
    const char *user = safeGet("ddns_username_x");
    const char *passwd = safeGet("ddns_passwd_x");
    const char *host = safeGet("ddns_hostname_x");
    const char *wildcard = safeGet("ddns_wildcard_x");

    // A cut password would only be refused by the provider: refuse here,
    // before anything is changed.
    char account[64];
    int need = std::snprintf(account, sizeof account, "%s:%s", user, passwd);
    if (need < 0 || static_cast<size_t>(need) >= sizeof account) {
        std::fprintf(stderr, "dynhost_run: account name and password exceed %zu characters\n",
                     sizeof account - 1);
        return -1;
    }

    char cachePath[256];
    if (ddnsRootPath(kDdnsCacheFile, cachePath, sizeof cachePath) == 0)
        restoreCache(cachePath);

    const char *proto = safeGet("wan_proto");
    const char *ifKey = std::strcmp(proto, "pppoe") == 0 || std::strcmp(proto, "pptp") == 0
                            ? "wan0_pppoe_ifname"
                            : "wan0_ifname";
    const char *ifname = safeGet(ifKey);

    const char *cmd[] = {"ez-ipupdate", "-S", serviceId(provider), "-i", ifname,
                         "-u", account, "-h", host, "-e", kDdnsHook,
                         "-b", kDdnsCacheFile, nullptr, nullptr};
    if (std::strcmp(wildcard, "1") == 0)
        cmd[13] = "-w";

    nvram_unset("ddns_cache");
    nvram_unset("ddns_ipaddr");
    nvram_unset("ddns_status");

    const char *killCmd[] = {"killall", "ez-ipupdate", nullptr};
    _eval(const_cast<char *const *>(killCmd), ">/dev/null", 0, nullptr);
    pid_t pid;
    _eval(const_cast<char *const *>(cmd), nullptr, 0, &pid);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 1 || !ddnsCalledAs(argv[0], "dynhost_run"))
        return -1;
    return dynhost_run();
}
