// nvram get NAME | set NAME=VALUE | unset NAME | show | commit
#include "nvram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// Gives the NVRAM store a command line: main picks a command by its word and exact argument count,
// and whatever fits none of them gets the usage line on standard error. The exit status is 0 on
// success and 1 for a bad call, a missing value or a failed store operation.
int usage()
{
    std::fputs("usage: nvram get NAME | set NAME=VALUE | unset NAME | show | commit\n", stderr);
    return 1;
}

int show()
{
    std::vector<std::string> names;
    // A store directory that cannot be opened, as before the first set, leaves the list empty:
    // show then prints nothing and still succeeds.
    if (DIR *d = opendir(nvram_dir())) {
        while (struct dirent *e = readdir(d))
            if (nvram_name_ok(e->d_name))
                names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no set order; sorting makes the output repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        if (const char *v = nvram_get(n.c_str()))
            std::printf("%s=%s\n", n.c_str(), v);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    if (cmd == "get" && argc == 3) {
        const char *v = nvram_get(argv[2]);
        if (v == nullptr)
            return 1;
        std::printf("%s\n", v);
        return 0;
    }
    if (cmd == "set" && argc == 3) {
        // The first '=' ends the name, so the value may hold more of them: wl_ssid=my=net sets
        // wl_ssid to my=net.
        const char *eq = std::strchr(argv[2], '=');
        if (eq == nullptr)
            return usage();
        std::string name(argv[2], static_cast<size_t>(eq - argv[2]));
        if (!nvram_name_ok(name.c_str())) {
            std::fprintf(stderr, "nvram: bad name \"%s\"\n", name.c_str());
            return 1;
        }
        return nvram_set(name.c_str(), eq + 1) == 0 ? 0 : 1;
    }
    if (cmd == "unset" && argc == 3)
        return nvram_unset(argv[2]) == 0 ? 0 : 1;
    if (cmd == "show" && argc == 2)
        return show();
    if (cmd == "commit" && argc == 2)
        return nvram_commit() == 0 ? 0 : 1;
    return usage();
}
