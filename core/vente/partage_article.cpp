// By article: each line to the part chosen for it; a line of whole pieces
// may be shared, part 1 taking what the other parts do not.
#include <algorithm>
#include <map>

#include "core/commun/erreurs.h"
#include "core/vente/nombres.h"
#include "core/vente/panier.h"
#include "core/vente/partage.h"

namespace kivano {

namespace {

std::string guillemets(const std::string& s) { return "« " + s + " »"; }

// Part numbers are 1-based and capped at kPartsMax; out-of-range numbers read from JSON arrive
// clamped to -1 or kPartsMax + 1 and fail here.
void verifierPart(int part) {
  if (part < 1 || part > kPartsMax)
    throw ErreurMetier("Numéro de part invalide : entre 1 et " + std::to_string(kPartsMax) + ".");
}

}  // namespace

std::vector<SousPanier> partsParArticle(const std::vector<LigneAPartager>& lignes,
                                        const std::vector<Affectation>& affectations) {
  // Each affectation must name a cart line, and no line may be named twice; the highest part
  // number chosen sets how many numbered parts exist, at least 1.
  std::map<std::string, const Affectation*> parCle;
  int nbParts = 1;
  for (const Affectation& a : affectations) {
    const auto connue = std::find_if(lignes.begin(), lignes.end(),
                                     [&](const LigneAPartager& l) { return l.ligne.key == a.key; });
    if (connue == lignes.end())
      throw ErreurMetier("split : ligne inconnue " + guillemets(a.key) + " dans les sous-paniers");
    if (!parCle.emplace(a.key, &a).second)
      throw ErreurMetier(guillemets(connue->ligne.label) + " : ligne attribuée deux fois.");
    for (const AffectationPart& p : a.parts) {
      verifierPart(p.part);
      nbParts = std::max(nbParts, p.part);
    }
  }

  std::vector<SousPanier> parts(nbParts);
  SousPanier restant;
  for (const LigneAPartager& entree : lignes) {
    const CartLine& l = entree.ligne;
    auto it = parCle.find(l.key);
    // Lines nobody assigned gather in one extra part, placed after the numbered ones.
    if (it == parCle.end()) {
      restant.push_back({l.key, l.qtyMilli});
      continue;
    }
    const std::vector<AffectationPart>& choix = it->second->parts;
    const bool avecQuantites = std::any_of(choix.begin(), choix.end(),
                                           [](const AffectationPart& p) { return p.qtyMilli.has_value(); });
    // The whole line goes to one part, and any quantity is ignored, in three cases: one choice
    // without a quantity, no choice at all (part 1), or a by-measure line with at most one choice.
    if (choix.size() <= 1 && (!avecQuantites || l.byMeasure)) {
      ajouterAuSousPanier(parts[choix.empty() ? 0 : choix[0].part - 1], l.key, l.qtyMilli);
      continue;
    }
    if (l.byMeasure)
      throw ErreurMetier(guillemets(l.label) +
                         " se vend à la mesure : la ligne va entière dans une seule part.");
    int64_t attribues = 0;
    for (const AffectationPart& p : choix) {
      if (!p.qtyMilli || *p.qtyMilli <= 0 || *p.qtyMilli % 1000 != 0)
        throw ErreurMetier(guillemets(l.label) +
                           " : indiquez un nombre entier d'exemplaires pour chaque part.");
      // Capping each term keeps the sum bounded, however large the requested quantities are.
      attribues += std::min(*p.qtyMilli, kQuantiteMaxMilli + 1);
    }
    if (attribues > l.qtyMilli)
      throw ErreurMetier(guillemets(l.label) + " : plus d'exemplaires attribués (" +
                         formatMilliemes(attribues) + ") qu'il n'y en a (" + formatMilliemes(l.qtyMilli) +
                         ").");
    // Part 1 takes what the choices leave. Example: 5000 thousandths with {part 2: 2000, part 3:
    // 1000} gives part 1 2000, part 2 2000 and part 3 1000; a single {part 2: 3000} gives part 1
    // 2000 and part 2 3000.
    if (attribues < l.qtyMilli) ajouterAuSousPanier(parts[0], l.key, l.qtyMilli - attribues);
    for (const AffectationPart& p : choix) ajouterAuSousPanier(parts[p.part - 1], l.key, *p.qtyMilli);
  }
  if (!restant.empty()) parts.push_back(std::move(restant));
  // Dropping empty parts renumbers the parts that follow them.
  std::erase_if(parts, [](const SousPanier& p) { return p.empty(); });
  return parts;
}

}  // namespace kivano
