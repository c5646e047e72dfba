/*
 * Tests how the till boots through the init action. A Banc builds a Caisse over its own data
 * folder and replaces every boot hook with a lambda that records its name in a trace. Each test
 * can then check which steps ran, in what order, and which state and gate (porte) the windows see.
 * A failing fiscal identity, a damaged or deleted store, incomplete wiring or a failing loader
 * must stop on the init gate with a French bootError, while a failing background step must not.
 * Other tests cover gate selection, profile choice, pairing and logout, restarts and in-memory
 * reset.
 */
#include "core/etat/demarrage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/installation.h"
#include "core/etat/profils.h"
#include "core/etat/tests/chargeurs_neufs.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/vente/installation.h"

using namespace kivano;
namespace fs = std::filesystem;

namespace {

// Any native command throws ErreurCommande with the command's name, so a boot step that reaches
// native code fails with a readable reason.
class NativesAbsentes : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("COMMANDE_INCONNUE : " + nom);
  }
};

// A random number plus a process-wide counter makes each folder name distinct, so two Bancs share
// a folder only when one is handed it on purpose.
fs::path nouveauDossier() {
  static std::atomic<int> n{0};
  fs::path d = fs::temp_directory_path() /
               ("kivano-etat-" + std::to_string(std::random_device{}()) + "-" + std::to_string(n++));
  fs::create_directories(d);
  return d;
}

// Session stored by appairer: its commerce id C1 matches the affiliation written beside it, and
// its name is what kivanoCommerceName must show.
const Json kSessionServeur = {{"token", "a.b.c"},
                              {"commerce", {{"id", "C1"}, {"nom", "Boulangerie du Port"}}}};

// The cashiers' rights check stands in refusing every gesture (no cashier on this till).
class DroitsRefuses : public VerificationDroits {
 public:
  Json exiger(const Json&) override { throw ErreurMetier("Geste refusé."); }
  bool permission(const std::string&) override { return false; }
  void exigerPermission(const std::string&) override { throw ErreurMetier("Geste refusé."); }
};

// One till over a data folder; a second Banc on the same folder is a restart.
struct Banc {
  fs::path dossier;
  // When true the destructor deletes the folder; a Banc built with garder leaves it, so a later
  // Banc can reopen the same folder as a restart.
  bool proprietaire;
  // Declaration order matters: members are built in this order, and each uses earlier ones (etat
  // and actions take boucle, bases takes dossier and reglages, caisse takes the four before it).
  Boucle boucle;
  EtatCaisse etat{boucle};
  Actions actions{boucle};
  NativesAbsentes natives;
  Reglages reglages{dossier};
  GestionnaireBases bases{dossier, reglages};
  Caisse caisse{boucle, etat, actions, natives};
  // Names pushed by the hook lambdas in the order they run; tests compare it with the expected
  // boot sequence.
  std::vector<std::string> trace;

