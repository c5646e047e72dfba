// The journal writer, its start-up work and the training mode, on a real
// shop database with the real native key service (in-memory credential store).
#include "core/fiscal/jet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/caisse.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/installation.h"
#include "core/fiscal/jet_corrections.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/jet_installation.h"
#include "core/fiscal/jet_lecture.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/fiscal/tests/outils_fiscaux.h"

namespace kivano {
namespace {

// Runs each test against a shop database with the real native key service; the fixture provides
// boucle, etat, caisse, bases and natives.
class JetCaisse : public test::AvecCaisseFiscale {
 protected:
  // Identity load then the journal's start checks, as the boot does them.
  BilanDemarrageJet demarrer() {
    // Runs on the loop. The loaded identity is stored under "fiscal" in the state before
    // verificationsJournal runs, which then returns the start-up report.
    return boucle.executer([&] {
      etat.modifier({{"fiscal", caisse->crochets.chargerIdentiteFiscale(*caisse)}});
      return verificationsJournal(*caisse);
    });
  }
  // The formation flag selects the training journal instead of the real one.
  std::vector<Json> journal(bool formation = false) { return allJetEntries(bases->db(), formation); }
  // Payloads are stored as canonical text, so they are parsed before fields are compared.
  Json charge(const Json& entree) { return Json::parse(entree["payloadCanonical"].get<std::string>()); }
  // The current public key, used to verify the chains.
  std::string cle() { return identiteFiscale(*caisse).etat()["publicKeyHex"]; }
  // logJet returns an empty optional when the write fails, unless OptionsJet.relancer asks for the
  // error to be rethrown.
  std::optional<Json> ecrire(const std::string& type, const Json& payload, const OptionsJet& o = {}) {
    return boucle.executer([&] { return logJet(*caisse, type, payload, o); });
  }
  // Makes every journal write fail at the signing step. Clearing natives.remplacements restores
  // the real service.
  void signatureEnPanne() {
    natives.remplacements["fiscal_sign"] = [](const Json&, CommandesNatives&) -> Json {
      throw ErreurCommande("CLE_ABSENTE : aucune cle fiscale pour ce registre");
    };
  }
};

TEST_F(JetCaisse, GeneseDesDeuxJournauxAvecLesTicketsExistants) {
  // A till whose journal is empty while a ticket already exists.
  boucle.executer([&] { caisse->crochets.chargerIdentiteFiscale(*caisse); });
  // The ticket is sealed directly, so the journal is still empty when the start checks run.
  scellerEtEnregistrerTicket(identiteFiscale(*caisse), bases->db(), natives, test::brouillonVente());

  // The first start writes a genesis entry on both chains and reports no version change.
  auto bilan = demarrer();
  EXPECT_TRUE(bilan.geneseJet);
  EXPECT_TRUE(bilan.geneseEcole);
  EXPECT_FALSE(bilan.changementVersion);

  auto jet = journal();
  ASSERT_EQ(jet.size(), 1u);
  EXPECT_EQ(jet[0]["sequenceNumber"], 1);
  EXPECT_EQ(jet[0]["eventType"], "REGISTER_PAIRED");
  // A genesis entry chains to 64 zeros. It has no operator because none is set in the state.
  EXPECT_EQ(jet[0]["prevHash"], std::string(64, '0'));
  EXPECT_TRUE(jet[0]["operatorId"].is_null());
  Json p = charge(jet[0]);
  EXPECT_EQ(p["registerId"], identiteFiscale(*caisse).etat()["registerId"]);
  EXPECT_EQ(p["publicKeyHex"], cle());
  EXPECT_EQ(p["keyMode"], "NATIVE_ACTIVE");
  EXPECT_EQ(p["commerceId"], "local");
  EXPECT_EQ(p["dbVersion"], DB_VERSION);
  EXPECT_TRUE(p["deviceId"].is_string());
  // existingTicketSeq records the ticket already sealed before the journal existed. The closure
  // field is absent because no closure exists.
  EXPECT_EQ(p["existingTicketSeq"], 1);
  EXPECT_FALSE(p.contains("existingClosureSeq"));
  EXPECT_FALSE(p.contains("training"));

  // The training genesis is flagged as training and does not repeat the ticket count.
  auto ecole = journal(true);
  ASSERT_EQ(ecole.size(), 1u);
  EXPECT_EQ(ecole[0]["sequenceNumber"], 1);
  EXPECT_EQ(charge(ecole[0])["training"], true);
  EXPECT_FALSE(charge(ecole[0]).contains("existingTicketSeq"));

  EXPECT_TRUE(verifierChaine("JET", jet, cle()).empty());
  EXPECT_TRUE(verifierChaine("JET", ecole, cle()).empty());
  // The journal head is copied back into the state's fiscal section.
  EXPECT_EQ(etat.instantane()["fiscal"]["lastJetSeq"], 1);

  // A second start writes nothing new.
  demarrer();
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal(true).size(), 1u);
}

TEST_F(JetCaisse, ChangementDeVersionJournaliseUneFois) {
  demarrer();
  // An entry left by the previous version of the software.
  IdentiteFiscale& identite = identiteFiscale(*caisse);
  const Json avant = identite.etat();
  // Entry 2 is stamped with an older software version and committed, and the commit result is
  // adopted as the identity's new head.
  Json entree = construireEntreeJet(avant["registerId"], 2, "OPEN_SESSION", "2026-03-01T08:00:00.000Z",
                                    nullptr, Json::object(), avant["prevJetHash"], "0.2.291");
  identite.adopter(commitJetEntry(bases->db(), scellerPourIdentite(identite, "JET", entree, natives), avant));

  // The first start writes a VERSION_CHANGE entry as number 3. The next start reports no change
  // and writes nothing.
  EXPECT_TRUE(demarrer().changementVersion);
  EXPECT_FALSE(demarrer().changementVersion);
  auto jet = journal();
  ASSERT_EQ(jet.size(), 3u);
  EXPECT_EQ(jet[2]["eventType"], "VERSION_CHANGE");
  // The canonical payload puts "from" before "to".
  EXPECT_EQ(jet[2]["payloadCanonical"], R"({"from":"0.2.291","to":"0.2.292"})");
  EXPECT_TRUE(verifierChaine("JET", jet, cle()).empty());
}

TEST_F(JetCaisse, RupturesDeSequenceEcritesAuDemarrage) {
  demarrer();
  for (int i = 0; i < 3; ++i)
    scellerEtEnregistrerTicket(identiteFiscale(*caisse), bases->db(), natives, test::brouillonVente());
  // The stored head lags behind the tickets (a record committed without its head).
  Json stocke = *metaGet(bases->db(), "fiscalState");
  // The stored head is rolled back to 1 while the ticket chain reaches 3.
  stocke["lastSequence"] = 1;
  metaSet(bases->db(), "fiscalState", stocke);

  auto bilan = demarrer();
  // One SEQUENCE_BREAK entry is written, with gap = found − persisted = 3 − 1 = 2.
  EXPECT_EQ(bilan.ruptures, 1);
  auto jet = journal();
  ASSERT_EQ(jet.back()["eventType"], "SEQUENCE_BREAK");
  EXPECT_EQ(charge(jet.back()),
            (Json{{"chain", "ticket"}, {"persistedSeq", 1}, {"foundSeq", 3}, {"gap", 2}}));
  // Once written, the break leaves no pending events on the identity.
  EXPECT_TRUE(identiteFiscale(*caisse).evenementsEnAttente().empty());

  // A later start finds no break and adds no entry.
  EXPECT_EQ(demarrer().ruptures, 0);
  EXPECT_EQ(journal().size(), jet.size());
}

TEST_F(JetCaisse, MontantsEtAccentsRelusEtVerifies) {
  demarrer();
  // With no operatorId option, the operator in the state becomes the entry's operatorId.
  etat.modifier({{"operator", {{"id", "c-7"}, {"name", "Zoé"}}}});
  Json payload{{"movementId", "CM-1"},
               {"sessionId", "S-1"},
               {"type", "sortie"},
               {"amountCents", int64_t{-1250}},
               {"reason", "Dépôt à la banque — 12,50 €"},
               {"motif", "Crème \"brûlée\"\n"}};
  auto e = ecrire("CASH_OUT", payload);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["operatorId"], "c-7");

