/*
 * Opens and closes the till's cash session and computes the cash the drawer should hold. Sessions
 * are stored in SESSIONS, and the current one is mirrored in `caisse.etat` as "session" alongside
 * its "cashMovements". ouvrirSession records the sequence number of the last ticket, so that
 * especesDesTickets scans only later tickets. fermerSession computes the expected cash and stores
 * the closed session inside the fiscal identity's queue, then logs the cashier out and journals
 * CLOSE_SESSION. proposerFondOuverture suggests an opening float taken from the last closed
 * session or from a carried-over `meta` value.
 */
#include "core/caisse/session.h"

#include <algorithm>
#include <limits>

#include "core/caisse/comptage.h"
#include "core/caisse/jour_commercial.h"
#include "core/caisse/mouvements.h"
#include "core/caisse/poste.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_corrections.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/jet_horloge.h"
#include "core/fiscal/jet_lecture.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"

namespace kivano {

const char* const MISE_EN_SERVICE_EN_COURS =
    "Une nouvelle mise en service est en cours sur cette caisse : terminez-la (« Reprendre la mise en "
    "service », plus bas) avant d’ouvrir la caisse.";
// fermerSession throws this unless the caller passes comptageSaisi true, even when countedCents is
// present.
const char* const FERMETURE_SANS_COMPTAGE =
    "Fermeture refusée : le tiroir n'a pas été compté. Comptez les espèces (la grille des coupures ou le "
    "montant total, « 0 » compris si le tiroir est vide), puis refermez. Un comptage absent serait scellé "
    "comme un manquant du montant entier de la journée.";

namespace {

// A missing or unreadable timestamp becomes the smallest value, so it sorts first and, used as a
// start bound, excludes nothing.
constexpr int64_t JAMAIS = std::numeric_limits<int64_t>::min();

int64_t instant(const Json& o, const char* cle) { return lireIso(texteDe(o, cle)).value_or(JAMAIS); }

// An amount argument: an integer of at least 0, else "montant invalide".
int64_t montantPositifOuNul(const Json& v) {
  // Rejects -5, 12.5 and "100"; accepts 0.
  if (!v.is_number_integer() || v.get<int64_t>() < 0) throw ErreurMetier(MONTANT_INVALIDE);
  return v.get<int64_t>();
}

// Adds up "amountCents" of the "cash" payments; an amount that lireMontant does not accept is
// skipped.
int64_t especesDuTicket(const Json& paiements) {
  int64_t n = 0;
  if (!paiements.is_array()) return 0;
  for (const auto& p : paiements) {
    if (!p.is_object() || texteDe(p, "method") != "cash") continue;
    int64_t m = 0;
    if (lireMontant(p.value("amountCents", Json()), m)) n += m;
  }
  return n;
}

// Separate from especesDuTicket: a ticket with a cash payment of 0 still counts in
// ticketsAvecEspeces.
bool avecEspeces(const Json& paiements) {
  if (!paiements.is_array()) return false;
  for (const auto& p : paiements)
    if (texteDe(p, "method") == "cash") return true;
  return false;
}

}  // namespace

std::string idSession(int64_t epochMs) { return "S-" + isoUtc(epochMs); }

bool sessionOuverte(const Json& session) {
  return session.is_object() && texteDe(session, "status") == "open";
}

// Reads through the "by-session" index, then sorts by createdAt. The sort is stable, so equal or
// unreadable times keep index order, and unreadable ones come first.
std::vector<Json> mouvementsDeSession(BaseLocale& base, const std::string& sessionId) {
  auto liste = base.lire({magasins::CASH_MOVEMENTS}, [&](Transaction& t) {
    return t.parIndex(magasins::CASH_MOVEMENTS, "by-session", Plage::seule(sessionId));
  });
  std::stable_sort(liste.begin(), liste.end(), [](const Json& a, const Json& b) {
    return instant(a, "createdAt") < instant(b, "createdAt");
  });
  return liste;
}

// When several sessions are open, the latest openedAt wins and the first one seen wins a tie. With
// none open, the result is a null session and no movements.
Json chargerSessionCourante(BaseLocale& base) {
  Json session = nullptr;
  int64_t plusRecente = JAMAIS;
  base.lire({magasins::SESSIONS}, [&](Transaction& t) {
    t.parcourir(magasins::SESSIONS, Plage::tout(), [&](const Json&, const Json& s) {
      if (!sessionOuverte(s)) return true;
      const int64_t ouverte = instant(s, "openedAt");
      if (session.is_null() || ouverte > plusRecente) {
        session = s;
        plusRecente = ouverte;
      }
      return true;
    });
  });
  Json mouvements = Json::array();
  if (session.is_object() && session.value("id", Json()).is_string()) {
    for (auto& m : mouvementsDeSession(base, session["id"].get<std::string>()))
      mouvements.push_back(std::move(m));
  }
  return Json{{"session", session}, {"cashMovements", mouvements}};
}

// The window starts at the later of openedAt and `depuisMs` and ends at closedAt for a closed
// session; otherwise it has no end.
EspecesDesTickets especesDesTickets(BaseLocale& base, const Json& session, std::optional<int64_t> depuisMs) {
  EspecesDesTickets r;
  const int64_t debut = std::max(instant(session, "openedAt"), depuisMs.value_or(JAMAIS));
  const bool fermee = texteDe(session, "status") == "closed";
  const int64_t fin = fermee ? instant(session, "closedAt") : std::numeric_limits<int64_t>::max();
  // The tickets sealed since the opening sit above the sequence remembered then.
  Plage plage = Plage::tout();
  const Json avant = session.value("sequenceAvantOuverture", Json());
  // With sequenceAvantOuverture 120, only tickets keyed above 120 are read. Without an integer
  // there, the whole store is scanned.
  if (avant.is_number_integer()) plage = Plage::auDessus(avant);

  std::vector<Json> retenus;
  base.lire({magasins::TICKETS}, [&](Transaction& t) {
    t.parcourir(magasins::TICKETS, plage, [&](const Json&, const Json& ticket) {
      const std::string type = texteDe(ticket, "ticketType");
      if (type != "SALE" && type != "REFUND") return true;  // training tickets never count
      const auto quand = lireIso(texteDe(ticket, "timestampUtc"));
      if (!quand || *quand < debut || *quand > fin) return true;
      retenus.push_back(ticket);
      return true;
    });
  });
  if (retenus.empty()) return r;
  // Corrections are read once. When any exist, each retained ticket's payments are recomputed by
  // paiementsCorriges.
  const auto corrections = correctionsMoyenEnregistrees(base);
  for (const auto& ticket : retenus) {
    const Json paiements =
        corrections.empty() ? ticket.value("payments", Json()) : paiementsCorriges(ticket, corrections);
    if (!avecEspeces(paiements)) continue;
    ++r.ticketsAvecEspeces;
    const int64_t especes = especesDuTicket(paiements);
    // A sale with 1,500 in cash and a refund with 400 in cash give a net of 1,100.
    r.netCents += texteDe(ticket, "ticketType") == "REFUND" ? -especes : especes;
  }
  return r;
}

// Float plus net ticket cash plus the signed movements: a float of 10,000, tickets netting 1,100
// and movements of -2,000 give 9,100. A missing float counts as 0.
int64_t especesTheoriques(BaseLocale& base, const Json& session, const Json& mouvements) {
  const Json fond = session.value("openingFloatCents", Json());
  const int64_t ouverture = fond.is_number_integer() ? fond.get<int64_t>() : 0;
  return ouverture + especesDesTickets(base, session).netCents + sommeSigneeMouvements(mouvements);
}

// Pending only when `meta` records this register as the old one and a different one as the new
// one. An empty registerId is never pending.
bool miseEnServiceEnAttente(BaseLocale& base, const std::string& registerId) {
  if (registerId.empty()) return false;
  const auto progression = metaGet(base, "miseEnServiceEnCours");
  if (!progression || !progression->is_object()) return false;
  return texteDe(*progression, "registreAncien") == registerId &&
         texteDe(*progression, "registreNouveau") != registerId;
}

// Tries, in order: the amount left at the last closing, that session's opening float, then the
// carried-over `meta` value (an integer or an object with montantCents). Failing all of these, it
// returns a null amount and asks for a count.
Json proposerFondOuverture(BaseLocale& base) {
  Json derniere = nullptr;
  int64_t plusRecente = JAMAIS;
  base.lire({magasins::SESSIONS}, [&](Transaction& t) {
    t.parcourir(magasins::SESSIONS, Plage::tout(), [&](const Json&, const Json& s) {
      if (texteDe(s, "status") != "closed") return true;
      const int64_t fermee = instant(s, "closedAt");
      if (derniere.is_null() || fermee > plusRecente) {
        derniere = s;
        plusRecente = fermee;
      }
      return true;
    });
  });
  if (derniere.is_object()) {
    const Json laisse = derniere.value("fondProchaineOuvertureCents", Json());
    if (laisse.is_number_integer() && laisse.get<int64_t>() >= 0) {
      const auto fermee = lireIso(texteDe(derniere, "closedAt"));
      // The day comes from closedAt when it reads; otherwise from the session's businessDate.
      const std::string jour =
          fermee ? jourMoisLocal(*fermee) : jourMoisDeDate(texteDe(derniere, "businessDate"));
      return Json{{"montantCents", laisse},
                  {"texte", "Montant laissé au tiroir à la fermeture du " + jour + "."}};
    }
    const Json fond = derniere.value("openingFloatCents", Json());
    if (fond.is_number_integer() && fond.get<int64_t>() >= 0) {
      return Json{{"montantCents", fond},
                  {"texte", "Reprise du fond de la dernière session (" +
                                jourMoisDeDate(texteDe(derniere, "businessDate")) + ")."}};
    }
  }
  // Float carried over from the previous register generation.
  const auto reporte = metaGet(base, "fondCaisseReporte");
  Json montant = nullptr;
  if (reporte && reporte->is_number_integer()) montant = *reporte;
  if (reporte && reporte->is_object()) montant = reporte->value("montantCents", Json());
  if (montant.is_number_integer() && montant.get<int64_t>() >= 0)
    return Json{{"montantCents", montant},
                {"texte", "Fond reporté de la chaîne précédente de cette caisse."}};
  return Json{{"montantCents", nullptr}, {"texte", "Comptez votre fond de caisse pour démarrer la journée."}};
}

Json avertissementHorlogeOuverture(Caisse& caisse) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const auto dernier = dernierTicket(base);
  const auto mesure = metaGet(base, CLE_MESURE_HORLOGE);
  const auto a = avertissementHorloge(maintenantMs(), mesure.value_or(Json(nullptr)),
                                      dernier ? texteDe(*dernier, "timestampUtc") : std::string());
  return Json{{"messages", a.messages}, {"motifs", a.motifs}};
}

