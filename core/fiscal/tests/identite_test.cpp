/*
 * Tests how a till loads or creates its fiscal identity and then seals tickets with it. The
 * fixture's charger passes a device, a business and a generation to chargerIdentite. Tests steer
 * the native key service by replacing commands in natives.remplacements, count its calls in
 * natives.appels, and set the device anchor or key store directly through reels. The cases cover
 * register id derivation, refusals when the anchor already names a register, repair of a head that
 * lags its stored tickets, and migration of a database-held key to the native service. They also
 * cover blocked keys, the seal, commit and reread loop checked with OpenSSL, stored-chain
 * verification and two windows racing for a number.
 */
#include "core/fiscal/identite.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/db/meta.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/scellement_ticket.h"
#include "core/fiscal/verification_stockee.h"
#include "outils_fiscaux.h"

namespace kivano {
namespace {

const std::string kDevice = "8f14e45f-ceea-467a-9575-2e1f0f8e1d11";
const std::string kCommerce = "boulangerie-martin";
// Seed of the key that a LEGACY_JS state keeps in privateKeyHex; clePubliqueDepuisSeed turns it
// into the public key the signature checks use.
const std::string kSeedLegacy = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Signature check with OpenSSL, independent of the library that signed.
bool verifieParOpenSsl(const std::string& hashHex, const std::string& signatureHex,
                       const std::string& cleHex) {
  // Turns each pair of hex digits into one byte; an odd trailing digit is dropped.
  auto octets = [](const std::string& h) {
    std::vector<unsigned char> r;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      r.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return r;
  };
  auto cle = octets(cleHex), sig = octets(signatureHex);
  // If OpenSSL rejects the key bytes, pkey is null and ok becomes false before the context is
  // used.
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, cle.data(), cle.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signed message is the hash's hex text, not the bytes it encodes; Ed25519 is verified in
  // one EVP_DigestVerify call with no digest named.
  bool ok = pkey && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(),
                             reinterpret_cast<const unsigned char*>(hashHex.data()), hashHex.size()) == 1;
  // Both frees run on every path, whether pkey was created or not.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

class Identite : public test::AvecBaseFiscale {
 protected:
  // ecriture false asks for a read-only load, which later tests show reports and stores nothing.
  ParametresChargement parametres(int64_t generation = 1, bool ecriture = true) {
    return {kDevice, kCommerce, generation, ecriture};
  }
  ResultatChargement charger(int64_t generation = 1, bool ecriture = true) {
    // Every load in a test shares the fixture's bloquees.
    return chargerIdentite(*base, natives, parametres(generation, ecriture), bloquees);
  }
  Json etatStocke() { return metaGet(*base, CLE_ETAT_FISCAL).value_or(Json()); }
  // A till created by an earlier version: its key still in the database.
  Json etatLegacy() {
    // Built on generation 1 and the seed's public key, so its registerId is the one charger()
    // derives.
    Json e = nouvelEtatFiscal(deriverRegisterId(kDevice, kCommerce, 1), clePubliqueDepuisSeed(kSeedLegacy));
    e["keyMode"] = "LEGACY_JS";
    e["privateKeyHex"] = kSeedLegacy;
    return e;
  }
  IdentitesBloquees bloquees;
};

TEST(IdentiteRegistre, DerivationStableParPosteCommerceEtGeneration) {
  const std::string g1 = deriverRegisterId(kDevice, kCommerce, 1);
  // Generation 1 hashes device#commerce, while generation 2 appends #2. The id is REG- plus the
  // first 24 hex digits of that hash.
  EXPECT_EQ(g1, "REG-" + sha256Hex(kDevice + "#" + kCommerce).substr(0, 24));
  EXPECT_EQ(g1, deriverRegisterId(kDevice, kCommerce, 1));
  EXPECT_EQ(deriverRegisterId(kDevice, kCommerce, 2),
            "REG-" + sha256Hex(kDevice + "#" + kCommerce + "#2").substr(0, 24));
  EXPECT_NE(g1, deriverRegisterId(kDevice, kCommerce, 2));
  EXPECT_TRUE(registerIdValide(g1));
  EXPECT_TRUE(registerIdValide("REG-0123456789ABCDEF01234567"));
  // Rejected: only 23 characters follow REG-.
  EXPECT_FALSE(registerIdValide("REG-0123456789abcdef0123456"));
  // Versions compare as numbers part by part, with missing parts counted as 0: 9 is below 83, and
  // 0.3 beats 0.2.292 whatever follows.
  EXPECT_EQ(comparerVersions("0.2.83", "0.2.83.0"), 0);
  EXPECT_EQ(comparerVersions("0.2.9", "0.2.83"), -1);
  EXPECT_EQ(comparerVersions("0.3", "0.2.292"), 1);
}

TEST_F(Identite, PremierDemarrageCreeUneIdentiteNativeAncree) {
  auto r = charger();
  ASSERT_TRUE(r.cree);
  const Json e = etatStocke();
  EXPECT_EQ(e["registerId"], deriverRegisterId(kDevice, kCommerce, 1));
  EXPECT_EQ(e["keyMode"], "NATIVE_ACTIVE");
  // The private key is empty because it lives only in the native store, whose fiscal_key_status
  // returns the same public key.
  EXPECT_EQ(e["privateKeyHex"], "");
  EXPECT_EQ(e["lastSequence"], 0);
  EXPECT_EQ(e["headHash"], hashGenese());
  const Json statut = reels.appelerJson("fiscal_key_status", {{"registerId", e["registerId"]}});
  EXPECT_EQ(e["publicKeyHex"], statut["public_key_hex"]);
  EXPECT_EQ(reels.appelerJson("fiscal_ancre_lire", {{"commerceId", kCommerce}}), e["registerId"]);
  EXPECT_FALSE(etatFiscalPublic(e).contains("privateKeyHex"));
  // a second load finds it and creates nothing
  EXPECT_FALSE(charger().cree);
  // One init over two loads: the second load found the stored state and did not create a key.
  EXPECT_EQ(natives.appels["fiscal_key_init"], 1);
}

TEST_F(Identite, RefusDeCreerQuandLePosteEstDejaUnAutreRegistre) {
  // The anchor names another register while the base holds no state, so loading refuses, writes no
  // state and never initialises a key.
  reels.appelerJson("fiscal_ancre_poser",
                    {{"commerceId", kCommerce}, {"registerId", "REG-aaaaaaaaaaaaaaaaaaaaaaaa"}});
  try {
    charger();
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(
        e.what(),
        "Cette caisse existe déjà : registre REG-aaaaaaaaaaaaaaaaaaaaaaaa. Ses données locales sont absentes "
        "ou "
        "illisibles. Aucune nouvelle identité fiscale n'a été créée — une reprise de poste est nécessaire. "
        "Contactez le support en indiquant ce numéro de registre.");
  }
  EXPECT_FALSE(metaGet(*base, CLE_ETAT_FISCAL));
  EXPECT_EQ(natives.appels["fiscal_key_init"], 0);

  // An unreadable anchor also blocks creation. The user sees a generic message, while
  // detailJournal keeps the command's own text.
  natives.remplacements["fiscal_ancre_lire"] = [](const Json&, CommandesNatives&) -> Json {
    throw ErreurCommande("ANCRE_ILLISIBLE : accès refusé");
  };
  try {
    charger();
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(),
                 "identité fiscale indéterminable : le trousseau du poste n'a pas pu être interrogé. Aucune "
                 "caisse n'est créée tant que ce point n'est pas levé.");
    EXPECT_EQ(e.detailJournal(), "ANCRE_ILLISIBLE : accès refusé");
  }
}

// The anchor outlives the base: a base emptied or replaced after the register
// was created must not start a second chain under the same register and key.
TEST_F(Identite, RegistreDejaAncreSansEtatFiscalRefuse) {
  const std::string registre = charger().etat["registerId"];
  // Deletes only the stored state; the anchor set by the first load stays.
  base->ecrire({META}, [&](Transaction& t) { t.remove(META, Json(CLE_ETAT_FISCAL)); });
  try {
    charger();
    FAIL() << "une nouvelle identité a été créée sur un registre existant";
  } catch (const ErreurMetier& e) {
    EXPECT_NE(std::string(e.what()).find("Cette caisse existe déjà : registre " + registre),
              std::string::npos);
  }
  EXPECT_FALSE(metaGet(*base, CLE_ETAT_FISCAL));
  // Still 1: the init from the first load, and none for the refused one.
  EXPECT_EQ(natives.appels["fiscal_key_init"], 1);
}

TEST_F(Identite, GenerationDivergenteRefusee) {
  charger(1);
  try {
    // Generation 2 derives a different register than the one stored, so the load refuses.
    charger(2);
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_EQ(std::string(e.what()),
              "Chaîne fiscale divergente : ce poste est en génération 2 (registre attendu " +
                  deriverRegisterId(kDevice, kCommerce, 2) + ") mais sa base porte le registre " +
                  deriverRegisterId(kDevice, kCommerce, 1) +
                  ". Aucun ticket ne sera scellé tant que ce point n'est pas levé.");
  }
}

TEST_F(Identite, TeteEnRetardReparreeEtRuptureRetenue) {
  Json etat = charger().etat;
  // tickets 11 and 12 were committed, but the head says 10
  etat["lastSequence"] = 10;
  etat.erase("lastJetTrainingSeq");
  etat.erase("prevJetTrainingHash");
  metaSet(*base, CLE_ETAT_FISCAL, etat);
  // Ticket 11 gets a hash of a's and ticket 12 a hash of b's, so the repaired head must end on the
  // b's.
  for (int n : {11, 12})
    base->put("tickets", Json{{"sequenceNumber", n}, {"hash", std::string(64, 'a' + n - 11)}});

  // IdentiteFiscale is used directly so its queue of pending journal events can be read.
  IdentiteFiscale identite;
  auto r = identite.charger(*base, natives, parametres());
  ASSERT_EQ(r.ruptures.size(), 1u);
  EXPECT_EQ(r.ruptures[0].chain, "ticket");
  EXPECT_EQ(r.ruptures[0].persistedSeq, 10);
  EXPECT_EQ(r.ruptures[0].foundSeq, 12);
  // gap is 12 found minus 10 persisted.
  EXPECT_EQ(r.ruptures[0].gap, 2);
  const Json e = etatStocke();
  EXPECT_EQ(e["lastSequence"], 12);
  EXPECT_EQ(e["headHash"], std::string(64, 'b'));
  // the missing training journal head is completed without a break
  EXPECT_EQ(e["lastJetTrainingSeq"], 0);
  EXPECT_EQ(e["prevJetTrainingHash"], hashGenese());
  auto evenements = identite.evenementsEnAttente();
  ASSERT_EQ(evenements.size(), 1u);
  EXPECT_EQ(evenements[0].eventType, "SEQUENCE_BREAK");
  EXPECT_EQ(evenements[0].payload,
            (Json{{"chain", "ticket"}, {"persistedSeq", 10}, {"foundSeq", 12}, {"gap", 2}}));
  // Acknowledging the one pending event empties the queue.
  identite.evenementsJournalises(1);
  EXPECT_TRUE(identite.evenementsEnAttente().empty());
  // a read-only load reports nothing and stores nothing
  etat["lastSequence"] = 10;
  metaSet(*base, CLE_ETAT_FISCAL, etat);
  // The head is put back at 10; a read-only load leaves it there and reports no break.
  auto lecture = charger(1, false);
  EXPECT_TRUE(lecture.ruptures.empty());
  EXPECT_EQ(etatStocke()["lastSequence"], 10);
}

TEST_F(Identite, MigrationReussieEffaceLaCleLocale) {
  metaSet(*base, CLE_ETAT_FISCAL, etatLegacy());
  auto r = charger();
  ASSERT_TRUE(r.migration);
  EXPECT_EQ(r.migration->outcome, "MIGREE");
  EXPECT_EQ(r.etat["keyMode"], "NATIVE_ACTIVE");
  EXPECT_EQ(etatStocke()["keyMode"], "NATIVE_ACTIVE");
  EXPECT_EQ(etatStocke()["privateKeyHex"], "");
  auto ev = r.migration->evenementJournal();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->eventType, "PARAM_CHANGE");
  // The PARAM_CHANGE event records the legacy public key that now lives in the native store.
  EXPECT_EQ(ev->payload["publicKeyHex"], clePubliqueDepuisSeed(kSeedLegacy));
  // the migrated key signs under the same identity
  Json ticket = scellerTicket(test::brouillonVente(), r.etat, natives);
  // A ticket sealed through the native service verifies against the legacy seed's public key, so
  // the migrated key signs as before.
  EXPECT_TRUE(verifieParOpenSsl(ticket["hash"], ticket["signature"], clePubliqueDepuisSeed(kSeedLegacy)));
}

