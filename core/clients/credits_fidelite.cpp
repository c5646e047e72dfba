/*
 * Turns a sealed sale with a customer into a loyalty credit, sends the credits stored in the
 * loyalty outbox to /api/pos/credit, and applies each answer. appliquerReponse moves a credit to
 * synced, suspendu or abandonne, updates the till's customer file in the same transaction, and
 * refreshes the last sale shown. Suspensions, abandons and resumptions are recorded in a meta
 * list. pousserCredits chains envoyerCredit over the due credits, and the process-wide in-flight
 * set keeps one credit from being sent twice at once.
 */
#include "core/clients/credits_fidelite.h"

#include <memory>
#include <set>
#include <vector>

#include "core/clients/fiches_clients.h"
#include "core/clients/programme_fidelite.h"
#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/vente/encaissement_pieces.h"

namespace kivano {
namespace {

// One day, 86 400 000 ms: the retry interval of a suspended credit.
constexpr int64_t kJourMs = 24LL * 3600 * 1000;
constexpr const char* kMotifIndetermine =
    "Crédit fidélité dans un état indéterminé sur la plateforme (ancienne réservation sans résultat) : mis "
    "de côté, à faire vérifier par le support — retenté une fois par jour";
constexpr const char* kMotifHorsPerimetre =
    "Fiche client d’une boutique hors du groupe de celle-ci : crédit suspendu, retenté chaque jour et dès "
    "que le groupe change";
constexpr const char* kMotifIntrouvable = "Fiche client supprimée de la plateforme (fusion ou effacement)";

// Credits being sent, so that the background send and the sync step never send one twice at once.
std::set<std::string>& enVol() {
  // One set is shared by every till in the process, hence keys qualified by the till's address.
  static std::set<std::string> s;
  return s;
}
std::string cleVol(Caisse& c, const std::string& id) {
  // The address of the Caisse prefixes the id, so the same credit id on two tills in one process
  // gives two distinct keys.
  return std::to_string(reinterpret_cast<uintptr_t>(&c)) + "|" + id;
}

// For example, 1250 cents gives 12.5.
double enEuros(int64_t cents) { return static_cast<double>(cents) / 100.0; }

// One row per ticket line with label, gross amount and quantity, plus a negative REMISE row when
// the line carries a discount. A ticket without a lines array gives an empty list.
Json lignesDuTicket(const Json& ticket) {
  Json r = Json::array();
  const Json& lignes = valeurOuNul(ticket, "lines");
  if (!lignes.is_array()) return r;
  for (const Json& l : lignes) {
    const int64_t q = entierOuTexteEntierOpt(l, "qtyMilli").value_or(1000);
    // Quantity is in thousandths and defaults to 1000. For example, 200 cents at qtyMilli 1500
    // gives 300 cents, sent as m 3.0 and q 1.5.
    const int64_t brut = entierOuTexteEntierOpt(l, "unitPriceCents").value_or(0) * q / 1000;
    const int64_t remise = entierOuTexteEntierOpt(l, "discountCents").value_or(0) +
                           entierOuTexteEntierOpt(l, "remiseLigneCents").value_or(0);
    r.push_back({{"l", texteDe(l, "label")}, {"m", enEuros(brut)}, {"q", static_cast<double>(q) / 1000.0}});
    if (remise > 0)
      r.push_back({{"l", texteDe(l, "discountLabel", "Remise")}, {"m", -enEuros(remise)}, {"f", "REMISE"}});
  }
  return r;
}

int64_t totalDuTicket(const Json& ticket) {
  const Json& totaux = valeurOuNul(ticket, "totals");
  // Uses totals.totalCents first, then the ticket's own totalCents, else 0.
  if (auto t = entierOuTexteEntierOpt(totaux, "totalCents")) return *t;
  return entierOuTexteEntierOpt(ticket, "totalCents").value_or(0);
}

}  // namespace

// Keeps at most one entry per posRef in meta CREDITS_ABANDONNES_KEY. A new state replaces the
// whole entry or appends one, while "repris" only marks an existing entry with its time and never
// adds one.
void noterCreditAbandonne(BaseLocale& base, const Json& credit, const std::string& etat,
                          const std::string& code, const std::string& motif) {
  Json liste = metaGet(base, CREDITS_ABANDONNES_KEY).value_or(Json::array());
  // A stored value that is not an array is replaced by an empty list.
  if (!liste.is_array()) liste = Json::array();
  // amountCents is stored as text in the entry.
  Json e = {{"posRef", credit["id"]},
            {"etat", etat},
            {"code", code},
            {"motif", motif},
            {"le", maintenantIso()},
            {"clientId", valeurOuNul(credit, "customerId")},
            {"clientNom", valeurOuNul(credit, "customerName")},
            {"clientCarte", valeurOuNul(credit, "customerBarcode")},
            {"ticketSeq", valeurOuNul(credit, "ticketSeq")},
            {"tampons", entierOu(credit, "stampsEarned")},
            {"points", entierOu(credit, "pointsEarned")},
            {"montantCents", std::to_string(entierOu(credit, "amountCents"))}};
  bool remplace = false;
  for (Json& x : liste)
    if (x.value("posRef", Json()) == credit["id"]) {
      if (etat == "repris") {
        x["etat"] = "repris";
        x["repriseLe"] = maintenantIso();
      } else {
        x = e;
      }
      remplace = true;
    }
  if (!remplace && etat != "repris") liste.push_back(e);
  metaSet(base, CREDITS_ABANDONNES_KEY, liste);
}

namespace {

// A reward the platform refused (card already used elsewhere): kept in meta
// `refusRecompense`, journalled, and shown until the cashier marks it seen.
void signalerRecompensesRefusees(Caisse& caisse, const Json& c, int64_t acceptees, int64_t refusees,
                                 int64_t envoyees) {
  // For example, 2 refused of 3 sent gives "… 2 récompenses sur 3 refusées …"; the plural is used
  // only above one.
  const std::string refus = "Carte déjà consommée : " + std::to_string(refusees) + " récompense" +
                            (refusees > 1 ? "s" : "") + " sur " + std::to_string(envoyees) + " refusée" +
                            (refusees > 1 ? "s" : "") + " par la plateforme";
  // The id joins the credit id with the accepted count, so applying the same answer twice adds
  // only one report.
  const Json rapport = {{"id", texteDe(c, "id") + "#R" + std::to_string(acceptees)},
                        {"clientNom", valeurOuNul(c, "customerName")},
                        {"libelle", valeurOuNul(c["recompenses"], "libelle")},
                        {"refus", refus},
                        {"nombre", refusees}};
  BaseLocale& base = baseDeLaCaisse(caisse);
  Json liste = metaGet(base, "refusRecompense").value_or(Json::array());
  if (!liste.is_array()) liste = Json::array();
  for (const Json& x : liste)
    if (x.value("id", Json()) == rapport["id"]) return;
  liste.push_back(rapport);
  metaSet(base, "refusRecompense", liste);
  // The journal callback is optional.
  if (caisse.journal)
    caisse.journal("RECOMPENSE_REFUSEE", {{"posRef", c["id"]}, {"motif", refus}, {"nombre", refusees}});
  caisse.etat.modifier({{"refusRecompense", liste}});
}

// Builds the request body for /api/pos/credit. Cents become euros, and details is sent only when
// the sale had lines or a tier discount.
Json corpsCredit(const Json& c) {
  Json corps = {{"client_id", c["customerId"]},
                {"points", entierOu(c, "pointsEarned")},
                {"tampons", entierOu(c, "stampsEarned")},
                {"montant", enEuros(entierOu(c, "amountCents"))},
                {"methode", texteDe(c, "method", "manuel")},
                {"pos_ref", c["id"]},
                {"operateur", valeurOuNul(c, "operateurNom")}};
  if (champDefini(c, "recompenses")) corps["recompenses"] = c["recompenses"];
  Json details = Json::object();
  if (valeurOuNul(c, "lignes").is_array() && !c["lignes"].empty()) details["lignes"] = c["lignes"];
  if (const Json* p = champDefini(c, "remisePalier")) {
    details["remise_palier"] = {{"palier", valeurOuNul(*p, "palier")},
                                {"type", valeurOuNul(*p, "type")},
                                {"valeur", valeurOuNul(*p, "valeur")}};
    if (auto m = entierOpt(*p, "montantCents")) details["remise_palier"]["montant"] = enEuros(*m);
    if (auto t = entierOpt(*p, "totalAvantReductionCents")) details["total_avant_reduction"] = enEuros(*t);
  }
  if (!details.empty()) corps["details"] = details;
  return corps;
}

// Applies the server's answer to the stored credit; true when it left for good.
bool appliquerReponse(Caisse& caisse, const std::string& id, const ReponseServeur& r) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  // A credit no longer in the outbox cannot be updated and counts as not left.
  auto credit = base.get(magasins::LOYALTY_OUTBOX, id);
  if (!credit) return false;
  Json c = *credit;
  const std::string code = r.code();
  // The first suspension records the code and time and adds the credit to the abandoned list.
  // Later suspensions keep those and only refresh the last attempt and the fingerprint. It returns
  // true because the credit then waits on its own retry rule rather than on the next push.
  auto suspendre = [&](const std::string& motif, const Json& empreinte) {
    const bool deja = texteDe(c, "status") == "suspendu";
    c["status"] = "suspendu";
    Json s = deja ? c["suspension"] : Json{{"code", code}, {"le", maintenantIso()}};
    s["derniereTentative"] = maintenantIso();
    s["empreinte"] = empreinte;
    c["suspension"] = s;
    base.put(magasins::LOYALTY_OUTBOX, c);
    if (!deja) noterCreditAbandonne(base, c, "suspendu", code, motif);
    return true;
  };
  if (!r.ok()) {
    // A 409 with credit_indetermine is set aside for daily retries, with no fingerprint.
    if (r.status() == 409 && code == "credit_indetermine") return suspendre(kMotifIndetermine, nullptr);
    // The stored clientsPerimetre is kept as the fingerprint, so the credit becomes due again as
    // soon as that value changes.
    if (r.status() == 404 && code == "hors_perimetre")
      return suspendre(kMotifHorsPerimetre, metaGet(base, "clientsPerimetre").value_or(Json()));
    // A customer file gone from the platform makes the credit abandoned for good; no later push
    // selects it again.
    if (r.status() == 404 && code == "client_introuvable") {
      c["status"] = "abandonne";
      c["abandon"] = {{"code", code}, {"le", maintenantIso()}};
      base.put(magasins::LOYALTY_OUTBOX, c);
      noterCreditAbandonne(base, c, "abandonne", code, kMotifIntrouvable);
      return true;
    }
    // Any other failure leaves the credit pending for the next push.
    return false;
  }
  const Json& b = r.corps;
  // An answer with neither success nor idempotent is not applied, and the credit stays as it was.
  if (!b.is_object() || (b.value("success", Json()) != true && b.value("idempotent", Json()) != true))
    return false;
  // Rewards sent: the answer must account for each of them.
  const int64_t envoyees = champDefini(c, "recompenses") ? entierOu(c["recompenses"], "nombre") : 0;
  const int64_t acceptees = entierOu(b, "redemption_count"), refusees = entierOu(b, "redemption_refusees");
  // When rewards were sent, both counts must be present and add up. With 2 sent, 1 accepted and 1
  // refused the answer is applied; 2 sent with only redemption_count 2 is not, and the credit is
  // retried.
  if (envoyees > 0 && (!entierOpt(b, "redemption_count") || !entierOpt(b, "redemption_refusees") ||
                       acceptees + refusees != envoyees))
    return false;
  const bool etaitSuspendu = texteDe(c, "status") == "suspendu";
  c["status"] = "synced";
  // The credit and the customer file are written in one transaction, so the new balance and the
  // synced status land together.
  base.ecrire({magasins::LOYALTY_OUTBOX, magasins::CUSTOMERS}, [&](Transaction& t) {
    t.put(magasins::LOYALTY_OUTBOX, c);
    // When the customer is not on this till, only the credit changes.
    if (auto client = t.get(magasins::CUSTOMERS, texteDe(c, "customerId"))) {
      if (auto v = entierOpt(b, "nb_tampons")) (*client)["stamps"] = *v;
      if (auto v = entierOpt(b, "points_actuels")) (*client)["points"] = *v;
      // The tier is taken only when it is a string or null; any other type leaves the stored tier
      // as it was.
      if (b.contains("palier") && (b["palier"].is_string() || b["palier"].is_null()))
        (*client)["palier"] = b["palier"];
      // Adds the accepted rewards to the customer's running count.
      if (acceptees > 0) (*client)["rewardsUsed"] = entierOu(*client, "rewardsUsed") + acceptees;
      enregistrerClient(t, *client);
    }
  });
  // A suspended credit that now went through marks its abandoned entry repris.
  if (etaitSuspendu) noterCreditAbandonne(base, c, "repris", "", "");
  if (refusees > 0) signalerRecompensesRefusees(caisse, c, acceptees, refusees, envoyees);
  // What the platform adds shows with the last sale.
  const Json derniere = caisse.etat.champ("lastSale");
  const Json accrual = caisse.etat.champ("lastAccrual");
  // The display is updated only while lastAccrual is still this credit, so a late answer for an
  // older sale does not overwrite what the newer sale shows.
  if (accrual.is_object() && accrual.value("id", Json()) == c["id"]) {
    Json patch = {{"lastAccrual", c}};
    if (derniere.is_object()) {
      Json d = derniere;
      if (auto p = entierOpt(b, "points_en_plus")) d["pointsEnPlus"] = *p;
      Json cadeaux = Json::array();
      // Gift objects are reduced to their libelle; other values are kept as they are.
      if (b.contains("cadeaux_offerts") && b["cadeaux_offerts"].is_array())
        for (const Json& x : b["cadeaux_offerts"])
          cadeaux.push_back(x.is_object() ? valeurOuNul(x, "libelle") : x);
      d["cadeaux"] = cadeaux;
      d["soldeTampons"] = valeurOuNul(b, "nb_tampons");
      d["soldePoints"] = valeurOuNul(b, "points_actuels");
      patch["lastSale"] = d;
    }
    caisse.etat.modifier(patch);
  }
  return true;
}

}  // namespace

