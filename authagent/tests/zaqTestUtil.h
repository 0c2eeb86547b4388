// Helpers shared by the agent's tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

inline std::string zaqTestDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/zaqtest.XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

inline std::string zaqWriteFile(const std::string &name, const std::string &text)
{
    std::string path = zaqTestDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}
