// Helpers shared by the framework tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "hvxAsfLog.h"

// Captures what the logger writes to standard error while alive.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture()
    {
        restore();
        if (file_)
            std::fclose(file_);
    }
    std::string text()
    {
        std::fflush(stderr);
        std::string out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            out.append(buf, n);
        return out;
    }
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }

private:
    int saved_ = -1;
    FILE *file_ = nullptr;
};

// Logger on, level 7, copy on standard error.
inline void logToConsole(int level = 7) { hvxAsfLogInit("hvxtest", level, 1); }