TEST_F(Identite, MigrationDontLaPreuveEchoueResteEnLegacy) {
  metaSet(*base, CLE_ETAT_FISCAL, etatLegacy());
  // The real signature is replaced by 128 zeros, so the proof signature fails and the migration is
  // abandoned with the seed kept.
  natives.remplacements["fiscal_sign"] = [](const Json& a, CommandesNatives& reel) {
    Json r = reel.appelerJson("fiscal_sign", a);
    r["signature"] = std::string(128, '0');
    return r;
  };
  auto r = charger();
  ASSERT_TRUE(r.migration);
  EXPECT_EQ(r.migration->outcome, "ABANDONNEE");
  EXPECT_EQ(r.migration->reason, "PREUVE_SIGNATURE_ECHOUEE");
  EXPECT_EQ(r.etat["keyMode"], "LEGACY_JS");
  EXPECT_EQ(etatStocke()["keyMode"], "LEGACY_JS");
  EXPECT_EQ(etatStocke()["privateKeyHex"], kSeedLegacy);
  EXPECT_EQ(r.migration->evenementJournal()->payload, (Json{{"scope", "cle_fiscale"},
                                                            {"constat", "migration_native_abandonnee"},
                                                            {"raison", "PREUVE_SIGNATURE_ECHOUEE"},
                                                            {"keyMode", "LEGACY_JS"}}));
  // the till goes on signing with its own key, without the native service
  natives.appels.clear();
  Json ticket = scellerTicket(test::brouillonVente(), r.etat, natives);
  // Under LEGACY_JS the ticket is signed with the stored seed, and no fiscal_sign call is made.
  EXPECT_EQ(natives.appels["fiscal_sign"], 0);
  EXPECT_TRUE(verifieParOpenSsl(ticket["hash"], ticket["signature"], clePubliqueDepuisSeed(kSeedLegacy)));
}

