/*
 * Lets the on-shift cashier change its own code through the server. changerMonCode checks, on the
 * till, the shift, the new code's format, any pause, the server link, connectivity and the token.
 * It then bumps a request number, publishes en_cours and sends the POST. terminer handles the
 * answer: it maps each refusal to a French message, or stores the returned fingerprint in the
 * roster in one transaction and republishes it. The number kept in MemoirePoste lets an answer to
 * an older request be dropped. heureParis formats the lockout end with daylight-saving dates
 * computed from civil-date arithmetic.
 */
#include "core/caisse/caissiers_mon_code.h"

#include "core/caisse/caissiers.h"
#include "core/caisse/caissiers_code.h"
#include "core/caisse/essais_code.h"
#include "core/caisse/poste.h"
#include "core/commun/console.h"
#include "core/commun/erreur_ecran.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// Used both by the online check before sending and when no answer came back; the latter is also
// flagged injoignable.
constexpr const char* HORS_LIGNE = "Changer son code demande Internet. La prise de poste, elle, marche sans.";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t joursDepuisEpoque(int64_t a, int64_t m, int64_t j) {
  // Moves January and February to the end of the previous year so the leap day falls last. Traced:
  // 1970-01-01 gives era 4 and day-of-era 135080, so 584388 + 135080 − 719468 = 0.
  a -= m <= 2;
  const int64_t ere = (a >= 0 ? a : a - 399) / 400;
  const int64_t ae = a - ere * 400;
  const int64_t jda = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + j - 1;
  const int64_t jde = ae * 365 + ae / 4 - ae / 100 + jda;
  return ere * 146097 + jde - 719468;
}

// Inverse of joursDepuisEpoque, keeping only the year; the final (m <= 2) undoes the
// January/February shift.
int64_t anneeDe(int64_t jours) {
  jours += 719468;
  const int64_t ere = (jours >= 0 ? jours : jours - 146096) / 146097;
  const int64_t jde = jours - ere * 146097;
  const int64_t ae = (jde - jde / 1460 + jde / 36524 - jde / 146096) / 365;
  const int64_t jda = jde - (365 * ae + ae / 4 - ae / 100);
  const int64_t mp = (5 * jda + 2) / 153;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return ae + ere * 400 + (m <= 2);
}

// 01:00 UTC on the last Sunday of the month, in epoch ms.
int64_t dernierDimanche(int64_t annee, int64_t mois) {
  // Day 31 exists in March and October, the two months passed here; stepping back by the weekday
  // lands on the last Sunday.
  int64_t jours = joursDepuisEpoque(annee, mois, 31);
  // Check: day 0 gives (0 + 11) % 7 = 4, Thursday; day −1 gives (−1 + 11) % 7 = 3, Wednesday.
  const int64_t jourSemaine = ((jours % 7) + 11) % 7;  // 0 = Sunday (1970-01-01 was a Thursday)
  jours -= jourSemaine;
  // The extra 3600 s puts the switch at 01:00 UTC.
  return (jours * 86400 + 3600) * 1000;
}

Json etatChangement(const char* etat, uint64_t numero) { return Json{{"etat", etat}, {"numero", numero}}; }

// Each failure replaces the whole changementCode field, carrying the request number so the screen
// can match it.
void echouer(Caisse& caisse, uint64_t numero, const std::string& message, bool injoignable = false) {
  Json e = etatChangement("echec", numero);
  e["message"] = message;
  if (injoignable) e["injoignable"] = true;
  caisse.etat.modifier({{"changementCode", e}});
}

// bloqueJusqua may be epoch ms or an ISO string; a missing or unreadable value gives "plus tard".
std::string messageBlocage(const Json& corps) {
  const Json jusqua = corps.is_object() ? corps.value("bloqueJusqua", Json()) : Json();
  std::optional<int64_t> ms;
  if (jusqua.is_number_integer()) ms = jusqua.get<int64_t>();
  if (jusqua.is_string()) ms = lireIso(jusqua.get<std::string>());
  return std::string("Trop d'essais : réessayez à ") + (ms ? heureParis(*ms) : "plus tard");
}

