/* hvxsdktool: one -g (show), -s (configure) or -a (action) command per SDK
 * operation, several of them in one call. */
#ifndef HVX_SDK_TOOL_H
#define HVX_SDK_TOOL_H

#include "hvxSdkAppsIf.h"

#include <cstddef>
#include <cstdint>
#include <span>

/* The whole run: opens the log, scans the options, runs the commands,
 * prints the result line; the exit status. Rescannable (resets getopt). */
int hvxSdkToolMain(int argc, char **argv);

namespace hvxsdktool {

/* The command line as a command sees it: every word of the line (N = argc)
 * and the position of its own keyword. */
struct Line {
    int argc;
    char **argv;
    int keyword;

    int n() const { return argc; }
    /* Argument i (1 = the word after the keyword), or nullptr past the end. */
    const char *arg(int i) const { return keyword + i < argc ? argv[keyword + i] : nullptr; }
    /* Arguments 1..count all present. */
    bool has(int count) const { return keyword + count < argc; }
};

using Command = tHvxSdkRc (*)(const Line &);

struct Keyword {
    const char *word;
    Command run;
};

/* Plain decimal conversion: leading blanks and sign, digits up to the first
 * other character, 0 without digits; kept to 32 bits. */
int num(const char *text);
inline uint32_t unum(const char *text) { return static_cast<uint32_t>(num(text)); }

/* Copies text into a field of size bytes, always terminated. false (and the
 * field empty) when the text does not fit. */
bool copyText(char *field, size_t size, const char *text);

/* Prints a fixed-size text field up to its first NUL or its end. */
void printField(const char *format, const char *field, size_t size);

/* "<operation>() failed" at level 3; returns rc. */
tHvxSdkRc failed(const char *operation, tHvxSdkRc rc, int line);
#define HVX_TOOL_FAILED(op, rc) ::hvxsdktool::failed((op), (rc), __LINE__)

/* Log line of the tool's own at level 3. */
void toolLog(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The help text. */
void printHelp();

/* Keyword tables of the command groups, by option letter ('g', 's', 'a');
 * empty when a group has no command under that option. */
std::span<const Keyword> statusCommands(char option);
std::span<const Keyword> radioCommands(char option);
std::span<const Keyword> valueCommands(char option);
std::span<const Keyword> securityCommands(char option);

} // namespace hvxsdktool

#endif