TEST_F(Identite, SecretAbsentOuCleEtrangereALaMigration) {
  Json sansCle = etatLegacy();
  sansCle["privateKeyHex"] = "";
  metaSet(*base, CLE_ETAT_FISCAL, sansCle);
  auto r = charger();
  EXPECT_EQ(r.migration->outcome, "IMPOSSIBLE");
  EXPECT_EQ(r.migration->reason, "SECRET_HERITE_ABSENT");
  // An impossible migration writes no journal event.
  EXPECT_FALSE(r.migration->evenementJournal());

  // the key store already holds another key for this register: blocked
  metaSet(*base, CLE_ETAT_FISCAL, etatLegacy());
  // The real key store gets a key for this register before loading, so the store holds a key other
  // than the seed's.
  reels.appelerJson("fiscal_key_init",
                    {{"registerId", deriverRegisterId(kDevice, kCommerce, 1)}, {"registerIsNew", true}});
  r = charger();
  EXPECT_EQ(r.migration->outcome, "ABANDONNEE");
  // rfind from position 0 tests that the reason starts with this code.
  EXPECT_EQ(r.migration->reason.rfind("CLE_DIFFERENTE_DEJA_PRESENTE", 0), 0u);
  EXPECT_EQ(r.etat["keyMode"], "BLOCKED");
  EXPECT_EQ(etatStocke()["keyMode"], "LEGACY_JS");  // never stored
  // a read-only load sees the blocked pair too
  EXPECT_EQ(charger(1, false).etat["keyMode"], "BLOCKED");
}

