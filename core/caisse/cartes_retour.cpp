/*
 * Cancels on the server the gift cards sold on a ticket that is being refunded. `annuler` reads
 * the ticket, counts the gift-card units among the chosen lines and picks matching local cards
 * through `cartesACancel`, which throws before any request if too few qualify. It then checks that
 * the sync client is online and sends one request per card not already cancelled. Each success is
 * merged into the meta key kCartesAnnulationRefs, and whichever answer arrives last writes the
 * outcome to `annulationCartes` in the state. `cartesAnnuleesPourRetour` later reads those
 * references back as cards marked "annule".
 */
#include "core/caisse/cartes_retour.h"

#include <atomic>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/sync/client_kivano.h"
#include "core/sync/module_sync.h"
#include "core/vente/avoirs.h"
#include "core/vente/remboursement_calcul.h"

namespace kivano {
namespace {

constexpr const char* kIntrouvable =
    "La carte cadeau de cette vente est introuvable sur ce poste : rien n’a été rendu. Attendez la "
    "synchronisation puis recommencez, ou faites le retour depuis la caisse qui l’a vendue.";
// Shown when the till is offline before sending, as the failure text when a request gets no
// answer, and by `cartesAnnuleesPourRetour` when too few cards carry a server reference.
constexpr const char* kHorsLigne =
    "Annuler une carte demande la connexion : la carte n’a pas pu être annulée, rien n’a été rendu. "
    "Reconnectez "
    "la caisse puis recommencez.";

// Process-wide counter: each call to `annuler` takes the next value, starting at 1, and puts it
// both in `annulationCartes` and in the action's result.
std::atomic<uint64_t> numeroAnnulation{0};

// Maps card code to {ref, soldeCents} as written by the success callback in `annuler`; an empty
// object when the key is absent or not an object.
Json refsCartes(BaseLocale& b) {
  auto v = metaGet(b, kCartesAnnulationRefs);
  return v && v->is_object() ? *v : Json::object();
}

// Scans the whole AVOIRS store; a card belongs to the sale when its origin.ticketRef equals
// `refVente`, built as "registerId#ticketSeq" in `annuler`.
std::vector<Json> cartesDeLaVente(BaseLocale& b, const std::string& refVente) {
  std::vector<Json> r;
  for (const Json& a : b.all(magasins::AVOIRS))
    if (estCarteCadeau(a) && texteDe(valeurOuNul(a, "origine"), "ticketRef") == refVente) r.push_back(a);
  return r;
}

// The cards to cancel, checked: found, unused, not expired.
std::vector<Json> cartesACancel(BaseLocale& b, const std::string& refVente, int64_t unites,
                                const std::string& jour, const Json& refs) {
  // Cards already cancelled locally are ignored. Cards with a server reference are put at the
  // front, so the resize below keeps them and a retry reuses earlier cancellations before
  // cancelling new cards.
  std::vector<Json> libres;
  bool servie = false, expiree = false;
  for (const Json& a : cartesDeLaVente(b, refVente)) {
    const std::string code = texteDe(a, "code");
    if (texteDe(a, "statut") == "annule") continue;
    if (refs.contains(code)) {
      libres.insert(libres.begin(), a);  // already cancelled on the server: used first
      continue;
    }
    // A card counts as used when it is not "actif" or its balance differs from its face amount;
    // only full, active cards can be cancelled.
    if (texteDe(a, "statut") != "actif" || entierOu(a, "soldeCents") != entierOu(a, "montantCents")) {
      servie = true;
      continue;
    }
    const std::string expire = texteDe(a, "expireLe");
    // ISO dates compare as text, so "2024-05-01" < "2024-05-02"; a card expiring on the business
    // day itself still passes. No expiry date means it never expires.
    if (!expire.empty() && expire < jour) {
      expiree = true;
      continue;
    }
    libres.push_back(a);
  }
  // When too few cards qualify, the error reports a used card first, then an expired one, and only
  // otherwise that the card was not found.
  if (static_cast<int64_t>(libres.size()) < unites) {
    if (servie)
      throw ErreurMetier(
          "Cette carte cadeau a déjà servi : elle ne se rembourse pas. Seule une carte jamais utilisée peut "
          "être "
          "annulée.");
    if (expiree)
      throw ErreurMetier(
          "Cette carte cadeau a expiré : elle ne s’annule plus. Le patron peut la prolonger d’abord. Rien "
          "n’a "
          "été rendu.");
    throw ErreurMetier(kIntrouvable);
  }
  // Example: 2 units with cards A (already has a reference), B and C free gives [A, B, C], cut to
  // [A, B].
  libres.resize(static_cast<size_t>(unites));
  return libres;
}

// Chosen lines are matched by `lineId` against each ticket line's position written as decimal
// text, and only lines flagged giftCardIssue count. qtyMilli is divided as an integer: 2500 gives
// 2 units, 999 gives 0.
int64_t unitesDeCartes(const Json& vente, const Json& choix) {
  int64_t u = 0;
  const Json& lignes = valeurOuNul(vente, "lines");
  for (const Json& s : choix.is_array() ? choix : Json::array()) {
    const std::string id = texteOuEntierDe(s, "lineId");
    for (size_t i = 0; lignes.is_array() && i < lignes.size(); ++i)
      if (std::to_string(i) == id && booleenOu(lignes[i], "giftCardIssue"))
        u += entierOu(s, "qtyMilli") / 1000;
  }
  return u;
}

Json annuler(Caisse& c, const Json& d) {
  BaseLocale& b = baseDeLaCaisse(c);
  const Json fiscal = identiteFiscale(c).etat();
  const std::string registre = texteDe(fiscal, "registerId");
  const auto seq = entierOpt(d, "ticketSeq");
  if (!seq) throw ErreurMetier("Numéro de ticket illisible.");
  auto t = getTicket(b, *seq);
  if (!t) throw ErreurMetier("Ticket n° " + std::to_string(*seq) + " introuvable sur cette caisse.");
  // Must be built the same way as the origin.ticketRef stored on cards issued by the sale, or
  // `cartesDeLaVente` finds nothing.
  const std::string refVente = registre + "#" + std::to_string(*seq);
  const int64_t unites = unitesDeCartes(ticketEnEntiers(*t), valeurOuNul(d, "lines"));
  if (unites <= 0) throw ErreurMetier("Aucune carte cadeau parmi les lignes choisies.");
  // The session's business date decides expiry; without a session, the UTC date is the first 10
  // characters of the current ISO time.
  std::string jour = texteDe(valeurOuNul(c.etat.lire(), "session"), "businessDate");
  if (jour.empty()) jour = isoUtc(maintenantMs()).substr(0, 10);
  const Json refs = refsCartes(b);
  const std::vector<Json> cartes = cartesACancel(b, refVente, unites, jour, refs);
  ModuleSync* m = moduleSync(c);
  // The online check comes after all local checks, so a refusal about a used or expired card is
  // reported even offline.
  if (!m || !m->client().connecte() || !m->plateformeEnLigne()) throw ErreurMetier(kHorsLigne);
  const uint64_t numero = ++numeroAnnulation;
  // The state is set to "en_cours" before any request, and the final callback overwrites it with
  // the same number.
  c.etat.modifier({{"annulationCartes", {{"etat", "en_cours"}, {"numero", numero}}}});
  auto restantes = std::make_shared<size_t>(0);
  auto echec = std::make_shared<std::string>();
  // The reference sent per card is "registerId#(lastSequence+1)#code", built from the next ticket
  // sequence number.
  const std::string prochain = std::to_string(entierOu(fiscal, "lastSequence") + 1);
  // Counts the requests about to be sent; cards already in `refs` are not sent again. The counter
  // and the first error message are shared by all callbacks.
  for (const Json& carte : cartes)
    if (!refs.contains(texteDe(carte, "code"))) ++*restantes;
  // Every chosen card was already cancelled by an earlier attempt: success is recorded at once,
  // with the same return shape as the asynchronous path.
  if (*restantes == 0) {
    c.etat.modifier({{"annulationCartes", {{"etat", "reussi"}, {"numero", numero}}}});
    return Json{{"enCours", true}, {"numero", numero}};
  }
  // Callbacks run after `annuler` returns and reach the till through this raw pointer.
  Caisse* cp = &c;
  for (const Json& carte : cartes) {
    const std::string code = texteDe(carte, "code");
    if (refs.contains(code)) continue;
    RequeteServeur r;
    r.chemin = "/api/pos/avoirs/annuler-carte";
    r.corps = Json{{"code", code}, {"ref", registre + "#" + prochain + "#" + code}, {"registerId", registre}};
    r.interactive = true;
    const std::string ref = r.corps->at("ref");
    m->client().appeler(std::move(r), [cp, code, ref, numero, restantes, echec](ReponseServeur rep) {
      // Success needs both an OK status and `ok: true` in the body. The entry is merged into the
      // value read inside the meta transaction rather than into `refs`, so successes from earlier
      // callbacks are kept.
      if (rep.ok() && rep.corps.value("ok", Json(false)) == true) {
        metaEnTransaction(baseDeLaCaisse(*cp), {kCartesAnnulationRefs}, [&](const ValeursMeta& v) {
          Json e = Json::object();
          if (auto it = v.find(kCartesAnnulationRefs); it != v.end() && it->second && it->second->is_object())
            e = *it->second;
          e[code] = Json{{"ref", ref}, {"soldeCents", rep.corps.value("soldeCents", Json())}};
          EcritureMeta w;
          w.ecrire[kCartesAnnulationRefs] = e;
          return w;
        });
      } else if (echec->empty()) {
        *echec =
            rep.repondu() ? texteDe(rep.corps, "error", "La carte n’a pas pu être annulée.") : kHorsLigne;
      }
      // Only the callback that brings the count to zero writes the outcome; a single failure marks
      // the whole attempt "echec".
      if (--*restantes > 0) return;
      Json fin = {{"numero", numero}, {"etat", echec->empty() ? "reussi" : "echec"}};
      if (!echec->empty()) fin["message"] = *echec;
      cp->etat.modifier({{"annulationCartes", fin}});
    });
  }
  return Json{{"enCours", true}, {"numero", numero}};
}

}  // namespace

// Picks, in the sale's card order, up to `unites` cards not yet marked "annule" locally that have
// a server reference, and returns copies marked "annule" without writing them; throws the offline
// message when fewer are found.
std::vector<Json> cartesAnnuleesPourRetour(BaseLocale& b, const std::string& refVente, int64_t unites) {
  const Json refs = refsCartes(b);
  std::vector<Json> r;
  for (const Json& a : cartesDeLaVente(b, refVente))
    if (texteDe(a, "statut") != "annule" && refs.contains(texteDe(a, "code")) &&
        static_cast<int64_t>(r.size()) < unites) {
      Json annulee = a;
      annulee["statut"] = "annule";
      // Safe lookup: the condition above checked that the code is in `refs`. A server balance is
      // applied only when it is an integer lower than the local one.
      const Json& solde = valeurOuNul(refs.at(texteDe(a, "code")), "soldeCents");
      if (solde.is_number_integer() && solde.get<int64_t>() < entierOu(a, "soldeCents"))
        annulee["soldeCents"] = solde;
      r.push_back(annulee);
    }
  if (static_cast<int64_t>(r.size()) < unites) throw ErreurMetier(kHorsLigne);
  return r;
}

// Registers the "annulerCartesRetour" action; the captured pointer requires the till to outlive
// its action table.
void installerCartesRetour(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("annulerCartesRetour", [c](const Json& a) { return annuler(*c, a); });
}

}  // namespace kivano
