#pragma once
// Throttling of wrong codes (`meta` "essais_code"): subject → {echecs,
// paliers, pauseJusqua}. Subjects: "equipier:{cashierId}" for a cashier's own
// code, "poste" for codes typed to authorise. Survives restarts.
#include <cstdint>
#include <optional>
#include <string>

namespace kivano {

class BaseLocale;

inline constexpr const char* CLE_ESSAIS_CODE = "essais_code";
inline constexpr const char* SUJET_POSTE = "poste";
inline constexpr int64_t PAUSE_PLAFOND_EQUIPIER_MS = 5 * 60'000;
inline constexpr int64_t PAUSE_PLAFOND_POSTE_MS = 2 * 60'000;
inline constexpr int ECHECS_PAR_PALIER = 5;

std::string sujetEquipier(const std::string& cashierId);
int64_t plafondPause(const std::string& sujet);
// "{s} s", "{m} min" or "{m} min {s} s", at least 1 s (rounded up).
std::string dureeLisible(int64_t ms);
// "Trop d'essais : réessayez dans {durée}"
std::string messagePause(int64_t restantMs);

// Throws the pause message while a pause runs (a stored pause longer than
// the cap is shortened and rewritten).
void verifierPauseCode(BaseLocale& base, const std::string& sujet);
// Counts one failure; returns the pause it starts, if any.
std::optional<int64_t> noterEchecCode(BaseLocale& base, const std::string& sujet);
// Counts one failure and throws: the pause message when it starts one, else `message`.
[[noreturn]] void refuserCode(BaseLocale& base, const std::string& sujet, const std::string& message);
void noterSuccesCode(BaseLocale& base, const std::string& sujet);

}  // namespace kivano
