// Shop price of a variant or format, set at the till.
#include <algorithm>
#include <cstdio>
#include <random>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/panier_interne.h"

namespace kivano {

using namespace vente_interne;

namespace {

// Writes the amount as whole-cents text, rounding half to even after clamping anything below zero
// to zero (12 345 milli-cents gives "12"). It adds a sibling "<nom>MilliCents" with the exact
// value only when the amount is not a whole cent, and returns the cents text.
std::string texteCentsEtFin(Json& j, const char* nom, int64_t milli) {
  const int64_t cents = versI64(roundHalfEvenDiv(std::max<int64_t>(milli, 0), 1000));
  j[nom] = std::to_string(cents);
  if (milli % 1000 != 0) j[std::string(nom) + "MilliCents"] = std::to_string(milli);
  return j[nom];
}

// Sets or clears the shop price of a variant, or of one of its formats, then reloads the overrides
// into the state and journals the change. An operator on post and the price-change permission are
// required before anything is read.
Json definirPrixBoutique(ContexteVente& ctx, const Json& a) {
  const Json& etat = ctx.etat();
  const Json* op = champDefini(etat, "operator");
  if (!op) throw ErreurMetier("Prenez votre poste avant de modifier un prix.");
  ctx.exiger("prix_changer");
  const ArticleTrouve t = ctx.catalogue().variante(argTexte(a, "variantId"));
  if (!t.variante) throw ErreurMetier("Déclinaison introuvable.");
  const Variante& v = *t.variante;
  std::optional<std::string> formatId;
  const FormatVente* format = nullptr;
  if (!argTexte(a, "formatId").empty()) {
    formatId = argTexte(a, "formatId");
    format = trouverFormat(v, *formatId);
    if (!format || format->supprime) throw ErreurMetier("Format introuvable sur cette déclinaison.");
  }
  // An integer prixMilliCents wins over prixCents; either field present but not an integer is
  // refused.
  std::optional<int64_t> nouveauMilli;
  if (const Json* m = champDefini(a, "prixMilliCents"); m && m->is_number_integer())
    nouveauMilli = m->get<int64_t>();
  else if (const Json* c = champDefini(a, "prixCents"); c && c->is_number_integer())
    nouveauMilli = versI64(static_cast<Large>(c->get<int64_t>()) * 1000);
  else if (champDefini(a, "prixCents") || champDefini(a, "prixMilliCents"))
    throw ErreurMetier("Le prix boutique doit être supérieur à zéro et au plus 10 000 €.");
  // The ceiling of 1 000 000 000 milli-cents is 1 000 000 cents, the 10 000 € of the message.
  if (nouveauMilli && (*nouveauMilli <= 0 || *nouveauMilli > 1'000'000'000))
    throw ErreurMetier("Le prix boutique doit être supérieur à zéro et au plus 10 000 €.");

  const std::string cle = clePrix(v.id, formatId);
  // Read before the write so the journal can show the price that was in force.
  const int64_t ancienMilli = prixEffectifMilli(v, format, ctx.surcharges());
  std::optional<Json> precedent = ctx.stockage().lirePrixBoutique(cle);
  // No new price means clearing. If no usable shop price is stored, there is nothing to clear and
  // the action returns null without writing or journaling.
  if (!nouveauMilli) {
    const bool enVigueur = precedent && prixBoutiqueUtilisable(lirePrixBoutique(*precedent));
    if (!enVigueur) return nullptr;
  }
  PrixBoutique p = precedent ? lirePrixBoutique(*precedent) : PrixBoutique{};
  if (p.id.empty()) {
    // Seeded once per process; the id joins the clock to 16 hex digits from this generator.
    static std::mt19937_64 alea{std::random_device{}()};
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(alea()));
    p.id = "vp-" + std::to_string(maintenantMs()) + "-" + hex;
  }
  p.variantId = v.id;
  p.formatId = formatId;
  p.cle = cle;
  int64_t maintenant = maintenantMs();
  // Keeps updatedAt strictly later than the stored one even if the clock stands still or goes
  // back.
  if (auto avant = lireIso(p.updatedAt); avant && *avant >= maintenant) maintenant = *avant + 1;
  p.updatedAt = isoUtc(maintenant);
  p.source = "boutique";
  p.auteur = texteDe(*op, "name", texteDe(*op, "nom"));
  p.aPousser = true;
  if (nouveauMilli) {
    const PrixNormalise n = prixFinNormalise(*nouveauMilli);
    p.prixCents = n.cents;
    p.prixMilliCents = n.milliCents;
    p.deletedAt.reset();
  } else {
    // Clearing keeps the record and stamps deletedAt with the same instant as updatedAt.
    p.deletedAt = p.updatedAt;
  }
  ctx.stockage().ecrirePrixBoutique(versJson(p));

  // The state's overrides must be refreshed before the new effective price is computed, otherwise
  // it would still show the old override.
  Json surcharges = ctx.stockage().lireSurchargesPrix();
  ctx.changer({{"surchargesPrix", surcharges}});
  const int64_t nouveauEffectif = prixEffectifMilli(v, format, ctx.surcharges());
  {
    Json ev = {{"parametre", "prix_boutique"}, {"variantId", v.id}};
    if (formatId) ev["formatId"] = *formatId;
    ev["libelle"] = libelleLigne(*t.produit, v) + (format ? " · " + format->libelle : "");
    texteCentsEtFin(ev, "de", ancienMilli);
    texteCentsEtFin(ev, "a", nouveauEffectif);
    // The list price shown is the format's when it has a positive one, else the variant's.
    texteCentsEtFin(ev, "prixEnseigne", format && prixMilli(*format) > 0 ? prixMilli(*format) : prixMilli(v));
    ev["source"] = "boutique";
    ev["auteur"] = p.auteur;
    ctx.journaliser("PARAM_CHANGE", ev);
  }
  return versJson(p);
}

}  // namespace

namespace vente_interne {

void installerActionsPrixBoutique(ActionsVente& actions) {
  ajouterActions(actions, {
                              {"definirPrixBoutique", definirPrixBoutique},
                          });
}

}  // namespace vente_interne

}  // namespace kivano
