/*
 * Registers three end-of-day printouts: the X reading, the Z closure and the drawer count. The X
 * reading computes its figures once and journals them with the print outcome. The Z prints
 * detailCloture's figures. When it prints before the same day's open session is closed, it adds
 * drawer figures from the live session and an optional count. The drawer count either rebuilds the
 * open session's last control count as if the session had closed when it was entered, or reprints
 * a closed session's stored count.
 */
#include "core/caisse/impressions_clotures.h"

#include "core/caisse/clotures.h"
#include "core/caisse/comptage.h"
#include "core/caisse/impressions.h"
#include "core/caisse/session.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/impression/cloture_z.h"
#include "core/impression/comptage_tiroir.h"
#include "core/impression/rapport_x.h"

namespace kivano {

namespace {

// The figures printed are journalled with the outcome, printed or not.
DocumentImprime lectureXImprimee(Caisse& c, const Json&, const ReglagesImpression& reglages) {
  const Json x = lectureX(c);
  DocumentImprime d{imprimerRapportX(x, reglages)};
  Caisse* pc = &c;
  // x is captured by value, so the journalled figures are the ones printed even if the till state
  // changes before the outcome arrives.
  d.apres = [pc, x](bool imprime) { journaliserLectureX(*pc, x, imprime); };
  return d;
}

// A Z printed at the end of the day, before the drawer is closed with the
// count just made: the drawer part comes from the open session of that day
// and from that count {countedCents, fondProchaineOuvertureCents}.
void tiroirDeLaSessionOuverte(Caisse& c, const Json& z, const Json& compte, Json& options) {
  const Json session = c.etat.champ("session");
  // Skips when the caller already set fondSoirCents, when no session is open, or when the open
  // session's day differs from the Z's period.
  if (options.contains("fondSoirCents") || !sessionOuverte(session) ||
      texteDe(session, "businessDate") != texteDe(z, "period"))
    return;
  Json mouvements = c.etat.champ("cashMovements");
  if (!mouvements.is_array()) mouvements = Json::array();
  // The morning float, movements and expected cash are added even when no count is given.
  options["fondMatinCents"] = valeurOuNul(session, "openingFloatCents");
  options["mouvements"] = mouvements;
  options["theoriqueCents"] = especesTheoriques(baseDeLaCaisse(c), session, mouvements);
  if (compte.is_null()) return;
  // A count that is neither null nor an object aborts the printout.
  if (!compte.is_object()) throw ErreurMetier("Comptage illisible : rien n'est imprimé.");
  const auto compteCents = entierOpt(compte, "countedCents");
  const auto lendemain = entierOpt(compte, "fondProchaineOuvertureCents");
  // A missing or negative counted amount, or a negative float for the next opening, aborts the
  // printout.
  if (!compteCents || *compteCents < 0 || (lendemain && *lendemain < 0))
    throw ErreurMetier("Comptage illisible : rien n'est imprimé.");
  options["fondSoirCents"] = *compteCents;
  // The next float defaults to the counted amount; for example, 15000 counted with no next float
  // gives 15000 for both.
  options["fondLendemainCents"] = lendemain.value_or(*compteCents);
}

DocumentImprime clotureZ(Caisse& c, const Json& a, const ReglagesImpression& reglages) {
  Json detail = detailCloture(c, a);
  // detail["impression"] is passed by reference and filled in place before printing.
  tiroirDeLaSessionOuverte(c, detail["cloture"], valeurOuNul(a, "comptage"), detail["impression"]);
  DocumentImprime d{imprimerClotureZ(detail["cloture"], detail["impression"], reglages)};
  // closureSeq is returned to the interface alongside the bytes.
  d.infos = Json{{"closureSeq", detail["cloture"]["closureSeq"]}};
  return d;
}

std::string nomOperateur(Caisse& c) {
  const Json op = c.etat.champ("operator");
  return op.is_object() ? texteDe(op, "name") : std::string();
}

// Without `sessionId`: the open session's last control count, against the
// cash expected when it was entered (the tickets and movements up to then,
// as if the session had closed at that moment). With it: that closed
// session's count at closing.
DocumentImprime comptage(Caisse& c, const Json& a, const ReglagesImpression& reglages) {
  BaseLocale& base = baseDeLaCaisse(c);
  const Json& id = valeurOuNul(a, "sessionId");
  if (id.is_null()) {
    const Json session = c.etat.champ("session");
    if (!sessionOuverte(session))
      throw ErreurMetier("Aucune session de caisse ouverte : aucun comptage à imprimer.");
    const Json& compte = valeurOuNul(session, "comptageEnCours");
    if (!compte.is_object() || !compte.contains("detail"))
      throw ErreurMetier(
          "Aucun comptage de contrôle enregistré sur cette session : comptez d'abord le tiroir.");
    const Json tous = c.etat.champ("cashMovements");
    // If saisiA cannot be parsed, the session stays open and every movement is kept.
    const auto saisi = lireIso(texteDe(compte, "saisiA"));
    Json alors = session;
    Json mouvements = Json::array();
    if (saisi) {
      // A copy of the session is marked closed at the entry time, so especesTheoriques counts only
      // what happened up to then.
      alors["status"] = "closed";
      alors["closedAt"] = compte["saisiA"];
    }
    if (tous.is_array())
      for (const Json& m : tous) {
        const auto le = lireIso(texteDe(m, "createdAt"));
        // Movements with an unreadable date are kept, as are those at or before the entry time.
        if (!saisi || !le || *le <= *saisi) mouvements.push_back(m);
      }
    // The counted amount is the total of the saved denomination grid, set against the expected
    // cash.
    const Json controle{{"compteCents", totalGrille(compte["detail"])},
                        {"theoriqueCents", especesTheoriques(base, alors, mouvements)}};
    return DocumentImprime{imprimerComptage(session, mouvements, nomOperateur(c), controle, reglages)};
  }
  // A session id that is neither null nor a string is refused.
  if (!id.is_string()) throw ErreurMetier("Session illisible : rien n'est imprimé.");
  const auto session = base.get(magasins::SESSIONS, id);
  if (!session || texteDe(*session, "status") != "closed")
    throw ErreurMetier("Session fermée introuvable : rien n'est imprimé.");
  // A closed session is reprinted with its stored operator and movements, and no control figures.
  return DocumentImprime{imprimerComptage(*session, Json(mouvementsDeSession(base, id.get<std::string>())),
                                          texteDe(*session, "comptageOperateur"), nullptr, reglages)};
}

}  // namespace

void enregistrerImpressionsClotures(Caisse& caisse) {
  enregistrerImpression(caisse, DOCUMENT_X, lectureXImprimee);
  enregistrerImpression(caisse, DOCUMENT_Z, clotureZ);
  enregistrerImpression(caisse, DOCUMENT_COMPTAGE, comptage);
}

}  // namespace kivano
