// hvxsdktool's frame: option scan, keyword dispatch, result line.
#include "hvxSdkTool.h"

#include "hvxAsfLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <span>
#include <unistd.h>

namespace hvxsdktool {

int num(const char *text)
{
    if (text == nullptr)
        return 0;
    long long v = std::strtoll(text, nullptr, 10);
    // Out-of-range numbers are not reported; they keep their low 32 bits.
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

bool copyText(char *field, size_t size, const char *text)
{
    if (size == 0)
        return false;
    field[0] = '\0';
    if (text == nullptr)
        return true;
    size_t len = std::strlen(text);
    if (len >= size)
        return false;
    std::memcpy(field, text, len + 1);
    return true;
}

void printField(const char *format, const char *field, size_t size)
{
    // A field from the library or the radio manager is printed only up to
    // its own end, terminated or not.
    char text[HVX_SDK_STATS_TEXT_LEN + 1];
    size_t len = strnlen(field, size < sizeof text ? size : sizeof text - 1);
    std::memcpy(text, field, len);
    text[len] = '\0';
    std::printf(format, text);
}

void toolLog(int line, const char *format, ...)
{
    char text[HVX_ASF_LOG_BUF_LEN];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    hvxAsfLogMsg(3, "hvxSdkTool", line, nullptr, "%s", text);
}

tHvxSdkRc failed(const char *operation, tHvxSdkRc rc, int line)
{
    toolLog(line, "%s() failed", operation);
    return rc;
}

namespace {

Command lookup(char option, const char *word)
{
    for (auto group : {statusCommands, radioCommands, valueCommands, securityCommands})
        for (const Keyword &k : group(option))
            if (std::strcmp(k.word, word) == 0)
                return k.run;
    return nullptr;
}

} // namespace

} // namespace hvxsdktool

int hvxSdkToolMain(int argc, char **argv)
{
    using namespace hvxsdktool;
    hvxAsfLogInit("HVXSDKTOOL", 3, 0);
    if (argc <= 1) {
        printHelp();
        hvxAsfLogClose();
        return 1;
    }

    tHvxSdkRc result = HVX_SDK_RC_INVALID_ARGS;
    optind = 0; // full rescan, also on a second run in one process
    int opt;
    while ((opt = getopt(argc, argv, "agsh")) != -1) {
        // -h and unknown letters (the scanner has said so) do nothing.
        if (opt != 'g' && opt != 's' && opt != 'a')
            continue;
        if (optind >= argc)
            continue;
        const char *word = argv[optind];
        if (opt == 'g' && std::strcmp(word, "help") == 0) {
            printHelp();
            std::fflush(stdout);
            hvxAsfLogClose();
            return 0;
        }
        Command run = lookup(static_cast<char>(opt), word);
        if (run == nullptr)
            continue;
        Line line{argc, argv, optind};
        result = run(line);
        std::fflush(stdout);
    }
    if (result != 0 && result >= 1 && result <= 117)
        std::printf("Result code %d: %s\n", result, hvxSdkRcText(result));
    std::fflush(stdout);
    hvxAsfLogClose();
    return 0;
}
