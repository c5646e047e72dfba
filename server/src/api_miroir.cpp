// The mirror of the shop's tickets: what the other tills of the shop sealed and
// pushed, read back page by page in the order the server received it, with
// the last time each till of the shop reported.
#include <algorithm>

#include "core/commun/horloge.h"
#include "server/src/api.h"

namespace kivano::backoffice {
namespace {

// Default and upper bound for a page of ticketsBoutique; any requested limite is clamped into
// 1..500.
constexpr int kLimiteMax = 500;

// Returns the query parameter, or an empty string when it is absent, so callers treat a missing
// parameter and an empty one alike.
std::string parametre(const RequeteApi& r, const char* nom) {
  auto it = r.parametres.find(nom);
  return it == r.parametres.end() ? std::string() : it->second;
}

Json enLigne(const TicketBoutique& t) {
  // Parsing without exceptions: stored text that is not valid JSON yields a discarded value, which
  // is replaced by null so the ticket still appears with its metadata.
  Json ticket = Json::parse(t.texte, nullptr, false);
  if (ticket.is_discarded()) ticket = nullptr;  // counted unreadable by the till
  return Json{{"id", t.id},
              {"created_at", isoUtc(t.recuLe)},
              {"register_id", t.registerId},
              {"sequence_number", t.seq},
              {"ticket", std::move(ticket)}};
}

}  // namespace

ReponseApi ApiPos::ticketParNumero(const Contexte& ctx, const RequeteApi& r) {
  const std::string n = parametre(r, "numero");
  // At most 18 digits keeps std::stoll inside the int64 range, since a 19-digit value could
  // overflow, and the digit-only check rejects signs and spaces before conversion.
  if (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos)
    return erreurApi(400, "numero doit être un numéro de ticket.", "requete_illisible");
  Json tickets = Json::array();
  // Every ticket the store returns for this number is listed, so the answer is an array that may
  // be empty rather than a single ticket.
  for (const TicketBoutique& t : st_.ticketsParNumero(ctx.commerce.id, std::stoll(n)))
    tickets.push_back(enLigne(t));
  ReponseApi rep;
  rep.corps = Json{{"tickets", tickets}};
  return rep;
}

ReponseApi ApiPos::ticketsBoutique(const Contexte& ctx, const RequeteApi& r) {
  const std::string phase = parametre(r, "phase").empty() ? "caisse" : parametre(r, "phase");
  int limite = kLimiteMax;
  if (const std::string l = parametre(r, "limite"); !l.empty()) {
    if (l.size() > 4 || l.find_first_not_of("0123456789") != std::string::npos)
      return erreurApi(400, "limite doit être un nombre.", "requete_illisible");
    // Four digits at most keeps std::stoi safe to call; for example "0" becomes 1 and "9999"
    // becomes 500.
    limite = std::clamp(std::stoi(l), 1, kLimiteMax);
  }
  ReponseApi rep;
  if (phase == "ancienne" || phase == "modifies") {
    // No previous cash system is ever imported on this server: nothing to read.
    rep.corps = Json{{"tickets", Json::array()}, {"complet", true}};
    // The cursor echoes what the caller sent, so the till can resume with it unchanged.
    rep.corps["curseur"] =
        phase == "ancienne" ? Json{{"seq", "0"}, {"complet", true}}
                            : Json{{"modifie_le", parametre(r, "depuis")}, {"id", parametre(r, "depuis_id")}};
    return rep;
  }
  if (phase != "caisse") return erreurApi(400, "Phase inconnue : " + phase + ".", "requete_illisible");

  // -1 means no lower bound on reception time.
  int64_t depuis = -1;
  std::string depuisId = parametre(r, "depuis_id");
  if (const std::string d = parametre(r, "depuis"); !d.empty()) {
    auto t = lireIso(d);
    if (!t) return erreurApi(400, "depuis doit être une date ISO.", "requete_illisible");
    depuis = *t;
  }
  if (depuisId.size() > 80) return erreurApi(400, "depuis_id trop long.", "requete_illisible");

  const std::string moi = ctx.poste.registerId.value_or("");
  const auto lus = st_.ticketsBoutique(ctx.commerce.id, moi, depuis, depuisId, limite);
  Json tickets = Json::array();
  Json curseur = nullptr;
  for (const TicketBoutique& t : lus) {
    tickets.push_back(enLigne(t));
    // The cursor ends as the last ticket's reception time and id, which the till sends back as
    // depuis and depuis_id for the next page.
    curseur = Json{{"created_at", isoUtc(t.recuLe)}, {"id", t.id}};
  }
  if (curseur.is_null())
    curseur = Json{{"created_at", isoUtc(std::max<int64_t>(depuis, 0))}, {"id", depuisId}};
  Json caisses = Json::array();
  for (const auto& [registre, quand] : st_.derniersRapports(ctx.commerce.id))
    if (registre != moi) caisses.push_back({{"registerId", registre}, {"dernierRapportLe", isoUtc(quand)}});
  rep.corps = Json{{"tickets", tickets},
                   {"curseur", curseur},
                   {"complet", static_cast<int>(lus.size()) < limite},
                   {"caisses", caisses}};
  return rep;
}

}  // namespace kivano::backoffice
