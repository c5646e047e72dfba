/*
 * Shared helpers for returns. They keep the list of return reasons: reasons stored in meta are
 * merged with built-in ones and sorted by order then label, and reasons can be added or withdrawn.
 * They map a reason's effect to where the goods go. They turn a sealed refund's stock-tracked
 * lines into damaged-goods entries or stock movements. They also seal a refund ticket with extra
 * writes in one transaction. A line is stock-tracked only if it has a variant, is neither a gift
 * card nor a deposit, and its variant is not a service or marked trackStock false.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "core/caisse/retours.h"
#include "core/caisse/retours_interne.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/vente/avoirs.h"

namespace kivano {
namespace {

struct MotifSysteme {
  const char* code;
  const char* libelle;
  const char* effet;
  double ordre;
};
// Built-in reasons; a stored reason with the same code replaces the built-in one. Order 2.5 places
// erreur_caisse between the customer return and shop use.
const MotifSysteme kMotifsSysteme[] = {
    {"sav", "SAV", "souffrance", 0},
    {"defectueux", "Défectueux", "souffrance", 1},
    {"retour", "Retour client", "souffrance", 2},
    {"erreur_caisse", "Erreur de caisse", "aucun_mouvement", 2.5},
    {"usage_magasin", "Usage magasin", "sortie_seche", 3},
    {"retour_centrale", "Retour Centrale", "souffrance", 4},
    {"transfert_magasin", "Transfert magasin", "sortie_seche", 5},
};

// Variant ids not tracked in stock: every variant of a "presta" product and any variant with
// trackStock explicitly false; a missing trackStock counts as tracked.
std::set<std::string> variantesNonSuivies(const Json& produits) {
  std::set<std::string> r;
  if (!produits.is_array()) return r;
  for (const Json& p : produits) {
    const bool presta = texteDe(p, "typeArticle") == "presta";
    const Json& vs = valeurOuNul(p, "variants");
    if (!vs.is_array()) continue;
    for (const Json& v : vs)
      if (presta || booleenOpt(v, "trackStock") == false) r.insert(texteDe(v, "id"));
  }
  return r;
}

}  // namespace

// Stored reasons come first, and a repeated code keeps its first entry. Built-in reasons are added
// only for codes not yet seen. The stable sort orders by "ordre", with non-numeric values taken as
// 0, and breaks ties by libelle.
std::vector<Json> motifsDeRetour(BaseLocale& b) {
  std::vector<Json> r;
  std::set<std::string> vus;
  if (auto m = metaGet(b, MOTIFS_KEY); m && m->is_array())
    for (const Json& x : *m)
      if (x.is_object() && !texteDe(x, "code").empty() && vus.insert(texteDe(x, "code")).second)
        r.push_back(x);
  for (const auto& s : kMotifsSysteme)
    if (!vus.count(s.code))
      r.push_back(Json{{"code", s.code},
                       {"libelle", s.libelle},
                       {"effet", s.effet},
                       {"actif", true},
                       {"systeme", true},
                       {"ordre", s.ordre}});
  std::stable_sort(r.begin(), r.end(), [](const Json& a, const Json& c) {
    const double oa = a.value("ordre", Json(0)).is_number() ? a["ordre"].get<double>() : 0;
    const double oc = c.value("ordre", Json(0)).is_number() ? c["ordre"].get<double>() : 0;
    if (oa != oc) return oa < oc;
    return texteDe(a, "libelle") < texteDe(c, "libelle");
  });
  return r;
}

namespace {

// "Casse vitrine é" → "casse_vitrine_e".
std::string codeDuLibelle(const std::string& libelle) {
  // Accented letters are matched as whole multi-byte sequences before any per-byte rule, so they
  // become a plain letter instead of underscores.
  static const std::pair<const char*, char> accents[] = {
      {"à", 'a'}, {"â", 'a'}, {"ä", 'a'}, {"é", 'e'}, {"è", 'e'}, {"ê", 'e'}, {"ë", 'e'}, {"î", 'i'},
      {"ï", 'i'}, {"ô", 'o'}, {"ö", 'o'}, {"ù", 'u'}, {"û", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"À", 'a'},
      {"Â", 'a'}, {"É", 'e'}, {"È", 'e'}, {"Ê", 'e'}, {"Î", 'i'}, {"Ô", 'o'}, {"Ù", 'u'}, {"Ç", 'c'}};
  std::string r;
  for (size_t i = 0; i < libelle.size();) {
    bool fait = false;
    for (const auto& [a, c] : accents)
      if (libelle.compare(i, std::strlen(a), a) == 0) {
        r += c;
        i += std::strlen(a);
        fait = true;
        break;
      }
    if (fait) continue;
    const auto ch = static_cast<unsigned char>(libelle[i]);
    // ASCII letters and digits are lowercased; everything else, including spaces, punctuation and
    // any remaining non-ASCII byte, becomes '_'.
    if (std::isalnum(ch) && ch < 0x80)
      r += static_cast<char>(std::tolower(ch));
    else
      r += '_';
    ++i;
  }
  return r;
}

// Stored reasons only, without the built-in ones, so adding a reason does not persist the built-in
// list.
Json listeStockee(BaseLocale& b) {
  auto m = metaGet(b, MOTIFS_KEY);
  return m && m->is_array() ? *m : Json::array();
}

}  // namespace

// The effect defaults to "souffrance"; "aucun_mouvement" is reserved to the built-in reasons. The
// new order is one above the largest integer part: max 5 → 6, max 2.5 → 3.
Json ajouterMotifRetour(BaseLocale& b, const Json& a) {
  const std::string libelle = texteNettoye(texteDe(a, "libelle"));
  const std::string effet = texteDe(a, "effet", "souffrance");
  if (libelle.empty()) throw ErreurMetier("Libellé de motif vide");
  // size() counts bytes, so an accented letter uses two of the 80.
  if (libelle.size() > 80) throw ErreurMetier("Libellé de motif trop long (80 caractères au plus).");
  if (effet == "aucun_mouvement")
    throw ErreurMetier(
        "Un motif créé en boutique ne peut pas porter la règle « Erreur de caisse » (vente qui n’a pas eu "
        "lieu)");
  if (effet != "souffrance" && effet != "sortie_seche")
    throw ErreurMetier("Effet de motif inconnu : " + effet + ".");
  const std::string code = codeDuLibelle(libelle);
  double ordre = 0;
  // Duplicates are checked against every reason, inactive and built-in ones included, by generated
  // code or by exact label.
  for (const Json& m : motifsDeRetour(b)) {
    if (texteDe(m, "code") == code || texteDe(m, "libelle") == libelle)
      throw ErreurMetier("Le motif « " + libelle + " » existe déjà");
    if (m.value("ordre", Json(0)).is_number()) ordre = std::max(ordre, m["ordre"].get<double>());
  }
  Json liste = listeStockee(b);
  liste.push_back(Json{{"code", code},
                       {"libelle", libelle},
                       {"effet", effet},
                       {"actif", true},
                       {"systeme", false},
                       {"ordre", std::floor(ordre) + 1}});
  metaSet(b, MOTIFS_KEY, liste);
  return liste;
}

// A stored shop reason is removed, while a built-in one stays with actif false. The whole merged
// list is written back, so built-in reasons are stored from then on. An unknown code is an error.
Json retirerMotifRetour(BaseLocale& b, const Json& a) {
  const std::string code = texteDe(a, "code");
  Json liste = Json::array();
  bool trouve = false;
  for (Json m : motifsDeRetour(b)) {
    if (texteDe(m, "code") == code) {
      trouve = true;
      if (!booleenOu(m, "systeme")) continue;
      m["actif"] = false;
    }
    liste.push_back(m);
  }
  if (!trouve) throw ErreurMetier("Motif introuvable : " + code + ".");
  metaSet(b, MOTIFS_KEY, liste);
  return liste;
}

// An unknown code gives a reason with an empty effect rather than an error.
Json motifDuCode(BaseLocale& b, const std::string& code) {
  for (const Json& m : motifsDeRetour(b))
    if (texteDe(m, "code") == code) return m;
  return Json{{"code", code}, {"effet", ""}};
}

// Resolution order: "aucun_mouvement" always goes back to stock; then recuperee false → nothing;
// recuperee true or effect "souffrance" → damaged goods; otherwise stock, e.g. "sortie_seche" with
// recuperee unset.
DestinationMarchandise destinationMarchandise(const std::string& effet, std::optional<bool> recuperee) {
  // A sale that did not happen: the goods never left.
  if (effet == "aucun_mouvement") return DestinationMarchandise::Stock;
  if (recuperee == false) return DestinationMarchandise::Rien;
  if (recuperee == true || effet == "souffrance") return DestinationMarchandise::Souffrance;
  return DestinationMarchandise::Stock;
}

// Trims spaces, tabs and line breaks at both ends; an all-blank string gives "".
std::string texteNettoye(const std::string& s) {
  const auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\n") - debut + 1);
}

bool ligneSuivieEnStock(const Json& l, const Json& produits) {
  const std::string v = texteDe(l, "variantId");
  if (v.empty() || booleenOu(l, "giftCardIssue") || estDefini(l, "acompte")) return false;
  return !variantesNonSuivies(produits).count(v);
}

namespace {
// The base-unit quantity is preferred when present, otherwise the sold quantity.
int64_t quantiteBase(const Json& l) {
  if (auto b = entierOuTexteEntierOpt(l, "qtyBaseMilli")) return *b;
  return entierOuTexteEntierOpt(l, "qtyMilli").value_or(0);
}
std::string numeroAffiche(const Json& t) {
  return texteDe(t, "registerId") + "-" + valeurEnTexteDe(t, "sequenceNumber");
}
}  // namespace

// One pending entry per tracked line with a positive quantity. Ids use the 1-based line position,
// e.g. "souf-R1-43-2", and the decision fields start null.
std::vector<Json> entreesSouffrance(const Json& refund, const Json& produits, const std::string& commerceId,
                                    const std::string& motifCode, const std::string& commentaire,
                                    const std::string& caissier) {
  std::vector<Json> r;
  const Json& lignes = valeurOuNul(refund, "lines");
  const std::string numero = numeroAffiche(refund);
  for (size_t i = 0; lignes.is_array() && i < lignes.size(); ++i) {
    const Json& l = lignes[i];
    if (!ligneSuivieEnStock(l, produits) || quantiteBase(l) <= 0) continue;
    r.push_back(Json{{"id", "souf-" + numero + "-" + std::to_string(i + 1)},
                     {"variantId", l.at("variantId")},
                     {"commerceId", commerceId},
                     {"label", valeurOuNul(l, "label")},
                     {"qtyMilli", quantiteBase(l)},
                     {"motifCode", motifCode},
                     {"commentaire", commentaire},
                     {"ticketId", numero},
                     {"entreLe", valeurOuNul(refund, "timestampUtc")},
                     {"entrePar", caissier},
                     {"decision", nullptr},
                     {"decideLe", nullptr},
                     {"decidePar", nullptr},
                     {"motifDecision", nullptr}});
  }
  return r;
}

// One positive stock movement per tracked line, with ids such as "R1#43:1", so the same refund
// always yields the same ids.
std::vector<Json> mouvementsDeRetour(const Json& refund, const Json& produits, const std::string& commerceId,
                                     const Json& operateurId) {
  std::vector<Json> r;
  const Json& lignes = valeurOuNul(refund, "lines");
  const std::string ref = texteDe(refund, "registerId") + "#" + valeurEnTexteDe(refund, "sequenceNumber");
  for (size_t i = 0; lignes.is_array() && i < lignes.size(); ++i) {
    const Json& l = lignes[i];
    if (!ligneSuivieEnStock(l, produits) || quantiteBase(l) <= 0) continue;
    r.push_back(Json{{"id", ref + ":" + std::to_string(i + 1)},
                     {"variantId", l.at("variantId")},
                     {"commerceId", commerceId},
                     {"type", "retour"},
                     {"deltaMilli", quantiteBase(l)},
                     {"operateur", operateurId},
                     {"ticketRef", ref},
                     {"createdAt", valeurOuNul(refund, "timestampUtc")}});
  }
  return r;
}

// The commit writes the fiscal ticket and then calls ecrire in the same transaction over tickets,
// meta, credit notes and damaged goods. If sealing fails, the public fiscal state is republished
// and the original exception is rethrown; a failed republish is only logged.
Json scellerAvecEcritures(Caisse& c, const Json& brouillon,
                          const std::function<void(Transaction&, const Json&)>& ecrire) {
  CommitTicket commit = [&](BaseLocale& b, const Json& ticket, const Json& etat) {
    return b.ecrire({magasins::TICKETS, magasins::META, magasins::AVOIRS, magasins::SOUFFRANCE},
                    [&](Transaction& t) {
                      Json tete = commitTicket(b, ticket, etat);
                      ecrire(t, ticket);
                      return tete;
                    });
  };
  try {
    return scellerEtEnregistrerTicket(identiteFiscale(c), baseDeLaCaisse(c), c.natives, brouillon, commit);
  } catch (...) {
    try {
      c.etat.modifier({{"fiscal", etatFiscalPublic(identiteFiscale(c).etat())}});
    } catch (const std::exception& e) {
      consoleErreur("retours", std::string("tête fiscale non republiée : ") + e.what());
    }
    throw;
  }
}

}  // namespace kivano