std::optional<Json> construireCredit(const Json& config, const VenteScellee& vente) {
  const Json& etat = vente.etatAvant;
  const Json& client = valeurOuNul(etat, "customer");
  // A sale with no customer object, or with formation set, gives no credit.
  if (!client.is_object() || vente.formation) return std::nullopt;
  const Json& t = vente.ticket;
  // A split bill earns on the sum of its parts.
  const int64_t montant = vente.totalCents != 0 ? vente.totalCents : totalDuTicket(t);
  const Json& manuels = valeurOuNul(etat, "stampsManuels");
  // Manual stamps are passed only when stampsManuels is an integer. The amount is vente.totalCents
  // when non-zero, for example 4200 for the whole split bill, otherwise the ticket's own total.
  const Gains g = calculerGains(
      config, client, montant,
      manuels.is_number_integer() ? std::optional<int64_t>(manuels.get<int64_t>()) : std::nullopt);
  // Only the active programme's unit is kept; the other is set to 0.
  const int64_t points = g.programme == "points" ? g.points : 0;
  const int64_t tampons = g.programme == "stamps" ? g.tampons : 0;
  const Json& recompenses = valeurOuNul(etat, "recompensesEnAttente");
  const bool avecRecompenses = recompenses.is_object() && entierOu(recompenses, "nombre") > 0;
  // A sale that earned nothing and has no reward to report gives no credit.
  if (points <= 0 && tampons <= 0 && !avecRecompenses) return std::nullopt;
  const Json& op = valeurOuNul(etat, "operator");
  // The id is registerId#sequenceNumber, so the same ticket always gives the same id, which is
  // also sent as pos_ref.
  Json c = {{"id", texteDe(t, "registerId") + "#" + valeurEnTexteDe(t, "sequenceNumber")},
            {"customerId", client["id"]},
            {"customerBarcode", texteDe(client, "barcode")},
            {"customerName", texteDe(client, "name")},
            {"method", texteDe(etat, "customerMethod", "manuel")},
            {"programType", g.programme},
            {"ticketSeq", valeurOuNul(t, "sequenceNumber")},
            {"amountCents", montant},
            {"pointsEarned", points},
            {"stampsEarned", tampons},
            {"lignes", lignesDuTicket(t)},
            {"operateurNom", op.is_object() ? valeurOuNul(op, "name") : Json()},
            {"status", "pending"},
            {"createdAt", maintenantIso()}};
  if (avecRecompenses)
    c["recompenses"] = {{"nombre", recompenses["nombre"]}, {"libelle", valeurOuNul(recompenses, "libelle")}};
  if (const Json* p = champDefini(etat, "remisePalierPosee")) c["remisePalier"] = *p;
  return c;
}

