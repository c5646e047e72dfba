#pragma once
// Hexadecimal and SHA-256 fingerprints, shared by the fiscal records, the
// native commands, the channel and the back-office server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivano {

// Two lowercase hexadecimal characters per byte.
std::string hexMinuscule(const uint8_t* octets, std::size_t n);
inline std::string hexMinuscule(const std::vector<uint8_t>& v) { return hexMinuscule(v.data(), v.size()); }

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view octets);
inline std::string sha256Hex(const std::vector<uint8_t>& octets) {
  return sha256Hex(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
}

}  // namespace kivano