  auto jet = journal();
  const Json lu = jet.back();
  EXPECT_EQ(lu, *e);
  const std::string texte = lu["payloadCanonical"];
  // The negative amount is written as text in the canonical form, and non-ASCII characters appear
  // literally rather than escaped.
  EXPECT_NE(texte.find(R"("amountCents":"-1250")"), std::string::npos);
  EXPECT_NE(texte.find("Dépôt à la banque — 12,50 €"), std::string::npos);
  Json relu = Json::parse(texte);
  EXPECT_EQ(relu["reason"], payload["reason"]);
  EXPECT_EQ(relu["motif"], payload["motif"]);
  // Independent check: SHA-256 of the canonical text, Ed25519 over the hash text.
  EXPECT_EQ(sha256Hex(texteCanoniqueDe("JET", lu)), lu["hash"]);
  // The signature covers the hash text, not the payload.
  EXPECT_TRUE(verifierSignature(lu["hash"].get<std::string>(), lu["signature"].get<std::string>(), cle()));
  EXPECT_TRUE(verifierChaine("JET", jet, cle()).empty());

  // The caller may name another operator, or none.
  OptionsJet o;
  // An explicit null operatorId overrides the state's operator.
  o.operatorId = Json(nullptr);
  EXPECT_TRUE((*ecrire("ANOMALY", {{"scope", "print"}}, o))["operatorId"].is_null());
}