bool creditEnVol(Caisse& caisse, const std::string& id) { return enVol().count(cleVol(caisse, id)) > 0; }

// A suspension is due when an hors_perimetre fingerprint differs from the current perimeter, or
// when the last attempt is unreadable, lies in the future or is at least a day old. For example, a
// last attempt at 10:00 becomes due at 10:00 the next day.
bool suspensionEchue(const Json& credit, int64_t maintenantMs, const Json& perimetre) {
  const Json& s = valeurOuNul(credit, "suspension");
  if (texteDe(s, "code") == "hors_perimetre" && valeurOuNul(s, "empreinte") != perimetre) return true;
  const auto derniere = lireIso(texteDe(s, "derniereTentative"));
  return !derniere || *derniere > maintenantMs || maintenantMs - *derniere >= kJourMs;
}

void envoyerCredit(Caisse& caisse, const std::string& id, std::function<void(bool)> fin) {
  auto finir = [fin](bool parti) {
    if (fin) fin(parti);
  };
  ModuleSync* m = moduleSync(caisse);
  BaseLocale& base = baseDeLaCaisse(caisse);
  auto credit = base.get(magasins::LOYALTY_OUTBOX, id);
  const std::string cle = cleVol(caisse, id);
  // Gives false when the credit cannot be sent now: no module, no credit, compense set, or already
  // in flight.
  if (!m || !credit || champDefini(*credit, "compense") || enVol().count(cle)) return finir(false);
  const std::string statut = texteDe(*credit, "status");
  // A credit already settled, or suspended and not yet due, counts as left: there is nothing more
  // to send.
  if (statut == "synced" || statut == "abandonne") return finir(true);
  if (statut == "suspendu" &&
      !suspensionEchue(*credit, maintenantMs(), metaGet(base, "clientsPerimetre").value_or(Json())))
    return finir(true);
  if (!m->client().connecte()) return finir(false);
  // Marked in flight before the request and cleared in the callback once the answer is applied,
  // even when applying throws.
  enVol().insert(cle);
  RequeteServeur r;
  r.chemin = "/api/pos/credit";
  r.corps = corpsCredit(*credit);
  // The manager approval the sale carried goes with its credit.
  if (const Json* par = champDefini(*credit, "autorisePar"); par && par->is_string())
    r.entetes.emplace_back("X-Kivano-Autorise-Par", par->get<std::string>());
  // A replay token carried as text goes in its own header.
  if (const Json* jeton = champDefini(*credit, "rejeuAccord"); jeton && jeton->is_string())
    r.entetes.emplace_back("X-Caisse-Rejeu-Accord", jeton->get<std::string>());
  Caisse* c = &caisse;
  m->client().appeler(std::move(r), [c, id, cle, finir](ReponseServeur rep) {
    bool parti = false;
    try {
      parti = appliquerReponse(*c, id, rep);
    } catch (const std::exception& e) {
      consoleErreur("fidelite", std::string("réponse du crédit ") + id + " non appliquée : " + e.what());
    }
    enVol().erase(cle);
    finir(parti);
  });
}

