/*
 * Builds the canonical text of a stored ticket or journal entry directly from its JSON text.
 * Lecteur parses the text once into flat arrays of nodes, array children and object members. It
 * throws the private NonPris for anything outside the subset it takes. Ecrivain then walks those
 * arrays and writes the signed fields in byte-sorted key order, while ligne, ticket and
 * entreeJournal list each domain's fields and their rules. lireEnregistrementStocke runs these
 * steps in order and also pulls out the stored sequence, hashes and signature; any NonPris or
 * ErreurCanonique along the way makes it answer false.
 */
#include "core/fiscal/canonique_stockee.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/commun/texte.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"

namespace kivano {

namespace {

// Thrown inside this file only: the text is left to the full path.
struct NonPris {};

// Entier is the only number kind, because the reader refuses every number that is not an integer.
enum class Type : uint8_t { Nul, Vrai, Faux, Entier, Texte, Tableau, Objet };

// One parsed value. Strings and integers point into the source text, so that text must outlive
// every node and any Ecrivain reading them. A container covers the range [debut, debut + n) of the
// reader's enfants or membres array.
struct Noeud {
  Type type = Type::Nul;
  bool echappe = false;   // Texte: holds backslash escapes
  std::string_view brut;  // Texte: between the quotes; Entier: the digits
  uint32_t debut = 0;     // Tableau: first index in `enfants`; Objet: in `membres`
  // Tableau: element count; Objet: member count; unused for scalars.
  uint32_t n = 0;
};

// An object member as read: cle is the raw text between the quotes (keys holding escapes are
// refused), and valeur is the index of its node in noeuds.
struct Membre {
  std::string_view cle;
  uint32_t valeur;
};

// Bounds valeur's recursion: the root is at depth 0, so a value nested more than 64 arrays or
// objects deep is refused.
constexpr int PROFONDEUR_MAX = 64;

// A strict reader of the JSON our store writes (and of anything else that is
// valid JSON): what it does not take makes the whole record go the full way.
class Lecteur {
 public:
  // Only a view is kept, so the text must stay alive while the nodes are used.
  explicit Lecteur(std::string_view t) : t_(t) {}

  // Parses one value and accepts only whitespace after it. The returned index is the root, which
  // is the last node pushed because a container is added after its contents.
  uint32_t racine() {
    const uint32_t r = valeur(0);
    blancs();
    if (i_ != t_.size()) throw NonPris{};
    return r;
  }

  // A node's index is its position in noeuds, and containers refer into enfants and membres by
  // range.
  std::vector<Noeud> noeuds;
  std::vector<uint32_t> enfants;
  std::vector<Membre> membres;

 private:
  std::string_view t_;
  size_t i_ = 0;
  // Scratch stacks shared by all nesting levels. Each container notes the stack size on entry
  // (base), pushes its items, then moves them into enfants or membres and shrinks back. This keeps
  // each container's items contiguous even though nested containers finish first.
  std::vector<uint32_t> pileEnfants_;
  std::vector<Membre> pileMembres_;

  // Skips only the four JSON whitespace characters.
  void blancs() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  // Returns the next significant byte without consuming it; reaching the end of the text is
  // refused.
  char suivant() {
    blancs();
    if (i_ >= t_.size()) throw NonPris{};
    return t_[i_];
  }
  // substr clamps at the end of the text, so a truncated keyword simply fails the comparison.
  void attendre(std::string_view mot) {
    if (t_.substr(i_, mot.size()) != mot) throw NonPris{};
    i_ += mot.size();
  }
  uint32_t nouveau(Noeud n) {
    noeuds.push_back(n);
    return static_cast<uint32_t>(noeuds.size() - 1);
  }

  // Called with i_ on the opening quote; returns the raw content and leaves i_ just past the
  // closing quote. Escapes are only skipped here, two bytes at a time, so an escaped quote does
  // not end the string; decoder checks them when it is run on the text. Raw bytes below 0x20 are
  // refused.
  std::string_view texte(bool& echappe) {
    ++i_;  // opening quote
    const size_t debut = i_;
    echappe = false;
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') return t_.substr(debut, i_++ - debut);
      if (c < 0x20) throw NonPris{};
      if (c == '\\') {
        echappe = true;
        i_ += 2;
        continue;
      }
      ++i_;
    }
    throw NonPris{};
  }

