// Helpers shared by the agent's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hvxAsfIpc.h"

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

inline std::string zaqReadFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A UDP socket bound to a free port of 127.0.0.1 (a scripted peer of the
// agent), one of those only root may bind, as the daemons' own; the port is
// written to *port.
inline int zaqBindLoopbackUdp(int *port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin = {};
    hvxAsfIpcBindLoopback(s);
    socklen_t len = sizeof sin;
    getsockname(s, reinterpret_cast<sockaddr *>(&sin), &len);
    *port = ntohs(sin.sin_port);
    return s;
}
