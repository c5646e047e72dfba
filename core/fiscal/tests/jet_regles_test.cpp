// Pure rules around the journal: labels and warning card, degraded mode,
// clock floor and warnings, payment-method corrections.
#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/fiscal/jet_corrections.h"
#include "core/fiscal/jet_degrade.h"
#include "core/fiscal/jet_evenements.h"
#include "core/fiscal/jet_horloge.h"

using namespace kivano;

// Unknown event types fall back to the raw type string rather than failing, and the catalogue size
// is pinned at 35, so adding or removing a type means updating this count.
TEST(JetEvenements, LibellesEtCarteDEchec) {
  EXPECT_EQ(libelleEvenementJet("CASH_OUT"), "Sortie d’espèces");
  EXPECT_EQ(libelleEvenementJet("INDEMNITE_ANNULEE"),
            "Indemnité annulée par le patron (hors chiffre d’affaires)");
  EXPECT_EQ(typesEvenementJet().size(), 35u);
  EXPECT_EQ(libelleEvenementJet("INCONNU"), "INCONNU");

  // A null failure record yields a null card, which means there is nothing to show.
  EXPECT_TRUE(carteEchecJournal(nullptr).is_null());
  // The input has the same shape as the jetWriteError record: the failure count, the chain, the
  // last event type and the error text.
  Json un{
      {"count", 1}, {"chain", "jet"}, {"eventType", "TRAINING_TOGGLE"}, {"error", "Error : disque plein"}};
  auto carte = carteEchecJournal(un);
  // A count of 1 gives the singular wording, and the "jet" chain is named the technical journal.
  // The detail opens with the event's label (TRAINING_TOGGLE gives "Bascule mode école") followed
  // by the error. rfind with position 0 checks only this prefix, so the rest of the detail text
  // may change.
  EXPECT_EQ(carte["titre"], "1 événement n’a pas pu être écrit au journal technique");
  EXPECT_EQ(
      carte["detail"].get<std::string>().rfind("Dernier échec : Bascule mode école — Error : disque plein. "
                                               "Cet événement ne sera pas rattrapé",
                                               0),
      0u);
  // A count of 3 switches to the plural, the "jet_training" chain is named the training-mode
  // journal, and an unknown event type "X" is still accepted.
  Json trois{{"count", 3}, {"chain", "jet_training"}, {"eventType", "X"}, {"error", "e"}};
  EXPECT_EQ(carteEchecJournal(trois)["titre"],
            "3 événements n’ont pas pu être écrits au journal du mode école");
}