  // Only the exact integer spelling is kept, so its digits can be copied out unchanged: "-12" is
  // kept, while "012", "-0", "1.5" and "1e3" are refused. A value below the int64 range or above
  // the uint64 range fails from_chars and is refused; the converted number is discarded, and only
  // the text is stored.
  uint32_t nombre() {
    const size_t debut = i_;
    // valeur calls this only when the current byte is '-' or a digit, so t_[i_] is in range.
    if (t_[i_] == '-') ++i_;
    const size_t chiffres = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    const std::string_view s = t_.substr(debut, i_ - debut);
    // This is the digit count after any minus sign, so a lone "-" gives 0 and is refused.
    const size_t n = i_ - chiffres;
    // Fractions, exponents, leading zeros and "-0" are not taken.
    if (n == 0 || (t_[chiffres] == '0' && n > 1) || s == "-0") throw NonPris{};
    if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E')) throw NonPris{};
    // Integers that fit 64 bits (signed below zero, unsigned above) stay integers.
    if (s[0] == '-') {
      int64_t v;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc() || p != s.data() + s.size()) throw NonPris{};
    } else {
      uint64_t v;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc() || p != s.data() + s.size()) throw NonPris{};
    }
    Noeud e;
    e.type = Type::Entier;
    e.brut = s;
    return nouveau(e);
  }

  // Recursive descent over one value, where depth rises by one for each enclosing array or object.
  // The first significant byte chooses the case; anything else, such as a leading '+' or '.', is
  // refused.
  uint32_t valeur(int profondeur) {
    if (profondeur > PROFONDEUR_MAX) throw NonPris{};
    const char c = suivant();
    Noeud e;
    switch (c) {
      case 'n':
        attendre("null");
        return nouveau(e);
      case 't':
        attendre("true");
        e.type = Type::Vrai;
        return nouveau(e);
      case 'f':
        attendre("false");
        e.type = Type::Faux;
        return nouveau(e);
      case '"':
        e.type = Type::Texte;
        e.brut = texte(e.echappe);
        return nouveau(e);
      case '[': {
        ++i_;
        const size_t base = pileEnfants_.size();
        // An empty container must close at once. "[,]" or a trailing comma as in "[1,]" leads
        // valeur to a ']' or ',' and is refused there.
        if (suivant() == ']') {
          ++i_;
        } else {
          for (;;) {
            pileEnfants_.push_back(valeur(profondeur + 1));
            const char s = suivant();
            ++i_;
            if (s == ']') break;
            if (s != ',') throw NonPris{};
          }
        }
        e.type = Type::Tableau;
        // Children are copied only now, after nested containers have committed theirs, so this
        // array's range is contiguous. For [[1],2], enfants ends as [0, 1, 2]: node 0 is 1, node 1
        // is the inner array (debut 0, n 1), node 2 is 2, and the outer array, node 3, has debut 1
        // and n 2.
        e.debut = static_cast<uint32_t>(enfants.size());
        e.n = static_cast<uint32_t>(pileEnfants_.size() - base);
        enfants.insert(enfants.end(), pileEnfants_.begin() + static_cast<std::ptrdiff_t>(base),
                       pileEnfants_.end());
        pileEnfants_.resize(base);
        return nouveau(e);
      }
      case '{': {
        ++i_;
        const size_t base = pileMembres_.size();
        if (suivant() == '}') {
          ++i_;
        } else {
          for (;;) {
            // Keys must be strings, and a key holding escapes is refused, so every stored key is
            // its own raw bytes and can be compared and sorted directly.
            if (suivant() != '"') throw NonPris{};
            bool echappe = false;
            const std::string_view cle = texte(echappe);
            if (echappe) throw NonPris{};
            if (suivant() != ':') throw NonPris{};
            ++i_;
            // Duplicate keys are kept at this stage. They are refused later, by membre when that
            // name is looked up and by Ecrivain::valeur when the object is written whole.
            pileMembres_.push_back({cle, valeur(profondeur + 1)});
            const char s = suivant();
            ++i_;
            if (s == '}') break;
            if (s != ',') throw NonPris{};
          }
        }
        e.type = Type::Objet;
        e.debut = static_cast<uint32_t>(membres.size());
        e.n = static_cast<uint32_t>(pileMembres_.size() - base);
        membres.insert(membres.end(), pileMembres_.begin() + static_cast<std::ptrdiff_t>(base),
                       pileMembres_.end());
        pileMembres_.resize(base);
        return nouveau(e);
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return nombre();
        throw NonPris{};
    }
  }
};

