/*
 * Builds and reads credit-note and gift-card identifiers and applies the rules for using one. New
 * codes and ids come from OpenSSL random bytes. Typed or scanned text goes through ramenerAzerty,
 * then lireSaisieBon sorts it into a code or a number. trouverAvoir selects a note from such an
 * entry, and refusAvoir then decides whether that note can pay here. Date, numbering and amount
 * helpers work on plain strings and integers without touching storage.
 */
#include "core/vente/avoirs.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/commun/json_acces.h"

namespace kivano {
namespace {

// RAND_bytes returns 1 on success; any other result throws, so a code is never built from unfilled
// bytes.
void alea(unsigned char* o, size_t n) {
  if (RAND_bytes(o, static_cast<int>(n)) != 1) throw std::runtime_error("source aléatoire indisponible");
}

// strchr would match the terminator for '\0', hence the explicit exclusion.
bool dansAlphabet(char c) { return c != '\0' && std::strchr(kAlphabetCodeAvoir, c) != nullptr; }

// A scanner sending US key positions to an AZERTY layout types the digits as
// their unshifted AZERTY characters and "-" as ")".
std::string ramenerAzerty(const std::string& s, bool moinsEstSix) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Two-byte sequences beginning with 0xC3 are mapped to digits by the table below; other second
    // bytes fall through and are copied unchanged.
    if (c == 0xC3 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      const char chiffre = d == 0xA9 ? '2' : d == 0xA8 ? '7' : d == 0xA7 ? '9' : d == 0xA0 ? '0' : 0;
      if (chiffre) {
        r += chiffre;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '&':
        r += '1';
        break;
      case '"':
        r += '3';
        break;
      case '\'':
        r += '4';
        break;
      case '(':
        r += '5';
        break;
      case '_':
        r += '8';
        break;
      // ')' is the hyphen in that layout and is dropped, like spaces.
      case ')':
        break;
      case '-':
        // Outside AZERTY mode a hyphen is separator punctuation and is dropped.
        if (moinsEstSix) r += '6';
        break;
      case ' ':
      case '\t':
        break;
      default:
        // Lowercase ASCII is uppercased so codes compare case-insensitively.
        r += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  return r;
}

// rfind from position 0 matches only at the start, i.e. a prefix test.
bool commencePar(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// The alphabet has 26 characters. Bytes at or above 234 (256 − 256 % 26) are rejected so each
// character is equally likely. Refills continue until 8 are kept.
std::string nouveauCodeAvoir() {
  const size_t n = std::strlen(kAlphabetCodeAvoir);
  std::string corps;
  while (corps.size() < 8) {
    unsigned char o[16];
    alea(o, sizeof o);
    for (unsigned char b : o)
      if (corps.size() < 8 && b < 256 - (256 % n)) corps += kAlphabetCodeAvoir[b % n];
  }
  return "BON-" + corps.substr(0, 4) + "-" + corps.substr(4);
}

std::string nouvelIdAvoir() {
  unsigned char o[16];
  alea(o, sizeof o);
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the layout of a random
  // UUID.
  o[6] = static_cast<unsigned char>((o[6] & 0x0F) | 0x40);
  o[8] = static_cast<unsigned char>((o[8] & 0x3F) | 0x80);
  char t[37];
  std::snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", o[0],
                o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14],
                o[15]);
  return std::string("avoir-") + t;
}

SaisieBon lireSaisieBon(const std::string& texte) {
  SaisieBon r;
  // Over 64 characters yields neither code nor number.
  if (texte.size() > 64) return r;
  // With ")" present, the scanner was in AZERTY and "-" stands for 6.
  const bool azerty = texte.find(')') != std::string::npos;
  const std::string s = ramenerAzerty(texte, azerty);
  if (commencePar(s, "BON")) {
    // "bon-3a4b-cdef" becomes "BON3A4BCDEF" here, and body "3A4BCDEF" is reformatted as
    // "BON-3A4B-CDEF".
    const std::string corps = s.substr(3);
    bool ok = corps.size() == 8;
    for (char c : corps) ok = ok && dansAlphabet(c);
    if (ok) r.code = "BON-" + corps.substr(0, 4) + "-" + corps.substr(4);
    return r;
  }
  std::string chiffres = commencePar(s, "AVR") ? s.substr(3) : s;
  // At most 12 digits keeps stoll far from overflow; "AVR-0000012" yields 12, while 0 yields
  // nothing.
  if (chiffres.empty() || chiffres.size() > 12) return r;
  for (char c : chiffres)
    if (c < '0' || c > '9') return r;
  const int64_t n = std::stoll(chiffres);
  if (n > 0) r.numero = n;
  return r;
}

std::string numeroAvoirAffiche(int64_t numero) {
  char t[32];
  std::snprintf(t, sizeof t, "AVR-%07lld", static_cast<long long>(numero));
  return t;
}

bool estCarteCadeau(const Json& a) {
  return booleenOu(a, "carteCadeau") || texteDe(valeurOuNul(a, "origine"), "type") == "carte_cadeau";
}

std::string methodeDuBon(const Json& a) { return estCarteCadeau(a) ? "gift_card" : "voucher"; }

std::string ajouterMois(const std::string& date, int mois) {
  int a = 0, m = 0, j = 0;
  if (std::sscanf(date.c_str(), "%d-%d-%d", &a, &m, &j) != 3 || m < 1 || m > 12 || j < 1 || j > 31)
    throw std::invalid_argument("date illisible : " + date);
  // Counting in months makes year carry automatic: month 12 plus 1 gives month 1 of the next year.
  // Day 31 plus one month lands in February and is capped at 28, or 29 in a leap year.
  int total = a * 12 + (m - 1) + mois;
  a = total / 12;
  m = total % 12 + 1;
  static const int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dernier = jours[m - 1];
  if (m == 2 && ((a % 4 == 0 && a % 100 != 0) || a % 400 == 0)) dernier = 29;
  if (j > dernier) j = dernier;
  char t[48];
  std::snprintf(t, sizeof t, "%04d-%02d-%02d", a, m, j);
  return t;
}

int64_t prochainNumeroAvoir(const std::vector<Json>& avoirs, const std::string& registre) {
  int64_t max = 0;
  for (const Json& a : avoirs) {
    if (!registre.empty()) {
      const std::string r = texteDe(a, "registerId");
      // Notes without a register count for every register. With no notes the result is 1.
      if (!r.empty() && r != registre) continue;
    }
    max = std::max(max, entierOu(a, "numero"));
  }
  return max + 1;
}

std::optional<Json> trouverAvoir(const std::vector<Json>& avoirs, const SaisieBon& saisie,
                                 const std::vector<std::string>& clients, const std::string& registre) {
  auto convient = [&](const Json& a) {
    if (texteDe(a, "statut") != "actif") return false;
    const std::string client = texteDe(a, "customerId");
    // A note with no customer, or a sale with none, always suits.
    if (client.empty() || clients.empty()) return true;
    for (const auto& c : clients)
      if (c == client) return true;
    return false;
  };
  std::optional<Json> trouve;
  for (const Json& a : avoirs) {
    if (!convient(a)) continue;
    // A code match returns at once. A number match keeps the first one found, replaced only by a
    // later one on this register.
    if (saisie.code && texteDe(a, "code") == *saisie.code) return a;
    if (saisie.numero && entierOu(a, "numero") == *saisie.numero) {
      if (!trouve || texteDe(a, "registerId") == registre) trouve = a;
    }
  }
  return trouve;
}

std::optional<std::string> refusAvoir(const Json& a, const std::string& commerceId,
                                      const std::string& aujourdhui, bool enLigne, bool rattacheeBoutique) {
  const std::string expire = texteDe(a, "expireLe");
  // ISO dates of 10 characters compare correctly as strings; the message shows day/month/year.
  if (estCarteCadeau(a) && !expire.empty() && expire < aujourdhui && expire.size() == 10)
    return "Cette carte cadeau a expiré le " + expire.substr(8, 2) + "/" + expire.substr(5, 2) + "/" +
           expire.substr(0, 4) + ".";
  const std::string boutique = texteDe(a, "commerceId");
  // A note from another shop is refused when scoped to its shop, when offline, or when this till
  // is not attached to a shop.
  if (!boutique.empty() && boutique != commerceId) {
    if (texteDe(a, "portee") == "boutique")
      return std::string("Ce bon n’est valable que dans la boutique qui l’a émis.");
    if (!enLigne)
      return std::string(
          "Ce bon a été émis par une autre boutique : la connexion est nécessaire pour le vérifier. "
          "Réessayez "
          "quand le réseau sera revenu.");
    if (!rattacheeBoutique)
      return std::string(
          "Ce bon a été émis par une boutique du réseau : cette caisse doit être reconnectée à sa boutique "
          "pour "
          "le vérifier. Reconnectez-la (Réglages), puis réessayez.");
  }
  return std::nullopt;
}

std::string eurosVirgule(int64_t cents) {
  // −1205 gives "-12,05": the magnitude is split, and the sign is prefixed separately.
  const int64_t a = cents < 0 ? -cents : cents;
  char t[40];
  std::snprintf(t, sizeof t, "%s%lld,%02lld", cents < 0 ? "-" : "", static_cast<long long>(a / 100),
                static_cast<long long>(a % 100));
  return t;
}

}  // namespace kivano
