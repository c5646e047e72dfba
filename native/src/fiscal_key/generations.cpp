/*
 * Keeps three per-shop texts in the secret store: the anchor register id, the generation number,
 * and an anchor history of "from>to@when;" records. They sit in the key service's namespace, under
 * entry names made of a prefix and the trimmed commerceId. Each write is followed by a re-read
 * that must return the trimmed written text. Store failures become ErreurCommande, and absent or
 * blank values read as nullopt. planBascule validates a switch to a new register and generation
 * and lists the steps still pending. basculer recomputes that plan and runs its steps in order, so
 * a rerun after a partial switch skips the steps already done.
 */
#include "native/src/fiscal_key/generations.h"

#include "core/commun/erreurs.h"
#include "native/src/lib/octets.h"

namespace kivano {

// Trims the id, then requires 1 to 100 characters, each an ASCII letter, a digit or '-'. Once any
// check fails, ok stays false. The trimmed form is what becomes the entry-name suffix.
std::string commerceIdValide(const std::string& commerceId) {
  std::string c(rognerAscii(commerceId));
  bool ok = !c.empty() && c.size() <= 100;
  for (char ch : c) {
    ok =
        ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-');
  }
  if (!ok) throw ErreurCommande("commerceId invalide");
  return c;
}

// Examples: "+42" gives 42 and "4294967295" gives the maximum. "4294967296" fails on its last
// digit. "", "+", "-1" and " 7" give nullopt. The bound check after each digit keeps v from
// growing past the 32-bit range.
std::optional<uint32_t> lireNombreGeneration(const std::string& texte) {
  std::string_view s = texte;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

namespace {

// Trims the id and checks only its length, 1 to 128; any characters are allowed.
std::string registreValide(const std::string& registerId) {
  std::string r(rognerAscii(registerId));
  if (r.empty() || r.size() > 128) throw ErreurCommande("registerId invalide");
  return r;
}

}  // namespace

// The entry is opened before every read or write. A store failure there is reported as "trousseau
// indisponible".
EntreeSecret ServiceGenerations::entree(const std::string& c, Genre genre) {
  // The three prefixes differ, so the anchor, the generation and the history of one shop never
  // share an entry.
  const char* prefixe = genre == Genre::Ancre        ? "__ancre__"
                        : genre == Genre::Generation ? "__generation__"
                                                     : "__ancre_historique__";
  EntreeSecret e{cles_.espace(), prefixe + c};
  try {
    cles_.magasin().ouvrir(e);
  } catch (const EchecMagasin& err) {
    throw ErreurCommande(std::string("trousseau indisponible : ") + err.what());
  }
  return e;
}

std::optional<std::string> ServiceGenerations::lire(const std::string& c, Genre genre) {
  const EntreeSecret e = entree(c, genre);
  std::optional<std::string> texte;
  try {
    texte = cles_.magasin().lire(e);
  } catch (const EchecMagasin& err) {
    throw ErreurCommande((genre == Genre::Ancre ? "ANCRE_ILLISIBLE : " : "TROUSSEAU_ILLISIBLE : ") +
                         std::string(err.what()));
  }
  // A value that is blank after trimming counts as absent, exactly like a missing entry.
  if (!texte) return std::nullopt;
  std::string rogne(rognerAscii(*texte));
  if (rogne.empty()) return std::nullopt;
  return rogne;
}

void ServiceGenerations::ecrire(const std::string& c, Genre genre, const std::string& texte) {
  const EntreeSecret e = entree(c, genre);
  try {
    cles_.magasin().ecrire(e, texte);
  } catch (const EchecMagasin& err) {
    throw ErreurCommande(std::string("ecriture trousseau impossible : ") + err.what());
  }
  // The comparison is against the trimmed text because lire trims. Writing blank text therefore
  // reads back as nullopt and throws RELECTURE_INCOHERENTE.
  const auto relu = lire(c, genre);
  if (!relu || *relu != rognerAscii(texte)) {
    throw ErreurCommande(genre == Genre::Ancre ? "RELECTURE_INCOHERENTE : l ancre n a pas ete conservee"
                                               : "RELECTURE_INCOHERENTE : la valeur n a pas ete conservee");
  }
}

// An absent generation counts as 1. A stored value that does not parse throws and quotes the
// stored text.
uint32_t ServiceGenerations::generationDe(const std::optional<std::string>& texte) {
  if (!texte) return 1;
  auto g = lireNombreGeneration(*texte);
  if (!g) throw ErreurCommande("GENERATION_ILLISIBLE : " + *texte);
  return *g;
}

std::optional<std::string> ServiceGenerations::lireAncre(const std::string& commerceId) {
  return lire(commerceIdValide(commerceId), Genre::Ancre);
}

std::string ServiceGenerations::poserAncre(const std::string& commerceId, const std::string& registerId) {
  const std::string c = commerceIdValide(commerceId);
  const std::string r(rognerAscii(registerId));
  // The stored anchor is read before registerId is validated, so a store read error surfaces
  // first. Writing the same register again answers DEJA_ANCRE with no write.
  const auto ancre = lire(c, Genre::Ancre);
  registreValide(r);
  if (!ancre) {
    ecrire(c, Genre::Ancre, r);
    return "ANCRE";
  }
  if (*ancre == r) return "DEJA_ANCRE";
  throw ErreurCommande("ANCRE_DIVERGENTE : ce poste est deja le registre " + *ancre +
                       ", il ne peut pas devenir " + r);
}

std::string ServiceGenerations::historique(const std::string& commerceId) {
  return lire(commerceIdValide(commerceId), Genre::Historique).value_or("");
}

// Appends one "de>vers@quand;" record. With saufSiPresente, it returns early when a record
// starting with "de>vers@" already exists.
void ServiceGenerations::ajouterHistorique(const std::string& c, const std::string& de,
                                           const std::string& vers, const std::string& quand,
                                           bool saufSiPresente) {
  const std::string actuel = lire(c, Genre::Historique).value_or("");
  if (saufSiPresente) {
    const std::string motif = de + ">" + vers + "@";
    for (std::size_t p = actuel.find(motif); p != std::string::npos; p = actuel.find(motif, p + 1)) {
      // A match counts only at the start or right after ';'. For example, "X>Y@" found inside
      // "AX>Y@t;" does not count. The search then resumes from p+1.
      if (p == 0 || actuel[p - 1] == ';') return;
    }
  }
  ecrire(c, Genre::Historique, actuel + de + ">" + vers + "@" + quand + ";");
}

std::string ServiceGenerations::remplacerAncre(const std::string& commerceId, const std::string& ancienBrut,
                                               const std::string& nouveauBrut, const std::string& quandBrut) {
  const std::string c = commerceIdValide(commerceId);
  const auto ancre = lire(c, Genre::Ancre);
  const std::string quand(rognerAscii(quandBrut));
  const std::string ancien = registreValide(ancienBrut);
  const std::string nouveau = registreValide(nouveauBrut);
  // Checks run in this order: the ids differ, an anchor exists, and it equals ancien. The history
  // record is appended before the anchor is written, and without the skip flag, so repeating a
  // replacement adds another record.
  if (ancien == nouveau) {
    throw ErreurCommande("REMPLACEMENT_VIDE : l ancienne et la nouvelle ancre sont identiques");
  }
  if (!ancre) throw ErreurCommande("ANCRE_ABSENTE : rien a remplacer sur ce poste");
  if (*ancre != ancien) {
    throw ErreurCommande("ANCRE_DIVERGENTE : ce poste est le registre " + *ancre + ", pas " + ancien);
  }
  ajouterHistorique(c, ancien, nouveau, quand, false);
  ecrire(c, Genre::Ancre, nouveau);
  return "REMPLACEE";
}

uint32_t ServiceGenerations::lireGeneration(const std::string& commerceId) {
  return generationDe(lire(commerceIdValide(commerceId), Genre::Generation));
}

// Works as a compare-and-set. ancienne must equal the stored generation (absent counts as 1), and
// nouvelle must be ancienne plus one. Example: nothing stored, ancienne 1, nouvelle 2 writes "2".
uint32_t ServiceGenerations::poserGeneration(const std::string& commerceId, uint32_t ancienne,
                                             uint32_t nouvelle) {
  const std::string c = commerceIdValide(commerceId);
  const uint32_t g = generationDe(lire(c, Genre::Generation));
  if (ancienne != g) {
    throw ErreurCommande("GENERATION_DIVERGENTE : ce poste est en generation " + std::to_string(g) +
                         ", pas " + std::to_string(ancienne));
  }
  // suivante is 64-bit. For ancienne 4294967295 it is 4294967296, which no uint32 nouvelle equals,
  // so the maximum generation cannot advance.
  const uint64_t suivante = static_cast<uint64_t>(ancienne) + 1;
  if (nouvelle != suivante) {
    throw ErreurCommande("GENERATION_INVALIDE : " + std::to_string(ancienne) + " ne peut passer qu a " +
                         std::to_string(suivante));
  }
  ecrire(c, Genre::Generation, std::to_string(nouvelle));
  return nouvelle;
}

std::vector<std::string> ServiceGenerations::planBascule(const std::string& commerceId,
                                                         const std::string& ancienBrut,
                                                         const std::string& nouveauBrut, uint32_t ancienne,
                                                         uint32_t nouvelle) {
  const std::string c = commerceIdValide(commerceId);
  const auto ancre = lire(c, Genre::Ancre);
  const auto texteGeneration = lire(c, Genre::Generation);
  const std::string ancien = registreValide(ancienBrut);
  const std::string nouveau = registreValide(nouveauBrut);
  if (ancien == nouveau) {
    throw ErreurCommande("REMPLACEMENT_VIDE : l ancien et le nouveau registre sont identiques");
  }
  const uint64_t suivante = static_cast<uint64_t>(ancienne) + 1;
  if (nouvelle != suivante) {
    throw ErreurCommande("GENERATION_INVALIDE : " + std::to_string(ancienne) + " ne peut passer qu a " +
                         std::to_string(suivante));
  }
  const uint32_t g = generationDe(texteGeneration);
  // g may still be ancienne, or already nouvelle when an earlier run got as far as the generation
  // step.
  if (g != ancienne && g != nouvelle) {
    throw ErreurCommande("GENERATION_DIVERGENTE : ce poste est en generation " + std::to_string(g) + ", ni " +
                         std::to_string(ancienne) + " ni " + std::to_string(nouvelle));
  }
  std::vector<std::string> plan;
  // CreerCle starts every plan. Example: anchor R1, ancien R1, nouveau R2, stored 3, ancienne 3,
  // nouvelle 4 gives CreerCle, RemplacerAncre, PoserGeneration. After that run, the same call
  // gives only CreerCle.
  if (ancre && *ancre == nouveau) {
    plan = {"CreerCle"};
  } else if (!ancre) {
    plan = {"CreerCle", "PoserAncre"};
  } else if (*ancre == ancien) {
    plan = {"CreerCle", "RemplacerAncre"};
  } else {
    throw ErreurCommande("ANCRE_DIVERGENTE : ce poste est le registre " + *ancre + ", ni " + ancien + " ni " +
                         nouveau);
  }
  if (g != nouvelle) plan.push_back("PoserGeneration");
  return plan;
}

std::vector<std::string> ServiceGenerations::basculer(const std::string& commerceId,
                                                      const std::string& ancienBrut,
                                                      const std::string& nouveauBrut, uint32_t ancienne,
                                                      uint32_t nouvelle, const std::string& quandBrut) {
  // planBascule does all the validation and throws before any step runs. Its checks are why the
  // raw ids can simply be trimmed here.
  const auto plan = planBascule(commerceId, ancienBrut, nouveauBrut, ancienne, nouvelle);
  const std::string c = commerceIdValide(commerceId);
  const std::string ancien(rognerAscii(ancienBrut));
  const std::string nouveau(rognerAscii(nouveauBrut));
  const std::string quand(rognerAscii(quandBrut));
  std::vector<std::string> faits;
  for (const auto& etape : plan) {
    if (etape == "CreerCle") {
      cles_.initialiser(nouveau, true);
    } else if (etape == "PoserAncre") {
      // "(absente)" marks that there was no earlier anchor. The skip flag keeps a retry from
      // duplicating the record when the history write succeeded but the anchor write did not.
      ajouterHistorique(c, "(absente)", nouveau, quand, true);
      ecrire(c, Genre::Ancre, nouveau);
    } else if (etape == "RemplacerAncre") {
      ajouterHistorique(c, ancien, nouveau, quand, false);
      ecrire(c, Genre::Ancre, nouveau);
    } else if (etape == "PoserGeneration") {
      // poserGeneration re-validates commerceId and repeats its own compare-and-set against the
      // stored value.
      poserGeneration(c, ancienne, nouvelle);
    }
    // Steps are recorded as they finish. A throwing step propagates its error, and no list is
    // returned.
    faits.push_back(etape);
  }
  return faits;
}

}  // namespace kivano
