/*
 * Reads canonical JSON in one strict pass: one object, no duplicate keys, valid UTF-8 and escapes,
 * numbers the record reader accepts, at most 128 levels and nothing after the object. Anything
 * else throws `CANONIQUE_ILLISIBLE`. The pass collects the top-level keys and keeps the `kind` and
 * `registerId` values. `verifierCanonique` then checks them against one row of the `regles` table:
 * required keys, a previous hash, no discriminant from another domain, a `kind` value for
 * closures, and a `registerId` equal to the given register.
 */
#include "native/src/fiscal_key/canonique.h"

#include <array>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"

namespace kivano {
namespace {

// The root object is level 1 and each nested object or array adds one, so the 129th level is
// refused.
constexpr int profondeurMax = 128;

// Walks the view by byte offset `p_` without copying, and every fault throws. The viewed text must
// outlive the reader.
class Lecteur {
 public:
  explicit Lecteur(std::string_view s) : s_(s) {}

  // Whitespace may surround the root object, but the root must be an object, not any other value.
  AnalyseCanonique lire() {
    AnalyseCanonique r;
    espaces();
    if (p_ >= s_.size()) echec("fin de texte inattendue");
    if (s_[p_] != '{') echec("un objet JSON est attendu");
    objet(1, &r);
    espaces();
    if (p_ < s_.size()) echec("contenu apres l objet JSON a l octet " + std::to_string(p_));
    return r;
  }

 private:
  [[noreturn]] void echec(const std::string& raison) {
    throw ErreurCommande("CANONIQUE_ILLISIBLE : " + raison);
  }
  // Tells the end of the text apart from a wrong character, so messages carry an offset only when
  // there is one.
  [[noreturn]] void inattendu() {
    if (p_ >= s_.size()) echec("fin de texte inattendue");
    echec("caractere inattendu a l octet " + std::to_string(p_));
  }

  void espaces() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }

  void attendre(char c) {
    if (p_ >= s_.size() || s_[p_] != c) inattendu();
    ++p_;
  }

  // Anything unlisted goes to `nombre`, which reports an unexpected character when no digit
  // follows.
  void valeur(int profondeur) {
    if (p_ >= s_.size()) inattendu();
    switch (s_[p_]) {
      case '{':
        objet(profondeur + 1, nullptr);
        return;
      case '[':
        tableau(profondeur + 1);
        return;
      case '"':
        chaine(nullptr);
        return;
      case 't':
        litteral("true");
        return;
      case 'f':
        litteral("false");
        return;
      case 'n':
        litteral("null");
        return;
      default:
        nombre();
    }
  }

  void objet(int profondeur, AnalyseCanonique* racine) {
    if (profondeur > profondeurMax) echec("imbrication trop profonde");
    attendre('{');
    std::set<std::string> vues;
    espaces();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      return;
    }
    for (;;) {
      espaces();
      if (p_ >= s_.size() || s_[p_] != '"') inattendu();
      std::string cle;
      chaine(&cle);
      if (!vues.insert(cle).second) echec("cle " + cle + " en double");
      espaces();
      attendre(':');
      espaces();
      const std::size_t debut = p_;
      // A text value keeps its decoded form for later comparisons and a re-serialized form for
      // error messages.
      if (racine != nullptr && (cle == "kind" || cle == "registerId") && p_ < s_.size() && s_[p_] == '"') {
        ValeurRacine v;
        v.estTexte = true;
        chaine(&v.texte);
        v.json = Json(v.texte).dump();
        (cle == "kind" ? racine->kind : racine->registerId) = std::move(v);
      } else {
        valeur(profondeur);
        // A value that is not text keeps `estTexte` false, so the later `kind` and `registerId`
        // checks refuse it. Its raw slice is normalized only for the message.
        if (racine != nullptr && (cle == "kind" || cle == "registerId")) {
          ValeurRacine v;
          v.json = formeJson(s_.substr(debut, p_ - debut));
          (cle == "kind" ? racine->kind : racine->registerId) = std::move(v);
        }
      }
      espaces();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      attendre('}');
      break;
    }
    if (racine != nullptr) racine->cles = std::move(vues);
  }

  // Falls back to the raw slice if parsing fails.
  static std::string formeJson(std::string_view brut) {
    try {
      return Json::parse(brut).dump();
    } catch (const std::exception&) {
      return std::string(brut);
    }
  }

