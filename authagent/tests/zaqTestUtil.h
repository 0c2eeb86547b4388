// Helpers shared by the agent's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hvxAsfIpc.h"

// The tests' files: in the private root scripts/hvx-ns gives each test
// (gone with it, however the test ends); run alone, in a directory of /tmp
// removed when the program exits.
inline std::string zaqTestDir()
{
    struct Dir {
        std::string path;
        bool own = false;
        Dir()
        {
            const char *root = getenv("HVX_ROOT");
            own = root == nullptr || *root == '\0';
            std::string tmpl = std::string(own ? "" : root) + "/tmp/zaqtest.XXXXXX";
            const char *d = mkdtemp(tmpl.data());
            path = d != nullptr ? d : "/tmp";
            own = own && d != nullptr;
        }
        ~Dir()
        {
            if (own)
                std::filesystem::remove_all(path);
        }
    };
    static Dir dir;
    return dir.path;
}

inline std::string zaqWriteFile(const std::string &name, const std::string &text)
{
    std::string path = zaqTestDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

inline std::string zaqReadFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A UDP socket at a free port (a scripted peer of the agent), bound as the
// daemons' own: marked, taking only marked datagrams; or, with `marked`
// false, a plain one on 127.0.0.1, as an outside peer's (a RADIUS server).
// The port is written to *port.
inline int zaqBindLoopbackUdp(int *port, bool marked = true)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (marked)
        hvxAsfIpcBindLoopback(s);
    else
        bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(s, reinterpret_cast<sockaddr *>(&sin), &len);
    *port = ntohs(sin.sin_port);
    return s;
}