TEST_F(Identite, CleEtrangereDansLeTrousseauBloqueLaCaisse) {
  Json etat = charger().etat;
  etat["publicKeyHex"] = clePubliqueDepuisSeed(kSeedLegacy);  // not the key the store holds
  metaSet(*base, CLE_ETAT_FISCAL, etat);
  IdentiteFiscale identite;
  auto r = identite.charger(*base, natives, parametres());
  // BLOCKED exists only in memory; the stored state keeps NATIVE_ACTIVE.
  EXPECT_EQ(r.etat["keyMode"], "BLOCKED");
  EXPECT_EQ(etatStocke()["keyMode"], "NATIVE_ACTIVE");
  try {
    // Sealing while blocked throws IdentiteCaisseIndisponible with code MODE_BLOCKED and stores no
    // ticket.
    scellerEtEnregistrerTicket(identite, *base, natives, test::brouillonVente());
    FAIL();
  } catch (const IdentiteCaisseIndisponible& e) {
    EXPECT_STREQ(e.what(), "Identité sécurisée de cette caisse indisponible.");
    EXPECT_EQ(e.codeTechnique(), "MODE_BLOCKED");
  }
  EXPECT_EQ(base->count("tickets"), 0);
  EXPECT_TRUE(identite.bloquee());  // the re-read after the failure keeps it blocked
}

