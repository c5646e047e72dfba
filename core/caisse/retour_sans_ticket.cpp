/*
 * Records a return without a receipt: the returned catalogue articles become a REFUND ticket paid
 * in full by a new credit note (avoir) worth the ticket total. retourSansTicket runs its checks
 * and the sealing inside p.scelleur->dansLaFile. It builds the avoir and the draft ticket, then
 * seals through scellerAvecEcritures, whose callback adds the avoir and the SOUFFRANCE entries
 * through the transaction it is given. The day rollover from avancerJour is carried out of the
 * lambda and journaled once the queued work has returned.
 */
#include "core/caisse/avoirs_caisse.h"
#include "core/caisse/droits.h"
#include "core/caisse/encaissement_installation.h"
#include "core/caisse/retours.h"
#include "core/caisse/retours_interne.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/vente/avoirs.h"
#include "core/vente/brouillon_ticket.h"
#include "core/vente/encaissement.h"
#include "core/vente/installation.h"
#include "core/vente/lignes.h"
#include "core/vente/nombres.h"
#include "core/vente/totaux.h"

namespace kivano {
namespace {

constexpr size_t kLignesMax = 200;
constexpr int64_t kQuantiteMax = 999;

// Ticket line of one returned article, checked.
Json ligneSansTicket(const Json& e, int64_t& prixRayon) {
  const std::string label = texteDe(e, "label");
  const std::string nom = "« " + label + " » : ";
  // Lines with no variant or with the "free" variant are refused.
  if (texteDe(e, "variantId").empty() || texteDe(e, "variantId") == "free")
    throw ErreurMetier(nom + "un retour sans ticket ne porte que des articles du catalogue.");
  const auto q = entierOpt(e, "qtyMilli");
  if (!q || *q <= 0) throw ErreurMetier(nom + "quantité à rendre manquante.");
  // Whole units only: 2000 milli is 2 articles, 1500 is refused, and 1 000 000 (1000 units) is
  // over the 999 limit.
  if (*q % 1000 != 0) throw ErreurMetier(nom + "quantité entière attendue.");
  if (*q / 1000 > kQuantiteMax)
    throw ErreurMetier(nom + std::to_string(kQuantiteMax) +
                       " au plus par ligne — un code scanné dans la case Quantité ? Corrigez la quantité.");
  const auto saisi = entierOpt(e, "prixSaisiMilliCents");
  if (!saisi || *saisi < 0) throw ErreurMetier(nom + "un prix ne peut pas être négatif.");
  const auto rayon = entierOpt(e, "prixRayonMilliCents");
  if (!rayon || *rayon < 0) throw ErreurMetier(nom + "prix du rayon illisible.");
  // Capping both prices, with the quantity under 10^6 milli, keeps their product inside int64: 999
  // 000 × 10^12 ≈ 10^18 < 9.2 × 10^18.
  if (*saisi > 1'000'000'000'000LL || *rayon > 1'000'000'000'000LL)
    throw ErreurMetier(nom + "prix hors limite.");
  // The shelf price is handed back only for the correction record; the ticket line is priced at
  // the entered price.
  prixRayon = *rayon;
  const PrixNormalise prix = prixFinNormalise(*saisi);
  Json l = {
      {"variantId", e.at("variantId")}, {"label", label}, {"qtyMilli", *q}, {"unitPriceCents", prix.cents}};
  if (prix.milliCents) l["unitPriceMilliCents"] = *prix.milliCents;
  // VAT defaults to 200000 ppm when the entry gives none.
  l["vatRatePpm"] = entierOu(e, "vatRatePpm", 200000);
  if (auto f = texteOpt(e, "formatId"); f && !f->empty()) {
    const auto contenu = entierOpt(e, "quantiteBaseParFormatMilli");
    if (!contenu || *contenu <= 0) throw ErreurMetier(nom + "contenu du format inconnu.");
    l["formatId"] = *f;
    // Base quantity = qty × content / 1000, rounded half-to-even: 2000 milli of a 1500-milli
    // format gives 3000.
    l["qtyBaseMilli"] = versI64(roundHalfEvenDiv(static_cast<Large>(*q) * *contenu, 1000));
  }
  const int64_t total = totalLigne(*q, prix.cents, prix.milliCents);
  if (const auto eco = entierOpt(e, "ecoTaxeParFormatCents"); eco && *eco > 0) {
    // Eco-tax per format scaled by the quantity: 12 cents × 3000 milli gives 36; a share that
    // rounds to 0 or exceeds the line total is left off.
    const int64_t part = versI64(roundHalfEvenDiv(static_cast<Large>(*eco) * *q, 1000));
    if (part > 0 && part <= total) l["ecoTaxeCents"] = part;
  }
  return l;
}

}  // namespace

Json retourSansTicket(Caisse& c, const Json& d) {
  if (!d.is_object()) throw ErreurMetier("Demande de retour illisible.");
  PiecesEncaissement& p = encaissementDe(c).pieces();
  Json resultat;
  Json bascule = nullptr;
  // Checks, avoir, draft and seal all run in this one closure; resultat and bascule carry its
  // results out.
  p.scelleur->dansLaFile([&] {
    if (p.commerce->estCentrale()) throw ErreurMetier(kRefusCentrale);
    const Json etat = c.etat.lire();
    // Refused until both a fiscal state and an operator exist.
    if (!p.scelleur->etatFiscal().is_object() || !valeurOuNul(etat, "operator").is_object())
      throw ErreurMetier("caisse non initialisée");
    p.session->exigerSessionOuverte();
    if (booleenOu(etat, "trainingMode"))
      throw ErreurMetier(
          "Retour sans ticket impossible en mode école : quittez le mode école pour le faire.");
    const Json& entrees = valeurOuNul(d, "lignes");
    if (!entrees.is_array() || entrees.empty()) throw ErreurMetier("Scannez au moins un article rendu.");
    if (entrees.size() > kLignesMax)
      throw ErreurMetier("Trop d’articles sur un même retour (" + std::to_string(kLignesMax) + " maximum).");
    const std::string motifCode = texteNettoye(texteDe(d, "motifCode"));
    if (motifCode.empty()) throw ErreurMetier("Choisissez le motif du retour.");
    // Parallel arrays: prixRayon[i] is the shelf price of lignes[i].
    Json lignes = Json::array(), prixRayon = Json::array();
    for (const Json& e : entrees) {
      int64_t rayon = 0;
      lignes.push_back(ligneSansTicket(e, rayon));
      prixRayon.push_back(rayon);
    }
    const std::string ref = texteNettoye(texteDe(d, "refAncienTicket"));
    size_t longueur = 0;
    // Counts UTF-8 code points by skipping continuation bytes, so "é" counts once toward the 60.
    for (unsigned char ch : ref) longueur += (ch & 0xC0) != 0x80;
    if (longueur > 60) throw ErreurMetier("Réf. ancien ticket : 60 caractères au plus.");
    // The total comes from the checked lines, so an all-zero-priced return gives 0 and is refused.
    const int64_t total = computeTicketTotals(lignes).totaux.totalCents;
    if (total <= 0) throw ErreurMetier("Retour à 0,00 € : il n’y a rien à rendre en avoir.");

    BaseLocale& b = baseDeLaCaisse(c);
    const std::string registre = texteDe(p.scelleur->etatFiscal(), "registerId");
    NouvelAvoir n;
    n.id = nouvelIdAvoir();
    n.montantCents = total;
    n.customerId = valeurOuNul(d, "customerId");
    n.origine = Json{{"type", "retour"}};
    // The avoir is built here but stored only through the sealing callback below.
    const Json avoir = construireAvoir(b, registre, p.base->commerceId(), n);

    // The day is advanced before the session's businessDate is read, so the ticket carries the
    // date after any rollover.
    bascule = p.session->avancerJour();
    const PlancherVente pl = p.horodatage->plancher();
    EnTeteTicket e;
    e.ticketType = "REFUND";
    e.businessDate = texteDe(valeurOuNul(c.etat.lire(), "session"), "businessDate");
    e.horodatageMs = pl.scelleMs;
    e.operateur = etat.at("operator");
    e.customerId = valeurOuNul(d, "customerId");
    // A single voucher payment equal to the total and tied to the avoir id, so the whole refund
    // goes to the new credit note.
    Json brouillon = construireBrouillon(e, lignes, {PaiementSaisi{"voucher", total, n.id, 0}});
    Json q = {{"nature", "RETOUR"},
              {"motifCode", motifCode},
              {"motifLibelle", texteDe(d, "motifLibelle")},
              {"marchandiseRecuperee", true},
              {"sansTicket", true},
              {"prixRayonMilliCents", prixRayon}};
    const std::string libre = texteNettoye(texteDe(d, "motifCommentaire"));
    if (!libre.empty()) q["motifLibre"] = libre;
    if (!ref.empty()) q["refAncienTicket"] = ref;
    brouillon["correction"] = q;

    const Json produits = produitsDesLignes(c, valeurOuNul(brouillon, "lines"));
    const Json refund = scellerAvecEcritures(c, brouillon, [&](Transaction& t, const Json& scelle) {
      t.add(magasins::AVOIRS, avoir);
      for (const Json& s : entreesSouffrance(scelle, produits, p.base->commerceId(), motifCode, libre,
                                             texteDe(etat.at("operator"), "name")))
        t.add(magasins::SOUFFRANCE, s);
    });
    // Publishes the sealer's public state once the refund is sealed.
    c.etat.modifier({{"fiscal", p.scelleur->etatPublic()}});
    resultat = Json{{"refund", refund}, {"avoir", avoir}};
    // When the floor has a source, a CLOCK_DRIFT event naming the refund's sequence number is
    // journaled after sealing.
    if (pl.source)
      p.journal->journaliser("CLOCK_DRIFT",
                             p.horodatage->evenementPlancher(
                                 pl, {entierOuTexteEntierOpt(refund, "sequenceNumber").value_or(0)}));
  });
  // Journaled after the queued work has returned, using the rollover captured inside it.
  p.session->journaliserBascule(bascule);
  return resultat;
}

}  // namespace kivano
