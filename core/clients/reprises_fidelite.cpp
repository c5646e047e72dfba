/*
 * Works out what a refund takes back of the loyalty credit its sale earned, and writes the outcome
 * to the loyalty outbox. A pending credit of a sale refunded in full is marked abandoned.
 * Otherwise a negative compensation credit keyed by the refund is queued. `pousserCompensations`
 * later sends the pending compensations one at a time, in creation order, each step starting only
 * after the previous server reply. A compensation waits until its original credit is synced, and
 * repeated refusals are counted up to a limit before it is given up.
 */
#include "core/clients/reprises_fidelite.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/clients/credits_fidelite.h"
#include "core/clients/programme_fidelite.h"
#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// The number of counted refusals (409 with one of two codes, 404 with a code, or 403) after which
// a compensation is abandoned.
constexpr int kRefusMax = 10;
constexpr const char* kAnnuleeAvantEnvoi =
    "Vente remboursée avant l’envoi de son crédit fidélité : crédit retiré, jamais porté sur la carte";
constexpr const char* kTamponsManuels =
    "Vente remboursée : tampons posés à la main, non repris sur la carte (à corriger depuis la fiche si "
    "besoin)";
constexpr const char* kNonFaite =
    "Reprise des points ou tampons d’une vente remboursée non faite par la plateforme : à vérifier sur la "
    "fiche "
    "du client";

Json rien(const std::string& message = {}) {
  Json r = {{"action", "rien"}};
  if (!message.empty()) r["message"] = message;
  return r;
}

// Only counts above 1 take the plural: 1 gives "point", 2 gives "points".
std::string unite(bool tampons, int64_t n) {
  return std::string(tampons ? "tampon" : "point") + (n > 1 ? "s" : "");
}

// Marks the record abandoned with the code and the time, writes it back, and logs it through
// `noterCreditAbandonne` with the generic message plus the detail.
void abandonner(BaseLocale& base, Json c, const std::string& code, const std::string& detail) {
  c["status"] = "abandonne";
  c["abandon"] = {{"code", code}, {"le", maintenantIso()}};
  base.put(magasins::LOYALTY_OUTBOX, c);
  noterCreditAbandonne(base, c, "abandonne", code, std::string(kNonFaite) + " (" + detail + ")");
}

}  // namespace

// Nothing is done when the original is missing, is itself a compensation, or is abandoned, or when
// it earned nothing. Stamps in a mode other than "visite" or "tranche" are only reported.
Json reprendreFidelite(BaseLocale& base, const Json& config, const RemboursementFidelite& r, bool enVol) {
  const auto original = base.get(magasins::LOYALTY_OUTBOX, r.creditId);
  if (!original || champDefini(*original, "compense") || texteDe(*original, "status") == "abandonne")
    return rien();
  const Json& o = *original;
  const bool tampons = texteDe(o, "programType") == "stamps";
  const int64_t gagne = entierOu(o, tampons ? "stampsEarned" : "pointsEarned");
  if (gagne <= 0) return rien();
  const std::string mode = texteDe(valeurOuNul(config, "stamps"), "mode", "visite");
  if (tampons && mode != "visite" && mode != "tranche") return rien(kTamponsManuels);
  const int64_t montant = entierOu(o, "amountCents");
  // "totale" also requires that the refunds so far add up to exactly the sale's amount.
  const bool totale = r.totale && montant == r.cumulCents;
  // Abandoning, rather than compensating, happens only when the original is still pending, is not
  // being sent right now and carries no rewards.
  if (totale && texteDe(o, "status") == "pending" && !enVol && !champDefini(o, "recompenses")) {
    Json c = o;
    c["status"] = "abandonne";
    c["abandon"] = {{"code", "vente_annulee"}, {"le", maintenantIso()}};
    base.put(magasins::LOYALTY_OUTBOX, c);
    noterCreditAbandonne(base, c, "abandonne", "vente_annulee", kAnnuleeAvantEnvoi);
    return {{"action", "abandon"}, {"message", kAnnuleeAvantEnvoi}};
  }
  int64_t aReprendre = gagne;
  // Example in euro mode at 1 point per euro: a 5000-cent sale earned 50 points. With 1250 cents
  // refunded so far, the kept 3750 would earn 37, so 13 are taken back, capped by what was earned.
  // In visit mode both sides are equal, so a partial refund takes nothing.
  if (!totale) {
    // What the amount still kept would have earned.
    const int64_t garde = std::max<int64_t>(0, montant - r.cumulCents);
    const Json client = {{"programType", texteDe(o, "programType")}};
    const Gains avant = calculerGains(config, client, montant), apres = calculerGains(config, client, garde);
    const int64_t diff = tampons ? avant.tampons - apres.tampons : avant.points - apres.points;
    aReprendre = std::min(gagne, diff);
  }
  // Less what earlier compensations already took back.
  for (const Json& c : base.all(magasins::LOYALTY_OUTBOX))
    if (texteDe(c, "compense") == r.creditId && texteDe(c, "status") != "abandonne")
      aReprendre += entierOu(c, tampons ? "stampsEarned" : "pointsEarned");
  if (aReprendre <= 0) return rien();
  // The compensation uses the refund's id, negated amounts and zero attempts. Its createdAt is the
  // refund's time when one is given, which sets its place in the sending order.
  Json comp = {{"id", r.id},
               {"customerId", o["customerId"]},
               {"customerBarcode", valeurOuNul(o, "customerBarcode")},
               {"customerName", valeurOuNul(o, "customerName")},
               {"method", valeurOuNul(o, "method")},
               {"programType", o["programType"]},
               {"ticketSeq", r.ticketSeq},
               {"amountCents", -r.montantCents},
               {"pointsEarned", tampons ? 0 : -aReprendre},
               {"stampsEarned", tampons ? -aReprendre : 0},
               {"compense", r.creditId},
               {"compenseTentatives", 0},
               {"operateurNom", r.operateurNom},
               {"status", "pending"},
               {"createdAt", r.le.empty() ? maintenantIso() : r.le}};
  base.add(magasins::LOYALTY_OUTBOX, comp);
  const std::string nom = texteDe(o, "customerName");
  const std::string message = "Fidélité : " + std::to_string(aReprendre) + " " + unite(tampons, aReprendre) +
                              " retiré" + (aReprendre > 1 ? "s" : "") + " à " +
                              (nom.empty() ? "ce client" : nom) + ".";
  return {{"action", "compensation"}, {"message", message}, {"compensation", comp}};
}