// Checked in this order: operator, an already open session (returned as it is, with no float
// check), the float amount, the "vendre" right, a pending commissioning, then the wait for the
// journal's start gate.
Json ouvrirSession(Caisse& caisse, const Json& a) {
  const Json op = caisse.etat.champ("operator");
  if (!op.is_object()) throw ErreurMetier(AUCUN_OPERATEUR);
  const Json courante = caisse.etat.champ("session");
  if (sessionOuverte(courante)) return courante;
  const int64_t fond = montantPositifOuNul(a.value("openingFloatCents", Json()));
  exigerDroitInstalle(caisse, "vendre");

  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json etatFiscal = identiteFiscale(caisse).etat();
  if (miseEnServiceEnAttente(base, texteDe(etatFiscal, "registerId")))
    throw ErreurMetier(MISE_EN_SERVICE_EN_COURS);
  porteDemarrageJet(caisse).attendre();

  const int64_t maintenant = maintenantMs();
  const std::string ouvertLe = isoUtc(maintenant);
  const std::string jour = jourCommercial(maintenant);
  const auto dernier = dernierTicket(base);
  std::string jourPosterieur;
  int64_t sequenceAvant = 0;
  if (dernier) {
    const std::string sienne = texteDe(*dernier, "businessDate");
    // A last ticket dated after today's business day is journaled as ANOMALY, once the session has
    // been stored.
    if (sienne > jour) jourPosterieur = sienne;
    // With no earlier ticket this stays 0, so every ticket is above it.
    sequenceAvant = dernier->value("sequenceNumber", int64_t{0});
  }

  // The clock acknowledgement is journaled only when the caller asks for it and
  // avertissementHorloge produces one.
  if (a.value("acquitterHorloge", false) == true) {
    const auto mesure = metaGet(base, CLE_MESURE_HORLOGE);
    const auto av = avertissementHorloge(maintenant, mesure.value_or(Json(nullptr)),
                                         dernier ? texteDe(*dernier, "timestampUtc") : std::string());
    if (!av.acquittement.is_null()) logJet(caisse, "CLOCK_DRIFT", av.acquittement);
  }

  const Json operateurId = op.value("id", Json());
  Json session{{"id", idSession(maintenant)},
               {"operatorId", operateurId},
               {"openedAt", ouvertLe},
               {"openingFloatCents", fond},
               {"businessDate", jour},
               {"status", "open"},
               {"sequenceAvantOuverture", sequenceAvant}};
  // Stored before the state mirror and the journal entries, so a failed write changes neither.
  base.ecrire({magasins::SESSIONS}, [&](Transaction& t) { t.add(magasins::SESSIONS, session); });
  caisse.etat.modifier({{"session", session}, {"cashMovements", Json::array()}});

  if (!jourPosterieur.empty()) {
    logJet(caisse, "ANOMALY",
           Json{{"scope", "clock"},
                {"sessionId", session["id"]},
                {"businessDate", jour},
                {"lastSealedBusinessDate", jourPosterieur},
                {"openedAt", ouvertLe}});
  }
  logJet(caisse, "OPEN_SESSION",
         Json{{"sessionId", session["id"]},
              {"businessDate", jour},
              {"openingFloatCents", fond},
              {"operatorId", operateurId},
              {"openedAt", ouvertLe}});
  return session;
}

