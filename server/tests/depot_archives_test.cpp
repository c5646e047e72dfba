// Fiscal archives deposited by a till: the server keeps only what verifies.
#include "server/src/depot_archives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/commun/commandes_natives.h"
#include "core/commun/empreintes.h"
#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"
#include "core/db/schema.h"
#include "core/fiscal/archive_fiscale.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/scellement_ticket.h"

namespace kivano::backoffice {
namespace {

// Native command hook that throws on every call, naming the command. So sealing and archiving in
// these tests must not need any native command.
class SansNatifs : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("inattendu : " + nom);
  }
};

// Hex seed of the till's signing key. It gives both the public key in the fiscal state and
// privateKeyHex, which is used in LEGACY_JS key mode.
const std::string kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

class Depot : public ::testing::Test {
 protected:
  // Builds a till database, seals and commits two identical sales, and produces the archive for
  // March. The ZIP is then read back as raw bytes into octets.
  void SetUp() override {
    std::random_device alea;
    dossier = std::filesystem::temp_directory_path() / ("kivano-depot-" + std::to_string(alea()));
    std::filesystem::create_directories(dossier);
    auto base = BaseLocale::ouvrir(dossier / "caisse.sqlite", "caisse", DB_VERSION, upgradeSchema);
    Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(kSeed));
    etat["keyMode"] = "LEGACY_JS";
    etat["privateKeyHex"] = kSeed;
    SansNatifs natifs;
    // Each ticket is sealed from the state returned by the previous commitTicket, so the second
    // sale follows the first.
    for (int i = 0; i < 2; ++i) {
      const Json t = scellerTicket({{"ticketType", "SALE"},
                                    {"businessDate", "2026-03-02"},
                                    {"timestampUtc", "2026-03-02T08:15:00.000Z"},
                                    {"tzOffsetMin", 60},
                                    {"operatorId", "c1"},
                                    {"lines",
                                     {{{"variantId", "v"},
                                       {"label", "Pain"},
                                       {"qtyMilli", 1000},
                                       {"unitPriceCents", 115},
                                       {"vatRatePpm", 55000}}}},
                                    {"payments", {{{"method", "cash"}, {"amountCents", 115}}}}},
                                   etat, natifs);
      etat = commitTicket(*base, t, etat);
    }
    // The period from 1 to 31 March covers the business date 2 March, and the ZIP is built in the
    // travail subfolder.
    archive =
        produireArchive(*base, etat, natifs, "2026-03-01", "2026-03-31", Json::object(), dossier / "travail");
    std::ifstream in(archive.zip, std::ios::binary);
    octets.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void TearDown() override { std::filesystem::remove_all(dossier); }

  // Builds a reservation body from the archive's manifest. The announced SHA-256 and size are
  // passed in separately, so a test can announce values that differ from the real file.
  Json reservation(const std::string& sha, size_t taille) {
    const Json& m = archive.manifeste;
    return {{"zipSha256", sha},
            {"tailleOctets", taille},
            {"manifestHash", m["manifestHash"]},
            {"chainId", m["chainId"]},
            {"archiveSeq", m["archiveSeq"]},
            {"prevArchiveHash", m["prevArchiveHash"]},
            {"registerId", m["registerId"]},
            {"formatVersion", m["formatVersion"]}};
  }

  std::filesystem::path dossier;
  ArchiveProduite archive;
  std::string octets;
};

TEST_F(Depot, ReserveeDeposeeVerifieeRecue) {
  // The depot keeps its files in its own subfolder, apart from the till's database.
  DepotArchives d(dossier / "serveur");
  const auto r = d.reserver("com-1", std::string("REG-0123456789abcdef01234567"),
                            reservation(archive.zipSha256, octets.size()), 1);
  ASSERT_EQ(r.statut, 200) << r.corps.dump();
  const std::string id = r.corps["archiveId"];
  EXPECT_EQ(r.corps["urlSignee"], "/api/pos/archives/televerser/" + id);
  // An upload one byte short of the announced size is refused with an error that starts with
  // taille divergente. The full upload afterwards still succeeds with 200.
  EXPECT_EQ(
      d.televerser(id, octets.substr(1), 2).corps["error"].get<std::string>().rfind("taille divergente", 0),
      0u);
  EXPECT_EQ(d.televerser(id, octets, 2).statut, 200);
  const auto c = d.confirmer("com-1", {{"archiveId", id}, {"zipSha256", archive.zipSha256}}, 3);
  EXPECT_EQ(c.corps["etat"], "RECUE") << c.corps.dump();
  // Reserving the same fingerprint again, this time with no register given, reports the archive as
  // already deposited and offers no upload URL.
  const auto encore = d.reserver("com-1", std::nullopt, reservation(archive.zipSha256, octets.size()), 4);
  EXPECT_TRUE(encore.corps["dejaDepose"]);
  EXPECT_FALSE(encore.corps.contains("urlSignee"));
  // Archive states are looked up by fingerprint within one shop.
  const auto e = d.etats("com-1", {{"empreintes", {archive.zipSha256}}});
  ASSERT_EQ(e.corps["observations"].size(), 1u);
  EXPECT_TRUE(e.corps["observations"][0]["aEteRecue"]);
  // Another shop sees nothing of it.
  EXPECT_TRUE(d.etats("com-2", {{"empreintes", {archive.zipSha256}}}).corps["observations"].empty());
}

TEST_F(Depot, UneArchiveRetoucheeEstRefusee) {
  // A record changed and the file's fingerprint announced accordingly: only the server's reading catches it.
  std::string retouche = octets;
  // The test relies on the record text appearing as is in the ZIP bytes.
  const auto pos = retouche.find("\"totalCents\":\"115\"");
  ASSERT_NE(pos, std::string::npos);
  // In "totalCents":"115" the characters at offsets 14 to 16 are 1, 1 and 5. So pos+16 turns the
  // total into 116.
  retouche[pos + 16] = '6';
  // The fingerprint is recomputed on the altered bytes, so the size and SHA-256 announced match
  // what is uploaded. Only the server's check of the archive's content can refuse it.
  const std::string sha = sha256Hex(retouche);
  DepotArchives d(dossier / "serveur");
  const auto r = d.reserver("com-1", std::nullopt, reservation(sha, retouche.size()), 1);
  ASSERT_EQ(r.statut, 200);
  ASSERT_EQ(d.televerser(r.corps["archiveId"], retouche, 2).statut, 200);
  const auto c = d.confirmer("com-1", {{"archiveId", r.corps["archiveId"]}, {"zipSha256", sha}}, 3);
  // The confirmation fails with 422 and leaves the archive in state REFUSEE.
  EXPECT_EQ(c.statut, 422);
  EXPECT_EQ(c.corps["etat"], "REFUSEE");
  EXPECT_NE(c.corps["error"].get<std::string>().find("archive : fichier(s) altéré(s) dans le ZIP"),
            std::string::npos)
      << c.corps.dump();
  // Malformed reservations are refused before anything is kept.
  EXPECT_EQ(d.reserver("com-1", std::nullopt, reservation("ABC", 10), 1).statut, 400);
  // A size of 60,000,000 bytes is refused as too large.
  EXPECT_EQ(d.reserver("com-1", std::nullopt, reservation(sha, 60'000'000), 1).statut, 413);
  // A register id that differs from the manifest's registerId gives a conflict.
  EXPECT_EQ(d.reserver("com-1", std::string("REG-autre"), reservation(sha, 10), 1).statut, 409);
}

}  // namespace
}  // namespace kivano::backoffice
