/*
 * Refunds a sealed sale, either line by line or as a total cancellation, and registers the till
 * actions that drive returns. refundTicket does all its work as one job in the sealer's queue. It
 * finds the sale on this till or in the shop mirror of other tills, deducts what earlier refunds
 * already gave back, and builds the refund lines and payments. It then seals the refund together
 * with its credit note, cancelled gift cards and damaged-goods entries. The steps after sealing
 * log their failures instead of undoing the refund, and the day rollover and clock floor captured
 * in the queue are journaled once it returns.
 */
#include "core/caisse/retours.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "core/caisse/avoirs_caisse.h"
#include "core/caisse/caissiers.h"
#include "core/caisse/cartes_retour.h"
#include "core/caisse/droits.h"
#include "core/caisse/encaissement_installation.h"
#include "core/caisse/miroir_boutique.h"
#include "core/caisse/retours_interne.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/vente/avoirs.h"
#include "core/vente/brouillon_ticket.h"
#include "core/vente/encaissement.h"
#include "core/vente/installation.h"
#include "core/vente/nombres.h"
#include "core/vente/remboursement_calcul.h"
#include "core/vente/totaux.h"

namespace kivano {
namespace {

// Maps the request's "forme" to the payment method written on the refund; any other value, empty
// included, is refused with "Choisissez comment rendre l’argent".
const std::map<std::string, std::string> kFormes = {{"especes", "cash"},  {"cb", "card"},
                                                    {"avoir", "voucher"}, {"virement", "transfer"},
                                                    {"cheque", "check"},  {"en_ligne", "online"}};

// Sale targeted by a refund; locale is false when the ticket came from another till's mirror.
// ref() gives e.g. registre "R1", seq 42 → "R1#42", which refunds store as originTicketId and
// loyalty uses as creditId.
struct Vente {
  Json ticket;  // integer amounts
  std::string registre;
  int64_t seq = 0;
  bool locale = true;
  std::string ref() const { return registre + "#" + std::to_string(seq); }
};

// An empty registerId or this till's own register means a local lookup by sequence; any other
// register is searched in the shop mirror, and a miss there asks the cashier to wait for
// synchronisation rather than saying the ticket does not exist.
Vente trouverVente(BaseLocale& b, const std::string& monRegistre, const Json& d) {
  const auto seq = entierOpt(d, "ticketSeq");
  if (!seq) throw ErreurMetier("Numéro de ticket illisible.");
  const std::string reg = texteDe(d, "registerId");
  Vente v;
  v.seq = *seq;
  if (reg.empty() || reg == monRegistre) {
    auto t = getTicket(b, *seq);
    if (!t) throw ErreurMetier("Ticket n° " + std::to_string(*seq) + " introuvable sur cette caisse.");
    v.ticket = ticketEnEntiers(*t);
    v.registre = monRegistre;
    return v;
  }
  // Linear scan of every mirrored ticket; sequenceNumber may be stored as a number or numeric
  // text, and the first match wins.
  for (const Json& m : b.all(magasins::TICKETS_BOUTIQUE))
    if (texteDe(m, "registerId") == reg && entierOuTexteEntierOpt(m, "sequenceNumber") == *seq) {
      v.ticket = ticketEnEntiers(valeurOuNul(m, "ticket"));
      v.registre = reg;
      v.locale = false;
      return v;
    }
  throw ErreurMetier(
      "Ticket " + reg + "-" + std::to_string(*seq) +
      " introuvable : il n’est pas encore parvenu à cette caisse. Attendez la synchronisation.");
}

// tous holds every earlier refund of the sale, from any till; autresCaisses holds only those
// sealed on other tills, used to name the till in the "already refunded" error.
struct Precedents {
  std::vector<Json> tous;
  std::vector<Json> autresCaisses;
};

// Refunds match on ticketType REFUND and originTicketId equal to ref. Mirror entries of this
// register are skipped because this till's refunds are already taken from its local tickets, so
// none is counted twice.
Precedents remboursementsPrecedents(BaseLocale& b, const std::string& monRegistre, const std::string& ref) {
  Precedents p;
  for (const Json& t : allTickets(b))
    if (texteDe(t, "ticketType") == "REFUND" && texteDe(t, "originTicketId") == ref) p.tous.push_back(t);
  for (const Json& m : b.all(magasins::TICKETS_BOUTIQUE)) {
    const Json& t = valeurOuNul(m, "ticket");
    if (texteDe(m, "registerId") == monRegistre) continue;
    if (texteDe(t, "ticketType") == "REFUND" && texteDe(t, "originTicketId") == ref) {
      p.tous.push_back(t);
      p.autresCaisses.push_back(t);
    }
  }
  return p;
}

// Sums amountCents of the payments with the given method; a ticket without a payments array gives
// 0, and an unreadable amount counts as 0.
int64_t sommeMethode(const Json& ticket, const std::string& methode) {
  int64_t s = 0;
  for (const Json& p : valeurOuNul(ticket, "payments").is_array() ? ticket.at("payments") : Json::array())
    if (texteDe(p, "method") == methode) s += entierOuTexteEntierOpt(p, "amountCents").value_or(0);
  return s;
}

// True as soon as one line carries acompte.role "deduit"; such a sale cannot be cancelled in full
// at the till.
bool venteDeduitAcompte(const Json& vente) {
  for (const Json& l : valeurOuNul(vente, "lines").is_array() ? vente.at("lines") : Json::array())
    if (texteDe(valeurOuNul(l, "acompte"), "role") == "deduit") return true;
  return false;
}

// Absolute value, so a refund total stored negative or positive counts the same: -1250 → 1250.
int64_t totalRembourse(const Json& t) {
  return std::llabs(entierOuTexteEntierOpt(valeurOuNul(t, "totals"), "totalCents").value_or(0));
}

// What the refund takes back of the sale's loyalty credit. Runs after sealing:
// a failure is reported, never undoes the refund.
Json fideliteDuRetour(Caisse& c, const Vente& vente, const Json& refund, const std::vector<Json>& precedents,
                      int64_t total, const std::vector<LigneRemboursable>& apres, const Json& operateur) {
  // Cumulative amount given back including this refund: total 1000 with earlier refunds of -1500
  // and 500 → 3000.
  int64_t cumul = total;
  for (const Json& t : precedents) cumul += totalRembourse(t);
  // apres already includes this refund's quantities, so toutRendu is true only if no line has
  // anything left after it.
  bool toutRendu = true;
  for (const auto& l : apres) toutRendu = toutRendu && l.resteMilli() == 0;
  // The refund's own id is registerId#sequenceNumber of the sealed ticket, e.g. "R1#43", so it is
  // only known after sealing.
  const Json demande = {
      {"creditId", vente.ref()},
      {"id", texteDe(refund, "registerId") + "#" + valeurEnTexteDe(refund, "sequenceNumber")},
      {"ticketSeq", entierOuTexteEntierOpt(refund, "sequenceNumber").value_or(0)},
      {"montantCents", total},
      {"cumulCents", cumul},
      {"totale", toutRendu},
      {"operateurNom", texteDe(operateur, "name")},
      {"le", isoUtc(maintenantMs())}};
  const std::string echec = "Fidélité non reprise sur la carte du client : corrigez-la depuis sa fiche.";
  try {
    // A missing loyalty action is handled like a failed call: it is logged and the cashier gets
    // the echec message inside an "erreur" object.
    if (!c.actions.existe("reprendreFideliteRemboursement"))
      throw std::runtime_error("sous-système clients absent");
    return c.actions.appeler("reprendreFideliteRemboursement", demande);
  } catch (const std::exception& ex) {
    consoleErreur("retours", std::string("fidélité non reprise : ") + ex.what());
    return Json{{"action", "erreur"}, {"message", echec}};
  }
}

}  // namespace

// When autorisePar is null the right "rembourser_annuler" is checked here; the registered action
// passes Json(true) because avecDroit has already checked it. Returns the result object assembled
// after sealing.
Json refundTicket(Caisse& c, const Json& d, const Json& autorisePar) {
  if (!d.is_object()) throw ErreurMetier("Demande de remboursement illisible.");
  if (autorisePar.is_null()) exigerDroit(c, Json("rembourser_annuler"));
  Encaissement& enc = encaissementDe(c);
  PiecesEncaissement& p = enc.pieces();
  Json resultat;
  // Both are filled inside the queue job and journaled after it returns, outside the queue.
  Json bascule = nullptr;
  std::optional<PlancherVente> plancher;
  // Everything from reading the state to sealing runs as one job in the sealer's queue; resultat
  // is only set if the whole job gets through, including its post-seal steps.
  p.scelleur->dansLaFile([&] {
    if (p.commerce->estCentrale()) throw ErreurMetier(kRefusCentrale);
    const Json etat = c.etat.lire();
    // Without a fiscal state object or an operator the till cannot seal anything.
    if (!p.scelleur->etatFiscal().is_object() || !valeurOuNul(etat, "operator").is_object())
      throw ErreurMetier("caisse non initialisée");
    p.session->exigerSessionOuverte();
    // Training mode is refused outright, not sealed as a training refund.
    const bool formation = booleenOu(etat, "trainingMode");
    if (formation)
      throw ErreurMetier("Remboursement impossible en mode école : quittez le mode école pour le faire.");
    BaseLocale& b = baseDeLaCaisse(c);
    const std::string monRegistre = texteDe(p.scelleur->etatFiscal(), "registerId");
    const Vente vente = trouverVente(b, monRegistre, d);
    const std::string nature = texteDe(d, "nature");
    // An empty nature is a plain refund, with no correction block on the ticket; only RETOUR and
    // ANNULATION_TOTALE are accepted otherwise.
    if (!nature.empty() && nature != "RETOUR" && nature != "ANNULATION_TOTALE")
      throw ErreurMetier("Nature de remboursement inconnue : " + nature + ".");
    const bool annulation = nature == "ANNULATION_TOTALE";
    // Refunds and training tickets cannot themselves be refunded or cancelled.
    if (texteDe(vente.ticket, "ticketType") != "SALE")
      throw ErreurMetier(annulation
                             ? "Seule une vente s’annule. Un retour ou une opération de formation n’a rien "
                               "à contre-passer."
                             : "Seule une vente se rembourse. Un retour ou une opération de formation n’a "
                               "rien à rendre.");

    // 2. What earlier refunds, here and on the shop's other tills, already gave back.
    const Precedents prec = remboursementsPrecedents(b, monRegistre, vente.ref());
    // Refundable lines of the sale, with rembourseMilli already counting every earlier refund;
    // resteMilli() is what can still be given back.
    std::vector<LigneRemboursable> remboursables = lignesRemboursables(vente.ticket, prec.tous);
    bool resteQuelqueChose = false;
    for (const auto& l : remboursables) resteQuelqueChose = resteQuelqueChose || l.resteMilli() > 0;
    // This error is raised only when nothing is left and at least one earlier refund came from
    // another till; it names the last of those.
    if (!resteQuelqueChose && !prec.autresCaisses.empty())
      throw ErreurMetier("Cette vente a déjà été remboursée sur une autre caisse de la boutique (ticket n° " +
                         texteDe(prec.autresCaisses.back(), "registerId") + "-" +
                         valeurEnTexteDe(prec.autresCaisses.back(), "sequenceNumber") +
                         ") : rien ne reste à rendre.");

    // 3. Refund lines.
    const Json& choix = valeurOuNul(d, "lines");
    // The selection must be a non-empty array, capped at 500 entries.
    if (!choix.is_array() || choix.empty()) throw ErreurMetier("Aucune ligne sélectionnée à rembourser.");
    if (choix.size() > 500) throw ErreurMetier("Sélection incohérente : trop de lignes.");
    Json lignes = Json::array();
    std::vector<size_t> indexChoisis;
    std::map<size_t, int64_t> demande;
    // Each selected lineId is matched against the line index as decimal text. The same line may be
    // chosen twice, and its quantities add up. A missing qtyMilli counts as 0.
    for (const Json& s : choix) {
      const std::string id = texteOuEntierDe(s, "lineId");
      auto it = std::find_if(remboursables.begin(), remboursables.end(),
                             [&](const LigneRemboursable& l) { return std::to_string(l.index) == id; });
      if (it == remboursables.end()) throw ErreurMetier("Ligne introuvable dans le ticket : " + id + ".");
      const auto q = entierOpt(s, "qtyMilli");
      const int64_t f = q.value_or(0);
      lignes.push_back(ligneDeRemboursement(*it, f));
      // Adds the chosen quantity so the remaining checks see the state after this refund: sold
      // 3000, refunded 1000 earlier, chosen 2000 → resteMilli 0.
      it->rembourseMilli += f;
      demande[it->index] += f;
      indexChoisis.push_back(it->index);
    }

    // Total cancellation.
    if (annulation) {
      if (venteDeduitAcompte(vente.ticket))
        throw ErreurMetier(
            "Ce ticket déduit un acompte payé en ligne : il ne s’annule pas en totalité à la caisse. Faites "
            "un "
            "retour des articles.");
      if (!prec.tous.empty())
        throw ErreurMetier(
            "Ce ticket a déjà fait l’objet d’un remboursement : il ne peut plus être annulé en totalité. Le "
            "reste "
            "peut être rendu par un retour.");
      // Since the selection is already counted, any remainder, positive or negative, means the
      // refund is not the exact whole ticket.
      for (const auto& l : remboursables)
        if (l.resteMilli() != 0)
          throw ErreurMetier(
              "Une annulation totale doit contre-passer TOUTES les lignes du ticket, en quantité entière. "
              "Pour "
              "n’en rendre qu’une partie, faites un retour.");
    }

    const std::string forme = texteDe(d, "forme");
    auto methode = kFormes.find(forme);
    if (methode == kFormes.end()) throw ErreurMetier("Choisissez comment rendre l’argent.");

    // Credit note of a different amount.
    const Json voulu = valeurOuNul(d, "avoirVouluCents");
    // Totals of the refund lines alone; they are recomputed if a retention line is added.
    ResultatTotaux calcul = computeTicketTotals(lignes);
    int64_t total = calcul.totaux.totalCents;
    int64_t gesteCents = 0;
    std::string motifGeste = texteDe(d, "avoirMotif");
    // A chosen credit-note amount applies only to an integer avoirVouluCents with forme "avoir".
    // Total 5000 and w 4000 gives a 1000 retention line, so the total becomes 4000. Total 5000 and
    // w 6000 gives a goodwill amount of 1000, which needs a reason and a ceiling check and is
    // issued after sealing as a separate note.
    if (voulu.is_number_integer() && forme == "avoir") {
      const int64_t w = voulu.get<int64_t>();
      if (w <= 0) throw ErreurMetier("Le montant de l’avoir doit être supérieur à zéro.");
      // Refused whenever the sale used the customer account, even partly.
      if (sommeMethode(vente.ticket, "credit") > 0)
        throw ErreurMetier(
            "Montant d’avoir libre impossible sur une vente payée en partie sur le compte client : l'avoir "
            "vaut la "
            "part payée hors compte.");
      if (w < total) {
        appliquerRetenue(lignes, total - w, motifGeste.empty() ? "Retenue" : motifGeste);
        calcul = computeTicketTotals(lignes);
        total = calcul.totaux.totalCents;
      } else if (w > total) {
        gesteCents = w - total;
        if (motifGeste.empty()) throw ErreurMetier("Indiquez la raison de l’avoir : elle est journalisée.");
        verifierPlafondGeste(b, gesteCents);
      }
    }

    // 4. Gift cards sold on the refunded lines.
    int64_t unitesCartes = 0;
    // Gift-card units count whole cards: qtyMilli 2500 → 2 units.
    for (const Json& l : lignes)
      if (booleenOu(l, "giftCardIssue")) unitesCartes += entierOu(l, "qtyMilli") / 1000;
    std::vector<Json> cartesAnnulees;
    if (unitesCartes > 0) {
      if (forme == "avoir")
        throw ErreurMetier(
            "Une carte cadeau ne se rend pas en avoir : son retour l’annule et rend l’argent en espèces ou "
            "par "
            "carte bancaire.");
      // The server cancelled them beforehand (annulerCartesRetour).
      cartesAnnulees = cartesAnnuleesPourRetour(b, vente.ref(), unitesCartes);
    }

    // 5. Customer account.
    const int64_t compteVente = sommeMethode(vente.ticket, "credit");
    int64_t compteDejaRendu = 0;
    for (const Json& r : prec.tous) compteDejaRendu += sommeMethode(r, "credit");
    const int64_t compteCents = std::min(total, std::max<int64_t>(0, compteVente - compteDejaRendu));
    const int64_t autreCents = total - compteCents;

    // 6. Meal vouchers of a total cancellation go back as such.
    std::vector<PaiementSaisi> paiements;
    Json consignes = Json::array();
    // The account share comes first among the refund payments.
    if (compteCents > 0) paiements.push_back(PaiementSaisi{"credit", compteCents, std::nullopt, 0});
    int64_t titres = 0;
    // On a total cancellation each meal-voucher or meal-card payment goes back in the same method.
    // A paper voucher carries its unreturned excess, and each payment adds an instruction for the
    // cashier.
    if (annulation) {
      for (const Json& pv : vente.ticket.at("payments")) {
        const std::string m = texteDe(pv, "method");
        if (m != "meal_voucher" && m != "meal_card") continue;
        const int64_t montant = entierOu(pv, "amountCents");
        const int64_t excedent = entierOu(pv, "excedentNonRenduCents");
        titres += montant;
        paiements.push_back(PaiementSaisi{m, montant, std::nullopt, m == "meal_voucher" ? excedent : 0});
        if (m == "meal_card")
          consignes.push_back("TR carte " + formatEuros(montant) + " : recréditez la carte sur le terminal.");
        else if (excedent > 0)
          consignes.push_back("TR papier " + formatEuros(montant + excedent) +
                              " : rendez le titre au client, entier (excédent de " + formatEuros(excedent) +
                              " compris).");
        else
          consignes.push_back("TR papier " + formatEuros(montant) + " : rendez le titre au client.");
      }
      // The meal-voucher part must fit in what is left outside the account, otherwise reste below
      // would be negative.
      if (titres > autreCents)
        throw ErreurMetier(
            "Annulation impossible : la part payée en titre-restaurant dépasse ce qui reste à rendre hors "
            "compte "
            "client.");
    }

    // 7. Credit note reserved.
    const int64_t reste = autreCents - titres;
    std::optional<std::string> avoirId;
    // A credit-note id is reserved only when there is something to put on the note.
    if (forme == "avoir" && reste > 0) avoirId = nouvelIdAvoir();
    if (reste > 0) paiements.push_back(PaiementSaisi{methode->second, reste, avoirId, 0});

    // 10. Merchandise.
    const Json motif = motifDuCode(b, texteDe(d, "motifCode"));
    const auto recuperee = booleenOpt(d, "marchandiseRecuperee");
    const DestinationMarchandise dest = destinationMarchandise(texteDe(motif, "effet"), recuperee);

    // 9. Draft.
    bascule = p.session->avancerJour();
    const PlancherVente pl = p.horodatage->plancher();
    // The floor is kept only when it has a source, which triggers the CLOCK_DRIFT entry after the
    // queue.
    if (pl.source) plancher = pl;
    EnTeteTicket e;
    e.ticketType = "REFUND";
    // The business date is read from the current state, after avancerJour, not from the earlier
    // etat copy.
    e.businessDate = texteDe(valeurOuNul(c.etat.lire(), "session"), "businessDate");
    e.horodatageMs = pl.scelleMs;
    e.operateur = etat.at("operator");
    e.customerId = valeurOuNul(vente.ticket, "customerId");
    Json brouillon = construireBrouillon(e, lignes, paiements);
    // remboursementsPrecedents finds refunds by this link, so later refunds of the same sale
    // subtract this one.
    brouillon["originTicketId"] = vente.ref();
    if (!nature.empty()) {
      Json q = {{"nature", nature},
                {"motifCode", texteDe(d, "motifCode")},
                {"motifLibelle", texteDe(d, "motifLibelle")},
                {"marchandiseRecuperee", recuperee.value_or(dest != DestinationMarchandise::Rien)}};
      const std::string libre = texteNettoye(texteDe(d, "motifCommentaire"));
      if (!libre.empty()) q["motifLibre"] = libre;
      brouillon["correction"] = q;
    }

    // 11. Seal with the credit note and the damaged-goods entries.
    const std::string commerce = p.base->commerceId();
    Json avoir = nullptr;
    // The credit note is built before sealing so it is added in the same transaction as the
    // refund.
    if (avoirId) {
      NouvelAvoir n;
      n.id = *avoirId;
      n.montantCents = reste;
      n.refTicketId = vente.ref();
      n.customerId = valeurOuNul(vente.ticket, "customerId");
      n.origine = Json{{"type", "retour"}, {"ticketRef", vente.ref()}};
      avoir = construireAvoir(b, monRegistre, commerce, n);
    }
    const Json operateur = etat.at("operator");
    // Products are resolved before sealing; both the damaged-goods entries and the stock movements
    // use them to decide which lines are stock-tracked.
    const Json produits = produitsDesLignes(c, valeurOuNul(brouillon, "lines"));
    std::vector<Json> souffrance;
    // The callback runs inside the seal transaction and receives the sealed ticket, so
    // damaged-goods ids carry the refund's number.
    const Json refund = scellerAvecEcritures(c, brouillon, [&](Transaction& t, const Json& scelle) {
      if (!avoir.is_null()) t.add(magasins::AVOIRS, avoir);
      for (const Json& carte : cartesAnnulees) t.put(magasins::AVOIRS, carte);
      if (dest == DestinationMarchandise::Souffrance) {
        souffrance =
            entreesSouffrance(scelle, produits, commerce, texteDe(d, "motifCode"),
                              texteNettoye(texteDe(d, "motifCommentaire")), texteDe(operateur, "name"));
        for (const Json& s : souffrance) t.add(magasins::SOUFFRANCE, s);
      }
    });

    // 12. After sealing: nothing here undoes the refund.
    if (!cartesAnnulees.empty()) {
      try {
        metaEnTransaction(b, {kCartesAnnulationRefs}, [&](const ValeursMeta& v) {
          Json e = Json::object();
          if (auto it = v.find(kCartesAnnulationRefs); it != v.end() && it->second && it->second->is_object())
            e = *it->second;
          for (const Json& carte : cartesAnnulees) e.erase(texteDe(carte, "code"));
          EcritureMeta w;
          w.ecrire[kCartesAnnulationRefs] = e;
          return w;
        });
      } catch (const std::exception& ex) {
        consoleErreur("retours", std::string("références des cartes annulées non oubliées : ") + ex.what());
      }
    }
    // Default answer. compte is set only when part of the refund goes back on the customer
    // account, and it is flagged nonEcrite.
    Json r = {{"refund", refund},
              {"avoir", avoir},
              {"avoirFailed", false},
              {"gesteNonEmisCents", 0},
              {"compte", compteCents > 0 ? Json{{"clientId", valeurOuNul(vente.ticket, "customerId")},
                                                {"compteCents", compteCents},
                                                {"autreCents", autreCents},
                                                {"nonEcrite", true}}
                                         : Json(nullptr)},
              {"avoirGeste", nullptr},
              {"avoirBloque", false},
              {"fidelite", nullptr},
              {"consignes", consignes}};
    // The account contra-entry is journaled as pending and an alert is set on the till state for
    // the cashier.
    if (compteCents > 0) {
      // The customer account is not on this till yet: the contra-entry stays pending.
      logJet(c, "COMPTE_CLIENT",
             Json{{"operation", "contre_passation_echec"},
                  {"clientId", valeurOuNul(vente.ticket, "customerId")},
                  {"amountCents", compteCents},
                  {"ticketSeq", refund.value("sequenceNumber", Json())},
                  {"refTicketSeq", vente.seq},
                  {"refRegisterId", vente.registre}});
      c.etat.modifier({{"alerteCompte", "Contre-passation du compte client en attente : " +
                                            formatEuros(compteCents) + " à recréditer."}});
    }
    // If the goodwill note fails, the refund stands and gesteNonEmisCents tells the caller how
    // much was not issued.
    if (gesteCents > 0) {
      try {
        AvoirGracieux g =
            emettreGeste(c, gesteCents, motifGeste, valeurOuNul(vente.ticket, "customerId"), vente.ref(),
                         Json{{"valeurRendueCents", total}, {"avoirTotalCents", total + gesteCents}});
        r["avoirGeste"] = g.avoir;
        r["avoirBloque"] = g.bloque;
      } catch (const std::exception& ex) {
        consoleErreur("retours", std::string("avoir gracieux non émis : ") + ex.what());
        r["gesteNonEmisCents"] = gesteCents;
      }
    }
    // Loyalty is touched only for a sale with a customer; its result, success or error object,
    // goes into fidelite.
    if (!valeurOuNul(vente.ticket, "customerId").is_null())
      r["fidelite"] = fideliteDuRetour(c, vente, refund, prec.tous, total, remboursables, operateur);
    // Stock movements are written only when the goods go back to stock; a failure is logged.
    if (dest == DestinationMarchandise::Stock) {
      try {
        const auto mouvements = mouvementsDeRetour(refund, produits, commerce, valeurOuNul(operateur, "id"));
        if (!mouvements.empty()) p.stock->ajouterMouvements(mouvements);
      } catch (const std::exception& ex) {
        consoleErreur("retours", std::string("mouvements de stock non écrits : ") + ex.what());
      }
    }
    // apresCloture is true for a local sale already inside a closed period: seq 42 with
    // lastClosedSequence 50 → true; a mirrored sale is always false.
    if (annulation)
      logJet(c, "TICKET_CANCELLED",
             Json{{"ticketRef", vente.ref()},
                  {"registerId", vente.registre},
                  {"sequenceNumber", vente.seq},
                  {"montantCents", total},
                  {"motifCode", texteDe(d, "motifCode")},
                  {"motifLibelle", texteDe(d, "motifLibelle")},
                  {"marchandiseRecuperee", recuperee.value_or(dest != DestinationMarchandise::Rien)},
                  {"apresCloture",
                   vente.locale && vente.seq <= entierOu(p.scelleur->etatFiscal(), "lastClosedSequence")},
                  {"journeeOrigine", valeurOuNul(vente.ticket, "businessDate")}});
    // Republishes the public fiscal state, whose head has moved with this seal.
    c.etat.modifier({{"fiscal", p.scelleur->etatPublic()}});
    resultat = r;
  });
  p.session->journaliserBascule(bascule);
  // The CLOCK_DRIFT entry carries the refund's sequence number, 0 if unreadable.
  if (plancher)
    p.journal->journaliser(
        "CLOCK_DRIFT",
        p.horodatage->evenementPlancher(
            *plancher, {entierOuTexteEntierOpt(resultat["refund"], "sequenceNumber").value_or(0)}));
  return resultat;
}

// The registered lambdas keep a pointer to caisse, so it must outlive its actions.
void installerRetours(Caisse& caisse) {
  Caisse* c = &caisse;
  installerCartesRetour(caisse);
  // avecDroit checks the right first, then Json(true) stops refundTicket from checking it again.
  caisse.actions.enregistrer("refundTicket", [c](const Json& a) {
    return avecDroit(*c, Json("rembourser_annuler"), [&] { return refundTicket(*c, a, Json(true)); });
  });
  caisse.actions.enregistrer("retourSansTicket", [c](const Json& a) {
    return avecDroit(*c, Json("rembourser_annuler"), [&] { return retourSansTicket(*c, a); });
  });
  caisse.actions.enregistrer("ajouterMotifRetour", [c](const Json& a) {
    exigerPermissionReglage(*c, "stock");
    return ajouterMotifRetour(baseDeLaCaisse(*c), a);
  });
  caisse.actions.enregistrer("retirerMotifRetour", [c](const Json& a) {
    exigerPermissionReglage(*c, "stock");
    return retirerMotifRetour(baseDeLaCaisse(*c), a);
  });
  // Only active reasons are returned; a reason without "actif" counts as active.
  caisse.actions.enregistrer("motifsRetour", [c](const Json&) {
    Json r = Json::array();
    for (const Json& m : motifsDeRetour(baseDeLaCaisse(*c)))
      if (booleenOu(m, "actif", true)) r.push_back(m);
    return r;
  });
  // Preview for the refund screen: the same lookup and earlier-refund deduction as refundTicket,
  // plus a sync warning when the sale came from another till.
  caisse.actions.enregistrer("lignesRemboursables", [c](const Json& d) {
    BaseLocale& b = baseDeLaCaisse(*c);
    const std::string monRegistre = texteDe(identiteFiscale(*c).etat(), "registerId");
    const Vente v = trouverVente(b, monRegistre, d);
    const auto lignes = lignesRemboursables(v.ticket, remboursementsPrecedents(b, monRegistre, v.ref()).tous);
    Json r = Json::array();
    for (const auto& l : lignes)
      r.push_back(Json{{"lineId", std::to_string(l.index)},
                       {"label", valeurOuNul(l.ligne, "label")},
                       {"soldQtyMilli", l.venduMilli},
                       {"refundedQtyMilli", l.rembourseMilli},
                       {"unitPriceCents", valeurOuNul(l.ligne, "unitPriceCents")}});
    Json reponse = {{"ticket", v.ticket}, {"lignes", r}, {"caisseOrigine", v.registre}};
    if (!v.locale) reponse["avertissement"] = avertissementAutresCaisses(b, maintenantMs());
    return reponse;
  });
}

}  // namespace kivano
