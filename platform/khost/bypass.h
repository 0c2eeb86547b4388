// The wireless driver's per-radio bypass file, /proc/net/drivers/<radio>/bypass
// (under HVX_ROOT): two lines, the second holding the bypass word as
// hexadecimal after 32 characters.  Writing a hexadecimal byte to the file
// replaces the word's top byte (bit 0x20 of it switches the default
// DSCP-to-TCID mapping); the file then reads as two lines again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace khost {

class Host;

class BypassFiles {
 public:
  BypassFiles() = default;
  BypassFiles(const BypassFiles&) = delete;
  BypassFiles& operator=(const BypassFiles&) = delete;
  ~BypassFiles();

  // Creates the files of the given radio interfaces under `root`; watched
  // for writes through fd().  False (with `why`) when they cannot be made.
  bool start(const std::string& root, const std::vector<std::string>& radios, std::string* why);
  // The descriptor to poll for writes; -1 before start.
  int fd() const { return watchFd; }
  // Takes in what was written to the files since the last call.
  void onWritten(Host& h);
  // "bypass [IF]": the word, the mapping flag and the writes seen;
  // "bypass set IF WORD": a new word (as the driver would set it itself);
  // "bypass raw IF HEXTEXT": the file's bytes replaced as they are, to show a
  // reader a malformed file.
  std::string command(Host& h, const std::vector<std::string>& w, bool& ok);

  // The file's text for a word.
  static std::string render(const std::string& radio, uint32_t word);
  // A written top byte: one or two hexadecimal digits, optionally followed
  // by a line end; false for anything else.
  static bool parseWrite(const std::string& text, uint8_t* top);

 private:
  struct Radio {
    std::string dir, path;
    int watch = -1;
    uint32_t word = 0;
    unsigned writes = 0, refused = 0;
    std::string lastWrite;
    bool raw = false;  // holds test bytes: left alone until the next write
    std::string rawText;
  };
  bool publish(Radio& r);
  void take(Host& h, const std::string& name, Radio& r);

  int watchFd = -1;
  std::map<std::string, Radio> radios;  // by interface name
};

}  // namespace khost
