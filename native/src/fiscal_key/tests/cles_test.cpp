/*
 * Tests the Ed25519 primitives against fixed seed, message and signature values, then the fiscal
 * key commands run through the AvecRegistre fixture, whose store is inspected and steered through
 * MagasinMemoire's direct access and failure switches. Cases cover creation and status, the
 * register identifier rule, corrupt stored seeds, signing and verification, canonical text checks
 * and size limit, migration, store failures and an unset namespace. A last test checks that the
 * settings key provider creates its key once, reuses it, and gives no key rather than inventing
 * one when the store holds something else or fails.
 */
#include <gtest/gtest.h>

#include "native/src/fiscal_key/cle_reglages.h"
#include "native/src/fiscal_key/ed25519.h"
#include "native/src/fiscal_key/magasin_memoire.h"
#include "native/src/lib/octets.h"
#include "native/src/lib/tests/outils_test.h"

namespace kivano {
namespace {

using test::erreurDe;

// cible is the register's target name under the "kivano.pos.fiscal" namespace, account first, as
// EntreeSecret::cible() builds it.
const std::string idRegistre = "REG-0123456789abcdef01234567";
const std::string cible = idRegistre + ".kivano.pos.fiscal";

// extra is inserted before the closing brace, so it must start with a comma to add fields.
std::string ticket(const std::string& reg = idRegistre, const std::string& extra = "") {
  return R"({"registerId":")" + reg +
         R"(","sequenceNumber":1,"ticketType":"SALE","totals":{"totalTtcCents":250},"prevHash":")" +
         std::string(64, '0') + "\"" + extra + "}";
}

TEST(Ed25519, VecteursRfc8032) {
  struct Vecteur {
    const char* graine;
    const char* publique;
    const char* message;
    const char* signature;
  };
  const Vecteur vecteurs[] = {
      {"9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf"
       "5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2"
       "eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c1"
       "5e9716ed28d"
       "c027beceea1ec40a"},
  };
  // Each message is given in hex and decoded to raw bytes before signing; the derived public key,
  // the signature and its verification are all checked.
  for (const auto& v : vecteurs) {
    const auto graine = *decoderHex(v.graine);
    const auto octetsMessage = *decoderHex(v.message);
    const std::string message(octetsMessage.begin(), octetsMessage.end());
    ed25519::Paire paire;
    ed25519::deriver(graine.data(), paire);
    EXPECT_EQ(hexMinuscule(paire.publique.data(), 32), v.publique);
    const auto sig = ed25519::signer(paire, message);
    EXPECT_EQ(hexMinuscule(sig.data(), 64), v.signature);
    EXPECT_TRUE(ed25519::verifier(paire.publique.data(), sig.data(), message));
  }
}

using CleFiscale = test::AvecRegistre;

TEST_F(CleFiscale, InitialiserPuisStatutSansJamaisRendreLaGraine) {
  EXPECT_EQ(appeler("fiscal_key_status", {{"registerId", idRegistre}}),
            (Json{{"present", false},
                  {"outcome", "NONE"},
                  {"register_id", idRegistre},
                  {"public_key_hex", nullptr},
                  {"key_id", nullptr},
                  {"algorithm", "Ed25519"},
                  {"storage", "MEMOIRE"},
                  {"service", "kivano.pos.fiscal"}}));
  // A register that is not new and has no stored seed is refused, so this call creates nothing.
  EXPECT_EQ(erreur("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", false}}),
            "EXISTING_REGISTER_KEY_MISSING : ce registre a deja une identite fiscale mais aucun secret "
            "local. Generer "
            "ici creerait une seconde identite et rendrait l historique invérifiable. Passer par un "
            "remplacement de "
            "poste controle.");

  const Json cree = appeler("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", true}});
  EXPECT_EQ(cree["outcome"], "CREATED");
  EXPECT_EQ(cree["present"], true);
  const std::string publique = cree["public_key_hex"];
  // key_id is the first 16 hex characters of SHA-256 over the public key's hex text, as
  // identifiantCle computes it.
  EXPECT_EQ(cree["key_id"], sha256Hex(publique).substr(0, 16));

  // The store holds the seed as 64 hex characters; deriving from it must give the returned public
  // key.
  const std::string graine = *magasin->valeur(cible);
  ASSERT_EQ(graine.size(), 64u);
  ed25519::Paire paire;
  ed25519::deriver(decoderHex(graine)->data(), paire);
  EXPECT_EQ(hexMinuscule(paire.publique.data(), 32), publique);

  const Json encore = appeler("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", true}});
  EXPECT_EQ(encore["outcome"], "ALREADY_INITIALIZED");
  EXPECT_EQ(encore["public_key_hex"], publique);
  const Json statut = appeler("fiscal_key_status", {{"registerId", idRegistre}});
  EXPECT_EQ(statut["outcome"], "ALREADY_INITIALIZED");
  // Only the creation wrote: the second init and the status found the key and wrote nothing.
  EXPECT_EQ(magasin->ecritures(), 1u);

  const Json signe =
      appeler("fiscal_sign", {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", ticket()}});
  // No reply, the signature reply included, may contain the seed text.
  for (const Json& reponse : {cree, encore, statut, signe}) {
    EXPECT_EQ(reponse.dump().find(graine), std::string::npos);
  }
}

TEST_F(CleFiscale, RegleDuRegisterId) {
  // Refused: empty, 129 bytes, and a "__" prefix beyond one byte.
  for (const std::string& id : {std::string(), std::string(129, 'R'), std::string("__x")}) {
    EXPECT_EQ(erreur("fiscal_key_status", {{"registerId", id}}), "registerId invalide") << id;
    EXPECT_EQ(erreur("fiscal_key_init", {{"registerId", id}, {"registerIsNew", true}}),
              "registerId invalide");
  }
  // Accepted: a lone underscore, exactly 128 bytes, and a name with spaces, stored under its
  // untrimmed target name.
  for (const std::string& id : {std::string("_"), std::string(128, 'R'), std::string(" R ")}) {
    EXPECT_EQ(appeler("fiscal_key_init", {{"registerId", id}, {"registerIsNew", true}})["outcome"],
              "CREATED");
    EXPECT_TRUE(magasin->valeur(id + ".kivano.pos.fiscal").has_value()) << "used as given, untrimmed";
  }
}

TEST_F(CleFiscale, CleMalFormeeVueCommeAbsenteEtRemplaceeParInit) {
  // After trimming, 62 hex characters decode to 31 bytes, so the value is corrupt: status reports
  // NONE, signing reports CLE_CORROMPUE, and init for a new register replaces it.
  magasin->poser(cible, "  " + std::string(62, 'a') + "  ");
  EXPECT_EQ(appeler("fiscal_key_status", {{"registerId", idRegistre}})["outcome"], "NONE");
  EXPECT_EQ(
      erreur("fiscal_sign", {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", ticket()}}),
      "CLE_CORROMPUE");
  EXPECT_EQ(appeler("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", true}})["outcome"],
            "CREATED");

  // Surrounding spaces and upper case are read.
  const std::string graine = "9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60";
  // The seed is written in upper case with a leading newline and a trailing space; status must
  // still derive the expected public key.
  magasin->poser(cible, "\n" + graine + " ");
  EXPECT_EQ(appeler("fiscal_key_status", {{"registerId", idRegistre}})["public_key_hex"],
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST_F(CleFiscale, SignatureDeterministeSurLeTexteHexDeLEmpreinte) {
  const std::string publique =
      appeler("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", true}})["public_key_hex"];
  const Json args = {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", ticket()}};
  // Ed25519 signing is deterministic, so two calls with the same text give identical replies.
  const Json a = appeler("fiscal_sign", args);
  const Json b = appeler("fiscal_sign", args);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["hash"], sha256Hex(ticket()));
  EXPECT_EQ(a["public_key_hex"], publique);
  EXPECT_EQ(a["key_id"], sha256Hex(publique).substr(0, 16));
  const std::string signature = a["signature"];
  // 128 hex characters are the 64 signature bytes.
  EXPECT_EQ(signature.size(), 128u);

  auto verifie = [&](const std::string& h, const std::string& s, const std::string& p) {
    return appeler("fiscal_verify", {{"hashHex", h}, {"signatureHex", s}, {"publicKeyHex", p}});
  };
  EXPECT_EQ(verifie(a["hash"], signature, publique), true);
  std::string majuscules = a["hash"];
  for (char& c : majuscules) c = static_cast<char>(std::toupper(c));
  // Verification takes the hash text as signed: upper-case hex is a different message and fails.
  EXPECT_EQ(verifie(majuscules, signature, publique), false);
  // 126 characters decode to 63 bytes, "zz" is not hex, and an extra "00" makes the key 33 bytes;
  // each gives false, not an error.
  EXPECT_EQ(verifie(a["hash"], signature.substr(0, 126), publique), false);
  EXPECT_EQ(verifie(a["hash"], signature, "zz" + publique.substr(2)), false);
  EXPECT_EQ(verifie(a["hash"], signature, publique + "00"), false);

  // The same key over the 32 raw digest bytes is another signature: refused.
  ed25519::Paire paire;
  ed25519::deriver(decoderHex(*magasin->valeur(cible))->data(), paire);
  // Signing the raw digest bytes with the same key gives a signature the hex-text verification
  // rejects.
  const auto brut = *decoderHex(a["hash"].get<std::string>());
  const auto sigBrute = ed25519::signer(paire, std::string(brut.begin(), brut.end()));
  EXPECT_EQ(verifie(a["hash"], hexMinuscule(sigBrute.data(), 64), publique), false);
}

TEST_F(CleFiscale, VerificationsDuCanoniqueDansLOrdre) {
  appeler("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", true}});
  const std::string r = idRegistre;
  const std::string h = std::string(64, '0');
  const std::string cloture =
      R"({"registerId":")" + r + R"(","closureSeq":3,"period":"2026-12","prevHash":")" + h + "\"";
  struct Cas {
    const char* domaine;
    std::string canonique;
    std::string attendu;  // "" = signed
  };
  // Expected messages ending in a space are prefixes, since the actual message then carries a byte
  // offset; an empty expected text marks a case that must sign.
  const std::string incompatible = "CANONIQUE_INCOMPATIBLE_AVEC_LE_DOMAINE : ";
  const std::vector<Cas> cas = {
      {"TICKET", "[" + ticket() + "]", "CANONIQUE_ILLISIBLE : un objet JSON est attendu"},
      {"TICKET", ticket() + " {}", "CANONIQUE_ILLISIBLE : contenu apres l objet JSON a l octet "},
      {"TICKET", ticket() + " \n\t", ""},
      {"CLOSURE", cloture + R"(,"kind":"Z","kind":"X"})", "CANONIQUE_ILLISIBLE : cle kind en double"},
      {"TICKET", ticket(r, R"(,"totals2":{"a":1,"a":2})"), "CANONIQUE_ILLISIBLE : cle a en double"},
      {"TICKET", ticket(r, R"(,"\u006bind":1,"kind":2)"), "CANONIQUE_ILLISIBLE : cle kind en double"},
      {"TICKET", R"({"registerId":")" + r + "\"", "CANONIQUE_ILLISIBLE : fin de texte inattendue"},
      {"TICKET", ticket(r, R"(,"x":"\q")"),
       "CANONIQUE_ILLISIBLE : sequence d echappement invalide a l octet "},
      // numbers the JSON reader refuses (out of double range) are refused; an underflow reads as 0
      {"TICKET", ticket(r, R"(,"x":-2.5e356)"), "CANONIQUE_ILLISIBLE : nombre hors limites a l octet "},
      {"TICKET", ticket(r, R"(,"x":[1e400])"), "CANONIQUE_ILLISIBLE : nombre hors limites a l octet "},
      {"TICKET", ticket(r, R"(,"x":1e-400)"), ""},
      {"TICKET", ticket(r, R"(,"eventType":"X")"),
       incompatible + "discriminant eventType d'un autre domaine"},
      {"TICKET", R"({"registerId":")" + r + R"(","sequenceNumber":1,"ticketType":"SALE","prevHash":"x"})",
       incompatible + "totals absent"},
      {"CLOSURE", cloture + R"(,"kind":"M"})", incompatible + "kind \"M\" hors domaine"},
      {"CLOSURE", cloture + R"(,"kind":1})", incompatible + "kind 1 hors domaine"},
      {"CLOSURE", cloture + R"(,"kind":"DAILY"})", incompatible + "kind \"DAILY\" hors domaine"},
      {"CLOSURE", cloture + R"(,"kind":"Z"})", ""},
      {"PERIODIC_CLOSURE", cloture + R"(,"kind":"MONTHLY"})", ""},
      {"PERIODIC_CLOSURE", cloture + R"(,"kind":"Z"})", incompatible + "kind \"Z\" hors domaine"},
      {"JET", ticket(), incompatible + "eventType absent"},
      {"ARCHIVE_MANIFEST",
       R"({"registerId":")" + r + R"(","archiveSeq":1,"contentSha256":"a","prevArchiveHash":"b"})", ""},
      {"ARCHIVE_MANIFEST", R"({"registerId":")" + r + R"(","archiveSeq":1,"contentSha256":"a"})",
       incompatible + "prevHash ou prevArchiveHash absent"},
      {"ARCHIVE_MANIFEST",
       R"({"registerId":")" + r + R"(","archiveSeq":1,"contentSha256":"a","prevHash":"b","closureSeq":1})",
       incompatible + "discriminant closureSeq d'un autre domaine"},
      {"TICKET", ticket("REG-autre"), "REGISTRE_NON_LIE : le canonique ne porte pas ce registerId"},
      {"TICKET", R"({"registerId":7,"sequenceNumber":1,"ticketType":"SALE","totals":{},"prevHash":"x"})",
       "REGISTRE_NON_LIE : le canonique ne porte pas ce registerId"},
  };
  for (const auto& c : cas) {
    const std::string e = erreur(
        "fiscal_sign", {{"registerId", idRegistre}, {"domain", c.domaine}, {"canonical", c.canonique}});
    // Exact match for signed cases and full messages, prefix match for messages ending with a
    // space.
    if (c.attendu.empty() || c.attendu.back() != ' ') {
      EXPECT_EQ(e, c.attendu) << c.canonique;
    } else {
      EXPECT_EQ(e.rfind(c.attendu, 0), 0u) << e;
    }
  }
  // An unknown domain is refused while the command arguments are read.
  EXPECT_EQ(
      erreur("fiscal_sign", {{"registerId", idRegistre}, {"domain", "Z_REPORT"}, {"canonical", ticket()}}),
      "ARGUMENTS_INVALIDES : commande fiscal_sign, argument domain : valeur Z_REPORT inconnue");
}

