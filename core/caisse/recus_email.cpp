/*
 * Sends the e-mail receipt requests waiting in the receipt outbox, one server call at a time.
 * demanderRecuEmail stores a pending request keyed by ticket number and normalised address. The
 * "receipts" sync step set up by installerRecusEmail calls envoyerRecusEmail, which purges old
 * sent requests, loads the pending ones and hands them to suivant. suivant walks the queue through
 * an EnvoiRecus shared with each response callback, posting one request, marking it sent on
 * success and resuming with the next; terminer turns the counters into the step outcome.
 */
#include "core/caisse/recus_email.h"

#include <memory>
#include <vector>

#include "core/commun/adresse_courriel.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/impression/ticket_imprimable.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/outbox.h"

namespace kivano {
namespace {

// State of one sending pass, held by shared_ptr so it outlives envoyerRecusEmail while callbacks
// chain; prochain is the index of the next request in file, and the three counters feed terminer.
struct EnvoiRecus {
  Caisse* caisse = nullptr;
  std::function<bool()> valide;
  std::function<void(Json)> fin;
  std::vector<Json> file;
  size_t prochain = 0;
  int64_t envoyes = 0, echecs = 0, sautes = 0;
};

// Nothing queued gives "aucune"; failures with no success give a network error; otherwise the pass
// is done, partial when any request failed or was skipped. Example: 3 sent and 1 failed gives
// observee, partial, reseau; 0 sent, 0 failed and 2 skipped gives aucune, partial, autre.
void terminer(const std::shared_ptr<EnvoiRecus>& e) {
  if (e->file.empty()) return e->fin(issueTerminee("aucune"));
  if (e->envoyes == 0 && e->echecs > 0) return e->fin(issueErreur("reseau"));
  const bool partiel = e->echecs + e->sautes > 0;
  const std::string motif = e->echecs > 0 ? "reseau" : "autre";
  e->fin(issueTerminee(e->envoyes > 0 ? "observee" : "aucune", partiel, partiel ? motif : ""));
}

void suivant(const std::shared_ptr<EnvoiRecus>& e) {
  // valide is checked before each walk step and again after each success, so the pass stops with
  // abandon_bascule as soon as it turns false.
  if (!e->valide()) return e->fin(issueErreur("abandon_bascule"));
  BaseLocale& base = baseDeLaCaisse(*e->caisse);
  // Requests whose ticket is missing or unreadable count as skipped and the loop goes on; the
  // first one with a ticket is posted and the loop returns, the callback continuing the walk.
  while (e->prochain < e->file.size()) {
    const Json demande = e->file[e->prochain++];
    std::optional<Json> ticket;
    try {
      ticket = base.get(magasins::TICKETS, Json(entierOu(demande, "ticketSeq")));
    } catch (const std::exception& x) {
      consoleErreur("recus", std::string("ticket illisible : ") + x.what());
    }
    if (!ticket) {
      ++e->sautes;
      continue;
    }
    RequeteServeur r;
    r.chemin = "/api/pos/send-receipt";
    r.corps = corpsRecuEmail(texteDe(demande, "id"), texteDe(demande, "contact"), *ticket);
    moduleSync(*e->caisse)->client().appeler(std::move(r), [e, demande](ReponseServeur rep) {
      // A failed or unconfirmed send leaves the request pending for a later pass and moves on to
      // the next one.
      if (!rep.ok() || valeurOuNul(rep.corps, "success") != true) {
        ++e->echecs;
        return suivant(e);
      }
      if (!e->valide()) return e->fin(issueErreur("abandon_bascule"));
      try {
        // The stored request is rewritten with status sent and its createdAt kept, so
        // oublierRecusEnvoyes ages it from the time it was asked.
        Json envoye = demande;
        envoye["status"] = "sent";
        baseDeLaCaisse(*e->caisse).put(magasins::RECEIPT_OUTBOX, envoye);
        ++e->envoyes;
      } catch (const std::exception& x) {
        consoleErreur("recus", std::string("envoi non noté : ") + x.what());
        // A request mailed but not marked would still be pending and be mailed again next pass, so
        // the whole pass stops here.
        return e->fin(issueErreur("persistance_locale"));
      }
      suivant(e);
    });
    return;
  }
  terminer(e);
}

std::vector<Json> demandesEnAttente(BaseLocale& base) {
  std::vector<Json> r;
  for (Json& d : base.all(magasins::RECEIPT_OUTBOX))
    if (texteDe(d, "status") == "pending" && texteDe(d, "channel") == "email" &&
        !texteDe(d, "contact").empty())
      r.push_back(std::move(d));
  trierParCreation(r);
  return r;
}

}  // namespace

Json demanderRecuEmail(BaseLocale& base, int64_t ticketSeq, const std::string& adresse) {
  if (ticketSeq <= 0) throw ErreurMetier("Numéro de ticket invalide.");
  const auto contact = normaliserAdresseCourriel(adresse);
  if (!contact) throw ErreurMetier("Adresse e-mail invalide.");
  // The id joins ticket number and normalised address, so asking again for the same pair returns
  // the stored request, whatever its status, instead of queueing a second one.
  const std::string id = "rcpt-email-" + std::to_string(ticketSeq) + "-" + *contact;
  return base.ecrire({magasins::RECEIPT_OUTBOX}, [&](Transaction& t) {
    if (auto existant = t.get(magasins::RECEIPT_OUTBOX, Json(id))) return *existant;
    Json d{{"id", id},
           {"ticketSeq", ticketSeq},
           {"channel", "email"},
           {"contact", *contact},
           {"status", "pending"},
           {"createdAt", maintenantIso()}};
    t.put(magasins::RECEIPT_OUTBOX, d);
    return d;
  });
}

Json corpsRecuEmail(const std::string& id, const std::string& contact, const Json& ticket) {
  const TicketImprimable p = ticketImprimable(ticket);
  Json lignes = Json::array();
  for (const LigneImprimable& l : p.lines) {
    // Whole quantities are sent as integers, others as decimals: 3000 milli gives 3, 2500 gives
    // 2.5; total_cents is the line gross less its discount.
    const Json qte =
        l.qtyMilli % 1000 == 0 ? Json(l.qtyMilli / 1000) : Json(static_cast<double>(l.qtyMilli) / 1000.0);
    lignes.push_back({{"label", l.label}, {"qty", qte}, {"total_cents", l.brutCents - l.discountCents}});
  }
  Json paiements = Json::array();
  const Json& stockes = valeurOuNul(ticket, "payments");
  // Payments absent or not an array give an empty list; an amount that is not an integer is sent
  // as 0.
  if (stockes.is_array())
    for (const Json& x : stockes)
      paiements.push_back({{"method", texteDe(x, "method")},
                           {"amount_cents", entierOuTexteEntierOpt(x, "amountCents").value_or(0)}});
  return Json{{"id", id},
              {"email", contact},
              {"ticket",
               {{"number", p.number},
                {"date", texteDe(ticket, "timestampUtc")},
                {"total_cents", p.totalCents},
                {"lines", std::move(lignes)},
                {"payments", std::move(paiements)},
                {"hash", texteDe(ticket, "hash")}}}};
}

void oublierRecusEnvoyes(BaseLocale& base, int64_t maintenantMs) {
  // The cut-off is compared with createdAt as text, which orders by time only when both share the
  // same ISO layout.
  const std::string limite = isoUtc(maintenantMs - GARDE_RECUS_ENVOYES_MS);
  base.ecrire({magasins::RECEIPT_OUTBOX}, [&](Transaction& t) {
    for (const Json& d : t.all(magasins::RECEIPT_OUTBOX))
      if (texteDe(d, "status") == "sent" && texteDe(d, "createdAt") < limite)
        t.remove(magasins::RECEIPT_OUTBOX, d["id"]);
  });
}

int64_t recusEmailEnAttente(BaseLocale& base) { return static_cast<int64_t>(demandesEnAttente(base).size()); }

void envoyerRecusEmail(Caisse& caisse, std::function<bool()> valide, std::function<void(Json)> fin) {
  ModuleSync* m = moduleSync(caisse);
  // Unpaired or disconnected: reported as not attempted before the base is touched.
  if (!m || !m->client().connecte()) return fin(issueNonTentee("non_appairee"));
  auto e = std::make_shared<EnvoiRecus>();
  e->caisse = &caisse;
  e->valide = std::move(valide);
  e->fin = std::move(fin);
  // A failed purge is only logged and the pass still sends; unreadable pending requests, by
  // contrast, end it.
  try {
    oublierRecusEnvoyes(baseDeLaCaisse(caisse), maintenantMs());
  } catch (const std::exception& x) {
    consoleErreur("recus", std::string("demandes envoyées non nettoyées : ") + x.what());
  }
  try {
    e->file = demandesEnAttente(baseDeLaCaisse(caisse));
  } catch (const std::exception& x) {
    consoleErreur("recus", std::string("demandes illisibles : ") + x.what());
    return e->fin(issueErreur("persistance_locale"));
  }
  suivant(e);
}

void installerRecusEmail(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("envoyerTicketParEmail", [c](const Json& a) {
    const Json d = demanderRecuEmail(baseDeLaCaisse(*c), entierOu(a, "ticketSeq"), texteDe(a, "email"));
    // The request is stored before the sync is nudged, so the next receipts step finds it.
    if (ModuleSync* m = moduleSync(*c)) m->moteur().synchroniserBientot();
    return d;
  });
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  // The step exists only with a sync module; without one the action still stores the request,
  // which then just waits.
  m->moteur().ajouterEtape({"receipts", "receipts", "", [c](const ContexteEtape& ctx, FinEtape fin) {
                              envoyerRecusEmail(*c, ctx.valide,
                                                [fin](Json issue) { fin(std::move(issue), nullptr); });
                            }});
}

}  // namespace kivano