// Keeps a count in progress under comptageEnCours, in both the base and the state mirror.
// fermerSession removes it from the closed session.
Json enregistrerComptageControle(Caisse& caisse, const Json& a) {
  const Json detail = a.value("detail", Json());
  if (!detail.is_object()) throw ErreurMetier("Comptage illisible : saisissez les quantités de la grille.");
  const Json session = caisse.etat.champ("session");
  if (!sessionOuverte(session)) throw ErreurMetier(AUCUNE_SESSION);
  exigerDroitInstalle(caisse, "cloturer_caisse");
  Json mise = session;
  mise["comptageEnCours"] = Json{{"detail", normaliserGrille(detail)}, {"saisiA", maintenantIso()}};
  baseDeLaCaisse(caisse).put(magasins::SESSIONS, mise);
  caisse.etat.modifier({{"session", mise}});
  return mise;
}

// Returns null when no session is open.
Json apercuEspecesTheoriques(Caisse& caisse) {
  const Json session = caisse.etat.champ("session");
  if (!sessionOuverte(session)) return nullptr;
  return Json{{"sessionId", session.value("id", Json())},
              {"theoreticalCashCents",
               especesTheoriques(baseDeLaCaisse(caisse), session, caisse.etat.champ("cashMovements"))}};
}

// Every argument is validated before the right check and before entering the queue, so a malformed
// request changes nothing.
Json fermerSession(Caisse& caisse, const Json& a) {
  if (a.value("comptageSaisi", Json()) != true) throw ErreurMetier(FERMETURE_SANS_COMPTAGE);
  const int64_t compte = montantPositifOuNul(a.value("countedCents", Json()));
  const Json fondArg = a.value("fondProchaineOuvertureCents", Json());
  std::optional<int64_t> fondSuivant;
  if (!fondArg.is_null()) fondSuivant = montantPositifOuNul(fondArg);
  const Json detailArg = a.value("cashCountDetail", Json());
  // A missing detail is accepted; one present but not an object is refused.
  if (!detailArg.is_null() && !detailArg.is_object())
    throw ErreurMetier("Comptage illisible : saisissez les quantités de la grille.");
  const Json motifArg = a.value("ecartMotif", Json());
  const std::string motif = motifArg.is_string() ? rogner(motifArg.get<std::string>()) : std::string();
  exigerDroitInstalle(caisse, "cloturer_caisse");
  BaseLocale& base = baseDeLaCaisse(caisse);

  // No sale is sealed between the expected cash and the closed session being stored.
  const Json caissier = caisse.etat.champ("operator");
  // The session is read again inside the queue, so a second close that runs after the first fails
  // with AUCUNE_SESSION.
  Json fermee = identiteFiscale(caisse).dansLaFile([&] {
    const Json session = caisse.etat.champ("session");
    if (!sessionOuverte(session)) throw ErreurMetier(AUCUNE_SESSION);
    const int64_t maintenant = maintenantMs();
    Json s = session;
    s["status"] = "closed";
    s["closedAt"] = isoUtc(maintenant);
    // Computed on the copy already marked closed with closedAt set to now, so especesDesTickets
    // stops its ticket window at this instant.
    const int64_t attendu = especesTheoriques(base, s, caisse.etat.champ("cashMovements"));
    s.erase("comptageEnCours");
    s["closingCountedCents"] = compte;
    s["theoreticalCashCents"] = attendu;
    // A count of 9,000 against an expected 9,100 gives an ecart of -100.
    s["ecartCents"] = compte - attendu;
    if (detailArg.is_object()) s["cashCountDetail"] = normaliserGrille(detailArg);
    if (fondSuivant) s["fondProchaineOuvertureCents"] = *fondSuivant;
    if (caissier.is_object() && caissier.value("name", Json()).is_string())
      s["comptageOperateur"] = caissier["name"];
    // The reason for a gap is kept only when there is a gap.
    if (compte != attendu && !motif.empty()) s["ecartMotif"] = motif;
    base.put(magasins::SESSIONS, s);
    caisse.etat.modifier({{"session", s}});
    return s;
  });

  try {
    // A logout failure is only logged: the session is already closed and the journal entry is
    // still written.
    logout(caisse);
  } catch (const std::exception& e) {
    consoleErreur("caisse", std::string("déconnexion du caissier après fermeture impossible : ") + e.what());
  }

  OptionsJet options;
  options.operatorId = caissier.is_object() ? caissier.value("id", Json()) : Json(nullptr);
  logJet(caisse, "CLOSE_SESSION",
         Json{{"sessionId", fermee["id"]},
              {"businessDate", fermee.value("businessDate", Json())},
              {"countedCents", compte},
              {"theoreticalCashCents", fermee["theoreticalCashCents"]},
              {"ecartCents", fermee["ecartCents"]},
              {"movementCount", caisse.etat.champ("cashMovements").size()},
              {"closedAt", fermee["closedAt"]}},
         options);
  // The closed day leaves at once when the periodic exchange runs.
  if (ModuleSync* m = moduleSync(caisse); m && m->moteur().demarre())
    m->moteur().synchroniserMaintenant([](const Json&) {});
  return fermee;
}

}  // namespace kivano