TEST_F(JetCaisse, EchecDEcritureCompteEtNeLaissePasDeTrou) {
  demarrer();
  signatureEnPanne();
  // Both failing writes return empty, and each one increments the failure count.
  EXPECT_FALSE(ecrire("CASH_IN", {{"amountCents", 500}}));
  EXPECT_FALSE(ecrire("DUPLICATA", Json::object()));
  // The failure record keeps the last event type and chain, and an error text prefixed with the
  // exception type. The same record is mirrored into the state.
  Json echec = *metaGet(bases->db(), "jetWriteError");
  EXPECT_EQ(echec["count"], 2);
  EXPECT_EQ(echec["eventType"], "DUPLICATA");
  EXPECT_EQ(echec["chain"], "jet");
  // The native signing error reaches the caller as IdentiteCaisseIndisponible, not as the native
  // message.
  EXPECT_EQ(echec["error"], "IdentiteCaisseIndisponible : Identité sécurisée de cette caisse indisponible.");
  EXPECT_TRUE(echec["at"].is_string());
  EXPECT_EQ(boucle.executer([&] { return etat.champ("jetWriteError"); }), echec);

  // `relancer` hands the error to the caller, and it is still counted.
  OptionsJet o;
  // When relancer returns true, the error is rethrown to the caller, and the count still rises to
  // 3.
  o.relancer = [](const std::exception&) { return true; };
  EXPECT_THROW(ecrire("CASH_IN", Json::object(), o), IdentiteCaisseIndisponible);
  EXPECT_EQ((*metaGet(bases->db(), "jetWriteError"))["count"], 3);

  // Back to normal: the next entry follows the head, the failures left no hole.
  natives.remplacements.clear();
  auto e = ecrire("CASH_IN", Json::object());
  ASSERT_TRUE(e);
  // Number 2 follows the genesis directly, so the failed attempts used up no sequence numbers.
  EXPECT_EQ((*e)["sequenceNumber"], 2);
  EXPECT_TRUE(verifierChaine("JET", journal(), cle()).empty());
  EXPECT_EQ((*metaGet(bases->db(), "jetWriteError"))["count"], 3);  // never cleared

  // A guard that fails writes nothing and counts nothing.
  OptionsJet garde;
  // The guard receives the fiscal state. lastJetSeq is 2 here, so the guard returns false and the
  // write is skipped.
  garde.guard = [](const Json& etatFiscal) { return etatFiscal["lastJetSeq"] == 99; };
  EXPECT_FALSE(ecrire("CASH_IN", Json::object(), garde));
  EXPECT_EQ(journal().size(), 2u);
}