  explicit Banc(fs::path d = nouveauDossier(), bool garder = false)
      : dossier(std::move(d)), proprietaire(!garder) {
    // caisse keeps raw pointers to this Banc's own bases and reglages; both are declared before
    // caisse, so they are destroyed after it.
    caisse.bases = &bases;
    caisse.reglages = &reglages;
    caisse.dossierDonnees = dossier;
    installerEtat(caisse);
    installerVente(caisse);  // the sale's loading steps, as in the application
    // Stand-in for the cashiers' fields the boot resets (core/caisse declares them in the application).
    etat.declarer({"caisse",
                   "stand-in",
                   {{"operator", nullptr, "any", "", {groupes::PERSONNE, groupes::BASE}},
                    {"versionOperateur", 0, "number", ""},
                    {"regimeDroits", "ancien", "string", "", {groupes::BASE}}}});
    auto& k = caisse.crochets;
    // The identity hook records whether it ran with fenetrePrincipale set and returns a fixed
    // registerId that tests read back under fiscal.
    k.chargerIdentiteFiscale = [this](Caisse& c) {
      trace.push_back(c.fenetrePrincipale ? "fiscal" : "fiscal lecture");
      return Json{{"registerId", "REG-0123456789abcdef01234567"}};
    };
    k.retablirRemisesOffertes = [this](Caisse&) { trace.push_back("remises offertes"); };
    k.amorcerHorlogeServeur = [this](Caisse&) { trace.push_back("horloge"); };
    k.verificationsJournal = [this](Caisse&) { trace.push_back("journal"); };
    k.envoyerRecusEnAttente = [this](Caisse&) { trace.push_back("reçus"); };
    k.pousserFidelite = [this](Caisse&) { trace.push_back("fidélité"); };
    k.reprendreChargesCompte = [this](Caisse&) { trace.push_back("charges"); };
    k.demarrerSync = [this](Caisse&) { trace.push_back("sync"); };
    k.arreterSync = [this](Caisse&) { trace.push_back("arrêt sync"); };
    k.demarrerTachesFond = [this](Caisse&) { trace.push_back("tâches"); };
    k.enrolerPremierCaissier = [this](Caisse&) { trace.push_back("premier caissier"); };
    // Left silent, so it never shows in trace.
    k.libererRemisesOffertes = [](Caisse&) {};
    // The cashiers' loading steps: their fields as on a new till.
    test::brancherChargeursNeufs(k, {{"session", {"session", "cashMovements"}},
                                     {"cashiers", {"cashiers"}},
                                     {"regimeDroits", {"regimeDroits"}}});
    // The journal hook hands back the data it receives as its result, so any record the boot
    // journals goes through without a real journal.
    caisse.journal = [](const std::string&, const Json& donnees) -> std::optional<Json> { return donnees; };
    // Every gesture is refused, so no boot path may depend on a cashier being allowed anything.
    caisse.droits = std::make_shared<DroitsRefuses>();
  }
  ~Banc() {
    // The loop is stopped first so no queued task runs while members are torn down; only the owner
    // removes the folder, and a removal error is ignored.
    boucle.arreter();
    if (proprietaire) {
      std::error_code ec;
      fs::remove_all(dossier, ec);
    }
  }
  // Running eight empty tasks through the loop after the call lets the background steps the boot
  // posted, one task each, run before the test reads state.
  Json appeler(const std::string& nom, const Json& args = Json::object()) {
    Json r = actions.appeler(nom, args);
    for (int i = 0; i < 8; ++i) boucle.executer([] {});  // the background steps, one task each
    return r;
  }
  Json etatLu() { return etat.instantane(); }
  // Writes a meta key straight into the active database, bypassing the state, to set up what the
  // next boot must load.
  void ecrireMeta(const std::string& cle, const Json& valeur) { metaSet(bases.db(), cle, valeur); }
  void appairer() {
    // Affiliation C1 plus a stored session; the next init then opens the database named after C1,
    // as checked in the pairing test.
    reglages.ecrire(REGLAGE_AFFILIATION, "C1");
    reglages.ecrireJson(REGLAGE_SESSION, kSessionServeur);
  }
};

}  // namespace

// Starts from a state where every gate is passed and applies one patch per case; the expected
// porte is the first gate in the table whose condition the patched state meets.
TEST(Porte, PremiereLigneQuiCorrespondGagne) {
  const Json pret = {{"ready", true},        {"kivanoConnected", true},    {"remplacementOuvert", false},
                     {"profileKey", "cafe"}, {"operator", {{"id", "c1"}}}, {"session", {{"status", "open"}}}};
  struct Cas {
    Json patch;
    bool affilie;
    std::string porte;
  };
  // Order shows in the rows: clearing operator and session gives shift, not session, and clearing
  // profileKey while the replacement question is open gives remplacement, not profile.
  const std::vector<Cas> cas = {
      {Json::object(), true, "app"},
      {{{"ready", false}, {"bootError", "x"}}, true, "init"},
      {{{"kivanoConnected", false}}, false, "activation"},
      // Disconnected by the server but still affiliated: keeps working.
      {{{"kivanoConnected", false}}, true, "app"},
      {{{"remplacementOuvert", true}, {"profileKey", nullptr}}, true, "remplacement"},
      {{{"profileKey", nullptr}, {"operator", nullptr}}, true, "profile"},
      {{{"operator", nullptr}, {"session", nullptr}}, true, "shift"},
      {{{"session", nullptr}}, true, "session"},
      {{{"session", {{"status", "closed"}}}}, true, "session"},
  };
  for (const auto& c : cas) {
    Json etat = pret;
    etat.update(c.patch);
    EXPECT_EQ(porteEcran(etat, {c.affilie}), c.porte) << c.patch.dump();
  }
  // #/client and #/kds with a query open their windows; #/kdsx, a longer word, and any other route
  // fall back to the main window.
  EXPECT_EQ(fenetreDuFragment("#/client"), Fenetre::client);
  EXPECT_EQ(fenetreDuFragment("#/kds?poste=1"), Fenetre::kds);
  EXPECT_EQ(fenetreDuFragment("#/kdsx"), Fenetre::principale);
  EXPECT_EQ(fenetreDuFragment("#/vente"), Fenetre::principale);
}

