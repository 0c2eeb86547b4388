// Fuzzes hvxsdktool's command-line parsing: each input is a command line,
// one word per line. The files live under a private HVX_ROOT and are laid
// out afresh for every input; no daemon is reachable, so requests fail.
#include "fuzz_root.h"
#include "hvxSdkTool.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzroot::init("fuzzsdktool");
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
    fuzzroot::reset();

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