// Switching takes two steps. basculerModeEcole only stores a pending request, and
// confirmerModeEcole journals TRAINING_TOGGLE before flipping the mode.
TEST_F(JetCaisse, ModeEcoleBasculeSeulementSiJournalise) {
  demarrer();
  auto appeler = [&](const std::string& nom, const Json& a = Json::object()) {
    return actions.appeler(nom, a);
  };
  appeler("basculerModeEcole", {{"enabled", true}});
  EXPECT_EQ(etat.instantane()["ecoleAConfirmer"], (Json{{"enabled", true}}));

  signatureEnPanne();
  try {
    // When the journal write fails, confirming raises ErreurMetier, leaves the mode unchanged, and
    // drops the pending request, so basculer must be called again.
    appeler("confirmerModeEcole");
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), "Journal sécurisé indisponible : le mode école n’a pas été changé.");
  }
  EXPECT_EQ(etat.instantane()["trainingMode"], false);
  EXPECT_TRUE(etat.instantane()["ecoleAConfirmer"].is_null());

  natives.remplacements.clear();
  appeler("basculerModeEcole", {{"enabled", true}});
  appeler("confirmerModeEcole");
  EXPECT_EQ(etat.instantane()["trainingMode"], true);
  auto jet = journal();
  EXPECT_EQ(jet.back()["eventType"], "TRAINING_TOGGLE");
  // sessionId and businessDate are null because no session is open.
  EXPECT_EQ(charge(jet.back()), (Json{{"enabled", true}, {"sessionId", nullptr}, {"businessDate", nullptr}}));
  // Training entries still go to the real journal; the training one keeps its genesis only.
  EXPECT_EQ(journal(true).size(), 1u);

  // The mode survives a restart through the journal.
  boucle.executer([&] { etat.modifier({{"trainingMode", false}}); });
  // After the state is reset to false, the start checks report training mode as on and write it
  // back into the state.
  EXPECT_EQ(demarrer().trainingMode, true);
  EXPECT_EQ(etat.instantane()["trainingMode"], true);
  // The pending request was used by the previous confirmation.
  EXPECT_THROW(appeler("confirmerModeEcole"), ErreurMetier);  // nothing pending
}

// On the training chain, number 2 follows the training genesis. Each chain keeps its own sequence
// and hash in the fiscal state, and the real journal keeps only its genesis.
TEST_F(JetCaisse, JournalEcoleSurSaPropreChaine) {
  demarrer();
  OptionsJet o;
  o.chain = kJetTraining;
  auto e = ecrire("ANOMALY", {{"scope", "print"}}, o);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["sequenceNumber"], 2);
  auto ecole = journal(true);
  ASSERT_EQ(ecole.size(), 2u);
  EXPECT_EQ((*e)["prevHash"], ecole[0]["hash"]);
  EXPECT_TRUE(verifierChaine("JET", ecole, cle()).empty());
  EXPECT_EQ(journal().size(), 1u);
  const Json f = identiteFiscale(*caisse).etat();
  EXPECT_EQ(f["lastJetTrainingSeq"], 2);
  EXPECT_EQ(f["prevJetTrainingHash"], (*e)["hash"]);
  EXPECT_EQ(f["lastJetSeq"], 1);
}

TEST_F(JetCaisse, EcrivainsSimultanesSansTrou) {
  demarrer();
  // A second window of the same till: its own connection and its own
  // in-memory head, which goes stale as soon as the first window writes.
  IdentiteFiscale autreFenetre;
  // The second window starts from a copy of the current head. It writes through ecrireEntreeJet
  // directly rather than through the loop.
  autreFenetre.adopter(identiteFiscale(*caisse).etat());
  ContexteJet autre{autreFenetre, *base, natives, [] { return Json(nullptr); }, nullptr};

  constexpr int parFil = 15;
  // A write that loses the race twice in a row (one retry only) is not lost
  // silently: it is counted in jetWriteError, which lives in the shared
  // database, so both windows' failures add up there. Under load that can happen.
  std::atomic<int> reussites{0}, echecs{0}, echecsAutre{0};
  std::vector<std::thread> fils;
  // Two threads write through the loop and a third through the other context, giving 45 attempts
  // racing for the same sequence numbers.
  for (int f = 0; f < 2; ++f)
    fils.emplace_back([&, f] {
      for (int i = 0; i < parFil; ++i) {
        const bool ecrite = static_cast<bool>(boucle.executer([&] {
          return logJet(*caisse, "CASH_IN", {{"fil", f}, {"i", i}});
        }));
        (ecrite ? reussites : echecs)++;
      }
    });
  fils.emplace_back([&] {
    for (int i = 0; i < parFil; ++i)
      if (!ecrireEntreeJet(autre, "CASH_OUT", {{"i", i}})) echecsAutre++;
  });
  for (auto& t : fils) t.join();

  auto jet = journal();
  // Sequence numbers run from 1 with no gap or duplicate, even though one writer's in-memory head
  // is stale.
  for (size_t i = 0; i < jet.size(); ++i) EXPECT_EQ(jet[i]["sequenceNumber"], static_cast<int64_t>(i + 1));
  EXPECT_TRUE(verifierChaine("JET", jet, cle()).empty());
  // More than one thread's worth of successes proves the loop writers were not mostly failing.
  EXPECT_GT(reussites.load(), parFil);
  // Failures are checked only if some happened. The shared count must equal the failures of all
  // three threads combined.
  if (echecs + echecsAutre > 0) {
    const Json erreur = *metaGet(bases->db(), "jetWriteError");
    EXPECT_EQ(erreur.value("count", int64_t{0}), echecs.load() + echecsAutre.load());
  }
  // The total is the genesis, plus the loop successes, plus the CASH_OUT entries. The other
  // window's successes are counted from the journal, since only its failures are tallied.
  EXPECT_EQ(jet.size(), static_cast<size_t>(1 + reussites.load()) +
                            static_cast<size_t>(std::count_if(jet.begin(), jet.end(), [](const Json& e) {
                              return e["eventType"] == "CASH_OUT";
                            })));
  // The head in the database is the last entry.
  EXPECT_EQ((*metaGet(bases->db(), "fiscalState"))["prevJetHash"], jet.back()["hash"]);
}