void terminer(Caisse& caisse, uint64_t numero, const std::string& cashierId, const ReponseServeur& r) {
  // A newer request has started since this one, so this answer is ignored and the state is left to
  // the newer one.
  if (memoirePoste(caisse).numeroChangementCode != numero) return;
  BaseLocale* base = nullptr;
  try {
    base = &baseDeLaCaisse(caisse);
  } catch (...) {
    return echouer(caisse, numero, messagePourEcran("caissiers", "changement de code"));
  }
  const std::string sujet = sujetEquipier(cashierId);
  if (!r.repondu()) return echouer(caisse, numero, HORS_LIGNE, true);
  const int status = r.status();
  const Json& corps = r.corps;
  // A 401 with motif code_faux counts a local failed attempt, and shows the pause message once
  // noterEchecCode returns one. Any other 401 means the till is no longer recognised.
  if (status == 401 && texteDe(corps, "motif") == "code_faux") {
    if (auto pause = noterEchecCode(*base, sujet)) return echouer(caisse, numero, messagePause(*pause));
    return echouer(caisse, numero, "Code actuel incorrect.");
  }
  if (status == 429) return echouer(caisse, numero, messageBlocage(corps));
  if (status == 401) return echouer(caisse, numero, "Cette caisse n’est plus reconnue par le site.");
  if (!r.ok()) {
    const std::string texte = texteDe(corps, "error");
    // 5xx refusals are flagged injoignable. Others show the server's error text, or the status
    // when there is none.
    return echouer(caisse, numero, texte.empty() ? "Refus du site (" + std::to_string(status) + ")." : texte,
                   status >= 500);
  }
  // The fingerprint may be wrapped in empreinte or be the whole body.
  const Json empreinte = corps.is_object() && corps.contains("empreinte") ? corps["empreinte"] : corps;
  const auto lue = lireEmpreinteJson(empreinte);
  if (!lue)
    return echouer(caisse, numero, "Réponse du site illisible : le code n’a pas été changé sur ce poste.");

  Json liste;
  try {
    liste = metaEnTransaction(*base, {CASHIERS_KEY}, [&](const ValeursMeta& v) {
      EcritureMeta e;
      auto it = v.find(CASHIERS_KEY);
      // The roster is reread inside the transaction, so a merge during the request is kept. A
      // cashier gone in the meantime aborts it with nothing written.
      Json roster = listeSansClair(it != v.end() && it->second ? *it->second : Json::array());
      const int idx = indexCaissier(roster, cashierId);
      if (idx < 0)
        throw ErreurMetier("Ce caissier n’existe plus sur cette caisse : le code n’a pas été changé ici.");
      roster[idx]["pinHash"] = lue->hash;
      roster[idx]["pinSalt"] = lue->sel;
      roster[idx]["codePose"] = true;
      roster[idx]["doitChanger"] = false;
      e.ecrire[CASHIERS_KEY] = roster;
      e.resultat = roster;
      return e;
    });
    // Reached only after the roster write succeeds. Any throw in this block, the missing-cashier
    // error included, is reported as not saved.
    noterSuccesCode(*base, sujet);
  } catch (...) {
    return echouer(caisse, numero, messagePourEcran("caissiers", "nouveau code non enregistré"));
  }
  MemoirePoste& m = memoirePoste(caisse);
  // It held the code typed at shift start, which changerMonCode uses as the default current code;
  // that code is now old.
  m.codeTape.clear();
  Json patch = publierCaissiers(caisse, liste);
  patch["changementCode"] = etatChangement("reussi", numero);
  const Json demande = caisse.etat.champ("codeAChanger");
  // A pending change request is cleared only when it concerns this cashier.
  if (demande.is_object() && texteDe(demande, "cashierId") == cashierId) patch["codeAChanger"] = nullptr;
  caisse.etat.modifier(patch);
  journaliserCaissier(caisse, Json{{"scope", "cashier"},
                                   {"action", "pin"},
                                   {"cashierId", cashierId},
                                   {"pinSet", true},
                                   {"auteur", "soi"}});
}

}  // namespace