// First boot of a new folder: the hooks run in a fixed order, the local database file is created,
// and with no pairing the gate is activation.
TEST(Demarrage, PremierDemarrageDansLOrdreEtPorteActivation) {
  Banc banc;
  std::vector<Json> patches;
  banc.etat.observer([&](const Json& p, uint64_t) { patches.push_back(p); });
  const Json r = banc.appeler("init");
  EXPECT_EQ(r["ready"], true);
  EXPECT_EQ(banc.trace, (std::vector<std::string>{"fiscal", "remises offertes", "horloge", "journal", "reçus",
                                                  "fidélité", "charges", "sync", "tâches"}));
  EXPECT_TRUE(fs::exists(banc.bases.cheminBase("kivano-pos-local")));
  const Json e = banc.etatLu();
  EXPECT_EQ(e["fiscal"]["registerId"], "REG-0123456789abcdef01234567");
  EXPECT_EQ(e["porte"], "activation");
  EXPECT_TRUE(e["remplacement"].is_null());  // never asked of an unpaired till
  // With no discounts stored, three default ones are loaded.
  EXPECT_EQ(e["remisesPredefinies"].size(), 3u);
  // The loaded fields and the gate reach the windows in one notification.
  ASSERT_FALSE(patches.empty());
  EXPECT_EQ(patches.back()["porte"], "activation");
  EXPECT_EQ(patches.back()["ready"], true);

  // "ready" went out before any background step, and a screen's request
  // posted during one runs before the next.
  Banc lent;
  // 99 stays if no patch ever set ready.
  size_t tracePret = 99;
  lent.etat.observer([&](const Json& p, uint64_t) {
    if (p.value("ready", false) == true) tracePret = lent.trace.size();
  });
  lent.caisse.crochets.envoyerRecusEnAttente = [&](Caisse& c) {
    lent.trace.push_back("reçus");
    c.boucle.poster([&] { lent.trace.push_back("requête"); });
  };
  lent.appeler("init");
  EXPECT_EQ(tracePret, 4u);  // fiscal, remises offertes, horloge, journal
  // The posted requête lands between reçus and fidélité, so each background step is its own loop
  // task and a screen request can run between two of them.
  EXPECT_EQ(std::vector<std::string>(lent.trace.begin() + 4, lent.trace.end()),
            (std::vector<std::string>{"reçus", "requête", "fidélité", "charges", "sync", "tâches"}));

  // Reloading the page of the main window does not boot again.
  banc.trace.clear();
  banc.appeler("init");
  EXPECT_TRUE(banc.trace.empty());
}

// A throwing identity loader leaves ready false. The screen message carries a reference that the
// stderr log repeats beside the native error text, which the screen must not show.
TEST(Demarrage, EchecDeLIdentiteFiscaleBloqueLaCaisse) {
  Banc banc;
  banc.caisse.crochets.chargerIdentiteFiscale = [](Caisse&) -> Json {
    throw ErreurCommande("CLE_ABSENTE : aucune cle fiscale pour le registre");
  };
  testing::internal::CaptureStderr();
  banc.appeler("init");
  const std::string console = testing::internal::GetCapturedStderr();
  const Json e = banc.etatLu();
  EXPECT_EQ(e["ready"], false);
  // The screen names the support reference; the native code stays in the log line.
  const std::string message = e["bootError"];
  const auto ref = message.find("Référence ");
  ASSERT_NE(ref, std::string::npos) << message;
  EXPECT_EQ(message.rfind("La caisse ne peut pas démarrer : l'identité fiscale", 0), 0u) << message;
  EXPECT_EQ(message.find("CLE_ABSENTE"), std::string::npos) << message;
  // The eight characters after the label are taken as the reference and searched for in the log
  // line.
  const std::string reference = message.substr(ref + std::string("Référence ").size(), 8);
  EXPECT_NE(console.find("[fiscal] [réf. " + reference + "] démarrage impossible : CLE_ABSENTE"),
            std::string::npos)
      << console;
  EXPECT_EQ(e["porte"], "init");
  EXPECT_TRUE(banc.trace.empty());  // no journal checks, no sync
}

// The database path is made a directory, so it cannot be opened as a file; the identity hook is
// also removed, and the test only asks that boot stop on init with a string error.
TEST(Demarrage, BaseIllisibleBloqueLaCaisse) {
  Banc banc;
  banc.caisse.crochets.chargerIdentiteFiscale = nullptr;
  fs::create_directories(banc.bases.cheminBase("kivano-pos-local"));
  testing::internal::CaptureStderr();
  banc.appeler("init");
  testing::internal::GetCapturedStderr();
  const Json e = banc.etatLu();
  EXPECT_EQ(e["ready"], false);
  EXPECT_TRUE(e["bootError"].is_string());
  EXPECT_EQ(e["porte"], "init");
}