TEST_F(JetCaisse, PageDuJournalFiltresEtTete) {
  demarrer();
  ecrire("CASH_IN", {{"motif", "Fond de caisse"}});
  ecrire("CASH_OUT", {{"motif", "DÉPÔT banque"}});
  ecrire("CASH_OUT", {{"motif", "Achat timbres"}});
  const Json fiscal = identiteFiscale(*caisse).etat();

  // With no filter, the page lists newest first, so number 4 comes first and the paired-register
  // genesis comes last. The first unfiltered page carries teteConforme and manquants, and a null
  // suivant means there is no further page.
  Json tout = lirePageJournal(bases->db(), {}, fiscal);
  ASSERT_EQ(tout["entrees"].size(), 4u);
  EXPECT_EQ(tout["entrees"][0]["sequenceNumber"], 4);
  EXPECT_EQ(tout["entrees"][3]["libelle"], "Appairage de la caisse");
  EXPECT_EQ(tout["teteConforme"], true);
  EXPECT_EQ(tout["manquants"], Json::array());
  EXPECT_TRUE(tout["suivant"].is_null());
  for (const auto& e : tout["entrees"]) EXPECT_EQ(e["verifiee"], true);

  FiltresJournal texte;
  texte.texte = "dépôt";  // accents and case ignored on both sides
  Json p = lirePageJournal(bases->db(), texte, fiscal);
  ASSERT_EQ(p["entrees"].size(), 1u);
  EXPECT_EQ(p["entrees"][0]["payload"]["motif"], "DÉPÔT banque");
  // manquants is omitted once a filter is applied.
  EXPECT_FALSE(p.contains("manquants"));

  FiltresJournal parLibelle;
  // The text filter also searches the label, so it matches both CASH_OUT entries.
  parLibelle.texte = "SORTIE D’ESP";
  EXPECT_EQ(lirePageJournal(bases->db(), parLibelle, fiscal)["entrees"].size(), 2u);

  FiltresJournal type;
  type.eventType = "CASH_IN";
  // Entries written now fall inside the first date range and none are dated before the second
  // bound.
  type.du = "2000-01-01";
  type.au = "2999-12-31";
  EXPECT_EQ(lirePageJournal(bases->db(), type, fiscal)["entrees"].size(), 1u);
  type.au = "2001-01-01";
  EXPECT_EQ(lirePageJournal(bases->db(), type, fiscal)["entrees"].size(), 0u);

  FiltresJournal suite;
  // The avant filter returns entries numbered below 3, so entries 2 and 1. Pages after the first
  // omit teteConforme.
  suite.avant = 3;
  Json bas = lirePageJournal(bases->db(), suite, fiscal);
  ASSERT_EQ(bas["entrees"].size(), 2u);
  EXPECT_FALSE(bas.contains("teteConforme"));

  // A head that does not match the newest entry is reported.
  Json decale = fiscal;
  // The head claims number 5 while the newest entry is 4, so the head is reported as not matching.
  decale["lastJetSeq"] = 5;
  EXPECT_EQ(lirePageJournal(bases->db(), {}, decale)["teteConforme"], false);
}