// Returns -1 for a byte that is not a hex digit.
int hexaChiffre(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits that start at i. Fewer than four bytes left, or a non-hex byte, is
// refused; for example, "00e9" gives 0xE9.
uint32_t lireU16(std::string_view s, size_t i) {
  if (i + 4 > s.size()) throw NonPris{};
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int h = hexaChiffre(s[i + k]);
    if (h < 0) throw NonPris{};
    v = v * 16 + static_cast<uint32_t>(h);
  }
  return v;
}

// The text a JSON string stands for. Lone surrogates are left to the full path.
std::string decoder(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  // Bytes other than a backslash are copied as they are, so UTF-8 in the stored text passes
  // through unchanged.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      r += s[i];
      continue;
    }
    // A backslash as the last byte is refused.
    if (++i >= s.size()) throw NonPris{};
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
        r += s[i];
        break;
      case 'b':
        r += '\b';
        break;
      case 'f':
        r += '\f';
        break;
      case 'n':
        r += '\n';
        break;
      case 'r':
        r += '\r';
        break;
      case 't':
        r += '\t';
        break;
      case 'u': {
        uint32_t cp = lireU16(s, i + 1);
        // i was on the 'u' and now sits on the last hex digit, so the loop's ++i resumes after the
        // escape.
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw NonPris{};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 2 >= s.size() || s[i + 1] != '\\' || s[i + 2] != 'u') throw NonPris{};
          const uint32_t bas = lireU16(s, i + 3);
          if (bas < 0xDC00 || bas > 0xDFFF) throw NonPris{};
          cp = 0x10000 + ((cp - 0xD800) << 10) + (bas - 0xDC00);
          i += 6;
        }
        ajouterUtf8(r, cp);
        break;
      }
      default:
        throw NonPris{};
    }
  }
  return r;
}

