// Server clock: drift measured on each exchange, primed at boot.
#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/sync/module_sync.h"
#include "core/sync/module_sync_interne.h"
#include "core/sync/session_serveur.h"

namespace kivano {

using namespace sync_interne;

// Drift is local minus server time, so a till 90 s fast gives ecart 90000. The read and writes of
// both keys share one meta transaction. It returns the transition: "derive" on entering drift,
// "retablie" on leaving it, or empty.
std::string ModuleSync::mesurerHorloge(int64_t heureServeurMs) {
  const int64_t ecart = maintenantMs() - heureServeurMs;
  const Json mesure{{"ms", ecart}, {"le", isoUtc(heureServeurMs)}};
  std::string transition;
  try {
    Json r = metaEnTransaction(caisse_.bases->db(), {CLE_MESURE_HORLOGE, CLE_ECART_HORLOGE},
                               [&](const ValeursMeta& v) {
                                 EcritureMeta e;
                                 e.ecrire[CLE_MESURE_HORLOGE] = mesure;
                                 // The drift key exists only while drift is at or above the
                                 // threshold, so its prior presence tells whether the till was
                                 // already drifting. The measurement key takes every new reading.
                                 const auto it = v.find(CLE_ECART_HORLOGE);
                                 const bool enDerive = it != v.end() && it->second.has_value();
                                 if ((ecart < 0 ? -ecart : ecart) < SEUIL_ECART_HORLOGE_MS) {
                                   e.supprimer.push_back(CLE_ECART_HORLOGE);
                                   e.resultat = enDerive ? "retablie" : "";
                                 } else {
                                   e.ecrire[CLE_ECART_HORLOGE] = mesure;
                                   e.resultat = enDerive ? "" : "derive";
                                 }
                                 return e;
                               });
    transition = r.is_string() ? r.get<std::string>() : "";
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("mesure d’horloge non enregistrée : ") + e.what());
    // A failed write returns no transition and leaves the shown state and the log untouched.
    return {};
  }
  // The shown state follows this measurement alone, but the log line is written only on a
  // transition, so a till that stays in drift logs once.
  const bool enDerive = (ecart < 0 ? -ecart : ecart) >= SEUIL_ECART_HORLOGE_MS;
  caisse_.etat.modifier(
      {{"horlogeEcart", enDerive
                            ? Json{{"ms", ecart}, {"le", mesure["le"]}, {"texte", decrireEcartHorloge(ecart)}}
                            : Json(nullptr)}});
  if (!transition.empty())
    journaliser("CLOCK_DRIFT",
                {{"etat", transition}, {"ecartMs", ecart}, {"seuilMs", SEUIL_ECART_HORLOGE_MS}});
  return transition;
}

// At boot, the drift shown comes from the stored drift key, whose "ms" may be a number or integer
// text. A missing or unreadable entry shows no drift.
void ModuleSync::amorcerHorloge() {
  Json ecart = nullptr;
  try {
    if (auto e = metaGet(caisse_.bases->db(), CLE_ECART_HORLOGE); e && e->is_object() && e->contains("ms")) {
      const auto ms = entierOuTexteEntierOpt(*e, "ms");
      if (ms) ecart = Json{{"ms", *ms}, {"le", e->value("le", Json())}, {"texte", decrireEcartHorloge(*ms)}};
    }
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("mesure d’horloge illisible : ") + e.what());
  }
  caisse_.etat.modifier({{"horlogeEcart", ecart}});
}

namespace sync_interne {

void installerHorlogeServeur(Caisse& caisse, const std::weak_ptr<ModuleSync>& faible) {
  // The hook holds a weak pointer, so priming after the module is gone does nothing.
  caisse.crochets.amorcerHorlogeServeur = [faible](Caisse&) {
    if (auto m = faible.lock()) m->amorcerHorloge();
  };
}

}  // namespace sync_interne

}  // namespace kivano
