/*
 * Looks up a ticket by its sequence number across the shop for returns. Local results (this till's
 * base and the mirror) answer at once. When the sync client is connected and the platform online,
 * a GET to the server archive also runs, and its outcome is written to the till state under
 * kChamp. Every search takes a number from a process-wide atomic counter, which the immediate
 * answer and the later state update both carry. The callback checks that the active profile is
 * unchanged before lireReponse merges server tickets with local ones, mirroring other tills'
 * tickets and flagging this till's own missing ticket as an unrefundable archive copy.
 */
#include "core/caisse/recherche_tickets.h"

#include <atomic>

#include "core/caisse/miroir_boutique.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/sync/client_kivano.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

constexpr const char* kChamp = "rechercheTicketBoutique";
// Shared by every search; the number returned at once and echoed in the state tells the caller
// which search a later state update belongs to.
std::atomic<uint64_t> numeroRecherche{0};

// Flattens a ticket into a result row. totalCents falls back to 0 when totals is absent or not an
// integer, and only SALE tickets are refundable, so a REFUND found by its number is listed but
// never refundable.
Json resume(const Json& t, const std::string& origine) {
  return Json{{"registerId", valeurOuNul(t, "registerId")},
              {"sequenceNumber", valeurOuNul(t, "sequenceNumber")},
              {"ticketType", valeurOuNul(t, "ticketType")},
              {"businessDate", valeurOuNul(t, "businessDate")},
              {"timestampUtc", valeurOuNul(t, "timestampUtc")},
              {"totalCents", entierOuTexteEntierOpt(valeurOuNul(t, "totals"), "totalCents").value_or(0)},
              {"origine", origine},
              {"remboursable", texteDe(t, "ticketType") == "SALE"}};
}

// Linear scan, used to skip server tickets whose till already appears among the local results, so
// a ticket held both here and on the server is listed once.
bool contient(const Json& liste, const std::string& registre) {
  for (const Json& x : liste)
    if (texteDe(x, "registerId") == registre) return true;
  return false;
}

// The server's answer: tickets of other tills not mirrored yet are written to the mirror.
Json lireReponse(Caisse& c, const std::string& moi, int64_t seq, const Json& recus) {
  BaseLocale& b = baseDeLaCaisse(c);
  Json trouves = ticketsLocauxParNumero(b, moi, seq);
  std::vector<Json> aMirer;
  for (const Json& item : recus) {
    const Json m = enregistrementMiroir(item);
    // Items that do not make a mirror record, or carry another number than the one searched, are
    // dropped.
    if (m.is_null() || valeurOuNul(m, "sequenceNumber") != seq) continue;
    const std::string reg = texteDe(m, "registerId");
    if (contient(trouves, reg)) continue;
    // The server holds a ticket of this very till that its base lacks. It is shown with the
    // archive message, forced unrefundable, and not written to the mirror, whose reads skip this
    // till's register anyway.
    if (reg == moi) {
      Json r = resume(m["ticket"], "archive");
      r["remboursable"] = false;
      r["message"] = MESSAGE_ARCHIVE_CLOUD;
      trouves.push_back(r);
      continue;
    }
    aMirer.push_back(m);
    trouves.push_back(resume(m["ticket"], "miroir"));
  }
  // All new mirror records go in one transaction, opened only when there is at least one to write.
  if (!aMirer.empty())
    b.ecrire({magasins::TICKETS_BOUTIQUE}, [&](Transaction& t) {
      for (const Json& m : aMirer) t.put(magasins::TICKETS_BOUTIQUE, m);
    });
  return trouves;
}

Json chercher(Caisse& c, const Json& a) {
  const std::string n = valeurEnTexteDe(a, "numero");
  // At most 18 digits keeps stoll inside int64 (eighteen nines is below 9.22 × 10^18); digits only
  // also means the text needs no escaping when appended to the query string.
  if (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos)
    throw ErreurMetier("Numéro de ticket illisible : des chiffres sont attendus.");
  const int64_t seq = std::stoll(n);
  const std::string moi = texteDe(identiteFiscale(c).etat(), "registerId");
  const uint64_t numero = ++numeroRecherche;
  Json trouves = ticketsLocauxParNumero(baseDeLaCaisse(c), moi, seq);
  ModuleSync* m = moduleSync(c);
  // Unpaired, disconnected or platform offline: local results only, enCours false, and no state
  // update follows.
  if (!m || !m->client().connecte() || !m->plateformeEnLigne())
    return Json{{"numero", numero}, {"trouves", trouves}, {"enCours", false}};
  // Written before the request leaves, so the pending state always precedes the one the callback
  // writes.
  c.etat.modifier({{kChamp, {{"etat", "en_cours"}, {"numero", numero}}}});
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/archive/ticket?numero=" + n;
  r.interactive = true;
  Caisse* cp = &c;
  const std::string profil = basesDeLaCaisse(c).profilActif();
  // Runs after chercher has returned, hence the till by pointer and every other value copied.
  m->client().appeler(std::move(r), [cp, numero, seq, moi, profil](ReponseServeur rep) {
    Json fin = {{"numero", numero}};
    // A profile switch while waiting means the local base now belongs to another shop, so the
    // answer is discarded rather than mirrored into it.
    if (basesDeLaCaisse(*cp).profilActif() != profil) {
      fin["etat"] = "echec";
      fin["message"] = "La boutique a changé pendant la recherche.";
    } else if (!rep.ok() || !valeurOuNul(rep.corps, "tickets").is_array()) {
      fin["etat"] = "echec";
      fin["message"] = rep.repondu()
                           ? "Le serveur n’a pas pu chercher ce ticket dans l’archive de la boutique."
                           : "Serveur injoignable : seuls les tickets déjà reçus sont cherchés.";
      // On failure the local results are read again at answer time; if that read throws it is only
      // logged and trouves is left out of the state.
      try {
        fin["trouves"] = ticketsLocauxParNumero(baseDeLaCaisse(*cp), moi, seq);
      } catch (const std::exception& e) {
        consoleErreur("retours", std::string("recherche locale : ") + e.what());
      }
    } else {
      try {
        fin["trouves"] = lireReponse(*cp, moi, seq, rep.corps["tickets"]);
        fin["etat"] = "reussi";
      } catch (const std::exception& e) {
        consoleErreur("retours", std::string("ticket de l’archive non écrit : ") + e.what());
        fin["etat"] = "echec";
        fin["message"] = "Le ticket trouvé sur le serveur n’a pas pu être gardé sur cette caisse.";
      }
    }
    cp->etat.modifier({{kChamp, fin}});
  });
  return Json{{"numero", numero}, {"trouves", trouves}, {"enCours", true}};
}

}  // namespace

// This till's own ticket first, through getTicket, then every mirrored ticket of another register
// with that number; the mirror is scanned in full on each call.
Json ticketsLocauxParNumero(BaseLocale& b, const std::string& moi, int64_t seq) {
  Json r = Json::array();
  if (auto t = getTicket(b, seq)) r.push_back(resume(*t, "locale"));
  for (const Json& m : b.all(magasins::TICKETS_BOUTIQUE))
    if (texteDe(m, "registerId") != moi && entierOuTexteEntierOpt(m, "sequenceNumber") == seq)
      r.push_back(resume(valeurOuNul(m, "ticket"), "miroir"));
  return r;
}

void installerRechercheTickets(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("chercherTicketBoutique", [c](const Json& a) { return chercher(*c, a); });
}

}  // namespace kivano
