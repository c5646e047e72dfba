/*
 * Unit tests for the host library. They cover the fiscal namespace's start-up rules and messages,
 * the built-in configuration and content policy, and the registry's argument decoding, unknown
 * commands, internal failures and serial versus parallel execution. The Base64 and hex decoders
 * and the full set of installed commands are checked too. Namespace tests reset the process-wide
 * state around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "native/src/lib/configuration.h"
#include "native/src/lib/octets.h"
#include "native/src/lib/tests/outils_test.h"

namespace kivano {
namespace {

using test::erreurDe;

// SetUp starts each test from the unset namespace. TearDown puts back the built-in one and
// swallows its console line, so later tests find it fixed as at start-up.
struct EspaceNeuf : ::testing::Test {
  void SetUp() override { oublierEspaceFiscalPourTests(); }
  void TearDown() override {
    oublierEspaceFiscalPourTests();
    ::testing::internal::CaptureStdout();
    initialiser_service();
    ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(EspaceNeuf, IdentifiantsRefusesEmpechentLeDemarrage) {
  const std::string integre(configuration::espaceFiscalIntegre);
  // Each identifier breaks one rule: 101 characters, leading dot, trailing dot, doubled dot,
  // underscore, space, and white space only, which trims to empty.
  for (const std::string& id : {std::string(101, 'a'), std::string(".kivano.pos"), std::string("kivano.pos."),
                                std::string("kivano..pos"), std::string("kivano_pos"),
                                std::string("kivano pos"), std::string("   ")}) {
    ::testing::internal::CaptureStderr();
    const std::string e = erreurDe([&] { initialiser_service(id, integre); });
    const std::string console = ::testing::internal::GetCapturedStderr();
    // The message shows the trimmed identifier, hence rognerAscii here; for "   " the parentheses
    // are empty.
    const std::string attendu =
        "IDENTIFIANT_APPLICATION_INVALIDE : impossible d en deriver un espace de noms fiscal (" +
        std::string(rognerAscii(id)) + ")";
    EXPECT_EQ(e, attendu) << id;
    EXPECT_EQ(console, "[fiscal] espace de noms indisponible : " + attendu + "\n");
    // A refused identifier leaves the namespace unset.
    EXPECT_FALSE(espaceFiscal().has_value());
  }
}

TEST_F(EspaceNeuf, IdentifiantValideMaisAutreEspaceEstIncoherent) {
  // 100 bytes pass the identifier rule, then fail on the built-in namespace.
  const std::string cent(100, 'b');
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(erreurDe([&] { initialiser_service(cent, "kivano.pos.fiscal"); }),
            "ESPACE_FISCAL_INCOHERENT : la configuration executee designe " + cent +
                ".fiscal alors que l artefact a ete grave pour kivano.pos.fiscal");
  ::testing::internal::GetCapturedStderr();
  // After only failed attempts nothing is fixed, so requiring the namespace throws.
  EXPECT_EQ(erreurDe([] { espaceFiscalRequis(); }),
            "ESPACE_FISCAL_NON_INITIALISE : initialiser_service() n a pas ete appele au demarrage");
}

TEST_F(EspaceNeuf, FixeUneFoisPourLeProcessus) {
  ::testing::internal::CaptureStdout();
  // The two leading spaces and the trailing space and tab are trimmed before the namespace is
  // derived.
  initialiser_service("  kivano.pos \t", "kivano.pos.fiscal");
  initialiser_service();  // same value again: fine
  // Each successful call logs, so the line appears twice.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[fiscal] espace de noms du trousseau : kivano.pos.fiscal\n"
            "[fiscal] espace de noms du trousseau : kivano.pos.fiscal\n");
  ::testing::internal::CaptureStderr();
  // A different identifier is refused even with its own matching built-in namespace, and the fixed
  // value stays as it was.
  EXPECT_EQ(erreurDe([] { initialiser_service("autre-app", "autre-app.fiscal"); }),
            "ESPACE_FISCAL_DEJA_FIXE : kivano.pos.fiscal ne peut pas devenir autre-app.fiscal dans le meme "
            "processus");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(espaceFiscalRequis(), "kivano.pos.fiscal");
}

TEST(Configuration, ValeursIntegrees) {
  EXPECT_EQ(configuration::version, "0.2.292");
  // The built-in namespace must stay the identifier plus ".fiscal", or initialiser_service()
  // refuses to start.
  EXPECT_EQ(configuration::espaceFiscalIntegre,
            std::string(configuration::identifiantApplication) + ".fiscal");
  EXPECT_EQ(configuration::fenetrePrincipale.largeurMin, 1024u);

  // Only three hosts are set; the expected policy shows the empty ones left out and the storage
  // host in both img-src and connect-src.
  configuration::HotesPolitique hotes;
  hotes.feuillesPolices = "https://polices.example";
  hotes.serveur = "https://bo.example";
  hotes.stockageFichiers = "https://fichiers.example";
  EXPECT_EQ(
      configuration::politiqueSecuriteContenu(hotes),
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' https://polices.example; "
      "font-src 'self' data:; img-src 'self' data: blob: https://fichiers.example; media-src 'self' blob:; "
      "connect-src 'self' ipc: https://bo.example https://fichiers.example; frame-src 'self' blob:; "
      "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'none'");
}

// Registers one serial command with one argument of each type; it counts its runs and answers with
// `n`.
class Registre : public ::testing::Test {
 protected:
  void SetUp() override {
    registre.enregistrer("essai",
                         {{"texte", TypeArgument::Texte},
                          {"drapeau", TypeArgument::Booleen},
                          {"n", TypeArgument::Entier32},
                          {"port", TypeArgument::Entier16},
                          {"data", TypeArgument::Octets},
                          {"domain", TypeArgument::Choix, {"TICKET", "JET"}}},
                         GenreCommande::Serie, [this](const AppelNatif& a) {
                           ++executions;
                           return ReponseNative{a.arguments.at("n"), {}, false};
                         });
  }
  // A record at the top of each numeric range: 4294967295 for n and 65535 for port, plus the byte
  // bounds 0 and 255.
  static Json valide() {
    return {{"texte", "a"},  {"drapeau", true},  {"n", 4294967295u},
            {"port", 65535}, {"data", {0, 255}}, {"domain", "JET"}};
  }
  RegistreCommandes registre;
  int executions = 0;
};

TEST_F(Registre, DecodeAvantDExecuter) {
  EXPECT_EQ(registre.appeler("essai", valide()).valeur, 4294967295u);
  struct Cas {
    const char* cle;
    Json valeur;  // null: key removed
    std::string fin;
  };
  // Each case changes one key of a valid record, often just past a bound: -1 and 2^32 for n, 65536
  // for port, 256 in the byte list.
  const std::vector<Cas> cas = {
      {"texte", nullptr, "argument texte absent"},
      {"texte", 3, "argument texte : texte attendu"},
      {"drapeau", "true", "argument drapeau : booleen attendu"},
      {"n", -1, "argument n : entier de 0 a 4294967295 attendu"},
      {"n", 4294967296ull, "argument n : entier de 0 a 4294967295 attendu"},
      {"n", 1.5, "argument n : entier de 0 a 4294967295 attendu"},
      {"port", 65536, "argument port : entier de 0 a 65535 attendu"},
      {"data", Json::array({1, 256}), "argument data : liste d octets attendu"},
      {"domain", "CLOSURE", "argument domain : valeur CLOSURE inconnue"},
  };
  for (const auto& c : cas) {
    Json args = valide();
    if (c.valeur.is_null()) {
      args.erase(c.cle);
    } else {
      args[c.cle] = c.valeur;
    }
    EXPECT_EQ(erreurDe([&] { registre.appeler("essai", args); }),
              "ARGUMENTS_INVALIDES : commande essai, " + c.fin);
  }
  EXPECT_EQ(erreurDe([&] { registre.appeler("essai", Json::array()); }),
            "ARGUMENTS_INVALIDES : commande essai, un enregistrement d arguments nommes est attendu");
  // Only the first valid call reached the command; every refused record stopped in decoding.
  EXPECT_EQ(executions, 1);
}

TEST_F(Registre, CommandeInconnueEtPanneInterneSontDesErreurs) {
  // An unknown name fails before any argument check, here with an empty object.
  EXPECT_EQ(erreurDe([&] { registre.appeler("fiscal_inexistante", Json::object()); }),
            "COMMANDE_INCONNUE : fiscal_inexistante");
  registre.enregistrer("casse", {}, GenreCommande::Serie,
                       [](const AppelNatif&) -> ReponseNative { throw std::runtime_error("plus de place"); });
  // The command declares no arguments, so null is accepted and the runtime_error surfaces as
  // ERREUR_INTERNE.
  EXPECT_EQ(erreurDe([&] { registre.appeler("casse", nullptr); }), "ERREUR_INTERNE : plus de place");
}

TEST_F(Registre, SerieUneALaFoisImpressionEnParallele) {
  std::atomic<int> enCours{0};
  std::atomic<int> maximum{0};
  registre.enregistrer("lent", {}, GenreCommande::Serie, [&](const AppelNatif&) {
    int n = ++enCours;
    int m = maximum.load();
    // Raises `maximum` to the current count unless another thread already stored a higher value;
    // the loop retries when the compare fails.
    while (n > m && !maximum.compare_exchange_weak(m, n)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --enCours;
    return ReponseNative{};
  });
  std::vector<std::thread> fils;
  for (int i = 0; i < 6; ++i) fils.emplace_back([&] { registre.appeler("lent", nullptr); });
  for (auto& f : fils) f.join();
  // Six overlapping callers never ran two at a time.
  EXPECT_EQ(maximum.load(), 1);

  // Two printer jobs that can only finish together prove they run side by side.
  std::atomic<int> arrives{0};
  registre.enregistrer("impression", {}, GenreCommande::Impression, [&](const AppelNatif&) {
    ++arrives;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrives.load() < 2 && std::chrono::steady_clock::now() < limite) std::this_thread::yield();
    return ReponseNative{Json(arrives.load() >= 2), {}, false};
  });
  Json a;
  Json b;
  // Relies on the registry's default of two printer workers.
  std::thread t1([&] { a = registre.appeler("impression", nullptr).valeur; });
  std::thread t2([&] { b = registre.appeler("impression", nullptr).valeur; });
  t1.join();
  t2.join();
  EXPECT_EQ(a, true);
  EXPECT_EQ(b, true);
}

TEST(Octets, Base64StrictEtHex) {
  std::string e;
  EXPECT_EQ(decoderBase64Strict("", e), std::vector<uint8_t>{});
  // "/+8=" decodes as 63, 62, 60 into 0xFFEF00, keeping 0xFF and 0xEF; the zero low byte makes the
  // padding canonical.
  EXPECT_EQ(decoderBase64Strict("/+8=", e), (std::vector<uint8_t>{0xFF, 0xEF}));
  EXPECT_EQ(decoderBase64Strict("QQ==", e), (std::vector<uint8_t>{'A'}));
  // Refused for, in order: length 2, non-zero padding bits, '=' inside the data, a space, '='
  // where data is needed, length 5, and '-' outside the standard alphabet.
  for (const char* refuse : {"QQ", "QR==", "QQ=A", "Q Q=", "====", "QUJD\n", "QU-D"}) {
    EXPECT_FALSE(decoderBase64Strict(refuse, e).has_value()) << refuse;
  }
  EXPECT_EQ(decoderHex("aBcD"), (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_FALSE(decoderHex("abc").has_value());
  EXPECT_FALSE(decoderHex("zz").has_value());
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

using Installation = test::AvecRegistre;

TEST_F(Installation, EnregistreToutesLesCommandesDuHote) {
  const std::vector<std::string> attendues = {"archive_ecrire",          "archive_existe",
                                              "archive_inventaire",      "archive_lire",
                                              "archive_verifier",        "enregistrer_fichier",
                                              "fiscal_ancre_historique", "fiscal_ancre_lire",
                                              "fiscal_ancre_poser",      "fiscal_ancre_remplacer",
                                              "fiscal_bascule_verifier", "fiscal_basculer_generation",
                                              "fiscal_generation_lire",  "fiscal_generation_poser",
                                              "fiscal_key_init",         "fiscal_key_migrate",
                                              "fiscal_key_status",       "fiscal_sign",
                                              "fiscal_verify",           "list_printers",
                                              "print_spooler",           "print_tcp"};
  // 22 names, in the sorted order noms() yields from its map; '_' sorts before 'r', so
  // "fiscal_bascule_verifier" precedes "fiscal_basculer_generation".
  EXPECT_EQ(registre.noms(), attendues);
}

}  // namespace
}  // namespace kivano
