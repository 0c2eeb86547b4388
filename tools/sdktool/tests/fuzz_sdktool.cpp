// Fuzzes hvxsdktool's command-line parsing: each input is a command line,
// one word per line. The files live under a private HVX_ROOT and are laid
// out afresh for every input; no daemon is reachable, so requests fail.
#include "hvxSdkTool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string gRoot, gVem, gAa;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Own IPC and network namespaces where allowed: the port map segment
    // and any request stay inside.
    unshare(CLONE_NEWIPC | CLONE_NEWNET);
    char tmpl[] = "/tmp/fuzzsdktool.XXXXXX";
    gRoot = mkdtemp(tmpl);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
    });
    setenv("HVX_ROOT", gRoot.c_str(), 1);
    setenv("HVX_SDK_ANSWER_MS", "1", 1);
    for (const char *d : {"/etc", "/var", "/tmp", "/proc", "/proc/net", "/proc/net/drivers", "/proc/net/drivers/wlan0"})
        mkdir((gRoot + d).c_str(), 0755);
    gVem = slurp(std::string(HVX_FIXTURES) + "/vemDefaults.orig");
    gAa = slurp(std::string(HVX_FIXTURES) + "/1x.conf.orig");
    spit(gRoot + "/etc/vemDefaults.orig", gVem);
    spit(gRoot + "/etc/1x.conf.orig", gAa);
    opterr = 0; // the scanner's diagnostics would drown the fuzzer's output
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    spit(gRoot + "/var/vemDefaults", gVem);
    spit(gRoot + "/var/1x.conf", gAa);
    spit(gRoot + "/proc/net/drivers/wlan0/bypass", "bypass settings\ndscp2tcid mapping word (hex):   00000000\n");

    std::vector<std::string> words{"hvxsdktool"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != '\0') {
            word += c;
        }
    }
    words.push_back(word);
    if (words.size() > 40)
        return 0;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    hvxSdkToolMain(static_cast<int>(words.size()), argv.data());
    return 0;
}
