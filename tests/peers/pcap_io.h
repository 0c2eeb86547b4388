// Minimal pcap (classic format) reader and writer for the test peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hvxpeer {

constexpr uint32_t kLinkEthernet = 1;

bool writePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames,
               uint32_t linkType = kLinkEthernet);
// Returns false when the file is missing or not a classic pcap.
bool readPcap(const std::string& path, std::vector<std::vector<uint8_t>>* frames,
              uint32_t* linkType = nullptr);

}  // namespace hvxpeer
