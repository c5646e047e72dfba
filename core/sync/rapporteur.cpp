/*
 * Redacts and shortens diagnostic text, and keeps a bounded, throttled list of error notes for the
 * server signal. Character counts are UTF-8 aware: a lead byte's high bits give the sequence
 * length, and offsets are found by walking sequences. Each note is redacted, deduplicated by step
 * and message head, limited per minute and numbered, and only the newest 20 are kept. Once a
 * signal succeeds, oublierJusqua drops the notes that signal carried.
 */
#include "core/sync/rapporteur.h"

#include <cctype>
#include <regex>

#include "core/commun/horloge.h"

namespace kivano {
namespace {

// Number of bytes of the UTF-8 sequence starting with `c`.
size_t longueurSequence(unsigned char c) {
  // Continuation or invalid lead bytes count as one-byte characters, so the walk always advances.
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

// Byte offset after the first `n` characters (or npos when shorter).
size_t finApresCaracteres(const std::string& s, size_t n) {
  size_t i = 0, compte = 0;
  while (i < s.size()) {
    // Returns npos when the text has n or fewer characters, e.g. "abc" with n 3, meaning no cut is
    // needed.
    if (compte == n) return i;
    i += longueurSequence(static_cast<unsigned char>(s[i]));
    ++compte;
  }
  return std::string::npos;
}

std::string remplacerChiffresLongs(const std::string& s) {
  std::string sortie;
  size_t i = 0;
  while (i < s.size()) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      const size_t n = j - i;
      // Runs of 14 to 19 ASCII digits are hidden; runs of 13 or 20 digits are kept as they are.
      sortie += (n >= 14 && n <= 19) ? std::string("[numéro]") : s.substr(i, n);
      i = j;
    } else {
      sortie += s[i++];
    }
  }
  return sortie;
}

}  // namespace

std::string tronquer(const std::string& texte, size_t max) {
  static const std::string suffixe = "… [tronqué]";
  const size_t fin = finApresCaracteres(texte, max);
  if (fin == std::string::npos || fin == texte.size()) return texte;
  // With max 20 and a 30-character text, 9 characters are kept plus the suffix, giving 20. With
  // max 11 or less only the suffix remains.
  const size_t garder = max > 11 ? max - 11 : 0;  // "… [tronqué]" is 11 characters
  return texte.substr(0, finApresCaracteres(texte, garder)) + suffixe;
}

std::string expurger(const std::string& texte, size_t longueurMax) {
  static const std::regex bearer(R"(Bearer\s+[A-Za-z0-9._~+/=-]+)", std::regex::icase);
  static const std::regex jeton(R"([A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})");
  static const std::regex requete(R"(((?:https?|wss?)://[^\s?#"']*)\?[^\s#"']*)", std::regex::icase);
  static const std::regex courriel(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})");
  static const std::regex iban(R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?\b)");
  static const std::regex telephone(R"((?:\+33 ?|0033 ?|\b0)[1-9](?:[ .-]?\d{2}){4}\b)");
  // Redaction runs before the cut so a value straddling the limit is still matched whole, and
  // bearer values are replaced before the generic three-part pattern runs.
  std::string s = std::regex_replace(texte, bearer, "Bearer [jeton]");
  s = std::regex_replace(s, jeton, "[jeton]");
  s = std::regex_replace(s, requete, "$1?[…]");
  s = std::regex_replace(s, courriel, "[courriel]");
  s = std::regex_replace(s, iban, "[iban]");
  s = std::regex_replace(s, telephone, "[téléphone]");
  s = remplacerChiffresLongs(s);
  const size_t fin = finApresCaracteres(s, longueurMax);
  // The cut adds no suffix, unlike tronquer.
  if (fin != std::string::npos) s.resize(fin);
  return s;
}

std::string RapporteurErreurs::messageDe(const std::string& nom, const std::string& message,
                                         const std::string& pile) {
  std::string m = nom + ": " + message;
  if (!pile.empty()) m += "|" + pile.substr(0, pile.find('\n'));
  return m;
}

bool RapporteurErreurs::noter(const std::string& etape, const std::string& motif, const std::string& message,
                              int64_t maintenant) {
  std::string etapeCourte = etape;
  const size_t fin = finApresCaracteres(etapeCourte, 40);
  if (fin != std::string::npos) etapeCourte.resize(fin);
  const std::string texte = expurger(message);
  // Same step and same head of message: once per 10 minutes.
  std::string tete = texte;
  const size_t finTete = finApresCaracteres(tete, 120);
  if (finTete != std::string::npos) tete.resize(finTete);
  // The 0x1f byte separates step and head, so two different splits of the same text give different
  // keys.
  const std::string cle = etapeCourte + "\x1f" + tete;
  auto vue = vuesLe_.find(cle);
  // A note at 0 blocks the same key until 600000 ms. Throttled calls update neither the map nor
  // the minute window.
  if (vue != vuesLe_.end() && maintenant - vue->second < kMemeNoteMs) return false;
  // Sliding window: a note is refused while kParMinute notes already lie within the last 60000 ms.
  while (!dernieresMinute_.empty() && maintenant - dernieresMinute_.front() >= 60000)
    dernieresMinute_.pop_front();
  if (static_cast<int>(dernieresMinute_.size()) >= kParMinute) return false;
  dernieresMinute_.push_back(maintenant);
  vuesLe_[cle] = maintenant;
  // Pruning expired keys keeps the map from growing with every distinct message.
  for (auto it = vuesLe_.begin(); it != vuesLe_.end();) {
    it = maintenant - it->second >= kMemeNoteMs ? vuesLe_.erase(it) : std::next(it);
  }
  notes_.push_back(Json{
      {"survenue_le", isoUtc(maintenant)}, {"etape", etapeCourte}, {"motif", motif}, {"message", texte}});
  // Numbers rise by one per note and stay paired with notes_, so dropping the oldest note drops
  // its number too.
  numeros_.push_back(++numero_);
  while (notes_.size() > kNotesGardees) {
    notes_.pop_front();
    numeros_.pop_front();
  }
  return true;
}

void RapporteurErreurs::oublierJusqua(uint64_t numero) {
  // Notes newer than the number captured when a signal was sent stay for the next signal.
  while (!numeros_.empty() && numeros_.front() <= numero) {
    notes_.pop_front();
    numeros_.pop_front();
  }
}

}  // namespace kivano