TEST_F(Identite, AllerRetourSceauCommitRelectureVerification) {
  IdentiteFiscale identite;
  identite.charger(*base, natives, parametres());
  std::vector<Json> scelles;
  for (int i = 0; i < 3; ++i)
    scelles.push_back(scellerEtEnregistrerTicket(identite, *base, natives, test::brouillonVente()));
  EXPECT_EQ(identite.etat()["lastSequence"], 3);
  EXPECT_EQ(identite.etat()["headHash"], scelles.back()["hash"]);

  const std::vector<Json> relus = base->all("tickets");
  ASSERT_EQ(relus.size(), 3u);
  const std::string cle = identite.etat()["publicKeyHex"];
  // An empty anomaly list means every link and signature passed.
  EXPECT_TRUE(verifierChaine(DOMAINE_TICKET, relus, cle).empty());
  for (const auto& t : relus) {
    // Each hash is the SHA-256 of the canonical text under DOMAINE_TICKET, and the signature
    // covers that hex text.
    EXPECT_EQ(t["hash"], sha256Hex(texteCanoniqueDe(DOMAINE_TICKET, t)));
    EXPECT_TRUE(verifieParOpenSsl(t["hash"], t["signature"], cle));
  }
  EXPECT_EQ(relus[1]["prevHash"], relus[0]["hash"]);
  EXPECT_EQ(relus[0]["prevHash"], hashGenese());
}

TEST_F(Identite, ChaineStockeeVerifieeSurUnOuDeuxFils) {
  Json etat = etatLegacy();
  base->ecrire({"tickets"}, [&](Transaction& tx) {
    for (int i = 0; i < 1100; ++i) {
      // scellerTicket numbers from etat's head, so etat is moved on by hand after each ticket,
      // giving numbers 1 to 1100.
      Json t = scellerTicket(test::brouillonVente(), etat, natives);
      etat["lastSequence"] = t["sequenceNumber"];
      etat["headHash"] = t["hash"];
      // i 700 is ticket 701, whose content no longer matches its hash. Skipping i 1000 drops
      // ticket 1001, so 1002 shows both a broken link and a gap.
      if (i == 700) t["payments"][0]["method"] = "card";  // altered after sealing
      if (i == 1000) continue;                            // a hole
      tx.add("tickets", t);
    }
  });
  const std::string cle = etat["publicKeyHex"];
  for (unsigned fils : {1u, 2u}) {
    VerificationStockee v = verifierMagasinFiscal(*base, "tickets", DOMAINE_TICKET, cle, fils);
    // 1099 rows are read, the altered one included, with the same results on one thread or two.
    EXPECT_EQ(v.verifies, 1099u);
    std::vector<std::string> vus;
    for (const auto& a : v.anomalies) vus.push_back(a.type + "@" + a.sequence.dump());
    EXPECT_EQ(vus, (std::vector<std::string>{"hash_mismatch@701", "chain_break@1002", "sequence_gap@1002"}))
        << fils;
  }
}

TEST_F(Identite, NumeroPrisParUneAutreFenetre) {
  IdentiteFiscale identite;
  identite.charger(*base, natives, parametres());
  // another window seals ticket 1 behind this window's back
  IdentiteFiscale autre;
  autre.charger(*base, natives, parametres());
  scellerEtEnregistrerTicket(autre, *base, natives, test::brouillonVente());

  Json t = scellerEtEnregistrerTicket(identite, *base, natives, test::brouillonVente());
  // This window still holds head 0, yet its ticket gets number 2, chained on ticket 1.
  EXPECT_EQ(t["sequenceNumber"], 2);
  EXPECT_EQ(t["prevHash"], base->get("tickets", Json(1)).value()["hash"]);

  // taken twice: refused, nothing written, in-memory head re-read
  int essais = 0;
  // Each attempt first plants a ticket with the same number and a hash of c's, so the real commit
  // always collides; two attempts mean one retry.
  CommitTicket toujoursPris = [&](BaseLocale& b, const Json& ticket, const Json& etat) -> Json {
    ++essais;
    commitTicket(b, Json{{"sequenceNumber", ticket["sequenceNumber"]}, {"hash", std::string(64, 'c')}}, etat);
    return commitTicket(b, ticket, etat);
  };
  try {
    scellerEtEnregistrerTicket(identite, *base, natives, test::brouillonVente(), toujoursPris);
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(
        e.what(),
        "Ce numéro de ticket vient d'être pris par une autre fenêtre de la caisse. Rien n'a été encaissé et "
        "le panier est intact : refaites l'encaissement. Si le refus se répète, fermez les autres fenêtres "
        "de "
        "la caisse sur ce poste, puis relancez l'application.");
  }
  EXPECT_EQ(essais, 2);
  // Attempt 1 sealed 3 and attempt 2 sealed 4, both planted first, so the re-read head is 4 with
  // the c hash.
  EXPECT_EQ(identite.etat()["lastSequence"], 4);
  EXPECT_EQ(identite.etat()["headHash"], std::string(64, 'c'));
}

