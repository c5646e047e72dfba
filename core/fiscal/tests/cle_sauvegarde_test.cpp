/*
 * Covers how a backup carries the fiscal signing key. It checks the passphrase rules, sealing a
 * legacy private key under a passphrase and opening it again, and backups exported without the
 * key. It also checks the guards that refuse a backup from another device or shop, one older than
 * the local chains, or one that diverges from them. Messages are compared in full, so the wording
 * shown to users is part of what these tests fix.
 */
#include "core/fiscal/cle_sauvegarde.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/fiscal/canonique.h"

namespace kivano {
namespace {

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Returns the what() of any std::exception thrown by f, or "" when nothing is thrown, so success
// and each refusal are checked with one EXPECT_EQ.
std::string messageDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A legacy state with the seed in clear and the public key derived from it.
Json etatLegacy() {
  return Json{{"registerId", "REG-0123456789abcdef01234567"},
              {"keyMode", "LEGACY_JS"},
              {"privateKeyHex", kSeed},
              {"publicKeyHex", clePubliqueDepuisSeed(kSeed)},
              {"lastSequence", 4}};
}

TEST(CleSauvegarde, PhraseDePasse) {
  EXPECT_EQ(messageDe([] { verifierPhraseDePasse("", ""); }), "Saisissez une phrase de passe.");
  // Seven accented letters take fourteen UTF-8 bytes yet are refused, while eight are accepted:
  // the minimum counts characters, not bytes.
  EXPECT_EQ(messageDe([] { verifierPhraseDePasse("éèàçùôî", "éèàçùôî"); }),
            "Phrase de passe trop courte (8 caractères minimum).");
  EXPECT_EQ(messageDe([] { verifierPhraseDePasse("boulangerie", "boulangeries"); }),
            "Les deux saisies ne correspondent pas.");
  EXPECT_EQ(messageDe([] { verifierPhraseDePasse("éèàçùôîë", "éèàçùôîë"); }), "");
}

TEST(CleSauvegarde, AllerRetourEtRefus) {
  // With the key included and the passphrase typed twice, the private key leaves fiscalState and
  // only the sealed form carries it.
  CleDeSauvegarde s = preparerCleDeSauvegarde(etatLegacy(), false, "pain au levain", "pain au levain");
  EXPECT_FALSE(s.fiscalState.contains("privateKeyHex"));
  ASSERT_TRUE(s.sealedPrivateKey);
  const Json& k = *s.sealedPrivateKey;
  EXPECT_EQ(k["v"], 1);
  EXPECT_EQ(k["alg"], "AES-GCM");
  EXPECT_EQ(k["kdf"], "PBKDF2-SHA256");
  EXPECT_EQ(k["iter"], 210000);
  EXPECT_EQ(k["ct"].get<std::string>().size(), 108u);  // 64 + 16 bytes in Base64
  // The seed's hex text appears nowhere in the sealed JSON.
  EXPECT_EQ(k.dump().find(kSeed), std::string::npos);

  Json restaure = etatFiscalRestaure(s.fiscalState, k, false, "pain au levain", std::nullopt);
  EXPECT_EQ(restaure["privateKeyHex"], kSeed);

  EXPECT_EQ(messageDe([&] { etatFiscalRestaure(s.fiscalState, k, false, std::nullopt, std::nullopt); }),
            "Saisissez la phrase de passe de cette sauvegarde.");
  EXPECT_EQ(messageDe([&] { etatFiscalRestaure(s.fiscalState, k, false, "pain de mie!", std::nullopt); }),
            "Phrase de passe incorrecte (ou fichier altéré).");
  // Flipping the first Base64 character of ct gives the same message as a wrong passphrase.
  Json altere = k;
  std::string ct = altere["ct"];
  ct[0] = ct[0] == 'A' ? 'B' : 'A';
  altere["ct"] = ct;
  EXPECT_EQ(
      messageDe([&] { etatFiscalRestaure(s.fiscalState, altere, false, "pain au levain", std::nullopt); }),
      "Phrase de passe incorrecte (ou fichier altéré).");
  // Each changed format parameter is refused as an unknown format, not as a wrong passphrase: the
  // iteration count, the algorithm, the IV, or a missing salt.
  for (auto modifier : std::vector<std::function<void(Json&)>>{
           [](Json& x) { x["iter"] = 1000; }, [](Json& x) { x["alg"] = "AES-CBC"; },
           [](Json& x) { x["iv"] = "AAAA"; }, [](Json& x) { x.erase("salt"); }}) {
    Json x = k;
    modifier(x);
    EXPECT_EQ(messageDe([&] { descellerCle(x, "pain au levain"); }),
              "Secret scellé illisible (format inconnu).");
  }
  // native mode: nothing to seal
  Json natif = etatLegacy();
  // A native-mode state with an empty private key has nothing to seal.
  natif["keyMode"] = "NATIVE_ACTIVE";
  natif["privateKeyHex"] = "";
  EXPECT_FALSE(preparerCleDeSauvegarde(natif, false).sealedPrivateKey);
}

TEST(CleSauvegarde, SauvegardeSansCle) {
  // Passing true leaves the key out, and the backup says so.
  CleDeSauvegarde s = preparerCleDeSauvegarde(etatLegacy(), true);
  EXPECT_TRUE(s.cleFiscaleExclue);
  EXPECT_FALSE(s.sealedPrivateKey);
  // the same register with its key on this machine: the key is kept
  EXPECT_EQ(
      etatFiscalRestaure(s.fiscalState, std::nullopt, true, std::nullopt, etatLegacy())["privateKeyHex"],
      kSeed);
  // any other local state refuses
  Json autre = etatLegacy();
  autre["registerId"] = "REG-ffffffffffffffffffffffff";
  Json sansMode = s.fiscalState;
  sansMode.erase("keyMode");  // a missing mode counts as LEGACY_JS
  // The refused cases are a backup without its key and no local state, a local state of another
  // register, and a backup whose keyMode is missing.
  for (const auto& [sauvegarde, local] : std::vector<std::pair<Json, std::optional<Json>>>{
           {s.fiscalState, std::nullopt}, {s.fiscalState, autre}, {sansMode, std::nullopt}}) {
    try {
      etatFiscalRestaure(sauvegarde, std::nullopt, true, std::nullopt, local);
      ADD_FAILURE();
    } catch (const SauvegardeSansCleError& e) {
      EXPECT_EQ(e.kind(), "SauvegardeSansCleError");
      EXPECT_STREQ(
          e.what(),
          "Cette sauvegarde a été exportée sans la clé de signature : elle ne peut pas remettre en service "
          "cette caisse. Utilisez une sauvegarde faite depuis Réglages.");
    }
  }
}

TEST(CleSauvegarde, GardesDeRestauration) {
  // Baseline that passes: same device, same shop, a local base that is not empty, and each chain
  // at the same number and head in both the backup and the local base.
  GardesRestauration base;
  base.deviceIdSauvegarde = base.deviceIdLocal = "poste-1";
  base.commerceIdSauvegarde = base.commerceIdActif = "boulangerie";
  base.baseLocaleVide = false;
  base.chaines = {
      {"tickets", 12, 12, "h12", "h12"}, {"closures", 3, 3, "z3", "z3"}, {"jet", 40, 40, "j40", "j40"}};
  EXPECT_EQ(messageDe([&] { verifierGardesRestauration(base); }), "");

  GardesRestauration g = base;
  g.deviceIdSauvegarde = "poste-2";
  EXPECT_EQ(
      messageDe([&] { verifierGardesRestauration(g); }),
      "Cette sauvegarde provient d'un AUTRE poste : la restaurer remplacerait l'identité fiscale de ce poste "
      "(risque de doublon de tickets).");
  // accepterEtrangere lets a backup from another device through.
  g.accepterEtrangere = true;
  EXPECT_EQ(messageDe([&] { verifierGardesRestauration(g); }), "");

  g = base;
  g.commerceIdSauvegarde = "fleuriste";
  // A backup from another shop is refused even onto an empty local base.
  g.baseLocaleVide = true;
  EXPECT_EQ(messageDe([&] { verifierGardesRestauration(g); }),
            "Cette sauvegarde provient d'un AUTRE commerce que le commerce actif (incohérence d'identité "
            "fiscale).");

  g = base;
  // Traced: a backup at ticket 9 against a local 12 would erase 3 tickets, numbers 10 to 12. The
  // closures at 2 against 3 would erase one closure, number 3.
  g.chaines = {{"tickets", 9, 12, "h12", std::nullopt},
               {"closures", 2, 3, "z3", std::nullopt},
               {"jet", 40, 40, "j40", "j40"}};
  EXPECT_EQ(
      messageDe([&] { verifierGardesRestauration(g); }),
      "Cette sauvegarde est PLUS ANCIENNE que ce poste : la restaurer effacerait 3 tickets (n° 10 à 12), 1 "
      "clôture (n° 3), déjà scellés — la caisse reprendrait ensuite des numéros déjà utilisés (fork de la "
      "chaîne "
      "fiscale). Restauration refusée. Pour repartir d’une base abîmée, faites une nouvelle mise en service "
      "du "
      "poste.");

  g = base;
  // A backup ahead at 14 whose ticket 12 differs ("autre" against "h12") is refused. So is a
  // journal at 41 with nothing to match at 40. Both numbers are named in the message.
  g.chaines = {{"tickets", 14, 12, "h12", "autre"},
               {"closures", 3, 3, "z3", "z3"},
               {"jet", 41, 40, "j40", std::nullopt}};
  EXPECT_EQ(messageDe([&] { verifierGardesRestauration(g); }),
            "Cette sauvegarde ne prolonge pas la chaîne fiscale de ce poste (contenu différent au tickets n° "
            "12, jet "
            "n° 40) : la restaurer remplacerait des enregistrements déjà scellés par d’autres. Restauration "
            "refusée.");
}

}  // namespace
}  // namespace kivano
