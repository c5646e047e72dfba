#pragma once
// Raw bytes to a network receipt printer over TCP (port 9100 style).
#include <cstdint>
#include <string>
#include <vector>

namespace kivano {

inline constexpr int kDelaiConnexionImprimanteMs = 3000;
inline constexpr int kDelaiEnvoiImprimanteMs = 5000;

// Resolves, connects to the first address within 3 s, sends everything with a
// 5 s limit per send, closes. With no bytes it still connects. Throws
// ErreurCommande with the cashier's French text.
void imprimerTcp(const std::string& hote, uint16_t port, const std::vector<uint8_t>& octets);

}  // namespace kivano
