// The till's integrity check on a real shop database: what it must see.
#include "core/fiscal/verification_integrite.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/caisse.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/fiscal/tests/outils_fiscaux.h"

namespace kivano {
namespace {

// The four stores that `apres` snapshots, lets an alteration write, and restores. Restoration uses
// this same list, so a change to any other store would not be undone between cases.
const std::vector<std::string> kMagasins = {magasins::TICKETS, magasins::JET, magasins::JET_TRAINING,
                                            magasins::CLOSURES};

// Each test starts from a till with its fiscal identity loaded into the state, three sealed
// tickets and two cash-movement journal entries. The cases below address those tickets directly as
// keys 1, 2 and 3.
class Integrite : public test::AvecCaisseFiscale {
 protected:
  void SetUp() override {
    // The identity is put into the state before the journal checks and before any sealing, because
    // `scellerEtEnregistrerTicket` and `logJet` both go through `identiteFiscale(*caisse)`.
    test::AvecCaisseFiscale::SetUp();
    boucle.executer([&] {
      etat.modifier({{"fiscal", caisse->crochets.chargerIdentiteFiscale(*caisse)}});
      verificationsJournal(*caisse);
    });
    for (int i = 0; i < 3; ++i)
      scellerEtEnregistrerTicket(identiteFiscale(*caisse), bases->db(), natives, test::brouillonVente());
    // These two entries, added after startup, are why the test below can assert `lastJetSeq` ≥ 3
    // and alter the last journal entry without touching the first.
    boucle.executer([&] {
      logJet(*caisse, "CASH_IN", {{"montantCents", 500}});
      logJet(*caisse, "CASH_OUT", {{"montantCents", 200}});
    });
  }
  BaseLocale& db() { return bases->db(); }
  // Runs the full check against the heads announced in the fiscal state, so a store that is
  // internally consistent but shorter than announced is still reported.
  Json verifier() { return verifierIntegrite(db(), identiteFiscale(*caisse).etat()).versJson(); }