// Boots a till on `dossier` without fiscal identity loading and returns its
// state: what the screen shows when a store is refused.
Json etatApresDemarrageRefuse(const fs::path& dossier) {
  // The expected error log is captured and thrown away.
  testing::internal::CaptureStderr();
  // garder keeps the folder: the caller owns it and reads the damaged file again afterwards.
  Banc banc(dossier, true);
  // The fiscal step opens the database: here it only reads the stored fiscal state.
  banc.caisse.crochets.chargerIdentiteFiscale = [](Caisse& c) {
    // Returns the stored fiscal state, or null when absent, so on these folders only opening the
    // database can fail.
    return metaGet(baseDeLaCaisse(c), CLE_ETAT_FISCAL).value_or(Json(nullptr));
  };
  banc.appeler("init");
  testing::internal::GetCapturedStderr();
  return banc.etatLu();
}

// Whole file as a byte string, empty if it cannot be opened; compared before and after a refused
// boot.
std::string octetsDe(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Each damaged store stops the boot with its French message on the error
// screen, and is left byte for byte as it was; no database is created.
TEST(Demarrage, StockageEndommageArreteLeDemarrageSansRienToucher) {
  struct Cas {
    const char* nom;
    std::function<fs::path(const fs::path& dossier)> abimer;  // returns the damaged file
    const char* attendu;
  };
  // Three damages: the settings file overwritten with junk bytes, the settings file created empty,
  // and the shop database overwritten with junk bytes.
  const std::vector<Cas> cas = {
      {"réglages illisibles",
       [](const fs::path& d) {
         std::ofstream(d / "reglages.sqlite", std::ios::binary) << std::string(5000, '\x7f');
         return d / "reglages.sqlite";
       },
       "Le fichier des réglages de ce poste est endommagé"},
      {"réglages vides",
       [](const fs::path& d) {
         // An empty settings file must also count as damaged, not be set up as new settings.
         std::ofstream(d / "reglages.sqlite", std::ios::binary).flush();
         return d / "reglages.sqlite";
       },
       "Le fichier des réglages de ce poste est endommagé"},
      {"base de la boutique illisible",
       [](const fs::path& d) {
         std::ofstream(d / "kivano-pos-local.sqlite", std::ios::binary) << std::string(5000, 'x');
         return d / "kivano-pos-local.sqlite";
       },
       "est endommagée"},
  };
  for (const auto& c : cas) {
    const fs::path dossier = nouveauDossier();
    const fs::path fichier = c.abimer(dossier);
    const std::string avant = octetsDe(fichier);
    {
      const Json e = etatApresDemarrageRefuse(dossier);
      EXPECT_EQ(e["ready"], false) << c.nom;
      EXPECT_EQ(e["porte"], "init") << c.nom;
      ASSERT_TRUE(e["bootError"].is_string()) << c.nom;
      EXPECT_NE(e["bootError"].get<std::string>().find(c.attendu), std::string::npos)
          << c.nom << " : " << e["bootError"];
    }
    // Equal bytes show the refused boot neither repaired nor rewrote the damaged file.
    EXPECT_EQ(octetsDe(fichier), avant) << c.nom;
    // With damaged settings, boot must stop before the shop database is ever created.
    if (fichier.filename() == "reglages.sqlite") {
      EXPECT_FALSE(fs::exists(dossier / "kivano-pos-local.sqlite")) << c.nom;
    }
    fs::remove_all(dossier);
  }
}

// Seals three tickets, then deletes the database; since this till has sealed before, boot must
// refuse instead of starting over on an empty database.
TEST(Demarrage, BaseSupprimeeApresDesVentesNEstPasRecreee) {
  const fs::path dossier = nouveauDossier();
  {
    Banc banc(dossier, true);
    banc.appeler("init");
    for (int64_t s = 1; s <= 3; ++s)
      commitTicket(banc.bases.db(), {{"sequenceNumber", s}, {"hash", std::string(64, 'a')}}, Json::object());
  }
  const fs::path base = dossier / "kivano-pos-local.sqlite";
  // The -wal and -shm side files go too, so no part of the old database is left.
  for (const char* suffixe : {"", "-wal", "-shm"}) fs::remove(base.string() + suffixe);
  {
    const Json e = etatApresDemarrageRefuse(dossier);
    EXPECT_EQ(e["ready"], false);
    ASSERT_TRUE(e["bootError"].is_string());
    EXPECT_NE(e["bootError"].get<std::string>().find("introuvable alors que ce poste a déjà scellé"),
              std::string::npos)
        << e["bootError"];
  }
  // The refused boot did not recreate the file.
  EXPECT_FALSE(fs::exists(base));
  fs::remove_all(dossier);
}

// baseDeLaCaisse returns the manager's active database. With bases null, both accessors throw
// ErreurCablage naming only bases locales.
TEST(BaseDeLaCaisse, LaBaseActiveOuUnRefusAvantOuverture) {
  Banc banc;
  EXPECT_EQ(&baseDeLaCaisse(banc.caisse), &banc.bases.db());
  banc.caisse.bases = nullptr;
  // The unary + turns each captureless lambda into a plain function pointer, so both fit in one
  // initializer list of the same type.
  for (auto acces : {+[](Caisse& c) { baseDeLaCaisse(c); }, +[](Caisse& c) { basesDeLaCaisse(c); }}) {
    try {
      acces(banc.caisse);
      ADD_FAILURE() << "aucun refus";
    } catch (const ErreurCablage& e) {
      EXPECT_EQ(e.manquants(), std::vector<std::string>{"bases locales"});
    }
  }
}

TEST(Demarrage, AutresEchecs) {
  {
    // A loading step that fails stops on the initialisation screen with a
    // French boot error; the technical detail stays in the log.
    Banc banc;
    // The throwing customers loader's exception reaches the caller of init, yet the state still
    // ends on init with a French boot error, and the log keeps the technical text.
    banc.caisse.crochets.chargeurs["customers"] = [](Caisse&, const Json&) -> Json {
      throw std::runtime_error("magasin illisible");
    };
    testing::internal::CaptureStderr();
    EXPECT_THROW(banc.appeler("init"), std::runtime_error);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("magasin illisible"), std::string::npos) << log;
    const Json e = banc.etatLu();
    EXPECT_EQ(e["ready"], false);
    ASSERT_TRUE(e["bootError"].is_string()) << log;
    EXPECT_NE(e["bootError"].get<std::string>().find("Le chargement de la caisse a échoué"),
              std::string::npos);
    EXPECT_EQ(e["porte"], "init");
  }
  {
    // A failing background step never keeps the till from opening.
    Banc banc;
    // Sync and journal checks both throw, yet ready stays true and the later tâches step still
    // runs, so one failing background step does not stop the next.
    banc.caisse.crochets.demarrerSync = [](Caisse&) { throw std::runtime_error("réseau"); };
    banc.caisse.crochets.verificationsJournal = [](Caisse&) { throw std::runtime_error("journal"); };
    testing::internal::CaptureStderr();
    banc.appeler("init");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(banc.etatLu()["ready"], true);
    EXPECT_EQ(banc.trace.back(), "tâches");
  }
}