TEST_F(CleFiscale, TailleLimiteDuCanonique) {
  appeler("fiscal_key_init", {{"registerId", idRegistre}, {"registerIsNew", true}});
  // ticket() appends its closing brace after the extra text, so that brace becomes the first
  // character of the padding string; the appended quote and brace then close the string and the
  // object.
  std::string juste = ticket(idRegistre, R"(,"bourrage":")");
  // Padding length is 1,000,000 minus the current size minus the two closing characters, giving
  // exactly 1,000,000 bytes.
  juste += std::string(1'000'000 - juste.size() - 2, 'x') + "\"}";
  ASSERT_EQ(juste.size(), 1'000'000u);
  EXPECT_EQ(appeler("fiscal_sign",
                    {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", juste}})["hash"],
            sha256Hex(juste));
  // One more byte, even whitespace, exceeds the limit.
  EXPECT_EQ(
      erreur("fiscal_sign", {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", juste + " "}}),
      "CANONIQUE_TROP_GRAND");
}

TEST_F(CleFiscale, CanoniqueVerifieAvantLaCle) {
  // With no key created, a malformed text still fails on the text, and a valid one reaches the key
  // load and gets CLE_ABSENTE.
  EXPECT_EQ(erreur("fiscal_sign", {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", "[]"}}),
            "CANONIQUE_ILLISIBLE : un objet JSON est attendu");
  EXPECT_EQ(
      erreur("fiscal_sign", {{"registerId", idRegistre}, {"domain", "TICKET"}, {"canonical", ticket()}}),
      "CLE_ABSENTE : aucune cle fiscale pour le registre " + idRegistre +
          " dans l espace kivano.pos.fiscal (magasin MEMOIRE)");
}

TEST_F(CleFiscale, MigrationIdempotenteEtSansRotation) {
  const std::string graine = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
  const std::string publique = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
  std::string majuscules = publique;
  for (char& c : majuscules) c = static_cast<char>(std::toupper(c));
  auto migrer = [&](const std::string& reg, const std::string& privee, const std::string& attendue) {
    return Json{{"registerId", reg}, {"privateKeyHex", privee}, {"expectedPublicKeyHex", attendue}};
  };
  // A seed missing its first two hex characters decodes to 31 bytes and is refused before the
  // store is touched.
  EXPECT_EQ(erreur("fiscal_key_migrate", migrer(idRegistre, graine.substr(2), publique)),
            "CLE_SOURCE_INVALIDE");
  // A valid seed announced with a wrong public key is refused.
  EXPECT_EQ(erreur("fiscal_key_migrate", migrer(idRegistre, graine, std::string(64, '0'))),
            "PUBLIC_KEY_MISMATCH : la cle privee ne correspond pas a l identite annoncee");

  // Spaces, a newline and upper-case hex in the inputs are trimmed and lowercased before the
  // comparison.
  const Json migre = appeler("fiscal_key_migrate", migrer(idRegistre, " " + graine + "\n", " " + majuscules));
  EXPECT_EQ(migre["outcome"], "MIGRATED");
  EXPECT_EQ(migre["public_key_hex"], publique);
  EXPECT_EQ(appeler("fiscal_key_migrate", migrer(idRegistre, graine, publique))["outcome"],
            "ALREADY_INITIALIZED");

  // Another key offered for the same register never replaces it.
  const std::string autre = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
  // Another valid key pair for a register that already has a key is refused, and the stored seed
  // stays the migrated one.
  EXPECT_EQ(
      erreur("fiscal_key_migrate",
             migrer(idRegistre, autre, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")),
      "CLE_DIFFERENTE_DEJA_PRESENTE : rotation silencieuse refusee");
  EXPECT_EQ(*magasin->valeur(cible), graine);
}

TEST_F(CleFiscale, PannesDuMagasin) {
  const Json init = {{"registerId", idRegistre}, {"registerIsNew", true}};
  // Each switch is set for one call and then cleared, so later checks start from a working store.
  magasin->echecOuverture = "trousseau verrouille";
  EXPECT_EQ(erreur("fiscal_key_status", {{"registerId", idRegistre}}),
            "trousseau indisponible (espace kivano.pos.fiscal, magasin MEMOIRE) : trousseau verrouille");
  magasin->echecOuverture.clear();

  magasin->echecEcriture = "acces refuse";
  // A write refused by the store is reported with the store's message.
  EXPECT_EQ(erreur("fiscal_key_init", init), "ecriture trousseau impossible : acces refuse");
  magasin->echecEcriture.clear();

  magasin->ignorerEcritures = true;
  // Writes dropped by the store make the read-back find no key.
  EXPECT_EQ(erreur("fiscal_key_init", init), "CLE_ABSENTE : aucune cle fiscale pour le registre " +
                                                 idRegistre +
                                                 " dans l espace kivano.pos.fiscal (magasin MEMOIRE)");
  magasin->ignorerEcritures = false;

  // The store keeps another valid seed than the one written, so the reloaded public key differs.
  magasin->valeurConservee = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";
  EXPECT_EQ(erreur("fiscal_key_init", init), "RELECTURE_INCOHERENTE : le magasin n a pas conserve la cle");
  // That kept seed is still stored and would make the migration see a different key; overwriting
  // it with a corrupt value lets the migration write and reach the same read-back mismatch.
  magasin->poser(cible, "illisible");
  EXPECT_EQ(
      erreur("fiscal_key_migrate",
             {{"registerId", idRegistre},
              {"privateKeyHex", "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"},
              {"expectedPublicKeyHex", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"}}),
      "RELECTURE_INCOHERENTE : migration non confirmee");
  magasin->valeurConservee.reset();

  // A store that cannot be read may hold a key: status says absent, nothing overwrites it.
  magasin->echecLecture = "service occupe";
  // With reads failing, status reports no key, init refuses to write, and the write count stays
  // the same.
  const auto avant = magasin->ecritures();
  EXPECT_EQ(appeler("fiscal_key_status", {{"registerId", idRegistre}})["present"], false);
  EXPECT_EQ(erreur("fiscal_key_init", init),
            "trousseau indisponible (espace kivano.pos.fiscal, magasin MEMOIRE) : service occupe");
  EXPECT_EQ(magasin->ecritures(), avant);
}

TEST_F(CleFiscale, EspaceNonInitialise) {
  // With the namespace cleared, commands needing it fail; fiscal_verify is static and needs none,
  // so it just returns false for its non-hex input.
  oublierEspaceFiscalPourTests();
  const std::string attendu =
      "ESPACE_FISCAL_NON_INITIALISE : initialiser_service() n a pas ete appele au demarrage";
  EXPECT_EQ(erreur("fiscal_key_status", {{"registerId", idRegistre}}), attendu);
  EXPECT_EQ(erreur("fiscal_ancre_lire", {{"commerceId", "C1"}}), attendu);
  EXPECT_EQ(appeler("fiscal_verify", {{"hashHex", "x"}, {"signatureHex", "y"}, {"publicKeyHex", "z"}}),
            false);
  ::testing::internal::CaptureStdout();
  // Restores the namespace for later tests; its printed output is captured and discarded.
  initialiser_service();
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

TEST(CleReglages, CreeeUneFoisPuisRelueJamaisEcraseeNiInventee) {
  auto magasin = std::make_shared<MagasinMemoire>();
  auto fournir = fournisseurCleReglages(magasin);
  // The first call creates a 32-byte key; the second returns the same key without another write.
  const auto premiere = fournir();
  ASSERT_TRUE(premiere);
  EXPECT_EQ(premiere->size(), 32u);
  EXPECT_EQ(fournir(), premiere);
  EXPECT_EQ(magasin->ecritures(), 1u);

  // A value that is not a key is left alone, and no key is made up.
  auto etranger = std::make_shared<MagasinMemoire>();
  // A stored value that is not a key is neither replaced nor used: the provider gives no key.
  etranger->poser("cle-reglages.kivano.pos", "pas une clé");
  EXPECT_FALSE(fournisseurCleReglages(etranger)());
  EXPECT_EQ(etranger->valeur("cle-reglages.kivano.pos"), "pas une clé");

  // An open, read or write failure, or a dropped write that leaves nothing to read back, each make
  // the provider give no key.
  const char* pannes[] = {"ouverture", "lecture", "écriture", "relecture"};
  for (const char* panne : pannes) {
    auto m = std::make_shared<MagasinMemoire>();
    if (std::string(panne) == "ouverture") m->echecOuverture = "refus";
    if (std::string(panne) == "lecture") m->echecLecture = "refus";
    if (std::string(panne) == "écriture") m->echecEcriture = "refus";
    if (std::string(panne) == "relecture") m->ignorerEcritures = true;
    EXPECT_FALSE(fournisseurCleReglages(m)()) << panne;
  }
}

}  // namespace
}  // namespace kivano