  // The check after `alterer` touched the stores; everything is put back afterwards.
  Json apres(const std::function<void(Transaction&)>& alterer) {
    // The snapshot is read before any change. Restoring with clear-then-add rebuilds each store
    // from it exactly, which undoes edits, removals and additions alike.
    std::map<std::string, std::vector<Json>> copies;
    db().lire(kMagasins, [&](Transaction& t) {
      for (const auto& m : kMagasins) copies[m] = t.all(m);
    });
    // The alteration commits in its own write transaction, so `verifier` reads the altered data.
    db().ecrire(kMagasins, [&](Transaction& t) { alterer(t); });
    Json r = verifier();
    db().ecrire(kMagasins, [&](Transaction& t) {
      for (const auto& m : kMagasins) {
        t.clear(m);
        for (const auto& e : copies[m]) t.add(m, e);
      }
    });
    return r;
  }
};

// Flattens each finding into "chain kind #seq detail", keeping the reported order. `dump()` prints
// the number bare, giving for example "tickets hash_mismatch #2 …", so cases compare order and
// text exactly.
std::vector<std::string> constats(const Json& r) {
  std::vector<std::string> v;
  for (const auto& e : r["errors"])
    v.push_back(e["chain"].get<std::string>() + " " + e["kind"].get<std::string>() + " #" +
                e["sequenceNumber"].dump() + " " + e["detail"].get<std::string>());
  return v;
}

TEST_F(Integrite, ChaqueAlterationEstVue) {
  const Json sain = verifier();
  ASSERT_TRUE(sain["ok"]) << sain.dump();
  // Read from the fiscal state rather than hard-coded, so the journal cases stay right whatever
  // startup logged.
  const int64_t dernierJet = identiteFiscale(*caisse).etat()["lastJetSeq"];
  ASSERT_GE(dernierJet, 3);
  // Clearing the training journal is only visible if the state announces at least one entry; the
  // expected text relies on that head being n° 1.
  ASSERT_GE(identiteFiscale(*caisse).etat().value("lastJetTrainingSeq", 0), 1);

  struct Cas {
    const char* nom;
    std::function<void(Transaction&)> alterer;
    std::vector<std::string> attendu;
  };
  const std::vector<Cas> cas = {
      {"ticket modifié",
       [](Transaction& t) {
         // Only ticket 2's own hash fails. Ticket 3 links to ticket 2's stored hash, which is
         // unchanged, so no chain_break follows.
         Json x = *t.get(magasins::TICKETS, Json(2));
         x["totals"]["totalCents"] = "215";
         t.put(magasins::TICKETS, x);
       },
       {"tickets hash_mismatch #2 empreinte recalculée ≠ empreinte stockée (donnée altérée)"}},
      {"signature d’un ticket remplacée par celle d’un autre",
       [](Transaction& t) {
         Json x = *t.get(magasins::TICKETS, Json(1));
         // The hash is untouched, so the only finding is the Ed25519 signature check on ticket 1.
         x["signature"] = (*t.get(magasins::TICKETS, Json(2)))["signature"];
         t.put(magasins::TICKETS, x);
       },
       {"tickets bad_signature #1 signature Ed25519 invalide"}},
      {"entrée du journal modifiée",
       [&](Transaction& t) {
         // The last entry has no successor, so only its hash mismatches; no chain break follows.
         Json x = *t.get(magasins::JET, Json(dernierJet));
         x["eventType"] = "CASH_IN";
         t.put(magasins::JET, x);
       },
       {"jet hash_mismatch #" + std::to_string(dernierJet) +
        " JET : empreinte recalculée ≠ empreinte stockée"}},
      {"plus ancienne entrée du journal supprimée",
       [](Transaction& t) { t.remove(magasins::JET, Json(1)); },
       {"jet chain_break #2 JET : chaînage rompu",
        "jet sequence_gap #2 JET : séquence attendue 1, trouvée 2"}},
      {"journal école vidé",
       [](Transaction& t) { t.clear(magasins::JET_TRAINING); },
       {"cross cross_chain_mismatch #0 état fiscal : tête de la chaîne des journal école annoncée au n° 1, "
        "le "
        "dernier enregistrement porte le n° 0"}},
      {"dernière entrée du journal supprimée",
       [&](Transaction& t) { t.remove(magasins::JET, Json(dernierJet)); },
       {"cross cross_chain_mismatch #" + std::to_string(dernierJet - 1) +
        " état fiscal : tête de la chaîne des journal annoncée au n° " + std::to_string(dernierJet) +
        ", le dernier enregistrement porte le n° " + std::to_string(dernierJet - 1)}},
      {"prevHash rompu",
       [](Transaction& t) {
         Json x = *t.get(magasins::TICKETS, Json(3));
         // Changing prevHash alters the hashed content and breaks the link to ticket 2. Both
         // findings are on #3, the hash finding first.
         x["prevHash"] = hashGenese();
         t.put(magasins::TICKETS, x);
       },
       {"tickets hash_mismatch #3 empreinte recalculée ≠ empreinte stockée (donnée altérée)",
        "tickets chain_break #3 prevHash ne correspond pas à la tête de chaîne attendue"}},
      {"ticket d'un autre registre",
       [](Transaction& t) {
         Json x = *t.get(magasins::TICKETS, Json(1));
         x["registerId"] = "REG-autre";
         t.put(magasins::TICKETS, x);
       },
       {}},  // checked below: one multiple_registers anomaly
  };
  for (const auto& c : cas) {
    const Json r = apres(c.alterer);
    EXPECT_FALSE(r["ok"]) << c.nom;
    if (!c.attendu.empty()) {
      EXPECT_EQ(constats(r), c.attendu) << c.nom;
    } else {
      ASSERT_EQ(r["errors"].size(), 1u) << r.dump();
      EXPECT_EQ(r["errors"][0]["kind"], "multiple_registers");
    }
    // Proves `apres` restored the stores, so no case depends on the ones before it.
    EXPECT_TRUE(verifier()["ok"]) << c.nom << " : remise en état";
  }
}

// Goes through the action rather than the function. After ticket 1 is deleted, the failure is
// returned with a "Ticket" label and also journaled as a SEQUENCE_BREAK entry. Its canonical
// payload is JSON text, so it is parsed here and names the first affected number, 2, and both
// kinds.
TEST_F(Integrite, LActionVerifieEtJournaliseLEchec) {
  Json ok = boucle.executer([&] { return actions.appeler("verifierIntegrite", Json::object()); });
  EXPECT_TRUE(ok["ok"]);
  EXPECT_GT(ok["checked"].get<int>(), 5);
  db().ecrire({magasins::TICKETS}, [](Transaction& t) { t.remove(magasins::TICKETS, Json(1)); });
  Json ko = boucle.executer([&] { return actions.appeler("verifierIntegrite", Json::object()); });
  EXPECT_FALSE(ko["ok"]);
  EXPECT_EQ(ko["errors"][0]["libelle"], "Ticket");
  const Json derniere = allJetEntries(db()).back();
  EXPECT_EQ(derniere["eventType"], "SEQUENCE_BREAK");
  const Json charge = Json::parse(derniere["payloadCanonical"].get<std::string>());
  EXPECT_EQ(charge["scope"], "verify");
  EXPECT_EQ(charge["firstSeq"], 2);
  EXPECT_EQ(charge["kinds"], Json({"chain_break", "sequence_gap"}));
}

// The Z closes tickets 1..2 with ticket 2's stored hash as its head. `verifierTicketsDepuisAncre`
// starts at that anchor and reads three records.
TEST_F(Integrite, AvantUnZSeulsLesTicketsDepuisLAncre) {
  // A Z anchored on ticket 2; ticket 1 is then altered, which the Z's own check no longer reads.
  const Json etatF = identiteFiscale(*caisse).etat();
  const Json t2 = *getTicket(db(), 2);
  Json z = construireCloture({{"registerId", etatF["registerId"]},
                              {"kind", "Z"},
                              {"closureSeq", 1},
                              {"seqFrom", 1},
                              {"seqTo", 2},
                              {"headHash", t2["hash"]},
                              {"prevHash", hashGenese()}});
  db().ecrire({magasins::CLOSURES}, [&](Transaction& t) { t.add(magasins::CLOSURES, z); });
  auto incrementale = [&] {
    return verifierTicketsDepuisAncre(db(), identiteFiscale(*caisse).etat()).versJson();
  };
  const Json sain = incrementale();
  EXPECT_TRUE(sain["ok"]) << sain.dump();
  EXPECT_EQ(sain["checked"], 3);  // the anchor, ticket 3, the head

  // Writes straight into the store and nothing restores it, so the steps accumulate: tickets 1 and
  // 2 are still altered when ticket 3 is changed.
  auto alterer = [&](int64_t seq, const std::function<void(Json&)>& f) {
    db().ecrire({magasins::TICKETS}, [&](Transaction& t) {
      Json x = *t.get(magasins::TICKETS, Json(seq));
      f(x);
      t.put(magasins::TICKETS, x);
    });
  };
  // Before the anchor: for the full check only.
  alterer(1, [](Json& x) { x["totals"]["totalCents"] = "1"; });
  EXPECT_TRUE(incrementale()["ok"]);
  EXPECT_FALSE(verifier()["ok"]);

  // The anchor's content is altered but its stored hash still equals the Z head, so there is a
  // hash_mismatch and no chain_break.
  alterer(2, [](Json& x) { x["totals"]["totalCents"] = "1"; });
  EXPECT_EQ(
      constats(incrementale()),
      (std::vector<std::string>{
          "tickets hash_mismatch #2 ticket d’ancre altéré : empreinte recalculée ≠ empreinte stockée"}));
  // The content is put back, so it recomputes to the original hash, but the stored hash becomes 64
  // 'f'. It then matches neither the recomputed hash nor the Z head, which gives both findings.
  alterer(2, [&](Json& x) {
    x = t2;
    x["hash"] = std::string(64, 'f');
  });
  EXPECT_EQ(
      constats(incrementale()),
      (std::vector<std::string>{
          "tickets hash_mismatch #2 ticket d’ancre altéré : empreinte recalculée ≠ empreinte stockée",
          "tickets chain_break #2 le ticket d’ancre ne correspond plus à la tête scellée par le dernier Z"}));
  alterer(3, [](Json& x) {
    x["sequenceNumber"] = 3;
    x["prevHash"] = hashGenese();
  });
  // Only the last finding is checked; ticket 3's altered content also yields its own hash finding
  // before it.
  EXPECT_EQ(constats(incrementale()).back(),
            "tickets chain_break #3 prevHash ne correspond pas à la tête de chaîne attendue");
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

// A separate verifier gets the public key, every ticket and the journal. Nulls, accents,
// typographic quotes, a tab in a label, a zero total with no payments, a milli-cent price, a
// refund, and tiny, huge and negative numbers in a payload all have to hash and verify the same
// way for it. It must exit 0, then 1 once an amount changes.
TEST_F(Integrite, UnVerificateurQueNousNAvonsPasEcritAcquiesce) {
  IdentiteFiscale& identite = identiteFiscale(*caisse);
  Json avecNulls = test::brouillonVente();
  avecNulls["correction"] = nullptr;
  avecNulls["customerId"] = nullptr;
  avecNulls["lines"][0]["discountCents"] = nullptr;
  avecNulls["lines"][0]["label"] = "Crème brûlée « maison » 3,50 €\t\"x\"";
  Json gratuit = test::brouillonVente();
  gratuit["lines"][0]["unitPriceCents"] = 0;
  gratuit.erase("payments");
  Json fin = test::brouillonVente();
  // The "fin" draft: 3 units at 33.3 c make 99.9 c, so the single payment is 100 c.
  fin["lines"][0]["qtyMilli"] = 3000;
  fin["lines"][0]["unitPriceCents"] = 33;
  fin["lines"][0]["unitPriceMilliCents"] = 33300;
  fin["lines"][0]["giftCardIssue"] = false;
  fin["payments"][0]["amountCents"] = 100;
  Json retour = test::brouillonVente();
  retour["ticketType"] = "REFUND";
  retour["originTicketId"] = "REG#1";
  retour["correction"] = {{"nature", "RETOUR"},
                          {"motifCode", "CASSE"},
                          {"motifLibelle", "Article cassé"},
                          {"marchandiseRecuperee", true}};
  for (const Json& b : {avecNulls, gratuit, fin, retour})
    scellerEtEnregistrerTicket(identite, db(), natives, b);
  boucle.executer([&] {
    logJet(*caisse, "ANOMALY",
           {{"ratio", 0.000015},
            {"petit", 1e-7},
            {"grand", 1e21},
            {"note", "écart — “réglé”"},
            {"ecartCents", -35}});
  });

  const Json donnees{{"publicKeyHex", identite.etat()["publicKeyHex"]},
                     {"tickets", allTickets(db())},
                     {"jet", allJetEntries(db())}};
  // Three tickets from SetUp plus the four sealed above.
  ASSERT_EQ(donnees["tickets"].size(), 7u);
  auto [statut, sortie] = test::verificateurIndependant(dossier_, donnees);
  EXPECT_EQ(statut, 0) << sortie;
  EXPECT_TRUE(verifier()["ok"]);

  // It does look: one altered amount is reported.
  Json altere = donnees;
  // Index 5 is the sixth ticket, "fin", whose total was 100. Only the copy handed to the verifier
  // changes; the database keeps its data, as the earlier `verifier()` call relied on.
  altere["tickets"][5]["totals"]["totalCents"] = "101";
  std::tie(statut, sortie) = test::verificateurIndependant(dossier_, altere);
  EXPECT_EQ(statut, 1) << sortie;
  EXPECT_NE(sortie.find("ticket n° 6 : empreinte recalculée"), std::string::npos) << sortie;
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

// kivano-verifier run on a copy of the data folder: its exit status and output.
std::pair<int, std::string> verificateurEnLigne(const std::filesystem::path& cible,
                                                const std::filesystem::path& sortie) {
  // Without KIVANO_BUILD_DIR the program is looked up relative to the working directory. Paths are
  // single-quoted for the shell, and stdout and stderr both go to `sortie`, which is then read
  // back.
  const char* build = std::getenv("KIVANO_BUILD_DIR");
  const std::string programme = std::string(build ? build : ".") + "/core/fiscal/kivano-verifier";
  const int statut =
      std::system(("'" + programme + "' '" + cible.string() + "' > '" + sortie.string() + "' 2>&1").c_str());
  std::ifstream lu(sortie);
  // A run ended by a signal reports -1 instead of an exit code.
  return {WIFEXITED(statut) ? WEXITSTATUS(statut) : -1,
          std::string((std::istreambuf_iterator<char>(lu)), std::istreambuf_iterator<char>())};
}

// Runs the verifier on a copy of the till's files whose folder is made read-only. A clean run
// prints "aucune anomalie" and never the private key field. After ticket 2 is altered in the live
// database and the files are copied again, the exit code is 1. A missing folder gives 2.
TEST_F(Integrite, LeVerificateurEnLigneLitLeDossierSansLeModifier) {
  const auto copie = dossier_ / "copie-auditeur";
  std::filesystem::create_directories(copie);
  db().ecrire({META}, [](Transaction&) {});  // everything flushed to the main file
  const auto fichier = db().fichier();
  auto copier = [&] {
    std::filesystem::remove_all(copie);
    std::filesystem::create_directories(copie);
    // The till's files as they stand; a witness being rewritten (temporary file,
    // renamed at once) may vanish between the listing and the copy.
    for (const auto& e : std::filesystem::directory_iterator(fichier.parent_path())) {
      const std::string nom = e.path().filename().string();
      // Keeps only files whose name begins with the database file name (`rfind(…, 0) == 0` is a
      // prefix test) and skips rewrite temporaries.
      if (nom.rfind(fichier.filename().string(), 0) != 0 || nom.find(".tmp-") != std::string::npos) continue;
      std::error_code ec;
      std::filesystem::copy_file(e.path(), copie / e.path().filename(), ec);
      // A copy error counts only if the source still exists. Inside the lambda, FAIL() returns
      // from the lambda alone.
      if (ec && std::filesystem::exists(e.path())) FAIL() << nom << " : " << ec.message();
    }
    // Owner read and exec only: the verifier can list and read the folder but cannot create,
    // rename or delete files in it.
    std::filesystem::permissions(copie,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  };
  copier();
  auto [statut, sortie] = verificateurEnLigne(copie, dossier_ / "sortie.txt");
  EXPECT_EQ(statut, 0) << sortie;
  EXPECT_NE(sortie.find("aucune anomalie"), std::string::npos) << sortie;
  EXPECT_EQ(sortie.find("privateKeyHex"), std::string::npos);

  db().ecrire({magasins::TICKETS}, [](Transaction& t) {
    Json x = *t.get(magasins::TICKETS, Json(2));
    x["totals"]["totalCents"] = "1";
    t.put(magasins::TICKETS, x);
  });
  // Write permission has to come back before `copier` runs again, because `remove_all` needs it to
  // empty the folder.
  std::filesystem::permissions(copie, std::filesystem::perms::owner_all);
  copier();
  std::tie(statut, sortie) = verificateurEnLigne(copie, dossier_ / "sortie.txt");
  EXPECT_EQ(statut, 1) << sortie;
  EXPECT_NE(sortie.find("Ticket #2 — hash_mismatch : empreinte recalculée ≠ empreinte stockée"),
            std::string::npos)
      << sortie;
  // Left writable so the folder can be removed after the test.
  std::filesystem::permissions(copie, std::filesystem::perms::owner_all);

  std::tie(statut, sortie) = verificateurEnLigne(dossier_ / "absent", dossier_ / "sortie.txt");
  EXPECT_EQ(statut, 2) << sortie;
}

}  // namespace
}  // namespace kivano