  void tableau(int profondeur) {
    if (profondeur > profondeurMax) echec("imbrication trop profonde");
    attendre('[');
    espaces();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return;
    }
    // After a comma, `valeur` meets `]` and fails through `nombre`, so `[1,]` is refused. Objects
    // refuse a trailing comma in the same way, at the key check.
    for (;;) {
      espaces();
      valeur(profondeur);
      espaces();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      attendre(']');
      return;
    }
  }

  void litteral(std::string_view mot) {
    // `substr` stops at the end of the text, so a truncated literal simply fails to match.
    if (s_.substr(p_, mot.size()) != mot) echec("litteral invalide a l octet " + std::to_string(p_));
    p_ += mot.size();
  }

  bool chiffre() const { return p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9'; }

  // Follows the JSON grammar: an optional minus, then a single `0` or digits with no leading zero.
  // In `012` only the `0` is read, and the caller then fails on the `1`. Both a fraction and an
  // exponent need at least one digit.
  void nombre() {
    const std::size_t debut = p_;
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    if (!chiffre()) {
      // Moves back to the minus so that the error points at where the number started.
      p_ = debut;
      inattendu();
    }
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (chiffre()) ++p_;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (!chiffre()) echec("nombre invalide a l octet " + std::to_string(debut));
      while (chiffre()) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!chiffre()) echec("nombre invalide a l octet " + std::to_string(debut));
      while (chiffre()) ++p_;
    }
    // Well formed but beyond a double: the records' JSON reader refuses it, so must this.
    if (!Json::accept(s_.substr(debut, p_ - debut)))
      echec("nombre hors limites a l octet " + std::to_string(debut));
  }

  // Accepts either case of hex letter. The error offset is that of the bad digit.
  unsigned hex4() {
    if (p_ + 4 > s_.size()) echec("fin de texte inattendue");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        echec("echappement unicode invalide a l octet " + std::to_string(p_ - 1));
      }
    }
    return v;
  }

  // Encodes a code point taken from an escape. For example, 0xE9 gives 0xC3 0xA9.
  static void ajouterUtf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Validates one UTF-8 sequence starting at p_ and copies it.
  void utf8(std::string* sortie) {
    const auto o = [&](std::size_t i) { return static_cast<unsigned char>(s_[i]); };
    const unsigned char c = o(p_);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    // Only the lead bytes C2–F4 are accepted, which excludes C0, C1 and F5 and above. `min` then
    // refuses overlong 3- and 4-byte forms: E0 80 80 decodes to 0, which is below 0x800. The bytes
    // are copied unchanged.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      min = 0x80;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      min = 0x800;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      min = 0x10000;
      cp = c & 0x07;
    } else {
      echec("UTF-8 invalide a l octet " + std::to_string(p_));
    }
    if (p_ + n > s_.size()) echec("UTF-8 invalide a l octet " + std::to_string(p_));
    for (std::size_t i = 1; i < n; ++i) {
      if ((o(p_ + i) & 0xC0) != 0x80) echec("UTF-8 invalide a l octet " + std::to_string(p_));
      cp = cp << 6 | (o(p_ + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      echec("UTF-8 invalide a l octet " + std::to_string(p_));
    }
    if (sortie != nullptr) sortie->append(s_.substr(p_, n));
    p_ += n;
  }

  // `sortie` is null when a value is only checked and not kept.
  void chaine(std::string* sortie) {
    attendre('"');
    for (;;) {
      if (p_ >= s_.size()) echec("fin de texte inattendue dans un texte");
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return;
      }
      // Raw control characters must be escaped inside text.
      if (c < 0x20) echec("caractere de controle dans un texte a l octet " + std::to_string(p_));
      if (c >= 0x80) {
        utf8(sortie);
        continue;
      }
      if (c != '\\') {
        if (sortie != nullptr) *sortie += static_cast<char>(c);
        ++p_;
        continue;
      }
      const std::size_t debut = p_;
      ++p_;
      if (p_ >= s_.size()) echec("fin de texte inattendue dans un texte");
      const char e = s_[p_++];
      char simple = 0;
      switch (e) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) echec("surrogate isole a l octet " + std::to_string(debut));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p_ + 2 > s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u') {
              echec("surrogate isole a l octet " + std::to_string(debut));
            }
            p_ += 2;
            unsigned bas = hex4();
            if (bas < 0xDC00 || bas > 0xDFFF) echec("surrogate isole a l octet " + std::to_string(debut));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (bas - 0xDC00);
          }
          if (sortie != nullptr) ajouterUtf8(*sortie, cp);
          continue;
        }
        default:
          echec("sequence d echappement invalide a l octet " + std::to_string(debut));
      }
      if (sortie != nullptr) *sortie += simple;
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// `requis` has five fixed slots, of which only the first `nbRequis` are read. `discriminant` is
// the key that marks a text as belonging to this domain.
struct RegleDomaine {
  DomaineSignature domaine;
  std::array<const char*, 5> requis;
  std::size_t nbRequis;
  const char* discriminant;
};