TEST(Demarrage, FenetresClientEtCuisineNeRejouentPasLesEtapesPrincipales) {
  {
    Banc banc;
    banc.appeler("init");
    banc.trace.clear();
    // A client window named by argument and a kitchen window named by fragment join a booted till
    // without running any hook again.
    banc.appeler("init", {{"fenetre", "client"}});
    banc.appeler("init", {{"fragment", "#/kds"}});
    EXPECT_TRUE(banc.trace.empty());
  }
  {
    // Opened before the main window finished: a read-only load.
    Banc banc;
    // Client window first: the identity hook runs with fenetrePrincipale false, so it logs fiscal
    // lecture, and only the clock follows; after the load fenetrePrincipale reads true.
    banc.appeler("init", {{"fragment", "#/client"}});
    EXPECT_EQ(banc.trace, (std::vector<std::string>{"fiscal lecture", "horloge"}));
    EXPECT_EQ(banc.etatLu()["ready"], true);
    EXPECT_TRUE(banc.caisse.fenetrePrincipale);
    // The default discounts show, but only the main window stores them.
    EXPECT_EQ(banc.etatLu()["remisesPredefinies"].size(), 3u);
    EXPECT_FALSE(metaGet(banc.bases.db(), "remises_predefinies"));
    EXPECT_FALSE(metaGet(banc.bases.db(), "promotions"));
  }
}

TEST(Demarrage, UnRedemarragePerdLePanierMaisGardeLesPaniersEnAttente) {
  const fs::path dossier = nouveauDossier();
  {
    // The first Banc keeps its folder, then the second Banc on the same folder is the restart.
    Banc banc(dossier, true);
    banc.appeler("init");
    banc.ecrireMeta("parkedCarts",
                    Json::array({{{"id", "park-1"}, {"label", "Table 4"}, {"lines", Json::array()}}}));
    // The current cart is set inside a loop task, as every direct state change in these tests is.
    banc.boucle.executer([&] { banc.etat.modifier({{"cart", Json::array({{{"key", "l1"}}})}}); });
  }
  Banc apres(dossier);
  apres.appeler("init");
  const Json e = apres.etatLu();
  EXPECT_TRUE(e["cart"].empty());
  ASSERT_EQ(e["parkedCarts"].size(), 1u);
  EXPECT_EQ(e["parkedCarts"][0]["id"], "park-1");
}

