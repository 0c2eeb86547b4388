// The private root of the SDK fuzz targets: own IPC and network namespaces
// where allowed (the port map segment and any request stay inside), a
// temporary HVX_ROOT removed at exit, and the factory files laid out afresh
// before every input.
#pragma once

#include "file_text.h"

#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/stat.h>

namespace fuzzroot {

inline std::string gRoot, gVem, gAa;

inline void init(const char *name)
{
    unshare(CLONE_NEWIPC | CLONE_NEWNET);
    std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
    gRoot = mkdtemp(tmpl.data());
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
    });
    setenv("HVX_ROOT", gRoot.c_str(), 1);
    setenv("HVX_SDK_ANSWER_MS", "1", 1);
    for (const char *d : {"/etc", "/var", "/tmp", "/proc", "/proc/net", "/proc/net/drivers", "/proc/net/drivers/wlan0"})
        mkdir((gRoot + d).c_str(), 0755);
    gVem = hvxtest::slurp(std::string(HVX_FIXTURES) + "/vemDefaults.orig").value_or("");
    gAa = hvxtest::slurp(std::string(HVX_FIXTURES) + "/1x.conf.orig").value_or("");
    hvxtest::spit(gRoot + "/etc/vemDefaults.orig", gVem);
    hvxtest::spit(gRoot + "/etc/1x.conf.orig", gAa);
}

inline void reset()
{
    hvxtest::spit(gRoot + "/var/vemDefaults", gVem);
    hvxtest::spit(gRoot + "/var/1x.conf", gAa);
    hvxtest::spit(gRoot + "/proc/net/drivers/wlan0/bypass",
                  "bypass settings\ndscp2tcid mapping word (hex):   00000000\n");
}

} // namespace fuzzroot