// plancherHorodatage takes the post clock, the last ticket time and an optional server time, and
// returns the instant to seal with and where any floor came from.
TEST(JetHorloge, PlancherDuDernierTicketPuisDuServeur) {
  const int64_t t = 1'800'000'000'000;
  // Worked case: the last ticket (t − 1000) is before t, and the server floor (t + 60000 − 300000
  // = t − 240000) is also before t. The post clock is therefore sealed unchanged and no source is
  // reported.
  auto libre = plancherHorodatage(t, t - 1000, t + 60'000);
  EXPECT_FALSE(libre.source);
  EXPECT_EQ(libre.scelleMs, t);

  // With no server time, a last ticket 2500 ms ahead of the clock becomes the floor, and the lag
  // is reported as 2500.
  auto ticket = plancherHorodatage(t, t + 2500, std::nullopt);
  EXPECT_EQ(ticket.source, "dernier_ticket");
  EXPECT_EQ(ticket.retardMs, 2500);

  // The server floor (its time minus 5 minutes) wins when later still.
  auto serveur = plancherHorodatage(t, t + 2500, t + 10 * 60'000);
  // The server floor t + 600000 − 300000 = t + 300000 is later than the last ticket at t + 2500,
  // so the server floor is the one sealed.
  EXPECT_EQ(serveur.source, "heure_serveur");
  EXPECT_EQ(serveur.scelleMs, t + 5 * 60'000);

  // The payload reports the lag as sealed instant minus post clock (300000), renders both instants
  // through isoUtc, and copies the ticket numbers given as-is.
  Json p = payloadPlancher(serveur, t, {41, 42});
  EXPECT_EQ(p["etat"], "plancher");
  EXPECT_EQ(p["retardMs"], 300'000);
  EXPECT_EQ(p["horlogePoste"], isoUtc(t));
  EXPECT_EQ(p["scelle"], isoUtc(t + 300'000));
  EXPECT_EQ(p["tickets"], Json::array({41, 42}));
}

// dureeHorloge ignores the sign and rounds to whole minutes. 6 min 29 s gives "6 min", 2 h 0 min
// 40 s rounds up to "2 h 1 min", and 59 min 40 s rounds to 60 min, shown as "1 h" with no "0 min".
TEST(JetHorloge, DureesEtAvertissements) {
  EXPECT_EQ(dureeHorloge(-(6 * 60'000 + 29'000)), "6 min");
  EXPECT_EQ(dureeHorloge(2 * 3'600'000 + 40'000), "2 h 1 min");
  EXPECT_EQ(dureeHorloge(3'600'000 - 20'000), "1 h");

  const int64_t t = *lireIso("2026-03-02T08:15:00.000Z");
  // An offset of 299000 ms, with the last ticket a minute before the post clock, produces no
  // message and a null acknowledgement.
  auto rien = avertissementHorloge(t, Json{{"ms", 299'000}, {"le", "x"}}, "2026-03-02T08:14:00.000Z");
  EXPECT_TRUE(rien.messages.empty());
  EXPECT_TRUE(rien.acquittement.is_null());

  // A negative offset means the post is behind the server (here by 7 min). The last ticket is 45
  // minutes after the post clock, so both warnings fire.
  auto deux = avertissementHorloge(t, Json{{"ms", -7 * 60'000}, {"le", "2026-03-02T08:22:00.000Z"}},
                                   "2026-03-02T09:00:00.000Z");
  ASSERT_EQ(deux.messages.size(), 2u);
  EXPECT_EQ(
      deux.messages[0],
      "L’horloge de ce poste a 7 min de retard sur le serveur. Réglez l’heure du poste avant d’encaisser : "
      "elle est scellée dans chaque ticket.");
  EXPECT_NE(deux.messages[1].find("ANTÉRIEURE au dernier ticket (2026-03-02T09:00:00.000Z)"),
            std::string::npos);
  // The reasons are listed in the same order as the messages, ecartMs keeps its sign, and the
  // acknowledgement is tied to the session opening.
  EXPECT_EQ(deux.acquittement["motifs"], Json::array({"ecart_serveur", "avant_dernier_ticket"}));
  EXPECT_EQ(deux.acquittement["etat"], "acquittee");
  EXPECT_EQ(deux.acquittement["moment"], "ouverture_session");
  EXPECT_EQ(deux.acquittement["ecartMs"], -420'000);
}

namespace {

// Builds a minimal ticket with only the fields the correction rules read: register, sequence, type
// and payments.
Json ticketPaye(const std::string& type, Json paiements, int64_t seq = 7) {
  return Json{{"registerId", "REG-0123456789abcdef01234567"},
              {"sequenceNumber", seq},
              {"ticketType", type},
              {"payments", std::move(paiements)}};
}

// Builds a correction payload as the journal stores it. ticketRef comes from refTicketCorrection
// with the same register and sequence, so it matches a ticketPaye built with the same seq. The
// amount is kept as text.
Json correction(const std::string& ancien, const std::string& nouveau, const std::string& montant,
                int64_t seq = 7) {
  return Json{{"ticketRef", refTicketCorrection("REG-0123456789abcdef01234567", seq)},
              {"registerId", "REG-0123456789abcdef01234567"},
              {"sequenceNumber", seq},
              {"ancien", ancien},
              {"nouveau", nouveau},
              {"montantCents", montant},
              {"motif", "erreur de touche"}};
}

// Parses payloads the way a journal reader does and silently drops any that lireCorrectionMoyen
// rejects, so only readable corrections reach paiementsCorriges.
std::vector<CorrectionMoyen> lues(std::initializer_list<Json> payloads) {
  std::vector<CorrectionMoyen> v;
  for (const auto& p : payloads)
    if (auto c = lireCorrectionMoyen(p)) v.push_back(*c);
  return v;
}

}  // namespace

// Corrections are applied when reading: the result is a new payments array, and the ticket itself
// is compared against a copy to prove it was not modified.
TEST(JetCorrections, AppliqueeALaLectureSansToucherLeTicket) {
  const Json ticket = ticketPaye("SALE", Json::array({{{"method", "cash"}, {"amountCents", "1000"}},
                                                      {{"method", "card"}, {"amountCents", "500"}}}));
  const Json copie = ticket;
  auto c = lues({correction("cash", "card", "1000")});
  // The cash payment of 1000 is matched by both method and amount and becomes card. The card
  // payment of 500 is left as it was, and amounts stay as text.
  Json p = paiementsCorriges(ticket, c);
  EXPECT_EQ(p, Json::array({{{"method", "card"}, {"amountCents", "1000"}},
                            {{"method", "card"}, {"amountCents", "500"}}}));
  EXPECT_EQ(ticket, copie);

  // Read through the first correction, a second identical one finds nothing to correct.
  const Json corrige = ticketCorrige(ticket, c);
  EXPECT_THROW(
      {
        try {
          // The arguments are the ticket, the request (old method, new method, cents, reason), the
          // training-mode flag and the closure number. The inner catch checks the message and then
          // rethrows, so EXPECT_THROW still sees the exception type.
          verifierCorrectionMoyen(corrige, {"cash", "card", 1000, "encore"}, false, 0);
        } catch (const ErreurMetier& e) {
          EXPECT_STREQ(e.what(),
                       "Ce ticket ne porte aucun règlement de ce moyen et de ce montant : rien à corriger.");
          throw;
        }
      },
      ErreurMetier);
  // Applied twice from the journal, the second one is a no-op.
  EXPECT_EQ(paiementsCorriges(ticket,
                              lues({correction("cash", "card", "1000"), correction("cash", "card", "1000")})),
            p);
  // Another ticket's correction does not apply.
  EXPECT_EQ(paiementsCorriges(ticket, lues({correction("cash", "card", "1000", 8)})), ticket["payments"]);
}

// The refund's amount is a JSON number here rather than text. Correction matching accepts both
// forms.
TEST(JetCorrections, AvoirEtPayloadsIllisibles) {
  const Json remboursement = ticketPaye("REFUND", Json::array({{{"method", "cash"}, {"amountCents", 1200}}}));
  Json versAvoir = correction("cash", "voucher", "1200");
  // Without avoirId the voucher correction is skipped.
  EXPECT_EQ(paiementsCorriges(remboursement, lues({versAvoir})), remboursement["payments"]);
  // Once avoirId is present, the voucher payment also carries it as instrumentRef.
  versAvoir["avoirId"] = "AV-1";
  Json p = paiementsCorriges(remboursement, lues({versAvoir}));
  EXPECT_EQ(p[0]["method"], "voucher");
  EXPECT_EQ(p[0]["instrumentRef"], "AV-1");

  // Each variant below must be unreadable: no ticketRef, an unknown target method, a target equal
  // to the source, a fractional sequence number, a zero amount, and a non-numeric amount.
  Json sansRef = correction("cash", "card", "1000");
  sansRef.erase("ticketRef");
  Json inconnu = correction("cash", "bitcoin", "1000");
  Json egal = correction("cash", "cash", "1000");
  Json seqFlottante = correction("cash", "card", "1000");
  seqFlottante["sequenceNumber"] = 7.5;
  Json montantNul = correction("cash", "card", "0");
  Json montantTexte = correction("cash", "card", "dix");
  for (const auto& illisible : {sansRef, inconnu, egal, seqFlottante, montantNul, montantTexte})
    EXPECT_FALSE(lireCorrectionMoyen(illisible)) << illisible.dump();
}

// Each case breaks one rule, and the exact messages pin which check fires. Training mode is tested
// before the ticket type, and the ticket type before the methods, so reordering the checks changes
// the answer for requests with several faults.
TEST(JetCorrections, RefusDansLOrdre) {
  const Json vente = ticketPaye("SALE", Json::array({{{"method", "cash"}, {"amountCents", "1000"}}}));
  const Json remb = ticketPaye("REFUND", Json::array({{{"method", "gift_card"}, {"amountCents", "800"}},
                                                      {{"method", "cash"}, {"amountCents", "200"}}}));
  const Json ecole = ticketPaye("TRAINING", vente["payments"]);
  // A meal voucher with an unreturned excess blocks any method change for that payment on this
  // ticket.
  const Json tr = ticketPaye(
      "SALE",
      Json::array({{{"method", "meal_voucher"}, {"amountCents", "1000"}, {"excedentNonRenduCents", "50"}}}));
  // With the ticket at sequence 7, a closure value of 7 refuses the voucher change as already
  // closed, while 6 (checked after the loop) accepts it.
  struct Cas {
    Json ticket;
    DemandeCorrectionMoyen d;
    bool modeEcole;
    int64_t clos;
    const char* message;
  } cas[] = {
      {vente,
       {"cash", "card", 1000, "x"},
       true,
       0,
       "Correction du moyen de paiement impossible en mode école : quittez le mode école pour la faire."},
      {ecole,
       {"cash", "card", 1000, "x"},
       false,
       0,
       "Un ticket école n’a aucun effet comptable : il n’y a rien à corriger."},
      {vente,
       {"cash", "cash", 1000, "x"},
       false,
       0,
       "Le nouveau moyen de paiement est identique à l’ancien."},
      {vente, {"cash", "online", 1000, "x"}, false, 0, "Un paiement en ligne ne se corrige pas à la caisse."},
      {vente,
       {"cash", "card", 1000, "  "},
       false,
       0,
       "Indiquez la raison de la correction : elle est journalisée."},
      {vente, {"cash", "card", 0, "x"}, false, 0, "Le montant à corriger doit être supérieur à zéro."},
      {vente,
       {"cash", "voucher", 1000, "x"},
       false,
       0,
       "Seul un remboursement peut être changé en avoir : une vente ne se paie pas par un bon qui n’existe "
       "pas."},
      {remb,
       {"gift_card", "voucher", 800, "x"},
       false,
       0,
       "Seul un remboursement en argent (espèces, carte, chèque, virement, titre-restaurant) peut être "
       "changé en "
       "avoir."},
      {remb,
       {"cash", "voucher", 200, "x"},
       false,
       7,
       "La journée de ce remboursement est déjà clôturée (Z scellé) : il ne peut plus être changé en avoir."},
      {vente,
       {"cash", "card", 999, "x"},
       false,
       0,
       "Ce ticket ne porte aucun règlement de ce moyen et de ce montant : rien à corriger."},
      {tr,
       {"meal_voucher", "card", 1000, "x"},
       false,
       0,
       "Un titre-restaurant papier de ce ticket a laissé un excédent non rendu : le moyen d’un "
       "titre-restaurant ne "
       "se corrige pas sur ce ticket."},
  };
  // Any accepted case is a failure, and each message must match exactly.
  for (const auto& c : cas) {
    try {
      verifierCorrectionMoyen(c.ticket, c.d, c.modeEcole, c.clos);
      ADD_FAILURE() << "accepté : " << c.message;
    } catch (const ErreurMetier& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_NO_THROW(verifierCorrectionMoyen(remb, {"cash", "voucher", 200, "x"}, false, 6));
  // droitCorrectionMoyen names the permission the change requires, which depends on the target
  // method: credit needs "ardoises" and card needs "rembourser_annuler".
  EXPECT_EQ(droitCorrectionMoyen("cash", "credit"), "ardoises");
  EXPECT_EQ(droitCorrectionMoyen("cash", "card"), "rembourser_annuler");
}

// Passes are one minute apart and each lasts 1 s. apresPasse returns the events the tracker wants
// journaled after that pass.
TEST(JetDegrade, TroisEchecsPuisRetourEtCentralisation) {
  SuiviModeDegrade suivi;
  const int64_t t0 = *lireIso("2026-03-02T08:00:00.000Z");
  auto passe = [&](int n, bool succes, int64_t enAttente, bool horsLigne = false) {
    PasseSyncFiscale p;
    p.succes = succes;
    p.horsLigne = horsLigne;
    p.erreur = succes ? Json(nullptr) : Json("hors_ligne");
    p.debutMs = t0 + n * 60'000;
    p.finMs = p.debutMs + 1'000;
    p.enAttente = enAttente;
    return suivi.apresPasse(p);
  };
  // The first two consecutive failures emit nothing.
  EXPECT_TRUE(passe(0, false, 4, true).empty());
  EXPECT_TRUE(passe(1, false, 5, true).empty());
  // The third consecutive failure opens the episode. "since" is the start of the first failed
  // pass, and the reason comes from the horsLigne flag.
  auto debut = passe(2, false, 5, true);
  ASSERT_EQ(debut.size(), 1u);
  EXPECT_EQ(debut[0].eventType, "DEGRADED_MODE_START");
  EXPECT_EQ(debut[0].payload["reason"], "offline");
  EXPECT_EQ(debut[0].payload["since"], "2026-03-02T08:00:00.000Z");
  EXPECT_EQ(debut[0].payload["passesFailed"], 3);
  EXPECT_TRUE(passe(3, false, 6).empty());  // written once per episode

  // The success closes the episode. The duration is the end of this pass (t0 + 240000 + 1000)
  // minus since (t0), giving 241000. itemsFlushed is 6, taken from the last failed pass and not
  // from this pass's 0.
  auto fin = passe(4, true, 0);
  ASSERT_EQ(fin.size(), 2u);
  EXPECT_EQ(fin[0].eventType, "DEGRADED_MODE_END");
  EXPECT_EQ(fin[0].payload["durationMs"], 4 * 60'000 + 1'000);
  EXPECT_EQ(fin[0].payload["passesFailed"], 4);
  EXPECT_EQ(fin[1].eventType, "DATA_CENTRALIZED");
  EXPECT_EQ(fin[1].payload["itemsFlushed"], 6);

  // Two failures then a success: no episode, the count starts again.
  passe(5, false, 1);
  passe(6, false, 1);
  // A success after only two failures resets the count, so the single failure that follows opens
  // no episode.
  EXPECT_TRUE(passe(7, true, 1).empty());
  EXPECT_TRUE(passe(8, false, 1).empty());
  // degrade() reports whether an episode is currently open.
  EXPECT_FALSE(suivi.degrade());
}