TEST(Demarrage, ChoixDuProfilAmorceLeCatalogueUneSeuleFois) {
  Banc banc;
  banc.appairer();
  banc.appeler("init");
  EXPECT_EQ(banc.etatLu()["porte"], "remplacement");
  // Answering that this is a new till records nouvelle under remplacementDePoste and moves the
  // gate on to profile.
  banc.appeler("repondreNouvelleCaisse");
  EXPECT_EQ(metaGet(banc.bases.db(), "remplacementDePoste")->at("etat"), "nouvelle");
  EXPECT_EQ(banc.etatLu()["porte"], "profile");
  try {
    // setProfile refuses an unknown key with this exact message instead of reading it as generic.
    banc.appeler("setProfile", {{"profileKey", "patisserie-inconnue"}});
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), "Ce type de commerce est inconnu : choisissez-en un dans la liste.");
  }
  // Set beforehand so the test can see setProfile clear it to null.
  banc.boucle.executer([&] { banc.etat.modifier({{"draftOnSite", true}}); });
  banc.appeler("setProfile", {{"profileKey", "boulangerie"}});
  Json e = banc.etatLu();
  // The catalogue stays in the core: windows see a version and ask for a page.
  const auto tuiles = [&] { return banc.appeler("grilleArticles")["tuiles"]; };
  EXPECT_EQ(e["profileKey"], "boulangerie");
  EXPECT_FALSE(e.contains("products"));
  // The boulangerie profile seeds eight articles; the state holds no products, so only the grid
  // action can return them.
  EXPECT_EQ(tuiles().size(), 8u);
  // onSite takes the profile's default: false for boulangerie, true for cafe below.
  EXPECT_EQ(e["onSite"], false);
  EXPECT_TRUE(e["draftOnSite"].is_null());
  EXPECT_EQ(e["porte"], "shift");
  EXPECT_EQ(metaGet(banc.bases.db(), "businessProfile"), Json("boulangerie"));

  // A database that already holds products is not seeded again.
  banc.appeler("setProfile", {{"profileKey", "cafe"}});
  e = banc.etatLu();
  ASSERT_EQ(tuiles().size(), 8u);
  EXPECT_EQ(tuiles()[0]["productId"].get<std::string>().rfind("profil-boulangerie-", 0), 0u);
  EXPECT_EQ(e["onSite"], true);
}

TEST(Demarrage, CommercePaireDeconnecteEtDeconnexion) {
  Banc banc;
  banc.appairer();
  banc.appeler("init");
  Json e = banc.etatLu();
  // Pairing makes the active database the one named after commerce C1.
  EXPECT_EQ(banc.bases.nomBaseActive(), "kivano-pos-C1");
  EXPECT_EQ(e["kivanoConnected"], true);
  EXPECT_EQ(e["kivanoCommerceName"], "Boulangerie du Port");
  // Empty shop database: the replacement question opens; connected without
  // a cashier: the person who paired the till is enrolled.
  EXPECT_EQ(e["remplacement"], "a_poser");
  EXPECT_EQ(e["porte"], "remplacement");
  EXPECT_NE(std::find(banc.trace.begin(), banc.trace.end(), "premier caissier"), banc.trace.end());

  // The server drops the session: the till keeps working, the reason shows.
  banc.reglages.ecrire(REGLAGE_MOTIF_DECONNEXION, "Cette caisse a été révoquée.");
  banc.reglages.supprimer(REGLAGE_SESSION);
  banc.boucle.executer([] {});
  e = banc.etatLu();
  EXPECT_EQ(e["kivanoConnected"], false);
  EXPECT_EQ(e["kivanoMotifDeconnexion"], "Cette caisse a été révoquée.");
  EXPECT_EQ(e["porte"], "remplacement");

  // Explicit logout: back to the local database and the pairing gate.
  banc.boucle.executer([&] { banc.etat.modifier({{"cart", Json::array({{{"key", "l1"}}})}}); });
  banc.trace.clear();
  // Logout with no commerce: sync stops first, the given step drops the affiliation, the local
  // database comes back, the cart empties, and sync starts again last.
  changerDeCommerce(banc.caisse, std::nullopt, [&] { banc.bases.retirerAffiliation(); });
  e = banc.etatLu();
  EXPECT_EQ(banc.bases.nomBaseActive(), "kivano-pos-local");
  EXPECT_EQ(e["porte"], "activation");
  EXPECT_TRUE(e["cart"].empty());
  EXPECT_EQ(banc.trace.front(), "arrêt sync");
  EXPECT_EQ(banc.trace.back(), "sync");
}