// True when every byte is below 0x80; an empty name counts as ASCII.
bool asciiSeul(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One field of a signed projection: copied when present (null counts as
// absent), or written null when missing, or handled by the domain.
enum class Regle { SiPresent, OuNull, Special };
// A field name and the rule that applies to it in a projection.
struct Champ {
  std::string_view nom;
  Regle regle;
};

// Field lists sorted by name once: byte order is the canonical order for ASCII names.
std::vector<Champ> trie(std::vector<Champ> champs) {
  // Comparing std::string_view values compares bytes, which matches the order Ecrivain::valeur
  // uses for whole objects.
  std::sort(champs.begin(), champs.end(), [](const Champ& a, const Champ& b) { return a.nom < b.nom; });
  return champs;
}

// Writes the canonical text into out from a Lecteur's arrays. It holds a reference to the Lecteur,
// so the Lecteur must outlive it. The domain functions below drive it through its public members
// and read out when it is done.
class Ecrivain {
 public:
  explicit Ecrivain(const Lecteur& l) : l_(l) {}
  std::string out;

  const Noeud& noeud(uint32_t i) const { return l_.noeuds[i]; }
  // k is not checked against tableau.n, so callers must stay below it.
  uint32_t enfant(const Noeud& tableau, uint32_t k) const { return l_.enfants[tableau.debut + k]; }

  // The member `nom` of an object; a repeated name is not taken.
  const Noeud* membre(const Noeud& objet, std::string_view nom) const {
    // Non-objects have no members, so both a missing name and a non-object parent give nullptr.
    if (objet.type != Type::Objet) return nullptr;
    const Noeud* trouve = nullptr;
    for (uint32_t k = 0; k < objet.n; ++k) {
      const Membre& m = l_.membres[objet.debut + k];
      if (m.cle != nom) continue;
      if (trouve) throw NonPris{};
      trouve = &l_.noeuds[m.valeur];
    }
    return trouve;
  }
  // Like membre, but a null value counts as missing; a repeated name still throws through membre.
  const Noeud* present(const Noeud& objet, std::string_view nom) const {
    const Noeud* v = membre(objet, nom);
    return v && v->type != Type::Nul ? v : nullptr;
  }

  // Text without escapes is passed as its raw bytes and skips decoding. Escaped text is decoded
  // first, so both spellings of the same string give the same output.
  void texte(const Noeud& n) {
    if (n.echappe)
      ajouterTexteCanonique(out, decoder(n.brut));
    else
      ajouterTexteCanonique(out, n.brut);
  }

  // A value written as it is (`normaliser` false) or with every integer found
  // under an amount name turned into its decimal text.
  void valeur(const Noeud& n, bool normaliser) {
    switch (n.type) {
      case Type::Nul:
        out += "null";
        return;
      case Type::Vrai:
        out += "true";
        return;
      case Type::Faux:
        out += "false";
        return;
      case Type::Entier:
        // The raw digits are already in their exact form, because nombre refused every other
        // spelling.
        out += n.brut;
        return;
      case Type::Texte:
        texte(n);
        return;
      case Type::Tableau:
        out += '[';
        for (uint32_t k = 0; k < n.n; ++k) {
          if (k) out += ',';
          valeur(noeud(l_.enfants[n.debut + k]), normaliser);
        }
        out += ']';
        return;
      // Keys are written in byte order. A non-ASCII key is refused because byte order is taken as
      // the canonical order only for ASCII names. After sorting, equal keys sit side by side, so
      // one comparison with the previous key finds any duplicate.
      case Type::Objet: {
        std::vector<const Membre*> tries;
        tries.reserve(n.n);
        for (uint32_t k = 0; k < n.n; ++k) {
          const Membre& m = l_.membres[n.debut + k];
          if (!asciiSeul(m.cle)) throw NonPris{};
          tries.push_back(&m);
        }
        std::sort(tries.begin(), tries.end(),
                  [](const Membre* a, const Membre* b) { return a->cle < b->cle; });
        out += '{';
        for (size_t k = 0; k < tries.size(); ++k) {
          if (k && tries[k]->cle == tries[k - 1]->cle) throw NonPris{};
          if (k) out += ',';
          cle(tries[k]->cle);
          // With normaliser on, each member goes through nomme, so an amount name at any depth
          // turns its integers into texts.
          if (normaliser)
            nomme(tries[k]->cle, noeud(tries[k]->valeur));
          else
            valeur(noeud(tries[k]->valeur), false);
        }
        out += '}';
        return;
      }
    }
  }

  // Writes an amount integer as a JSON string of its digits, so 1250 becomes "1250"; digits need
  // no escaping.
  void montant(const Noeud& n) {
    out += '"';
    out += n.brut;
    out += '"';
  }

  // A value under its name, amounts turned into texts.
  void nomme(std::string_view nom, const Noeud& n) {
    // Under an amount name, a bare integer, or each integer element of an array, becomes text.
    // Other values, and values under other names, go through valeur with normalisation kept on for
    // nested members. For example, [100,{"x":1}] under an amount name gives ["100",{"x":1}] unless
    // x is itself an amount name.
    if (estNomMontant(nom)) {
      if (n.type == Type::Entier) return montant(n);
      if (n.type == Type::Tableau) {
        out += '[';
        for (uint32_t k = 0; k < n.n; ++k) {
          if (k) out += ',';
          const Noeud& e = noeud(l_.enfants[n.debut + k]);
          if (e.type == Type::Entier)
            montant(e);
          else
            valeur(e, true);
        }
        out += ']';
        return;
      }
    }
    valeur(n, true);
  }

  // Writes the key as a canonical string followed by the colon.
  void cle(std::string_view nom) {
    ajouterTexteCanonique(out, nom);
    out += ':';
  }

  // The signed fields of `objet`, in canonical order; `special` writes the
  // fields the domain builds itself (it returns false when nothing is written).
  template <class Special>
  void projection(const Noeud& objet, const std::vector<Champ>& champs, Special&& special) {
    out += '{';
    bool premier = true;
    for (const Champ& c : champs) {
      // Each field first notes the output size. When the field writes nothing, the output is cut
      // back to that size, dropping any comma and key already written. For example, with a absent
      // (SiPresent) then b present, the result is {"b":…}, not {,"b":…}.
      const size_t avant = out.size();
      if (!premier) out += ',';
      bool ecrit = true;
      if (c.regle == Regle::Special) {
        cle(c.nom);
        ecrit = special(c.nom);
      } else if (const Noeud* v = present(objet, c.nom)) {
        cle(c.nom);
        nomme(c.nom, *v);
      } else if (c.regle == Regle::OuNull) {
        cle(c.nom);
        out += "null";
      } else {
        ecrit = false;
      }
      if (ecrit)
        premier = false;
      else
        out.resize(avant);
    }
    out += '}';
  }
  // Without a special writer, every Special field is dropped.
  void projection(const Noeud& objet, const std::vector<Champ>& champs) {
    projection(objet, champs, [](std::string_view) { return false; });
  }

  // Arrays the record iterates (lines, payments): anything else is not taken.
  template <class Element>
  void liste(const Noeud* n, Element&& element) {
    out += '[';
    // A missing or null list is written as [].
    if (n) {
      if (n->type != Type::Tableau) throw NonPris{};
      for (uint32_t k = 0; k < n->n; ++k) {
        if (k) out += ',';
        element(noeud(l_.enfants[n->debut + k]));
      }
    }
    out += ']';
  }

 private:
  const Lecteur& l_;
};

// An empty object, used when a ticket has no totals, so the totals projection still writes
// {"byRate":[]}.
const Noeud kObjetVide{Type::Objet, false, {}, 0, 0};

void ligne(Ecrivain& w, const Noeud& l) {
  static const std::vector<Champ> champs = trie({{"variantId", Regle::Special},
                                                 {"label", Regle::SiPresent},
                                                 {"qtyMilli", Regle::SiPresent},
                                                 {"unitPriceCents", Regle::SiPresent},
                                                 {"unitPriceMilliCents", Regle::SiPresent},
                                                 {"vatRatePpm", Regle::SiPresent},
                                                 {"lineTotalCents", Regle::SiPresent},
                                                 {"discountCents", Regle::SiPresent},
                                                 {"discountLabel", Regle::SiPresent},
                                                 {"remiseLigneCents", Regle::SiPresent},
                                                 {"remiseLigneLabel", Regle::SiPresent},
                                                 {"costCents", Regle::SiPresent},
                                                 {"giftCardIssue", Regle::SiPresent},
                                                 {"ecoTaxeCents", Regle::SiPresent},
                                                 {"formatId", Regle::SiPresent},
                                                 {"qtyBaseMilli", Regle::SiPresent},
                                                 {"acompte", Regle::Special}});
  static const std::vector<Champ> champsAcompte =
      trie({{"acompteId", Regle::SiPresent}, {"mouvementId", Regle::SiPresent}, {"role", Regle::SiPresent}});
  // The special writer is called only for variantId and acompte, after their key is written.
  w.projection(l, champs, [&](std::string_view nom) {
    // variantId is always written, either as stored or as null, so every line carries that key.
    if (nom == "variantId") {
      if (const Noeud* v = w.present(l, nom))
        w.valeur(*v, false);
      else
        w.out += "null";
      return true;
    }
    // For acompte, an absent or null value drops the key, an object keeps only its three listed
    // fields, and any other value is copied without normalisation.
    const Noeud* a = w.present(l, nom);
    if (!a) return false;
    if (a->type == Type::Objet)
      w.projection(*a, champsAcompte);
    else
      w.valeur(*a, false);
    return true;
  });
}

// Writes a ticket's signed fields. customerId and originTicketId appear as null when missing;
// lines, payments and totals are always written; correction is written only when present.
void ticket(Ecrivain& w, const Noeud& t) {
  static const std::vector<Champ> champs = trie({{"registerId", Regle::SiPresent},
                                                 {"sequenceNumber", Regle::SiPresent},
                                                 {"ticketType", Regle::SiPresent},
                                                 {"businessDate", Regle::SiPresent},
                                                 {"timestampUtc", Regle::SiPresent},
                                                 {"tzOffsetMin", Regle::SiPresent},
                                                 {"operatorId", Regle::SiPresent},
                                                 {"operatorLabel", Regle::SiPresent},
                                                 {"operatorRole", Regle::SiPresent},
                                                 {"prevHash", Regle::SiPresent},
                                                 {"softwareVersion", Regle::SiPresent},
                                                 {"customerId", Regle::OuNull},
                                                 {"originTicketId", Regle::OuNull},
                                                 {"correction", Regle::Special},
                                                 {"lines", Regle::Special},
                                                 {"totals", Regle::Special},
                                                 {"payments", Regle::Special}});
  static const std::vector<Champ> champsTotaux =
      trie({{"totalCents", Regle::SiPresent}, {"byRate", Regle::Special}});
  static const std::vector<Champ> champsTaux = trie({{"ratePpm", Regle::SiPresent},
                                                     {"ttcCents", Regle::SiPresent},
                                                     {"htCents", Regle::SiPresent},
                                                     {"vatCents", Regle::SiPresent}});
  static const std::vector<Champ> champsReglement = trie({{"method", Regle::SiPresent},
                                                          {"amountCents", Regle::SiPresent},
                                                          {"instrumentRef", Regle::SiPresent},
                                                          {"excedentNonRenduCents", Regle::SiPresent}});
  w.projection(t, champs, [&](std::string_view nom) {
    if (nom == "correction") {
      const Noeud* c = w.present(t, nom);
      if (!c) return false;
      // correction is copied whole, with amounts normalised.
      w.valeur(*c, true);
    } else if (nom == "lines") {
      // Each line goes through ligne, and a lines member that is not an array is refused by liste.
      w.liste(w.present(t, nom), [&](const Noeud& l) { ligne(w, l); });
    } else if (nom == "payments") {
      w.liste(w.present(t, nom), [&](const Noeud& p) { w.projection(p, champsReglement); });
    } else {  // totals
      const Noeud* totaux = w.present(t, nom);
      const Noeud& tt = totaux ? *totaux : kObjetVide;
      // Inside totals, the only Special field is byRate. It is always written, as [] when missing
      // or not an array, and each entry is cut down to its four rate fields.
      w.projection(tt, champsTotaux, [&](std::string_view) {
        const Noeud* parTaux = w.present(tt, "byRate");
        w.out += '[';
        if (parTaux && parTaux->type == Type::Tableau)
          for (uint32_t k = 0; k < parTaux->n; ++k) {
            if (k) w.out += ',';
            w.projection(w.noeud(w.enfant(*parTaux, k)), champsTaux);
          }
        w.out += ']';
        return true;
      });
    }
    return true;
  });
}

// Journal entries have only plain fields: operatorId appears as null when missing, and the rest
// appear only when present.
void entreeJournal(Ecrivain& w, const Noeud& e) {
  static const std::vector<Champ> champs = trie({{"registerId", Regle::SiPresent},
                                                 {"sequenceNumber", Regle::SiPresent},
                                                 {"eventType", Regle::SiPresent},
                                                 {"occurredAtUtc", Regle::SiPresent},
                                                 {"payloadCanonical", Regle::SiPresent},
                                                 {"softwareVersion", Regle::SiPresent},
                                                 {"prevHash", Regle::SiPresent},
                                                 {"operatorId", Regle::OuNull}});
  w.projection(e, champs);
}

// A stored scalar as the decoded record holds it (sequence and hash members).
Json scalaire(const Noeud& n) {
  switch (n.type) {
    case Type::Nul:
      return nullptr;
    case Type::Entier: {
      // Read as the decoder reads it: unsigned above zero, signed below.
      const char* fin = n.brut.data() + n.brut.size();
      if (n.brut[0] == '-') {
        int64_t v = 0;
        std::from_chars(n.brut.data(), fin, v);
        return v;
      }
      uint64_t v = 0;
      std::from_chars(n.brut.data(), fin, v);
      return v;
    }
    case Type::Texte:
      return n.echappe ? Json(decoder(n.brut)) : Json(std::string(n.brut));
    // Arrays, objects and booleans in these members are not taken, which makes the whole record
    // return false.
    default:
      throw NonPris{};
  }
}

}  // namespace

bool lireEnregistrementStocke(std::string_view domaine, std::string_view texte, EnregistrementLu& sortie) {
  // Only tickets and journal entries are handled; any other domain answers false before parsing.
  if (domaine != DOMAINE_TICKET && domaine != DOMAINE_JET) return false;
  try {
    Lecteur l(texte);
    const uint32_t r = l.racine();
    const Noeud& e = l.noeuds[r];
    if (e.type != Type::Objet) return false;
    Ecrivain w(l);
    w.out.reserve(texte.size());
    if (domaine == DOMAINE_TICKET)
      ticket(w, e);
    else
      entreeJournal(w, e);
    sortie.abrege = Json::object();
    // The sequence, previous hash and hash members are copied as stored when present, nulls
    // included. A non-scalar value or a repeated name throws NonPris, and the function then
    // returns false.
    for (const char* c : {champSequence(domaine), champHashPrecedent(domaine), champHash(domaine)})
      if (const Noeud* v = w.membre(e, c)) sortie.abrege[c] = scalaire(*v);
    const Noeud* hash = w.membre(e, champHash(domaine));
    // A missing or non-text hash or signature becomes an empty string.
    sortie.hashStocke =
        hash && hash->type == Type::Texte ? scalaire(*hash).get<std::string>() : std::string();
    const Noeud* signature = w.membre(e, "signature");
    sortie.signature =
        signature && signature->type == Type::Texte ? scalaire(*signature).get<std::string>() : std::string();
    sortie.canonique = std::move(w.out);
    return true;
  } catch (const NonPris&) {
    return false;
  } catch (const ErreurCanonique&) {
    return false;
  }
}

}  // namespace kivano
