/*
 * Computes the timestamp floor a sealed ticket may not go below, and the clock warnings shown at
 * session opening. The floor is the latest of three times: the machine time, the last ticket time,
 * and the server measurement minus the threshold. The warnings compare the stored server offset
 * and the last ticket with the machine clock. The file also builds the payloads for the floor,
 * drift and restored states.
 */
#include "core/fiscal/jet_horloge.h"

#include <cstdlib>

#include "core/commun/horloge.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"

namespace kivano {

// A candidate replaces the floor only when strictly later, and source stays empty when the machine
// time wins. For example, machine 1000, last ticket 5000 and no server time give floor 5000,
// source dernier_ticket and retardMs 4000.
PlancherHorodatage plancherHorodatage(int64_t poste, std::optional<int64_t> dernierTicket,
                                      std::optional<int64_t> heureServeur) {
  PlancherHorodatage p{poste, std::nullopt, 0};
  if (dernierTicket && *dernierTicket > p.scelleMs) {
    p.scelleMs = *dernierTicket;
    p.source = "dernier_ticket";
  }
  // The server time keeps one threshold of slack, so a small offset never moves the floor.
  if (heureServeur && *heureServeur - SEUIL_HORLOGE_MS > p.scelleMs) {
    p.scelleMs = *heureServeur - SEUIL_HORLOGE_MS;
    p.source = "heure_serveur";
  }
  p.retardMs = p.scelleMs - poste;
  return p;
}

// A ticket or a measurement without a string timestamp is left out of the floor.
PlancherHorodatage plancherDepuisBase(BaseLocale& base, int64_t poste) {
  std::optional<int64_t> dernier, serveur;
  if (auto t = dernierTicket(base); t && (*t)["timestampUtc"].is_string())
    dernier = lireIso((*t)["timestampUtc"].get<std::string>());
  if (auto m = metaGet(base, CLE_MESURE_HORLOGE); m && m->is_object() && (*m)["le"].is_string())
    serveur = lireIso((*m)["le"].get<std::string>());
  return plancherHorodatage(poste, dernier, serveur);
}

Json payloadPlancher(const PlancherHorodatage& p, int64_t poste, const std::vector<int64_t>& sequences) {
  return Json{{"etat", "plancher"},           {"source", p.source.value_or("")},
              {"retardMs", p.retardMs},       {"horlogePoste", isoUtc(poste)},
              {"scelle", isoUtc(p.scelleMs)}, {"tickets", sequences}};
}

Json payloadDerive(int64_t ecartMs) {
  return Json{{"etat", "derive"}, {"ecartMs", ecartMs}, {"seuilMs", SEUIL_HORLOGE_MS}};
}

Json payloadRetablie(int64_t ecartMs) {
  return Json{{"etat", "retablie"}, {"ecartMs", ecartMs}, {"seuilMs", SEUIL_HORLOGE_MS}};
}

std::string dureeHorloge(int64_t ms) {
  // Rounds the absolute duration to the nearest minute: 89 999 ms gives "1 min", 90 000 ms gives
  // "2 min", and 3 600 000 ms gives "1 h".
  const int64_t minutes = (std::llabs(ms) + 30'000) / 60'000;
  const int64_t h = minutes / 60, m = minutes % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

AvertissementHorloge avertissementHorloge(int64_t poste, const Json& mesure,
                                          const std::string& dernierTicketUtc) {
  AvertissementHorloge a;
  std::optional<int64_t> ecart;
  Json mesureLe = nullptr;
  // Only an integer ms counts as a measurement, and its date is kept only in that case.
  if (mesure.is_object() && mesure.contains("ms") && mesure["ms"].is_number_integer()) {
    ecart = mesure["ms"].get<int64_t>();
    if (mesure.contains("le")) mesureLe = mesure["le"];
  }
  if (ecart && std::llabs(*ecart) > SEUIL_HORLOGE_MS) {
    // ms = machine minus server: negative means the machine is behind.
    a.messages.push_back("L’horloge de ce poste a " + dureeHorloge(*ecart) +
                         (*ecart < 0 ? " de retard" : " d’avance") +
                         " sur le serveur. Réglez l’heure du poste avant d’encaisser : elle est scellée dans "
                         "chaque ticket.");
    a.motifs.push_back("ecart_serveur");
  }
  auto dernier = dernierTicketUtc.empty() ? std::nullopt : lireIso(dernierTicketUtc);
  // Warns only when the machine clock is more than the threshold before the last ticket.
  if (dernier && poste < *dernier - SEUIL_HORLOGE_MS) {
    a.messages.push_back("L’horloge de ce poste indique une heure ANTÉRIEURE au dernier ticket (" +
                         dernierTicketUtc +
                         "). Réglez la date et l’heure du poste : les tickets seront datés au plus tôt de ce "
                         "dernier ticket.");
    a.motifs.push_back("avant_dernier_ticket");
  }
  // The acknowledgement record is prepared only when at least one warning applies. Its ecartMs is
  // null without a valid measurement and is present even when that offset is within the threshold.
  if (!a.motifs.empty()) {
    a.acquittement =
        Json{{"etat", "acquittee"},
             {"moment", "ouverture_session"},
             {"motifs", a.motifs},
             {"horlogePoste", isoUtc(poste)},
             {"ecartMs", ecart ? Json(*ecart) : Json(nullptr)},
             {"mesureLe", mesureLe},
             {"dernierTicket", dernierTicketUtc.empty() ? Json(nullptr) : Json(dernierTicketUtc)}};
  }
  return a;
}

}  // namespace kivano
