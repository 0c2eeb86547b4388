// Shared pieces of the SDK library's tests: the files under HVX_ROOT, line
// sets for byte-exact comparison, and a fake daemon peer on a loopback UDP
// socket published in the port map.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hvxAsf.h"
#include "hvxSdkAppsIf.h"
#include "marked_socket.h"

extern "C" void hvxSdkTestResetRadioInfoCache(void);

namespace sdktest {

using Bytes = std::vector<uint8_t>;

inline std::string root()
{
    const char *r = std::getenv("HVX_ROOT");
    return r ? r : "";
}
inline std::string rooted(const std::string &p) { return root() + p; }

inline const std::string kVem = "/var/vemDefaults";
inline const std::string kAa = "/var/1x.conf";

inline void writeFile(const std::string &fixed, const std::string &content)
{
    std::ofstream(rooted(fixed), std::ios::binary | std::ios::trunc) << content;
}

inline bool exists(const std::string &fixed) { return access(rooted(fixed).c_str(), F_OK) == 0; }

inline std::string readFile(const std::string &fixed)
{
    std::ifstream f(rooted(fixed), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void removeFile(const std::string &fixed) { unlink(rooted(fixed).c_str()); }

// The lines of a text, as written, sorted: the dictionary saves in its own
// order, so files are compared as sets of byte-exact lines.
inline std::multiset<std::string> lineSet(const std::string &text)
{
    std::multiset<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        out.insert(line);
    return out;
}

// base with edits applied: "key=value" sets a key, "key" alone removes it.
inline std::multiset<std::string> edited(const std::string &base, const std::vector<std::string> &edits)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(base);
    while (std::getline(in, line))
        lines.push_back(line);
    for (const std::string &e : edits) {
        std::string key = e.substr(0, e.find('='));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string &l) { return l.substr(0, l.find('=')) == key; }),
                    lines.end());
        if (e.find('=') != std::string::npos)
            lines.push_back(e);
    }
    return std::multiset<std::string>(lines.begin(), lines.end());
}

inline std::string join(const std::multiset<std::string> &s)
{
    std::string out;
    for (const auto &l : s)
        out += l + "\n";
    return out;
}

// Fresh files and a fresh radio-information cache for every test.
class SdkFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root().empty()) << "run under hvx-ns";
        for (const char *p : {"/var/vemDefaults", "/var/1x.conf", "/etc/vemDefaults.orig", "/etc/1x.conf.orig"})
            removeFile(p);
        hvxSdkTestResetRadioInfoCache();
        hvxSdkSetAnswerWindowMs(0);
    }
};

// ---- Answers of the radio manager, built byte by byte ----

inline void put8(Bytes &b, uint8_t v) { b.push_back(v); }
inline void put16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(Bytes &b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
inline uint16_t get16(const Bytes &b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
inline uint32_t get32(const Bytes &b, size_t at) { return uint32_t(get16(b, at)) << 16 | get16(b, at + 2); }

// A message: {type, length of the whole message}, then the body.
inline Bytes message(uint16_t type, const Bytes &body)
{
    Bytes m;
    put16(m, type);
    put16(m, uint16_t(4 + body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Items: {u32 class << 16 | tag; u16 length with the 6-byte head; value}.
inline void itemU16(Bytes &b, uint16_t tag, uint16_t v)
{
    put32(b, 0x20000u | tag);
    put16(b, 8);
    put16(b, v);
}
inline void itemU32(Bytes &b, uint16_t tag, uint32_t v)
{
    put32(b, 0x30000u | tag);
    put16(b, 10);
    put32(b, v);
}
inline void itemText(Bytes &b, uint16_t tag, const std::string &t)
{
    put32(b, 0x80000u | tag);
    put16(b, uint16_t(6 + t.size()));
    b.insert(b.end(), t.begin(), t.end());
}
inline void itemMac(Bytes &b, uint16_t tag, const uint8_t mac[6])
{
    put32(b, 0xC0000u | tag);
    put16(b, 12);
    b.insert(b.end(), mac, mac + 6);
}

struct RadioInfoRecord {
    std::string country = "US ";
    uint16_t productId = 0x1234, boardRev = 2, boardMajor = 3, boardMinor = 4;
    uint32_t totalSta = 7;
    int8_t rssi = -42;
    uint16_t numStas = 1, util = 30;
    uint32_t extAnt = 0;
    uint8_t tx = 2, rx = 2, bands = 1, bond = 1;
    std::vector<uint8_t> channels;
};

// One record of the radio information answer: 29 bytes and the channels.
inline void radioInfo(Bytes &b, const RadioInfoRecord &r)
{
    b.insert(b.end(), r.country.begin(), r.country.begin() + 3);
    put16(b, r.productId);
    put16(b, r.boardRev);
    put16(b, r.boardMajor);
    put16(b, r.boardMinor);
    put32(b, r.totalSta);
    put8(b, uint8_t(r.rssi));
    put16(b, r.numStas);
    put16(b, r.util);
    put32(b, r.extAnt);
    put8(b, r.tx);
    put8(b, r.rx);
    put8(b, r.bands);
    put8(b, r.bond);
    put8(b, uint8_t(r.channels.size()));
    b.insert(b.end(), r.channels.begin(), r.channels.end());
}

inline std::vector<uint8_t> channels(std::initializer_list<std::pair<int, int>> ranges, int step = 1)
{
    std::vector<uint8_t> out;
    for (auto [a, z] : ranges)
        for (int c = a; c <= z; c += (c > 14 ? 4 : step))
            out.push_back(uint8_t(c));
    return out;
}

// A daemon stand-in: a loopback UDP socket bound as the daemons' are,
// published in the port map under one program id or more (one socket then
// gets each daemon's datagrams in the order they were sent), reading each
// datagram as it comes, answering it through a handler (an empty answer
// sends nothing) and recording what it got.
class FakePeer {
public:
    using Handler = std::function<std::vector<Bytes>(const Bytes &request)>;

    FakePeer(uint32_t programId, Handler handler) : FakePeer(std::vector<uint32_t>{programId}, std::move(handler)) {}
    FakePeer(std::vector<uint32_t> programIds, Handler handler)
        : programIds_(std::move(programIds)), handler_(std::move(handler))
    {
        sd_ = hvxtest::markedLoopbackSocket(&port_);
        EXPECT_GE(sd_, 0) << "no marked socket: " << std::strerror(errno);
        for (uint32_t id : programIds_)
            hvxAsfPmSet(id, 1001, 17, port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakePeer()
    {
        stop_ = true;
        thread_.join();
        for (uint32_t id : programIds_)
            hvxAsfPmUnSet(id, 1001, 17);
        close(sd_);
    }

    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> g(mu_);
        return got_;
    }
    // Waits until n datagrams arrived (bounded).
    bool waitFor(size_t n, int ms = 2000)
    {
        for (int i = 0; i < ms / 10; i++) {
            if (received().size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{sd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[65536];
            sockaddr_in from{};
            ssize_t n = hvxAsfIpcRecvFrom(sd_, buf, sizeof buf, 0, &from);
            if (n <= 0)
                continue;
            Bytes req(buf, buf + n);
            {
                std::lock_guard<std::mutex> g(mu_);
                got_.push_back(req);
            }
            for (const Bytes &a : handler_(req))
                hvxAsfIpcSendTo(sd_, a.data(), (int)a.size(), &from);
        }
    }

    std::vector<uint32_t> programIds_;
    Handler handler_;
    int sd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Bytes> got_;
};

inline uint16_t typeOf(const Bytes &m) { return m.size() >= 2 ? get16(m, 0) : 0xFFFF; }

} // namespace sdktest
