// Fiscal archives: produced from a real shop database, read by tools that are
// not ours, and refused once touched.
#include "core/fiscal/archive_fiscale.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/db/magasins.h"
#include "core/fiscal/archive_verification.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/sous_systeme_fiscal.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/fiscal/tests/outils_fiscaux.h"
#include "core/fiscal/verification_integrite.h"
#include "core/fiscal/zip_stocke.h"

namespace kivano {
namespace {

// Runs a shell command with standard output and error sent to a file, then reads that file back.
// The exit code is -1 when the process did not exit normally, for instance on a signal.
std::pair<int, std::string> lancer(const std::string& commande, const std::filesystem::path& sortie) {
  const int statut = std::system((commande + " > '" + sortie.string() + "' 2>&1").c_str());
  std::ifstream lu(sortie);
  return {WIFEXITED(statut) ? WEXITSTATUS(statut) : -1,
          std::string((std::istreambuf_iterator<char>(lu)), std::istreambuf_iterator<char>())};
}

// The verifier program is looked up under KIVANO_BUILD_DIR, or under the current directory when
// that is unset.
std::string programme() {
  const char* build = std::getenv("KIVANO_BUILD_DIR");
  return std::string(build ? build : ".") + "/core/fiscal/kivano-verifier";
}

class Archives : public test::AvecCaisseFiscale {
 protected:
  // Loads the fiscal identity into the state and runs the journal checks on the loop, then seals
  // and stores three sale tickets numbered 1 to 3.
  void SetUp() override {
    test::AvecCaisseFiscale::SetUp();
    boucle.executer([&] {
      etat.modifier({{"fiscal", caisse->crochets.chargerIdentiteFiscale(*caisse)}});
      verificationsJournal(*caisse);
    });
    for (int i = 0; i < 3; ++i)
      scellerEtEnregistrerTicket(identiteFiscale(*caisse), bases->db(), natives, test::brouillonVente());
  }
  ArchiveProduite produire() {
    return produireArchive(bases->db(), identiteFiscale(*caisse).etat(), natives, "2026-03-01", "2026-03-31",
                           {{"enseigne", "Boulangerie Test"}, {"siren", "123456789"}}, dossier_ / "travail");
  }
};

// Two writes of the same entries must give identical bytes, with no timestamps or other varying
// header data.
TEST(ZipStocke, LeMemeContenuDonneLesMemesOctets) {
  auto ecrire = [] {
    std::ostringstream s;
    EcrivainZip z(s);
    z.texte("a.txt", "A");
    z.texte("b/c.txt", "");
    z.terminer();
    return s.str();
  };
  EXPECT_EQ(ecrire(), ecrire());
  EmpreinteHexa h;
  h.ajouter("A");
  // The digest is taken over the hex text of the bytes: "A" hashes as "41", matching the Python
  // check sha256(d.hex()).
  EXPECT_EQ(h.fin(), sha256Hex("41"));
}

TEST_F(Archives, LueParDesOutilsTiersEtVerifiee) {
  const ArchiveProduite a = produire();
  EXPECT_EQ(a.tickets, 3);
  EXPECT_EQ(a.nomFichier.substr(0, 15), "kivano-archive-");
  EXPECT_NE(a.nomFichier.find("-1-2026-03-01_2026-03-31.zip"), std::string::npos) << a.nomFichier;
  // The first entry left in the work directory is the zip itself.
  EXPECT_EQ(std::filesystem::directory_iterator(dossier_ / "travail")->path(), a.zip);  // work files removed

  auto [statut, sortie] = lancer("unzip -t '" + a.zip.string() + "'", dossier_ / "unzip.txt");
  EXPECT_EQ(statut, 0) << sortie;

  // Python's zipfile: entry order, stored entries, the fixed header fields, the manifest's table.
  const auto script = dossier_ / "lire.py";
  // Checks the archive with Python's zipfile, outside this code's own reader.
  std::ofstream(script) << R"(import sys, zipfile, json, hashlib
z = zipfile.ZipFile(sys.argv[1])
noms = [i.filename for i in z.infolist()]
assert noms == ['manifeste.json', 'cle-publique.txt', 'NOTICE.txt', 'donnees/tickets.jsonl',
  'donnees/clotures.jsonl', 'donnees/journal-technique.jsonl', 'donnees/clotures-periodiques.jsonl',
  'preuves/empreintes.csv', 'format.txt', 'identification.txt'], noms
for i in z.infolist():
  assert i.compress_type == 0 and i.date_time == (1980, 1, 1, 0, 0, 0) and i.extra == b'', i
m = json.loads(z.read('manifeste.json'))
assert list(m)[:3] == ['formatVersion', 'registerId', 'publicKeyHex'] and list(m)[-2:] == ['manifestHash', 'signature']
chemins = [f['path'] for f in m['files']]
assert chemins == sorted(chemins), chemins
for f in m['files']:
  d = z.read(f['path'])
  assert len(d) == f['size'] and hashlib.sha256(d.hex().encode()).hexdigest() == f['sha256'], f['path']
assert z.read('format.txt') == b'2026.3'
assert z.read('cle-publique.txt').decode().strip() == m['publicKeyHex']
lignes = z.read('donnees/tickets.jsonl').decode().splitlines()
assert len(lignes) == m['ticketCount'] == 3
assert z.read('preuves/empreintes.csv').decode().startswith('type;sequence;empreinte;signature\nticket;1;')
print('ok')
)";
  std::tie(statut, sortie) =
      lancer("python3 '" + script.string() + "' '" + a.zip.string() + "'", dossier_ / "py.txt");
  EXPECT_EQ(statut, 0) << sortie;