void pousserCredits(Caisse& caisse, std::function<void(const Json&)> fin) {
  ModuleSync* m = moduleSync(caisse);
  // Without a connected client the push is reported as not tried.
  if (!m || !m->client().connecte()) return fin(issueNonTentee("non_appairee"));
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json perimetre = metaGet(base, "clientsPerimetre").value_or(Json());
  const int64_t maintenant = maintenantMs();
  std::vector<std::string> ids;
  for (const Json& c : base.all(magasins::LOYALTY_OUTBOX)) {
    if (champDefini(c, "compense")) continue;
    const std::string s = texteDe(c, "status");
    // Selects pending credits and suspensions now due, skipping compensated ones, in the order the
    // outbox returns them.
    if (s == "pending" || (s == "suspendu" && suspensionEchue(c, maintenant, perimetre)))
      ids.push_back(c["id"]);
  }
  if (ids.empty()) return fin(issueTerminee("aucune"));
  struct Bilan {
    size_t restants;
    size_t partis = 0;
    std::function<void(const Json&)> fin;
  };
  // Shared so that each callback in the chain counts into the same tally.
  auto bilan = std::make_shared<Bilan>(Bilan{ids.size(), 0, std::move(fin)});
  // One after the other: the order of the sales is kept.
  auto suivant = std::make_shared<std::function<void(size_t)>>();
  // Each step sends one credit and starts the next from its callback, so each request starts only
  // after the previous one finished.
  Caisse* c = &caisse;
  *suivant = [c, ids, bilan, suivant](size_t i) {
    if (i >= ids.size()) {
      // No credit left gives a network error, some left gives observee with the network flag, and
      // all left gives observee.
      const Json issue = bilan->partis == 0           ? issueErreur("reseau")
                         : bilan->partis < ids.size() ? issueTerminee("observee", true, "reseau")
                                                      : issueTerminee("observee");
      // fin is copied before the chain is cleared, since clearing destroys this closure and its
      // captured bilan and suivant.
      auto f = bilan->fin;
      *suivant = nullptr;
      return f(issue);
    }
    envoyerCredit(*c, ids[i], [bilan, suivant, i](bool parti) {
      if (parti) ++bilan->partis;
      // Skips the call if the chain has already been cleared.
      if (*suivant) (*suivant)(i + 1);
    });
  };
  (*suivant)(0);
}

}  // namespace kivano
