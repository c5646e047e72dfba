/*
 * Serves the history screen. historiqueTickets scans every stored ticket, keeps those of one
 * business day that match the search, summarises them, reverses their order and cuts out one page.
 * ticketHistorique returns a single stored ticket by sequence number. The day falls back to the
 * session's business date, then to today's UTC date. A purely numeric search also returns tickets
 * of that number that came from other tills, whatever their day.
 */
#include "core/caisse/historique.h"

#include <algorithm>
#include <cctype>

#include "core/caisse/recherche_tickets.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/vente/nombres.h"

namespace kivano {
namespace {

std::string minuscules(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int64_t montantDe(const Json& t) {
  // The total is read from totals.totalCents as an integer or an integer string. A missing total
  // counts as 0, so such a ticket matches an amount search of "0,00".
  return entierOuTexteEntierOpt(valeurOuNul(t, "totals"), "totalCents").value_or(0);
}

// A number, an amount ("12,50" or "12.50") or a piece of an article's label.
bool correspond(const Json& t, const std::string& recherche) {
  // An empty search matches every ticket of the day.
  if (recherche.empty()) return true;
  if (valeurEnTexteDe(t, "sequenceNumber") == recherche) return true;
  int64_t cents = 0;
  std::string m = recherche;
  // Dots become commas so "12.50" and "12,50" both parse with two decimals, giving 1250, which is
  // compared with the ticket total.
  std::replace(m.begin(), m.end(), '.', ',');
  if (lireDecimal(m, 2, cents) && cents == montantDe(t)) return true;
  // Label matching lowercases byte by byte with std::tolower, so only ASCII letters are
  // case-insensitive.
  const std::string cle = minuscules(recherche);
  for (const Json& l : valeurOuNul(t, "lines").is_array() ? t.at("lines") : Json::array())
    if (minuscules(texteDe(l, "label")).find(cle) != std::string::npos) return true;
  return false;
}

Json resume(const Json& t) {
  // Summaries carry the line count and the payment methods in order, not the lines themselves.
  int articles = 0;
  for (const Json& l : valeurOuNul(t, "lines").is_array() ? t.at("lines") : Json::array()) {
    (void)l;
    ++articles;
  }
  Json moyens = Json::array();
  for (const Json& p : valeurOuNul(t, "payments").is_array() ? t.at("payments") : Json::array())
    moyens.push_back(valeurOuNul(p, "method"));
  return Json{{"sequenceNumber", valeurOuNul(t, "sequenceNumber")},
              {"registerId", valeurOuNul(t, "registerId")},
              {"ticketType", valeurOuNul(t, "ticketType")},
              {"timestampUtc", valeurOuNul(t, "timestampUtc")},
              {"businessDate", valeurOuNul(t, "businessDate")},
              {"totalCents", montantDe(t)},
              {"lignes", articles},
              {"moyens", moyens},
              {"originTicketId", valeurOuNul(t, "originTicketId")},
              {"operatorLabel", valeurOuNul(t, "operatorLabel")}};
}

}  // namespace

Json historiqueTickets(Caisse& c, const Json& a) {
  std::string jour = texteDe(a, "jour");
  // The day comes from the argument first, then from the session's business date, then from the
  // first ten characters of the current UTC timestamp.
  if (jour.empty()) jour = texteDe(valeurOuNul(c.etat.lire(), "session"), "businessDate");
  if (jour.empty()) jour = isoUtc(maintenantMs()).substr(0, 10);
  // Only the length is checked; the value is compared verbatim with each ticket's businessDate.
  if (jour.size() != 10) throw ErreurMetier("Jour illisible : AAAA-MM-JJ attendu.");
  std::string recherche = texteDe(a, "recherche");
  if (recherche.size() > 100) recherche.resize(100);
  // The page is at least 1. A page past the last one yields an empty list with the true totals.
  const int64_t page = std::max<int64_t>(1, entierOu(a, "page", 1));
  std::vector<Json> trouves;
  for (const Json& t : allTickets(baseDeLaCaisse(c)))
    if (texteDe(t, "businessDate") == jour && correspond(t, recherche)) trouves.push_back(resume(t));
  // The tickets are reversed from the order in which allTickets returned them.
  std::reverse(trouves.begin(), trouves.end());
  const int64_t total = static_cast<int64_t>(trouves.size());
  // For example, 41 matches at 20 per page gives (41 + 19) / 20 = 3 pages. Zero matches still
  // reports 1 page.
  const int64_t pages = std::max<int64_t>(1, (total + kTicketsParPage - 1) / kTicketsParPage);
  Json liste = Json::array();
  // Page 2 takes indices 20 to 39. The min keeps the last page short instead of reading past the
  // end.
  for (int64_t i = (page - 1) * kTicketsParPage; i < std::min<int64_t>(total, page * kTicketsParPage); ++i)
    liste.push_back(trouves[static_cast<size_t>(i)]);
  // A number also finds the other tills' tickets this till received, whatever their day.
  Json autres = Json::array();
  // The cap of 18 digits keeps std::stoll within the range of int64_t.
  if (!recherche.empty() && recherche.size() <= 18 &&
      recherche.find_first_not_of("0123456789") == std::string::npos)
    for (const Json& t : ticketsLocauxParNumero(
             baseDeLaCaisse(c), texteDe(identiteFiscale(c).etat(), "registerId"), std::stoll(recherche)))
      if (texteDe(t, "origine") == "miroir") autres.push_back(t);
  return Json{{"jour", jour},   {"tickets", liste}, {"page", page},
              {"pages", pages}, {"total", total},   {"autresCaisses", autres}};
}

void installerHistorique(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("historiqueTickets", [c](const Json& a) { return historiqueTickets(*c, a); });
  caisse.actions.enregistrer("ticketHistorique", [c](const Json& a) {
    const auto seq = entierOpt(a, "sequenceNumber");
    // A missing or unreadable sequence number is rejected before any lookup.
    if (!seq) throw ErreurMetier("Numéro de ticket illisible.");
    auto t = getTicket(baseDeLaCaisse(*c), *seq);
    if (!t) throw ErreurMetier("Ticket n° " + std::to_string(*seq) + " introuvable sur cette caisse.");
    return *t;
  });
}

}  // namespace kivano
