// Whole-file reads and writes for tests: a file's bytes as a text, or none
// when it cannot be read.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace hvxtest {

inline std::optional<std::string> slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace hvxtest