TEST_F(JetCaisse, CorrectionDuMoyenDePaiementJournaliseeEtRelue) {
  demarrer();
  Json brouillon = test::brouillonVente();
  // A price of 1500 is covered by 1000 in cash plus 500 by card.
  brouillon["lines"][0]["unitPriceCents"] = 1500;
  brouillon["payments"] = {{{"method", "cash"}, {"amountCents", 1000}},
                           {{"method", "card"}, {"amountCents", 500}}};
  const Json ticket = scellerEtEnregistrerTicket(identiteFiscale(*caisse), bases->db(), natives, brouillon);

  Json demande{{"sequenceNumber", ticket["sequenceNumber"]},
               {"ancien", "cash"},
               {"nouveau", "card"},
               {"montantCents", 1000},
               {"motif", "Carte passée, espèces saisies"}};
  // The action returns the ticket's payments as corrected, with amounts as text.
  Json r = actions.appeler("corrigerMoyenPaiement", demande);
  EXPECT_EQ(r["payments"],
            Json::parse(R"([{"amountCents":"1000","method":"card"},{"amountCents":"500","method":"card"}])"));

  const Json entree = journal().back();
  EXPECT_EQ(entree["eventType"], "PAYMENT_METHOD_CORRECTION");
  Json p = charge(entree);
  // ticketRef is the register id followed by "-" and the sequence number. apresCloture is false
  // because no closure exists, and ticketHash ties the correction to the sealed ticket.
  EXPECT_EQ(p["ticketRef"], ticket["registerId"].get<std::string>() + "-1");
  EXPECT_EQ(p["montantCents"], "1000");
  EXPECT_EQ(p["apresCloture"], false);
  EXPECT_EQ(p["ticketHash"], ticket["hash"]);
  // The sealed ticket is untouched; readers get it through the journal.
  EXPECT_EQ(*getTicket(bases->db(), 1), ticket);
  // Reading the corrections back from the journal gives the same payments the action returned.
  EXPECT_EQ(paiementsCorriges(ticket, correctionsMoyenEnregistrees(bases->db())), r["payments"]);

  try {
    // A repeated request is checked against the already-corrected reading, so it is refused and no
    // entry is added.
    actions.appeler("corrigerMoyenPaiement", demande);
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(),
                 "Ce ticket ne porte aucun règlement de ce moyen et de ce montant : rien à corriger.");
  }
  EXPECT_EQ(journal().back(), entree);
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

// Generic journal-writing names are not exposed as actions. Every forged call fails as an unknown
// action, and neither journal changes.
TEST_F(JetCaisse, AucuneActionNEcritUnEvenementChoisiParLaPage) {
  demarrer();
  const auto avant = journal();
  const auto avantEcole = journal(true);
  // The forged requests are a negative correction, a training toggle, and a closure aimed at the
  // training chain.
  const std::vector<Json> forges = {
      {{"eventType", "PAYMENT_METHOD_CORRECTION"}, {"payload", {{"montantCents", -5000}}}},
      {{"eventType", "TRAINING_TOGGLE"}, {"payload", {{"enabled", true}}}},
      {{"eventType", "CLOSURE_Z"}, {"payload", Json::object()}, {"chain", "jet_training"}},
  };
  for (const char* nom : {"logJet", "journaliser", "ecrireJet"})
    for (const auto& f : forges) {
      try {
        boucle.executer([&] { return actions.appeler(nom, f); });
        ADD_FAILURE() << nom << " accepté";
      } catch (const ErreurMetier& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Action inconnue : ") + nom);
      }
    }
  EXPECT_EQ(journal(), avant);
  EXPECT_EQ(journal(true), avantEcole);

  // The till's own operations still write through the internal interface.
  auto e = boucle.executer([&] { return caisse->journal("CASH_IN", Json{{"montantCents", 500}}); });
  // caisse->journal is the internal write path, and it adds exactly one entry.
  ASSERT_TRUE(e);
  EXPECT_EQ(journal().size(), avant.size() + 1);
  // The wiring check passes for the installed till and throws runtime_error for a Caisse built
  // bare without any installation.
  EXPECT_NO_THROW(verifierCablageJournal(*caisse));
  Caisse nue{boucle, etat, actions, natives};
  EXPECT_THROW(verifierCablageJournal(nue), std::runtime_error);
}

}  // namespace
}  // namespace kivano