TEST_F(Identite, SceauNatifControleLeHashEtLaCle) {
  IdentiteFiscale identite;
  const Json etat = identite.charger(*base, natives, parametres()).etat;
  struct Cas {
    std::function<Json(const Json&, CommandesNatives&)> reponse;
    std::string code;
  };
  // Three failures: a returned hash that differs, a returned public key that differs, and a thrown
  // command error.
  const std::vector<Cas> cas = {
      {[](const Json& a, CommandesNatives& r) {
         Json x = r.appelerJson("fiscal_sign", a);
         x["hash"] = std::string(64, 'f');
         return x;
       },
       "HASH_DIVERGENT"},
      {[](const Json& a, CommandesNatives& r) {
         Json x = r.appelerJson("fiscal_sign", a);
         x["public_key_hex"] = std::string(64, 'e');
         return x;
       },
       "PUBLIC_KEY_MISMATCH"},
      {[](const Json&, CommandesNatives&) -> Json {
         throw ErreurCommande("CLE_ABSENTE : " + std::string(200, 'x'));
       },
       "CLE_ABSENTE : " + std::string(106, 'x')},
  };
  for (const auto& c : cas) {
    natives.remplacements["fiscal_sign"] = c.reponse;
    try {
      scellerEtEnregistrerTicket(identite, *base, natives, test::brouillonVente());
      ADD_FAILURE() << c.code;
    } catch (const IdentiteCaisseIndisponible& e) {
      EXPECT_EQ(e.codeTechnique(), c.code);
    }
  }
  // No case stored a ticket or moved the in-memory head from 0.
  EXPECT_EQ(base->count("tickets"), 0);
  EXPECT_EQ(identite.etat()["lastSequence"], 0);
}

TEST_F(Identite, MigrationAnterieureNonJournalisee) {
  Json etat = charger().etat;
  auto constat = constatMigrationAnterieure(*base, etat);
  ASSERT_TRUE(constat);
  EXPECT_EQ(constat->payload["constat"], "migration_anterieure_non_journalisee");
  // a journal that opens with a native REGISTER_PAIRED says it already
  base->put("jet", Json{{"sequenceNumber", 1},
                        {"eventType", "REGISTER_PAIRED"},
                        {"softwareVersion", "0.2.50"},
                        {"payloadCanonical", R"({"keyMode":"NATIVE_ACTIVE"})"}});
  EXPECT_FALSE(constatMigrationAnterieure(*base, etat));
  // Put again at number 1, this entry replaces the first; naming LEGACY_JS, it brings the finding
  // back.
  base->put("jet", Json{{"sequenceNumber", 1},
                        {"eventType", "REGISTER_PAIRED"},
                        {"softwareVersion", "0.2.50"},
                        {"payloadCanonical", R"({"keyMode":"LEGACY_JS"})"}});
  EXPECT_TRUE(constatMigrationAnterieure(*base, etat));
  // A later PARAM_CHANGE on cle_fiscale naming NATIVE_ACTIVE also counts as the migration being
  // recorded.
  base->put("jet", Json{{"sequenceNumber", 7},
                        {"eventType", "PARAM_CHANGE"},
                        {"payloadCanonical", R"({"a":"NATIVE_ACTIVE","parametre":"cle_fiscale"})"}});
  EXPECT_FALSE(constatMigrationAnterieure(*base, etat));
}

}  // namespace
}  // namespace kivano