// Both closure domains share `closureSeq`, so only their allowed `kind` values tell them apart.
// The previous hash is checked apart from this table because the manifest accepts either of two
// keys.
constexpr std::array<RegleDomaine, 5> regles{{
    {DomaineSignature::Ticket,
     {"registerId", "sequenceNumber", "ticketType", "totals", "prevHash"},
     5,
     "ticketType"},
    {DomaineSignature::Cloture, {"registerId", "closureSeq", "kind", "period", "prevHash"}, 5, "closureSeq"},
    {DomaineSignature::CloturePeriodique,
     {"registerId", "closureSeq", "kind", "period", "prevHash"},
     5,
     "closureSeq"},
    {DomaineSignature::Jet,
     {"registerId", "sequenceNumber", "eventType", "occurredAtUtc", "prevHash"},
     5,
     "eventType"},
    {DomaineSignature::ManifesteArchive,
     {"registerId", "archiveSeq", "contentSha256", "", ""},
     3,
     "archiveSeq"},
}};

// Every enumerator has a row. Any other value falls back to the TICKET rule.
const RegleDomaine& regle(DomaineSignature d) {
  for (const auto& r : regles) {
    if (r.domaine == d) return r;
  }
  return regles[0];
}

}  // namespace

std::optional<DomaineSignature> domaineDepuisNom(std::string_view nom) {
  if (nom == "TICKET") return DomaineSignature::Ticket;
  if (nom == "CLOSURE") return DomaineSignature::Cloture;
  if (nom == "PERIODIC_CLOSURE") return DomaineSignature::CloturePeriodique;
  if (nom == "JET") return DomaineSignature::Jet;
  if (nom == "ARCHIVE_MANIFEST") return DomaineSignature::ManifesteArchive;
  return std::nullopt;
}

AnalyseCanonique analyserCanonique(std::string_view texte) { return Lecteur(texte).lire(); }

// The size limit is checked before parsing. After that the checks run in this order: required
// keys, previous hash, foreign discriminants, `kind`, register.
void verifierCanonique(std::string_view canonique, DomaineSignature domaine, std::string_view registerId) {
  if (canonique.size() > tailleMaxCanonique) throw ErreurCommande("CANONIQUE_TROP_GRAND");
  const AnalyseCanonique a = analyserCanonique(canonique);
  const std::string incompatible = "CANONIQUE_INCOMPATIBLE_AVEC_LE_DOMAINE : ";
  const RegleDomaine& r = regle(domaine);

  for (std::size_t i = 0; i < r.nbRequis; ++i) {
    if (!a.cles.count(r.requis[i])) throw ErreurCommande(incompatible + r.requis[i] + " absent");
  }
  if (domaine == DomaineSignature::ManifesteArchive) {
    if (!a.cles.count("prevHash") && !a.cles.count("prevArchiveHash")) {
      throw ErreurCommande(incompatible + "prevHash ou prevArchiveHash absent");
    }
  } else if (!a.cles.count("prevHash")) {
    throw ErreurCommande(incompatible + "prevHash absent");
  }
  for (const auto& autre : regles) {
    // Rows are compared by the text of their discriminant, so the two closure rows skip each
    // other. A TICKET text that also has `eventType` is refused.
    if (std::string_view(autre.discriminant) == r.discriminant) continue;
    if (a.cles.count(autre.discriminant)) {
      throw ErreurCommande(incompatible + "discriminant " + autre.discriminant + " d'un autre domaine");
    }
  }
  if (domaine == DomaineSignature::Cloture || domaine == DomaineSignature::CloturePeriodique) {
    // Both closure rules require `kind`, so it is present by this point.
    const auto& k = *a.kind;
    const bool admis =
        k.estTexte && (domaine == DomaineSignature::Cloture
                           ? (k.texte == "X" || k.texte == "Z")
                           : (k.texte == "DAILY" || k.texte == "MONTHLY" || k.texte == "YEARLY"));
    if (!admis) throw ErreurCommande(incompatible + "kind " + k.json + " hors domaine");
  }
  // Every rule requires `registerId`, so it is present here. A number with the same digits is
  // still refused, because the value must be text.
  if (!a.registerId->estTexte || a.registerId->texte != registerId) {
    throw ErreurCommande("REGISTRE_NON_LIE : le canonique ne porte pas ce registerId");
  }
}

}  // namespace kivano
