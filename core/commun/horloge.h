#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kivano {

// Wall clock of the till, replaceable in tests. Epoch milliseconds, UTC.
int64_t maintenantMs();
// Tests (and only tests) pin the clock; pass nullptr to restore the system clock.
void fixerHorlogePourTests(std::function<int64_t()> source);

// "2026-12-15T07:06:04.123Z"
std::string isoUtc(int64_t epochMs);
std::string maintenantIso();
// Reads an ISO 8601 UTC time ("…Z", with or without milliseconds, or with a
// ±hh:mm offset); nullopt when it does not read as a date.
std::optional<int64_t> lireIso(const std::string& texte);

}  // namespace kivano