std::string heureParis(int64_t epochMs) {
  // Floor division for negative times: −1 ms gives day −1, so dates before 1970 get the right
  // year.
  const int64_t jours = epochMs >= 0 ? epochMs / 86'400'000 : -((-epochMs + 86'399'999) / 86'400'000);
  const int64_t annee = anneeDe(jours);
  // Summer time runs between the last Sundays of March and October at 01:00 UTC. For example, 15
  // July 12:00 UTC becomes "14:00".
  const bool ete = epochMs >= dernierDimanche(annee, 3) && epochMs < dernierDimanche(annee, 10);
  const int64_t local = epochMs + (ete ? 2 : 1) * 3'600'000;
  // Minutes into the local day; the sign fix keeps negative local times within 0 to 1439.
  int64_t minutes = (local / 60'000) % (24 * 60);
  if (minutes < 0) minutes += 24 * 60;
  auto deuxChiffres = [](int64_t n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  return deuxChiffres(minutes / 60) + ":" + deuxChiffres(minutes % 60);
}

Json changerMonCode(Caisse& caisse, const Json& a) {
  const Json& etat = caisse.etat.lire();
  // Requires an operator on shift; the cashier concerned is then the active one.
  if (!etat.at("operator").is_object()) throw ErreurMetier("Prenez d’abord votre poste.");
  const std::string cashierId = texteDe(etat, "activeCashierId");
  const Json roster = etat.at("cashiers");
  const int idx = indexCaissier(roster, cashierId);
  if (idx < 0) throw ErreurMetier("Caissier introuvable ou inactif.");
  const Json caissier = roster[idx];

  const std::string nouveau = texteDe(a, "nouveauCode");
  if (!codeBienForme(nouveau)) throw ErreurMetier("Le nouveau code doit faire 4 ou 6 chiffres.");
  MemoirePoste& m = memoirePoste(caisse);
  std::string actuel = texteDe(a, "codeActuel");
  // Without codeActuel in the arguments, the code typed at shift start is sent.
  if (actuel.empty()) actuel = m.codeTape;

  BaseLocale& base = baseDeLaCaisse(caisse);
  // Checked before any network call, so a paused cashier never reaches the server.
  verifierPauseCode(base, sujetEquipier(cashierId));
  const auto staffId = idServeur(caissier, liensStaff(caisse));
  if (!staffId)
    throw ErreurMetier(
        "Ce caissier n’est pas encore connu du site : demandez au patron de poser son code sur " +
        adresseSite(caisse) + ".");
  if (!posteEnLigne(caisse)) throw ErreurMetier(HORS_LIGNE);
  ModuleSync* module = moduleSync(caisse);
  const auto jeton = module ? module->client().jeton() : std::nullopt;
  if (!jeton) throw ErreurMetier("Caisse non activée : impossible de joindre le site.");

  const Json fiscal = etat.value("fiscal", Json());
  RequeteServeur r;
  r.methode = "POST";
  r.chemin = "/api/pos/caissiers/mon-code";
  r.corps = Json{{"staffId", *staffId},
                 {"codeActuel", actuel},
                 {"nouveauCode", nouveau},
                 {"register_id", fiscal.is_object() ? fiscal.value("registerId", Json()) : Json()}};
  r.interactive = true;
  // The staff session token is sent by hand: a 401 here speaks of the code,
  // not of the session, and must not make the client drop or renew it.
  r.avecSession = false;
  r.entetes.emplace_back("Authorization", "Bearer " + *jeton);

  // Bumped before the call so terminer can tell this request from a later one. It is returned so
  // the screen can match changementCode.
  const uint64_t numero = ++m.numeroChangementCode;
  caisse.etat.modifier({{"changementCode", etatChangement("en_cours", numero)}});
  Caisse* c = &caisse;
  // An exception inside terminer still ends as an echec for this number, so the state is not left
  // on en_cours.
  module->client().appeler(std::move(r), [c, numero, cashierId](ReponseServeur reponse) {
    try {
      terminer(*c, numero, cashierId, reponse);
    } catch (...) {
      echouer(*c, numero, messagePourEcran("caissiers", "changement de code"));
    }
  });
  return Json{{"enCours", true}, {"numero", numero}};
}

}  // namespace kivano
