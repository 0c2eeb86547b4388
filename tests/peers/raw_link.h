// EAPOL over a raw AF_PACKET socket bound to one interface.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

namespace hvxpeer {

class RawLink {
 public:
  RawLink() = default;
  ~RawLink();
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  // Opens a socket for ethertype 0x888E on `ifname`; false with errno text in *err.
  bool open(const std::string& ifname, std::string* err);
  bool send(const std::vector<uint8_t>& frame);
  // Waits up to timeoutMs for one EAPOL frame; false on timeout or error.
  bool recv(std::vector<uint8_t>* frame, int timeoutMs);
  // The socket, for a caller that polls several links at once.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int ifindex_ = 0;
};

}  // namespace hvxpeer