TEST(Demarrage, QuestionDeRemplacementSeulementPourUneCaisseNeuve) {
  Banc banc;
  banc.appairer();
  banc.bases.switchDatabase("C1");
  // A session written straight into the C1 database before init makes the shop database non-empty,
  // as on a till already in use.
  banc.bases.db().put("sessions",
                      {{"id", "S-1"}, {"status", "closed"}, {"openedAt", "2026-12-01T08:00:00.000Z"}});
  banc.appeler("init");
  EXPECT_TRUE(banc.etatLu()["remplacement"].is_null());
  EXPECT_EQ(banc.etatLu()["remplacementOuvert"], false);
}

// (Cashiers' codes in clear: see the cashier loader's own test.)
TEST(Demarrage, DonneesHeriteesNettoyeesAuChargement) {
  // The stored promotion promo-seuil-30 is dropped at load and the cleaned list is written back to
  // meta; default discounts are stored, starting with rem-5pct.
  Banc banc;
  banc.ecrireMeta("promotions", Json::array({{{"id", "promo-seuil-30"}}, {{"id", "p2"}}}));
  banc.appeler("init");
  const Json e = banc.etatLu();
  EXPECT_EQ(e["promotions"], Json::array({{{"id", "p2"}}}));
  EXPECT_EQ(metaGet(banc.bases.db(), "promotions"), e["promotions"]);
  EXPECT_EQ(metaGet(banc.bases.db(), "remises_predefinies")->at(0)["id"], "rem-5pct");
}

TEST(Demarrage, ChampsDeLaVente) {
  Banc banc;
  auto& b = banc.bases.db();
  b.put("catalogue", {{"id", "p1"}, {"name", "Pain"}, {"variants", {{{"id", "v1"}, {"priceCents", 120}}}}});
  b.put("catalogue", {{"id", "p2"}, {"name", "Ancien"}, {"deletedAt", "2026-01-01T00:00:00.000Z"}});
  // Each variant hits one rule: v1 is kept, v2 has a boolean deletedAt, v3 has a zero cent price,
  // and v4 has a zero milli-cent price.
  b.put("variant_prices", {{"cle", "v1"}, {"variantId", "v1"}, {"prixCents", 120}});
  b.put("variant_prices", {{"cle", "v2"}, {"variantId", "v2"}, {"prixCents", 120}, {"deletedAt", true}});
  b.put("variant_prices", {{"cle", "v3"}, {"variantId", "v3"}, {"prixCents", 0}, {"prixMilliCents", 400}});
  b.put("variant_prices", {{"cle", "v4"}, {"variantId", "v4"}, {"prixCents", 5}, {"prixMilliCents", 0}});
  // Network prices of commerce C9: v1 is kept, v2 carries a deletedAt date.
  b.put("variant_prices_reseau", {{"commerceId", "C9"}, {"cle", "v1"}, {"prixCents", 110}});
  b.put("variant_prices_reseau",
        {{"commerceId", "C9"}, {"cle", "v2"}, {"prixCents", 110}, {"deletedAt", "2026-01-01T00:00:00.000Z"}});
  // An object where a list is expected makes the promotion list unreadable.
  banc.ecrireMeta("promotions", {{"illisible", true}});
  // Stored out of order; the state must list r-a first because of its position 0.
  banc.ecrireMeta("remises_predefinies",
                  Json::array({{{"id", "r-b"}, {"position", 1}}, {{"id", "r-a"}, {"position", 0}}}));
  banc.appeler("init");
  Json e = banc.etatLu();
  const auto tuiles = [&] { return banc.appeler("grilleArticles")["tuiles"]; };
  EXPECT_TRUE(tuiles().empty());  // no business profile yet
  // Deleted whatever the shape, without a cent price, or worth nothing: left out.
  EXPECT_EQ(e["surchargesPrix"], (Json{{"v1", banc.bases.db().get("variant_prices", "v1").value()}}));
  ASSERT_EQ(e["surchargesReseau"].size(), 1u);
  EXPECT_EQ(e["surchargesReseau"][0]["cle"], "v1");
  // An unreadable promotion list is rewritten empty; discounts come by position.
  EXPECT_EQ(e["promotions"], Json::array());
  EXPECT_EQ(metaGet(banc.bases.db(), "promotions"), Json::array());
  EXPECT_EQ(e["remisesPredefinies"][0]["id"], "r-a");

  // A profile written straight into meta, then a reload, raises catalogueVersion; the grid then
  // shows p1 alone, since p2 is deleted.
  banc.ecrireMeta("businessProfile", "cafe");
  const Json version = banc.etatLu()["catalogueVersion"];
  banc.appeler("reloadForActiveDb");
  EXPECT_GT(banc.etatLu()["catalogueVersion"], version);
  ASSERT_EQ(tuiles().size(), 1u);
  EXPECT_EQ(tuiles()[0]["productId"], "p1");
}