// Only records marked "compense" and still pending are sent, sorted by the text order of
// createdAt. When there is no sync module, no connection or nothing to send, `fin` runs at once
// with every item counted as staying.
void pousserCompensations(Caisse& caisse, std::function<void(int, int)> fin) {
  ModuleSync* m = moduleSync(caisse);
  BaseLocale& base = baseDeLaCaisse(caisse);
  std::vector<Json> file;
  for (const Json& c : base.all(magasins::LOYALTY_OUTBOX))
    if (champDefini(c, "compense") && texteDe(c, "status") == "pending") file.push_back(c);
  std::stable_sort(file.begin(), file.end(), [](const Json& a, const Json& b) {
    return texteDe(a, "createdAt") < texteDe(b, "createdAt");
  });
  if (!m || !m->client().connecte() || file.empty()) return fin(0, static_cast<int>(file.size()));
  struct Bilan {
    std::vector<Json> file;
    int partis = 0, restes = 0;
    std::function<void(int, int)> fin;
  };
  auto bilan = std::make_shared<Bilan>(Bilan{std::move(file), 0, 0, std::move(fin)});
  // Each step schedules the next one from inside the server callback, so the requests go out one
  // after another. The shared function captures itself, and clearing it at the end releases that
  // self-reference.
  auto suivant = std::make_shared<std::function<void(size_t)>>();
  Caisse* k = &caisse;
  *suivant = [k, bilan, suivant](size_t i) {
    if (i >= bilan->file.size()) {
      auto f = bilan->fin;
      const int p = bilan->partis, r = bilan->restes;
      *suivant = nullptr;
      return f(p, r);
    }
    BaseLocale& b = baseDeLaCaisse(*k);
    Json c = bilan->file[i];
    const auto original = b.get(magasins::LOYALTY_OUTBOX, texteDe(c, "compense"));
    // A missing or abandoned original can never be credited, so the compensation is given up and
    // counted as gone for good.
    if (!original || texteDe(*original, "status") == "abandonne") {
      if (!original)
        abandonner(b, c, "compensation_refusee", "crédit d’origine introuvable sur ce poste");
      else
        abandonner(b, c, "vente_annulee", "crédit d’origine jamais porté sur la carte");
      ++bilan->partis;
      return (*suivant)(i + 1);
    }
    // An original that is not yet synced keeps the compensation pending for a later push, with no
    // attempt counted.
    if (texteDe(*original, "status") != "synced") {
      ++bilan->restes;
      return (*suivant)(i + 1);
    }
    RequeteServeur r;
    r.chemin = "/api/pos/credit/annuler";
    r.corps = Json{{"pos_ref", c["id"]},
                   {"compense_pos_ref", c["compense"]},
                   {"points", -entierOu(c, "pointsEarned")},
                   {"tampons", -entierOu(c, "stampsEarned")},
                   {"operateur", valeurOuNul(c, "operateurNom")}};
    // On success the record becomes synced. A 400 abandons it at once. The listed 409 codes, a 404
    // that carries a code, and any 403 count as attempts, and the compensation is abandoned at the
    // tenth. Every other reply leaves it pending without counting an attempt.
    moduleSync(*k)->client().appeler(std::move(r), [k, bilan, suivant, i, c](ReponseServeur rep) mutable {
      BaseLocale& b = baseDeLaCaisse(*k);
      try {
        const std::string code = rep.code();
        if (rep.ok()) {
          c["status"] = "synced";
          b.put(magasins::LOYALTY_OUTBOX, c);
          ++bilan->partis;
        } else if (rep.status() == 400) {
          abandonner(b, c, "compensation_refusee", "refus " + code);
          ++bilan->partis;
        } else if ((rep.status() == 409 &&
                    (code == "origine_non_creditee" || code == "credit_indetermine")) ||
                   (rep.status() == 404 && !code.empty()) || rep.status() == 403) {
          const int64_t n = entierOu(c, "compenseTentatives") + 1;
          c["compenseTentatives"] = n;
          if (n >= kRefusMax) {
            abandonner(b, c, "compensation_refusee", std::to_string(n) + " refus " + code);
            ++bilan->partis;
          } else {
            b.put(magasins::LOYALTY_OUTBOX, c);
            ++bilan->restes;
          }
        } else {
          ++bilan->restes;
        }
      } catch (const std::exception& e) {
        consoleErreur("fidelite", std::string("compensation non enregistrée : ") + e.what());
        ++bilan->restes;
      }
      if (*suivant) (*suivant)(i + 1);
    });
  };
  (*suivant)(0);
}

}  // namespace kivano
