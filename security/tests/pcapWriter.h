// A minimal pcap file writer for handing frames to tshark.
#ifndef HVX_SSM_PCAP_WRITER_H
#define HVX_SSM_PCAP_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Builds a capture file in order: the constructor writes the global header, add() appends a record
// per frame and the destructor closes it. Callers check ok() before add(), which needs an open
// file.
class PcapWriter {
public:
    PcapWriter(const std::string &path, uint32_t linkType) : f_(fopen(path.c_str(), "wb"))
    {
        // On a little-endian host 0x00040002 is stored as major 2, then minor 4.
        uint32_t hdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, linkType};
        if (f_) fwrite(hdr, sizeof hdr, 1, f_);
    }
    ~PcapWriter()
    {
        if (f_) fclose(f_);
    }
    bool ok() const { return f_ != nullptr; }
    void add(const std::vector<uint8_t> &frame)
    {
        // Timestamps step one second per frame from a fixed start, so output is repeatable.
        uint32_t rec[4] = {1700000000u + n_, 0, (uint32_t)frame.size(), (uint32_t)frame.size()};
        n_++;
        fwrite(rec, sizeof rec, 1, f_);
        fwrite(frame.data(), 1, frame.size(), f_);
    }

private:
    FILE *f_;
    uint32_t n_ = 0;
};

// Runs a command and returns its standard output.
inline std::string runCommand(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    // A failed start gives an empty string, just like a silent command.
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

#endif
