/*
 * Shared test helpers: a temporary folder deleted when it goes out of scope, plus a filler hash
 * and a ticket record built from a sequence number.
 */
#pragma once
#include <filesystem>
#include <random>
#include <string>

#include "core/commun/json.h"

namespace kivano::test {

// A fresh folder removed at the end of the test.
struct DossierTemp {
  std::filesystem::path chemin;
  DossierTemp() {
    std::random_device rd;
    // Two random draws in the name keep tests that run in parallel from sharing a folder.
    chemin = std::filesystem::temp_directory_path() /
             std::string("kivano-db-").append(std::to_string(rd())).append(std::to_string(rd()));
    std::filesystem::create_directories(chemin);
  }
  ~DossierTemp() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(chemin, ec);
  }
  std::filesystem::path operator/(const std::string& nom) const { return chemin / nom; }
};

// Left-pads the decimal number with 'a' to 64 characters; for example, 3 gives 63 'a' followed by
// "3". Any int64 fits, since its decimal form is at most 20 characters.
inline std::string hashDe(int64_t n) {
  std::string h = std::to_string(n);
  return std::string(64 - h.size(), 'a') + h;
}

// The customer id cycles through three values using seq % 3; for example, seq 4 gives "c1".
inline Json ticket(int64_t seq, const std::string& registre = "REG-000000000000000000000001") {
  return {{"sequenceNumber", seq},
          {"registerId", registre},
          {"hash", hashDe(seq)},
          {"totals", {{"totalTtcCents", 1234}}},
          {"customerId", std::string("c").append(std::to_string(seq % 3))}};
}

}  // namespace kivano::test