TEST(Demarrage, InterrupteurHorsLigneEtRemiseAZero) {
  Banc banc;
  banc.appeler("init");
  banc.appeler("setOnline", {{"online", false}});
  EXPECT_EQ(banc.etatLu()["online"], false);
  // online accepts a boolean only; a string is refused.
  EXPECT_THROW(banc.appeler("setOnline", {{"online", "non"}}), ErreurMetier);

  banc.boucle.executer([&] {
    banc.etat.modifier({{"operator", {{"id", "c1"}}},
                        {"regimeDroits", "nouveau"},
                        {"parkedCarts", Json::array({{{"id", "p"}}})}});
  });
  // resetInMemory returns the cashier fields to their declared defaults and empties parked carts,
  // but keeps online and ready; versionOperateur goes from 0 to 1.
  banc.appeler("resetInMemory");
  const Json e = banc.etatLu();
  EXPECT_TRUE(e["operator"].is_null());
  EXPECT_EQ(e["regimeDroits"], "ancien");
  EXPECT_TRUE(e["parkedCarts"].empty());
  EXPECT_EQ(e["online"], false);
  EXPECT_EQ(e["ready"], true);
  EXPECT_EQ(e["versionOperateur"], 1);
}

TEST(Demarrage, CablageIncompletRefuseLeDemarrageEnNommantLaPiece) {
  struct Cas {
    std::function<void(Caisse&)> retirer;
    std::vector<std::string> attendus;
  };
  // Each case removes a piece of wiring. The check names exactly the missing pieces, in this
  // order, and init refuses before any hook runs.
  const std::vector<Cas> cas = {
      {[](Caisse& c) { c.crochets.chargerIdentiteFiscale = nullptr; }, {"chargement de l'identité fiscale"}},
      {[](Caisse& c) { c.journal = nullptr; }, {"journal sécurisé"}},
      {[](Caisse& c) { c.cycle.reset(); }, {"cycle de l'état de la caisse"}},
      {[](Caisse& c) { c.bases = nullptr; }, {"bases locales"}},
      {[](Caisse& c) { c.droits.reset(); }, {"vérification des droits"}},
      {[](Caisse& c) {
         // With both sync hooks removed, two names come back, start before stop.
         c.crochets.demarrerSync = nullptr;
         c.crochets.arreterSync = nullptr;
       },
       {"démarrage de la synchronisation", "arrêt de la synchronisation"}},
      {[](Caisse& c) { c.crochets.pousserFidelite = nullptr; }, {"fidélité"}},
      {[](Caisse& c) { c.crochets.chargeurs.erase("catalogue"); }, {"chargement « catalogue » (vente)"}},
  };
  for (const auto& x : cas) {
    Banc banc;
    x.retirer(banc.caisse);
    try {
      // The check is first called directly, then the same till is booted to see the refusal reach
      // the state and the gate.
      verifierCablage(banc.caisse);
      ADD_FAILURE() << x.attendus.front();
    } catch (const ErreurCablage& e) {
      EXPECT_EQ(e.manquants(), x.attendus);
    }
    testing::internal::CaptureStderr();
    const Json r = banc.appeler("init");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r["ready"], false);
    EXPECT_EQ(r["porte"], "init");
    const std::string erreur = r["bootError"].get<std::string>();
    EXPECT_NE(erreur.find("La caisse ne peut pas démarrer"), std::string::npos) << erreur;
    for (const auto& piece : x.attendus) EXPECT_NE(erreur.find(piece), std::string::npos) << erreur;
    // Refused before any step: nothing was loaded, no hook ran.
    EXPECT_TRUE(banc.trace.empty()) << x.attendus.front();
  }
  // Complete, the same till boots.
  Banc banc;
  EXPECT_NO_THROW(verifierCablage(banc.caisse));
  EXPECT_EQ(banc.appeler("init")["ready"], true);
}