  const VerificationArchive v = verifierArchive(a.zip);
  EXPECT_TRUE(v.valide()) << testing::PrintToString(v.textes());
  EXPECT_EQ(v.tickets, 3);
  // The standalone verifier exits 0 and reports no anomaly.
  std::tie(statut, sortie) = lancer("'" + programme() + "' '" + a.zip.string() + "'", dossier_ / "v.txt");
  EXPECT_EQ(statut, 0) << sortie;
  EXPECT_NE(sortie.find("aucune anomalie"), std::string::npos) << sortie;
}

TEST_F(Archives, UneArchiveRetoucheeEstRefuseeEnNommantLEnregistrement) {
  const ArchiveProduite a = produire();
  const auto script = dossier_ / "retoucher.py";
  // Rewritten with valid CRCs, as someone who knows ZIP would do.
  std::ofstream(script) << R"(import sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
out = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_STORED)
for i in src.infolist():
  d = src.read(i.filename)
  if i.filename == 'donnees/tickets.jsonl':
    l = d.decode().split('\n')
    l[1] = l[1].replace('"totalCents":"115"', '"totalCents":"116"', 1)
    d = '\n'.join(l).encode()
  out.writestr(i, d)
out.close()
)";
  const auto retouchee = dossier_ / "retouchee.zip";
  auto [statut, sortie] =
      lancer("python3 '" + script.string() + "' '" + a.zip.string() + "' '" + retouchee.string() + "'",
             dossier_ / "py.txt");
  ASSERT_EQ(statut, 0) << sortie;
  const VerificationArchive v = verifierArchive(retouchee);
  EXPECT_EQ(v.textes(),
            (std::vector<std::string>{
                "ticket 2 : le contenu ne correspond pas à son empreinte — enregistrement modifié",
                "archive : donnees/tickets.jsonl ne correspond pas à son empreinte déclarée — "
                "fichier modifié"}));
  std::tie(statut, sortie) = lancer("'" + programme() + "' '" + retouchee.string() + "'", dossier_ / "v.txt");
  // The standalone verifier exits 1 on an altered archive.
  EXPECT_EQ(statut, 1) << sortie;
  EXPECT_NE(sortie.find("ticket 2 : le contenu ne correspond pas"), std::string::npos) << sortie;

  // One byte flipped in place: the CRC catches it before anything else.
  const auto brute = dossier_ / "brute.zip";
  std::filesystem::copy_file(a.zip, brute);
  {
    std::fstream f(brute, std::ios::in | std::ios::out | std::ios::binary);
    std::string tout((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto pos = tout.find("\"totalCents\"");
    ASSERT_NE(pos, std::string::npos);
    // The first "totalCents" found in the raw zip has its letter t turned into T; the size stays
    // the same, so only the CRC differs.
    f.seekp(static_cast<std::streamoff>(pos + 1));
    f.put('T');
  }
  const VerificationArchive b = verifierArchive(brute);
  // verifierArchive stops at the CRC anomaly, while the standalone program's output also names the
  // changed file and ticket 1.
  ASSERT_EQ(b.anomalies.size(), 1u);
  EXPECT_EQ(b.anomalies[0].code, "ZIP_CRC_INVALIDE");
  EXPECT_FALSE(b.valide());
  std::tie(statut, sortie) = lancer("'" + programme() + "' '" + brute.string() + "'", dossier_ / "v.txt");
  EXPECT_EQ(statut, 1) << sortie;
  EXPECT_NE(sortie.find("archive : fichier(s) altéré(s) dans le ZIP — donnees/tickets.jsonl"),
            std::string::npos)
      << sortie;
  EXPECT_NE(sortie.find("ticket 1 : le contenu ne correspond pas à son empreinte"), std::string::npos)
      << sortie;

  // Another key given by the auditor: every signature fails.
  const VerificationArchive autre = verifierArchive(a.zip, clePubliqueDepuisSeed(test::kSeedLocale));
  EXPECT_FALSE(autre.valide());
  EXPECT_EQ(autre.anomalies[0].code, "CLE_PUBLIQUE_DIVERGENTE");
}

TEST_F(Archives, UnTicketAltereRefuseLArchiveAvantScellement) {
  // The stored second ticket is altered before the archive is produced, so production must refuse
  // it and leave the work directory empty.
  bases->db().ecrire({magasins::TICKETS}, [](Transaction& t) {
    Json x = *t.get(magasins::TICKETS, Json(2));
    x["totals"]["totalCents"] = "1";
    t.put(magasins::TICKETS, x);
  });
  try {
    produire();
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(
        e.what(),
        "Archive refusée avant scellement : 1 ticket(s) ne correspondent pas à leur empreinte (n° 2). "
        "L’archive doit porter les tickets tels que signés.");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dossier_ / "travail"));
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

TEST_F(Archives, LaCaisseProduitGardeJournaliseEtCopieLArchive) {
  const Json r = boucle.executer([&] {
    return actions.appeler("produireArchiveFiscale", {{"du", "2026-03-01"}, {"au", "2026-03-31"}});
  });
  const Json a = r["archive"];
  EXPECT_EQ(r["message"], "Archive n° 1 générée et vérifiée : " + a["nomFichier"].get<std::string>())
      << r.dump();
  EXPECT_EQ(a["etat"], "PRODUITE");
  EXPECT_TRUE(a["depotNatif"]);
  EXPECT_TRUE(a["jetSequence"].is_number_integer()) << a.dump();
  // Producing archive n° 1 records lastArchiveSeq 1 in the fiscal state, and the chain still
  // verifies.
  EXPECT_EQ(identiteFiscale(*caisse).etat()["lastArchiveSeq"], 1);
  EXPECT_TRUE(verifierIntegrite(bases->db(), identiteFiscale(*caisse).etat()).ok());

  // A second one chains to the first.
  const Json r2 = boucle.executer([&] {
    return actions.appeler("produireArchiveFiscale", {{"du", "2026-03-02"}, {"au", "2026-03-02"}});
  });
  // The second archive's prevArchiveHash is the first one's manifestHash.
  EXPECT_EQ(r2["archive"]["prevArchiveHash"], a["manifestHash"]);

  // The copy the operator chooses, outside the till's data.
  const auto ailleurs = std::filesystem::temp_directory_path() /
                        ("kivano-copie-" + a["zipSha256"].get<std::string>().substr(0, 12));
  std::filesystem::create_directories(ailleurs);
  const auto copie = ailleurs / a["nomFichier"].get<std::string>();
  const Json c = boucle.executer([&] {
    return actions.appeler("enregistrerCopieArchive",
                           {{"zipSha256", a["zipSha256"]}, {"chemin", copie.string()}});
  });
  EXPECT_TRUE(c["enregistre"]) << c.dump();
  EXPECT_EQ(c["archive"]["etat"], "REMISE");
  const Json v = boucle.executer([&] {
    return actions.appeler("verifierFichierArchive", {{"chemin", copie.string()}});
  });
  EXPECT_EQ(v["message"], "✓ Archive VALIDE — 3 ticket(s), 0 clôture(s), 0 événement(s)") << v.dump();
  // An empty path is not recorded.
  const Json annule = boucle.executer([&] {
    return actions.appeler("enregistrerCopieArchive", {{"zipSha256", a["zipSha256"]}, {"chemin", ""}});
  });
  EXPECT_FALSE(annule["enregistre"]);
  std::filesystem::remove_all(ailleurs);

  // The daily check: intact, then the kept file altered.
  Json rapport = boucle.executer([&] {
    return actions.appeler("verifierConservationArchives", {{"force", true}});
  });
  EXPECT_TRUE(rapport["enDefaut"].empty()) << rapport.dump();
  const std::string emplacement = a["emplacement"];
  {
    std::fstream f(emplacement, std::ios::in | std::ios::out | std::ios::binary);
    // One byte of the kept file is overwritten, so the forced check reports it CORROMPUE and adds
    // an ANOMALY entry to the journal.
    f.seekp(200);
    f.put('#');
  }
  rapport = boucle.executer([&] {
    return actions.appeler("verifierConservationArchives", {{"force", true}});
  });
  ASSERT_EQ(rapport["enDefaut"].size(), 1u) << rapport.dump();
  EXPECT_EQ(rapport["enDefaut"][0]["verdict"], "CORROMPUE");
  const Json derniere = allJetEntries(bases->db()).back();
  EXPECT_EQ(derniere["eventType"], "ANOMALY");
}

TEST_F(Archives, LaVerificationDeFondRendCompteEtNeBloquePasLaBoucle) {
  boucle.executer([&] { return actions.appeler("lancerVerificationIntegrite", Json::object()); });
  Json etatV;
  // Polls for up to 200 × 20 ms until the background check leaves enCours, so the loop keeps
  // answering while the check runs.
  for (int i = 0; i < 200; ++i) {
    etatV = boucle.executer([&] { return etat.champ("verificationIntegrite"); });
    if (etatV.is_object() && etatV.value("enCours", true) == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(etatV["ok"], true) << etatV.dump();
  const Json s = boucle.executer([&] { return actions.appeler("simulerFalsification", Json::object()); });
  // simulerFalsification must report exactly one hash_mismatch, on sequence 2.
  ASSERT_EQ(s["errors"].size(), 1u) << s.dump();
  EXPECT_EQ(s["errors"][0]["kind"], "hash_mismatch");
  EXPECT_EQ(s["errors"][0]["sequenceNumber"], 2);
}

// The till going away mid-check: its fiscal subsystem stops and joins the
// thread, and nothing the check would still post reaches the till afterwards.
TEST_F(Archives, LaVerificationDeFondSArreteAvecLeSousSystemeFiscal) {
  // 300 more tickets keep the check still reading when the subsystem is dropped.
  for (int i = 0; i < 300; ++i)
    scellerEtEnregistrerTicket(identiteFiscale(*caisse), bases->db(), natives, test::brouillonVente());
  boucle.executer([&] {
    actions.appeler("lancerVerificationIntegrite", Json::object());
    std::weak_ptr<SousSystemeFiscal> faible = caisse->sousSystemeFiscal;
    caisse->sousSystemeFiscal.reset();
    // The weak pointer expires as soon as the only owner resets, so the check thread was stopped
    // and joined inside that destruction.
    EXPECT_TRUE(faible.expired());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Json etatV = boucle.executer([&] { return etat.champ("verificationIntegrite"); });
  // After 100 ms the state still shows the reading step in progress, so nothing from the stopped
  // check reached the till.
  EXPECT_EQ(etatV["etape"], "lecture") << etatV.dump();
  EXPECT_EQ(etatV["enCours"], true);
}

}  // namespace
}  // namespace kivano
