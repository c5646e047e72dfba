/*
 * End-to-end tests for the back-office server. ServeurTestLanceur runs a real HTTP server on a
 * local port, and the tests can also reach its storage directly to seed or change data. Every HTTP
 * exchange goes through appeler, which sends JSON with an optional bearer token and returns the
 * status and parsed body, or status 0 when no answer arrives. The Serveur fixture logs in with the
 * launcher's demo identifiers and offers shortcuts for signal and refresh. Tests combine these
 * with launcher controls (clock offset, simulated faults, stop and restart, revocation). Plain
 * tests without the fixture cover the SQLite migration and key file, the security helpers and the
 * command line.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "core/commun/horloge.h"
#include "server/src/administration.h"
#include "server/src/ligne_de_commande.h"
#include "server/src/securite.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano::backoffice {
namespace {

// Two well-formed register ids, so a test can act as two distinct tills of one shop. The server
// keys devices, signals, refund locks and deposits by this id, and the tests below show a short
// one is answered with 400.
const std::string kRegistre = "REG-0123456789abcdef01234567";
const std::string kAutreRegistre = "REG-fedcba9876543210fedcba98";

// Result of one call. Status 0 means the client got no response at all, for example a timeout or a
// stopped server; tests check for that case rather than treating it as an error.
struct Reponse {
  int statut = 0;  // 0: no answer
  // Parsed with exceptions off, so a body that is not JSON does not abort the test; it simply
  // fails to match any expected field.
  Json corps;
};

// Any method other than GET, PUT or DELETE is sent as POST. A null body is sent as empty text, and
// a non-empty token is added as a Bearer Authorization header on top of the caller's headers.
Reponse appeler(const ServeurTestLanceur& s, const std::string& methode, const std::string& chemin,
                const Json& corps = nullptr, const std::string& jeton = "", httplib::Headers entetes = {},
                int delaiLectureMs = 5000) {
  httplib::Client client("127.0.0.1", s.port());
  // The delay is split into seconds and microseconds: the default 5000 ms gives 5 s and 0 µs, and
  // 200 ms gives 0 s and 200000 µs, which is how the slow-server test times out quickly.
  client.set_read_timeout(delaiLectureMs / 1000, (delaiLectureMs % 1000) * 1000);
  if (!jeton.empty()) entetes.emplace("Authorization", "Bearer " + jeton);
  const std::string texte = corps.is_null() ? "" : corps.dump();
  httplib::Result r = methode == "GET"      ? client.Get(chemin, entetes)
                      : methode == "PUT"    ? client.Put(chemin, entetes, texte, "application/json")
                      : methode == "DELETE" ? client.Delete(chemin, entetes, texte, "application/json")
                                            : client.Post(chemin, entetes, texte, "application/json");
  Reponse rep;
  // No HTTP result (refused connection or read timeout) leaves statut at 0.
  if (!r) return rep;
  rep.statut = r->status;
  rep.corps = Json::parse(r->body, nullptr, false);
  return rep;
}

// Returns the claims of a three-part token by base64url-decoding the text between the first and
// last dot. For "h.p.s", a is 1 and b is 3, so the substring taken is "p".
Json chargeDuJeton(const std::string& jeton) {
  const size_t a = jeton.find('.'), b = jeton.rfind('.');
  return Json::parse(*lireBase64Url(jeton.substr(a + 1, b - a - 1)));
}

// Each test gets a fresh launcher. The demo reference must stay declared after serveur, because
// members are initialised in declaration order and demo binds to data owned by serveur.
class Serveur : public ::testing::Test {
 protected:
  // Options are a constructor argument so a derived fixture, such as the long-pause one, can start
  // the server differently.
  explicit Serveur(OptionsLanceur options = {}) : serveur(options) {}
  ServeurTestLanceur serveur;
  const IdentifiantsDemo& demo = serveur.demo();

  // Logs in with the demo shop login and password on the given register. The status is checked
  // with EXPECT, not ASSERT, so the body is returned even on failure and the caller then sees
  // missing fields.
  Json connecterBoutique(const std::string& registre = kRegistre) {
    auto r = appeler(serveur, "POST", "/api/pos/login",
                     {{"shop_login", demo.shopLogin},
                      {"password", demo.motDePasse},
                      {"register_id", registre},
                      {"app_version", "0.2.292"},
                      {"plateforme", "linux"}});
    EXPECT_EQ(r.statut, 200) << r.corps.dump();
    return r.corps;
  }
  // Adds the default register only when the caller did not set one, which lets tests send another
  // or a malformed register id.
  Reponse signal(const std::string& jeton, Json corps = Json::object(), httplib::Headers entetes = {}) {
    if (!corps.contains("register_id")) corps["register_id"] = kRegistre;
    return appeler(serveur, "POST", "/api/pos/signal", corps, jeton, entetes);
  }
  // Exchanges a device token for a new session on the given register, without any password.
  Reponse rafraichir(const std::string& jetonPoste, const std::string& registre = kRegistre) {
    return appeler(serveur, "POST", "/api/pos/session/refresh",
                   {{"device_token", jetonPoste}, {"register_id", registre}, {"app_version", "0.2.292"}});
  }
};

// Shop, owner-email and staff-code logins must each yield a full session. The inputs use other
// letter case and surrounding spaces, so the server is expected to trim and normalise them; " lea
// " comes back as staff code "LEA".
TEST_F(Serveur, ChaqueSorteDeConnexionDonneUneSessionComplete) {
  struct Cas {
    const char* nom;
    Json corps;
    const char* role;
    bool avecEquipier;
  };
  const Cas cas[] = {
      {"boutique", {{"shop_login", "demo-4f2a"}, {"password", demo.motDePasse}}, "boutique", false},
      {"commerce",
       {{"email", "  Demo@Kivano.test "}, {"password", demo.motDePasse}, {"commerce_id", demo.commerce2Id}},
       "proprietaire",
       false},
      {"equipier", {{"staff_code", " lea "}, {"password", demo.motDePasse}}, "manager", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Json corps = c.corps;
    // Every case pairs with the same register, so each successful login replaces the device paired
    // by the previous case.
    corps["register_id"] = kRegistre;
    auto r = appeler(serveur, "POST", "/api/pos/login", corps);
    ASSERT_EQ(r.statut, 200) << r.corps.dump();
    const std::string jeton = r.corps["token"];
    // Exactly two dots means three parts: header, claims and signature.
    EXPECT_EQ(std::count(jeton.begin(), jeton.end(), '.'), 2);
    const Json charge = chargeDuJeton(jeton);
    for (const char* champ : {"exp", "staff_id", "staff_code", "prenom", "nom", "role"})
      EXPECT_TRUE(charge.contains(champ)) << champ;
    EXPECT_EQ(charge["role"], c.role);
    // The claim is in seconds and is multiplied by 1000 to compare with milliseconds. It must lie
    // more than 7 days ahead, that is more than 604,800,000 ms after now.
    EXPECT_GT(charge["exp"].get<int64_t>() * 1000, maintenantMs() + 7LL * 24 * 3600 * 1000);
    const std::string jetonPoste = r.corps["device_token"];
    // The device token must be 64 lowercase hex characters; find_first_not_of returning npos
    // proves no other character appears.
    EXPECT_EQ(jetonPoste.size(), 64u);
    EXPECT_EQ(jetonPoste.find_first_not_of("0123456789abcdef"), std::string::npos);
    for (const char* champ : {"id", "nom", "slug", "est_centrale", "circuit_centrale", "type_programme",
                              "tampons_total", "tampons_recompense", "recompenses"})
      EXPECT_TRUE(r.corps["commerce"].contains(champ)) << champ;
    EXPECT_TRUE(r.corps["matrice_droits"].is_object());
    EXPECT_TRUE(r.corps["now"].is_string());
    // Only a staff-code login carries the staff block; shop and owner logins must not.
    EXPECT_EQ(r.corps.contains("staff"), c.avecEquipier);
    if (c.avecEquipier) {
      const Json& s = r.corps["staff"];
      EXPECT_EQ(s["id"], demo.staffId);
      EXPECT_EQ(s["staff_code"], "LEA");
      EXPECT_EQ(s["prenom"], "Léa");
      EXPECT_EQ(s["droits"]["niveau"], 2);
      EXPECT_TRUE(s["droits"]["chemins_fermes"].is_array());
      EXPECT_EQ(charge["staff_id"], demo.staffId);
    }
    // The session works at once.
    EXPECT_EQ(signal(jeton).statut, 200);
  }
}

// An owner of two shops who names no shop gets 409 with the list of shops to choose from, and no
// session.
TEST_F(Serveur, ProprietaireDePlusieursBoutiquesDoitChoisir) {
  auto r = appeler(serveur, "POST", "/api/pos/login", {{"email", demo.email}, {"password", demo.motDePasse}});
  ASSERT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps["code"], "commerce_selection_required");
  EXPECT_EQ(r.corps["error"], "Choisissez la boutique de cette caisse.");
  EXPECT_TRUE(r.corps["now"].is_string());
  ASSERT_EQ(r.corps["commerces"].size(), 2u);
  EXPECT_EQ(r.corps["commerces"][0]["id"], demo.commerceId);
  EXPECT_EQ(r.corps["commerces"][0]["nom"], demo.commerceNom);
  EXPECT_EQ(r.corps["commerces"][0]["est_centrale"], false);

  // The list is only shown after the right password; a shop not his is refused.
  r = appeler(serveur, "POST", "/api/pos/login", {{"email", demo.email}, {"password", "mauvais-mdp"}});
  // A wrong password must not reveal the list of shops.
  EXPECT_EQ(r.statut, 401);
  EXPECT_FALSE(r.corps.contains("commerces"));
  const Commerce autre = creerCommerce(serveur.stockage(), "Autre", "AUTRE-0001", "motdepasse1", false, 0);
  r = appeler(serveur, "POST", "/api/pos/login",
              {{"email", demo.email}, {"password", demo.motDePasse}, {"commerce_id", autre.id}});
  // A commerce_id the owner does not hold is refused with 403 even though the password is right.
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(r.corps["code"], "droit_insuffisant");
}

// The demo staff code is created again in the second shop, so the code alone no longer identifies
// one member.
TEST_F(Serveur, MemeCodeEquipierDansDeuxBoutiquesDemandeLeChoix) {
  creerMembre(serveur.stockage(), demo.commerce2Id, "LEA", "Léa", "Petit", "caissier", demo.motDePasse, 0);
  auto r = appeler(serveur, "POST", "/api/pos/login", {{"staff_code", "LEA"}, {"password", demo.motDePasse}});
  ASSERT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps["code"], "commerce_selection_required");
  EXPECT_EQ(r.corps["commerces"].size(), 2u);
  // Naming the shop picks which member's session is opened, here the new cashier in the second
  // shop.
  r = appeler(serveur, "POST", "/api/pos/login",
              {{"staff_code", "LEA"}, {"password", demo.motDePasse}, {"commerce_id", demo.commerce2Id}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps["commerce"]["id"], demo.commerce2Id);
  EXPECT_EQ(r.corps["staff"]["role"], "caissier");
}

// Five wrong passwords for one shop login pause that identifier.
TEST_F(Serveur, MauvaisMotsDePasseRalentis) {
  const Json faux{{"shop_login", demo.shopLogin}, {"password", "pas-le-bon"}};
  for (int i = 0; i < 5; ++i) {
    auto r = appeler(serveur, "POST", "/api/pos/login", faux);
    ASSERT_EQ(r.statut, 401);
    EXPECT_EQ(r.corps["error"], "Identifiant ou mot de passe incorrect.");
  }
  // Paused: even the right password waits.
  auto r = appeler(serveur, "POST", "/api/pos/login",
                   {{"shop_login", demo.shopLogin}, {"password", demo.motDePasse}});
  // The sixth attempt is refused before the password is checked, so even the correct one gets 429.
  ASSERT_EQ(r.statut, 429) << r.corps.dump();
  EXPECT_EQ(r.corps["code"], "trop_d_essais");
  EXPECT_EQ(r.corps["error"].get<std::string>().rfind("Trop d'essais : réessayez dans ", 0), 0u);
  // Other identifiers are not affected.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/login", {{"staff_code", "TOM"}, {"password", demo.motDePasse}})
                .statut,
            200);
  // After 300 ms the pause set by the default launcher options has ended, as the following login
  // succeeds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(connecterBoutique()["token"].is_string(), true);
  // An unknown shop counts failures too, and answers the same text.
  r = appeler(serveur, "POST", "/api/pos/login", {{"shop_login", "NULLE-PART"}, {"password", "x"}});
  EXPECT_EQ(r.statut, 401);
  EXPECT_EQ(r.corps["error"], "Identifiant ou mot de passe incorrect.");
}

// A till bound to another shop is refused before any device is created; the
// same shop, or a login without the field (the user chose to replace), pairs.
TEST_F(Serveur, CaisseRattacheeAUneAutreBoutiqueRefuseeSansPoste) {
  // Login to the second shop; actifs counts its devices whose revoqueLe is empty, meaning not
  // revoked.
  const Json base{{"shop_login", demo.shopLogin2}, {"password", demo.motDePasse}, {"register_id", kRegistre}};
  auto actifs = [&] {
    const auto postes = serveur.stockage().postes(demo.commerce2Id);
    return std::count_if(postes.begin(), postes.end(), [](const Poste& p) { return !p.revoqueLe; });
  };
  Json corps = base;
  // The till declares it is bound to the first shop while logging in to the second one, which
  // gives a conflict.
  corps["commerce_affilie"] = demo.commerceId;
  auto r = appeler(serveur, "POST", "/api/pos/login", corps);
  ASSERT_EQ(r.statut, 409) << r.corps.dump();
  EXPECT_EQ(r.corps["code"], "conflit_affiliation");
  EXPECT_EQ(r.corps["error"], "Cette caisse appartient déjà à une autre boutique.");
  EXPECT_EQ(r.corps["commerce"]["id"], demo.commerce2Id);
  EXPECT_FALSE(r.corps.contains("token"));
  EXPECT_FALSE(r.corps.contains("device_token"));
  // The refusal happens before pairing, so the second shop still has no active device.
  EXPECT_EQ(actifs(), 0);
  // Declaring the same shop pairs normally, and the following login without the field pairs again
  // on the same register.
  corps["commerce_affilie"] = demo.commerce2Id;
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/login", corps).statut, 200);
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/login", base).statut, 200);
  EXPECT_EQ(actifs(), 1);  // the second pairing of this till ended the first
}

// Malformed requests, unknown routes and wrong methods all answer with a JSON body that carries
// error and now.
TEST_F(Serveur, RequetesInvalides) {
  struct Cas {
    const char* methode;
    const char* chemin;
    std::string corps;
    int statut;
    const char* code;
  };
  const Cas cas[] = {
      {"GET", "/api/pos/inconnu", "", 404, "introuvable"},
      {"GET", "/api/pos/login", "", 405, ""},
      {"POST", "/api/pos/login", "{pas du json", 400, "requete_illisible"},
      {"POST", "/api/pos/login", "[1,2]", 400, "requete_illisible"},
      {"POST", "/api/pos/login", R"({"password":"x"})", 400, ""},
      {"POST", "/api/pos/login",
       R"({"shop_login":"DEMO-4F2A","password":"kivano-demo","register_id":"REG-12"})", 400,
       "requete_illisible"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.methode) + " " + c.chemin + " " + c.corps);
    // Raw client calls are used because appeler would serialise a Json value and could not send a
    // broken body.
    httplib::Client client("127.0.0.1", serveur.port());
    auto r = std::string(c.methode) == "GET" ? client.Get(c.chemin)
                                             : client.Post(c.chemin, c.corps, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.statut);
    const Json corps = Json::parse(r->body);
    EXPECT_TRUE(corps["error"].is_string());
    EXPECT_TRUE(corps["now"].is_string());
    // An empty expected code means only the status and the common fields are checked.
    if (*c.code) {
      EXPECT_EQ(corps["code"], c.code);
    }
  }
}

// The body nests 100,000 arrays, far beyond the 64 levels the server accepts. It is sent to an
// authenticated route and to login.
TEST_F(Serveur, CorpsTropImbriqueRefuseSansFaireTomberLeServeur) {
  const std::string jeton = connecterBoutique()["token"];
  std::string profond = std::string(100000, '[') + std::string(100000, ']');
  for (const char* chemin : {"/api/pos/signal", "/api/pos/login"}) {
    SCOPED_TRACE(chemin);
    httplib::Client client("127.0.0.1", serveur.port());
    auto r = client.Post(chemin, {{"Authorization", "Bearer " + jeton}},
                         "{\"register_id\":\"" + kRegistre + "\",\"x\":" + profond + "}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    const Json corps = Json::parse(r->body);
    EXPECT_EQ(corps["error"], "Données refusées : le JSON imbrique plus de 64 niveaux.");
    EXPECT_EQ(corps["code"], "requete_illisible");
  }
  // A normal signal afterwards shows the server is still up after both refusals.
  EXPECT_EQ(signal(jeton).statut, 200);
}

TEST_F(Serveur, SessionVerifieeAChaqueAppel) {
  const std::string jeton = connecterBoutique()["token"];
  std::string altere = jeton;
  // Same signature over another payload: refused.
  const size_t a = jeton.find('.'), b = jeton.rfind('.');
  // The claims are re-signed with nothing: the payload now names the second shop but keeps the
  // original signature.
  Json charge = chargeDuJeton(jeton);
  charge["commerce_id"] = demo.commerce2Id;
  altere = jeton.substr(0, a + 1) + base64Url(charge.dump()) + jeton.substr(b);
  // The signature's last character carries two unused bits: setting them must
  // not give a second valid text of the same signature.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string nonCanonique = jeton;
  // The character's index in the alphabet is OR-ed with 1. A canonical last character leaves the
  // low bit clear, so the result differs, for example 'A' (0) becomes 'B' (1) and 'Q' (16) becomes
  // 'R' (17).
  nonCanonique.back() = alphabet[alphabet.find(jeton.back()) | 1];
  struct Cas {
    const char* nom;
    std::string jeton;
  };
  const Cas cas[] = {{"absent", ""},
                     {"altéré", altere},
                     {"illisible", "abc.def.ghi"},
                     {"signature non canonique", nonCanonique},
                     {"signature complétée de =", jeton + "="}};
  // Each malformed or tampered token must be refused with 401 and an error text.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto r = signal(c.jeton);
    EXPECT_EQ(r.statut, 401);
    EXPECT_TRUE(r.corps["error"].is_string());
  }
  EXPECT_EQ(signal(jeton).statut, 200);
  // Expired: the server's clock moves past the expiry.
  serveur.fixerDecalageHorlogeMs(31LL * 24 * 3600 * 1000);
  EXPECT_EQ(signal(jeton).statut, 401);
}

// A device token renews the session without a password until the device is revoked.
TEST_F(Serveur, RenouvellementEtRevocation) {
  const Json session = connecterBoutique();
  const std::string jetonPoste = session["device_token"];
  auto r = rafraichir(jetonPoste);
  ASSERT_EQ(r.statut, 200) << r.corps.dump();
  EXPECT_TRUE(r.corps["token"].is_string());
  EXPECT_EQ(r.corps["commerce"]["id"], demo.commerceId);
  // A refresh returns a new session only; the device token stays the one issued at login.
  EXPECT_FALSE(r.corps.contains("device_token"));
  EXPECT_EQ(signal(r.corps["token"]).statut, 200);

  // A 63-character token, or one never issued, is unknown.
  for (const std::string& faux : {jetonPoste.substr(1), std::string(64, 'a')}) {
    auto refus = rafraichir(faux);
    EXPECT_EQ(refus.statut, 401);
    EXPECT_EQ(refus.corps["error"], "Ce poste n’est pas reconnu par le serveur.");
  }

  // Revocation is keyed by register id, so it reaches the device paired on kRegistre.
  serveur.revoquerPoste(kRegistre);
  r = rafraichir(jetonPoste);
  ASSERT_EQ(r.statut, 401);
  EXPECT_EQ(r.corps["code"], "device_revoked");
  EXPECT_EQ(r.corps["error"], "Ce poste a été révoqué depuis le back-office.");
  // The session in hand stops working too.
  auto s = signal(session["token"]);
  EXPECT_EQ(s.statut, 401);
  EXPECT_EQ(s.corps["code"], "device_revoked");
}

// A password change ends the devices paired with that password. The shop's devices and a staff
// member's devices depend on different passwords.
TEST_F(Serveur, ChangementDeMotDePasseDeconnecteLesPostesDeCetteIdentite) {
  const Json boutique = connecterBoutique();
  auto equipier =
      appeler(serveur, "POST", "/api/pos/login",
              {{"staff_code", "TOM"}, {"password", demo.motDePasse}, {"register_id", kAutreRegistre}});
  ASSERT_EQ(equipier.statut, 200);

  serveur.changerMotDePasseCommerce(demo.commerceId, "nouveau-mot-de-passe");
  auto r = rafraichir(boutique["device_token"]);
  ASSERT_EQ(r.statut, 401);
  EXPECT_EQ(r.corps["error"], "Le mot de passe a été modifié.");
  EXPECT_EQ(signal(boutique["token"]).statut, 401);
  // The staff member's device does not depend on the shop's password.
  EXPECT_EQ(rafraichir(equipier.corps["device_token"], kAutreRegistre).statut, 200);

  serveur.changerMotDePasseMembre(demo.staffId2, "autre-mot-de-passe");
  // The staff member's own password change ends that device.
  EXPECT_EQ(rafraichir(equipier.corps["device_token"], kAutreRegistre).statut, 401);
  // The new shop password is accepted for a fresh login.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/login",
                    {{"shop_login", demo.shopLogin}, {"password", "nouveau-mot-de-passe"}})
                .statut,
            200);
}

// A session whose rights are outdated is answered with 409 until the till renews it, and the
// renewed session works again.
TEST_F(Serveur, DroitsPerimesRenduesAJourParLeRenouvellement) {
  const Json session = connecterBoutique();
  serveur.perimerDroits(demo.commerceId);
  auto r = signal(session["token"]);
  ASSERT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps["code"], "poste_pas_a_jour_droits");
  EXPECT_EQ(r.corps["error"], "Mettez la caisse à jour pour faire ce geste.");
  EXPECT_TRUE(r.corps["now"].is_string());
  auto nouveau = rafraichir(session["device_token"]);
  ASSERT_EQ(nouveau.statut, 200);
  EXPECT_EQ(signal(nouveau.corps["token"]).statut, 200);

  // A role change does the same.
  changerRoleMembre(serveur.stockage(), demo.staffId2, "manager");
  EXPECT_EQ(signal(nouveau.corps["token"]).statut, 409);
}

// Remote commands queued for a register come back in the signal answer until the till reports them
// done. Reports sent again are acknowledged, but the first result is kept.
TEST_F(Serveur, SignalCommandesDistantesEtRejeu) {
  const std::string jeton = connecterBoutique()["token"];
  const std::string cmd = serveur.ajouterCommande(kRegistre, "renvoyer_diagnostic");
  // The errors reported by the till are stored as the register's last signal, which the launcher
  // can read back.
  auto r = signal(jeton, {{"app_version", "0.2.292"}, {"erreurs", Json::array({{{"etape", "fiscal"}}})}});
  ASSERT_EQ(r.statut, 200);
  ASSERT_EQ(r.corps["commandes"].size(), 1u);
  EXPECT_EQ(r.corps["commandes"][0]["id"], cmd);
  EXPECT_EQ(r.corps["commandes"][0]["nature"], "renvoyer_diagnostic");
  EXPECT_TRUE(r.corps["now"].is_string());
  ASSERT_TRUE(serveur.dernierSignal(kRegistre));
  EXPECT_EQ((*serveur.dernierSignal(kRegistre))["erreurs"][0]["etape"], "fiscal");

  // Still handed out until the till answers.
  EXPECT_EQ(signal(jeton).corps["commandes"].size(), 1u);

  const Json faite{{"id", cmd}, {"resultat", {{"etat", "envoye"}}}};
  r = signal(jeton, {{"commandes_faites", Json::array({faite})}});
  ASSERT_EQ(r.statut, 200);
  // Once reported, the command is no longer handed out, and a first report carries no already
  // list.
  EXPECT_TRUE(r.corps["commandes"].empty());
  EXPECT_FALSE(r.corps.contains("already"));
  EXPECT_EQ(serveur.resultatCommande(cmd), Json({{"etat", "envoye"}}));

  // The same result sent again is acknowledged without being applied twice.
  Json autre = faite;
  autre["resultat"] = {{"etat", "echec"}};
  // A second report of the same command with another result.
  r = signal(jeton, {{"commandes_faites", Json::array({autre})}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps["already"], Json::array({cmd}));
  EXPECT_EQ(serveur.resultatCommande(cmd), Json({{"etat", "envoye"}}));
}

// A login without register_id pairs a device that knows no register.
TEST_F(Serveur, SignalRefuseSousUnAutreRegistreJusquauRenouvellement) {
  // Paired without a register id: the signal of a till is refused until the
  // session is renewed for that register.
  auto login = appeler(serveur, "POST", "/api/pos/login",
                       {{"shop_login", demo.shopLogin}, {"password", demo.motDePasse}});
  ASSERT_EQ(login.statut, 200);
  auto r = signal(login.corps["token"]);
  ASSERT_EQ(r.statut, 403);
  EXPECT_EQ(r.corps["code"], "poste_inconnu");
  // Refreshing with a register binds the session to it; from then on only that register is
  // accepted.
  auto nouveau = rafraichir(login.corps["device_token"], kRegistre);
  ASSERT_EQ(nouveau.statut, 200);
  EXPECT_EQ(signal(nouveau.corps["token"]).statut, 200);
  // A well-formed but different register gets 403, and a malformed one gets 400.
  EXPECT_EQ(signal(nouveau.corps["token"], {{"register_id", kAutreRegistre}}).statut, 403);
  EXPECT_EQ(signal(nouveau.corps["token"], {{"register_id", "REG-court"}}).statut, 400);
}

// The operator header must name an active member of the session's shop, otherwise the call is
// refused with 403.
TEST_F(Serveur, OperateurInconnuRefuseAvecCodeDeDroits) {
  const std::string jeton = connecterBoutique()["token"];
  auto r = signal(jeton, Json::object(), {{"X-Kivano-Operateur", "stf-inconnu"}});
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(r.corps["code"], "equipier_inconnu");
  EXPECT_EQ(signal(jeton, Json::object(), {{"X-Kivano-Operateur", demo.staffId}}).statut, 200);
  activerMembre(serveur.stockage(), demo.staffId2, false);
  // A fresh login on the same register, followed by a refresh, gives a new session. The
  // deactivated member is still refused with it.
  EXPECT_EQ(signal(rafraichir(connecterBoutique()["device_token"]).corps["token"], Json::object(),
                   {{"X-Kivano-Operateur", demo.staffId2}})
                .statut,
            403);
}

// A second login on the same register revokes the first device, so only the newer device token can
// refresh.
TEST_F(Serveur, ReconnecterLaMemeCaisseMetFinAuPosteprecedent) {
  const Json premier = connecterBoutique();
  const Json second = connecterBoutique();
  EXPECT_EQ(rafraichir(premier["device_token"]).statut, 401);
  EXPECT_EQ(rafraichir(second["device_token"]).statut, 200);
}

// The server clock is set six minutes behind. The version endpoint reports the staff roster's
// version and answers with the server's own time.
TEST_F(Serveur, VersionsDeLEquipeEtHeureDuServeurDecalee) {
  const std::string jeton = connecterBoutique()["token"];
  serveur.fixerDecalageHorlogeMs(-6 * 60'000);
  auto r = appeler(serveur, "GET", "/api/pos/sync/versions", nullptr, jeton);
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps["fast_path"]["autorise"], true);
  const std::string equipe = r.corps["versions"]["caissiers"];
  // The team version is a 64-character value, so it can be compared with the one from a later
  // call.
  EXPECT_EQ(equipe.size(), 64u);
  // The team's version follows what its pull would answer.
  activerMembre(serveur.stockage(), serveur.demo().staffId2, false);
  // Deactivating a member changes what the roster pull would return, so the version must change
  // too.
  EXPECT_NE(appeler(serveur, "GET", "/api/pos/sync/versions", nullptr, jeton).corps["versions"]["caissiers"],
            equipe);
  // The time read here comes from the first call, made with the -6 minute offset. The gap with the
  // real clock is checked to fall between 5 and 7 minutes, 300,000 to 420,000 ms.
  const auto serveurMs = lireIso(r.corps["now"]);
  ASSERT_TRUE(serveurMs);
  const int64_t ecart = maintenantMs() - *serveurMs;
  EXPECT_GT(ecart, 5 * 60'000);
  EXPECT_LT(ecart, 7 * 60'000);
}

TEST_F(Serveur, PannesSimuleesArretEtRedemarrage) {
  const std::string jeton = connecterBoutique()["token"];
  // Every request now fails with 500 but still carries a JSON error text.
  serveur.fixerPanne(Panne::Erreur500);
  auto r = signal(jeton);
  EXPECT_EQ(r.statut, 500);
  EXPECT_TRUE(r.corps["error"].is_string());

  // The server delays its answers by 60 s. The 200 ms read timeout passed to appeler makes the
  // client give up, so statut stays 0.
  serveur.fixerPanne(Panne::Lente, 60'000);
  r = appeler(serveur, "POST", "/api/pos/signal", {{"register_id", kRegistre}}, jeton, {}, 200);
  EXPECT_EQ(r.statut, 0);  // the client gave up

  // Clearing the fault restores normal answers.
  serveur.fixerPanne(Panne::Aucune);
  EXPECT_EQ(signal(jeton).statut, 200);

  const int port = serveur.port();
  serveur.arreter();  // also cuts the slow answer still waiting
  // While stopped, the call gets no connection and statut is 0.
  EXPECT_EQ(signal(jeton).statut, 0);
  serveur.redemarrer();
  // The restart reuses the same port and the same data, so the session issued before it still
  // works.
  EXPECT_EQ(serveur.port(), port);
  EXPECT_EQ(signal(jeton).statut, 200);
  // At least four: the 500, the slow call, the healthy call and the one after the restart. The
  // call made while stopped never arrives, so counts from before the restart must be kept.
  EXPECT_GE(serveur.compteurRequetes("/api/pos/signal"), 4);
}

// Installing the demo again returns the same ids and leaves paired tills able to refresh.
TEST_F(Serveur, DemoRejoueeGardeLesCaissesConnectees) {
  const Json session = connecterBoutique();
  const IdentifiantsDemo encore = installerDemo(serveur.stockage(), maintenantMs());
  EXPECT_EQ(encore.commerceId, demo.commerceId);
  EXPECT_EQ(encore.staffId, demo.staffId);
  EXPECT_EQ(rafraichir(session["device_token"]).statut, 200);
  // A demo password changed by hand is put back, which ends the devices paired with the other one.
  serveur.changerMotDePasseCommerce(demo.commerceId, "change-a-la-main");
  // Reinstalling puts the demo password back, so the default shop login below works again.
  installerDemo(serveur.stockage(), maintenantMs());
  EXPECT_EQ(connecterBoutique()["token"].is_string(), true);
}

// ---- staff roster, till codes and role profiles ----

TEST_F(Serveur, ListeDesCaissiersAvecEmpreintesDeCodeEtRegime) {
  // A member created in the second shop must not appear in this shop's roster.
  const std::string jeton = connecterBoutique()["token"];
  creerMembre(serveur.stockage(), demo.commerce2Id, "ZOE", "Zoé", std::nullopt, "caissier", demo.motDePasse,
              0);
  // The badge is given in lowercase with spaces. It is stored as the SHA-256 hex digest of its
  // normalised form "KVB-23456789ABCD".
  poserBadgeMembre(serveur.stockage(), demo.staffId2, " kvb-2345 6789abcd ");

  // Without format=empreinte the roster is refused with 400.
  EXPECT_EQ(appeler(serveur, "GET", "/api/pos/caissiers", nullptr, jeton).statut, 400);
  auto r = appeler(serveur, "GET", "/api/pos/caissiers?format=empreinte", nullptr, jeton);
  ASSERT_EQ(r.statut, 200) << r.corps.dump();
  EXPECT_EQ(r.corps["regime"], "ancien");
  EXPECT_EQ(r.corps["ticketPrenomSeul"], false);
  ASSERT_EQ(r.corps["caissiers"].size(), 2u);  // the other shop's staff is not listed
  Json lea, tom;
  // Each entry is copied into lea or tom depending on its staffId; only two entries remain once
  // the size check has passed.
  for (const auto& c : r.corps["caissiers"]) (c["staffId"] == demo.staffId ? lea : tom) = c;
  EXPECT_EQ(lea["prenom"], "Léa");
  EXPECT_EQ(lea["nom"], "Martin");
  EXPECT_EQ(lea["niveau"], 2);
  EXPECT_EQ(tom["niveau"], 1);
  EXPECT_EQ(lea["actif"], true);
  EXPECT_EQ(lea["doitChanger"], false);
  EXPECT_EQ(lea["patron"], false);
  EXPECT_TRUE(lea["droits"].is_array());
  EXPECT_TRUE(lireIso(lea["changeLe"]));
  EXPECT_TRUE(lea["badge"].is_null());
  EXPECT_EQ(tom["badge"], sha256Hex("KVB-23456789ABCD"));
  const Json& e = lea["empreinte"];
  EXPECT_EQ(e["alg"], "pbkdf2-sha256");
  EXPECT_EQ(e["iter"], 210000);
  // A 24-character salt and a 44-character hash are the padded base64 lengths of 16 and 32 bytes:
  // ceil(16/3)*4 = 24 and ceil(32/3)*4 = 44.
  ASSERT_EQ(e["sel"].get<std::string>().size(), 24u);
  ASSERT_EQ(e["hash"].get<std::string>().size(), 44u);
  // The fingerprint lets the till check a code offline: Léa's code matches and the other member's
  // does not.
  EXPECT_TRUE(codeCorrespond(demo.codeCaisse, {e["sel"], e["hash"]}));
  EXPECT_FALSE(codeCorrespond(demo.codeCaisse2, {e["sel"], e["hash"]}));

  // Regime, rights, patron and a removed code reach the next pull.
  fixerRegimeCommerce(serveur.stockage(), demo.shopLogin, "nouveau");
  fixerTicketPrenomSeul(serveur.stockage(), demo.commerceId, true);
  fixerPatronMembre(serveur.stockage(), demo.staffId, true);
  retirerCodeMembre(serveur.stockage(), demo.staffId2, maintenantMs());
  r = appeler(serveur, "GET", "/api/pos/caissiers?format=empreinte", nullptr, jeton);
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps["regime"], "nouveau");
  EXPECT_EQ(r.corps["ticketPrenomSeul"], true);
  for (const auto& c : r.corps["caissiers"]) {
    if (c["staffId"] == demo.staffId) {
      EXPECT_EQ(c["patron"], true);
    } else {
      // Once the other member's code is removed, that member's fingerprint is null.
      EXPECT_TRUE(c["empreinte"].is_null());
    }
  }
  // The roster needs a session; without a token the answer is 401.
  EXPECT_EQ(appeler(serveur, "GET", "/api/pos/caissiers?format=empreinte").statut, 401);
}

// Checking a code takes a fifth of a second: the pause must outlast the next request.
class ServeurPauseLongue : public Serveur {
 protected:
  // The first option is the pause length in milliseconds: a later check expects bloqueJusqua to
  // lie more than 50,000 ms ahead.
  ServeurPauseLongue() : Serveur(OptionsLanceur{60'000}) {}
};

// A cashier changes their own till code by giving the current one. Format errors, members of other
// shops, wrong codes and repeated failures are refused.
TEST_F(ServeurPauseLongue, ChangerSonCode) {
  const std::string jeton = connecterBoutique()["token"];
  // The session used is the shop's; staffId picks the member, and the register is sent in the
  // body.
  auto monCode = [&](const std::string& staffId, const std::string& actuel, const std::string& nouveau) {
    return appeler(
        serveur, "POST", "/api/pos/caissiers/mon-code",
        {{"staffId", staffId}, {"codeActuel", actuel}, {"nouveauCode", nouveau}, {"register_id", kRegistre}},
        jeton);
  };
  const Membre autre = creerMembre(serveur.stockage(), demo.commerce2Id, "ZOE", "Zoé", std::nullopt,
                                   "caissier", demo.motDePasse, 0);
  // The other member lives in the second shop, so this shop's session must not reach them even
  // with their right code.
  poserCodeMembre(serveur.stockage(), autre.id, "1234", false, 0);
  struct Refus {
    const char* nom;
    std::string staffId, actuel, nouveau;
    int statut;
    const char* message;
  };
  const Refus refus[] = {
      {"nouveau code à 5 chiffres", demo.staffId, demo.codeCaisse, "12345", 400,
       "Le nouveau code doit faire 4 ou 6 chiffres."},
      {"nouveau code non numérique", demo.staffId, demo.codeCaisse, "12a4", 400,
       "Le nouveau code doit faire 4 ou 6 chiffres."},
      {"équipier d'une autre boutique", autre.id, "1234", "5678", 404,
       "Équipier inconnu dans cette boutique."},
  };
  for (const auto& c : refus) {
    SCOPED_TRACE(c.nom);
    auto r = monCode(c.staffId, c.actuel, c.nouveau);
    EXPECT_EQ(r.statut, c.statut);
    EXPECT_EQ(r.corps["error"], c.message);
  }
  // The second member's code is not Léa's current code, so the change is refused with motif
  // code_faux.
  auto r = monCode(demo.staffId, demo.codeCaisse2, "246810");
  ASSERT_EQ(r.statut, 401);
  EXPECT_EQ(r.corps["motif"], "code_faux");
  EXPECT_EQ(r.corps["error"], "Code actuel incorrect.");

  r = monCode(demo.staffId, demo.codeCaisse, "246810");
  ASSERT_EQ(r.statut, 200) << r.corps.dump();
  const Json e = r.corps["empreinte"];
  EXPECT_EQ(e["iter"], 210000);
  EXPECT_TRUE(codeCorrespond("246810", {e["sel"], e["hash"]}));
  // The stored hash must be the one returned, and the change clears the must-change flag and
  // records its time.
  const Membre lea = *serveur.stockage().membreParId(demo.staffId);
  EXPECT_EQ(lea.codeHash, e["hash"].get<std::string>());
  EXPECT_FALSE(lea.doitChanger);
  EXPECT_EQ(r.corps["changeLe"], isoUtc(*lea.codeChangeLe));

  // Five wrong codes pause the member, even for the right code.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(monCode(demo.staffId2, "0000", "1111").corps["motif"], "code_faux");
  r = monCode(demo.staffId2, demo.codeCaisse2, "1111");
  ASSERT_EQ(r.statut, 429) << r.corps.dump();
  EXPECT_EQ(r.corps["code"], "trop_d_essais");
  const auto jusqua = lireIso(r.corps["bloqueJusqua"]);
  ASSERT_TRUE(jusqua);
  // The pause runs from the last failure; with the 60,000 ms pause it ends more than 50,000 ms
  // after now.
  EXPECT_GT(*jusqua, maintenantMs() + 50'000);
}

// Attempts are counted before the password is checked: a burst of wrong
// passwords sent together gets no more checks than the pause allows.
TEST_F(ServeurPauseLongue, RafaleDeMauvaisMotsDePasseBorneeParLaPause) {
  // A costly hash keeps the first checks running while the others arrive.
  fixerCoutScrypt(14);
  creerCommerce(serveur.stockage(), "Rafale", std::string("RAFALE-01"), "motdepasse-rafale", false, 0);
  fixerCoutScrypt(10);
  constexpr int kRequetes = 12;
  std::vector<int> statuts(kRequetes);
  // Each thread waits on the latch until all twelve have arrived, so the requests reach the server
  // together.
  std::latch depart(kRequetes);
  std::vector<std::thread> fils;
  for (int i = 0; i < kRequetes; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      statuts[i] =
          appeler(serveur, "POST", "/api/pos/login",
                  {{"shop_login", "RAFALE-01"}, {"password", "faux-" + std::to_string(i)}}, "", {}, 30'000)
              .statut;
    });
  for (auto& f : fils) f.join();
  const auto verifies = std::count(statuts.begin(), statuts.end(), 401);
  // Only checked attempts answer 401, so at most five may do so. Each of the rest must be a 429
  // pause.
  EXPECT_LE(verifies, 5);
  EXPECT_EQ(verifies + std::count(statuts.begin(), statuts.end(), 429), kRequetes);
  // Paused: the right password waits too.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/login",
                    {{"shop_login", "RAFALE-01"}, {"password", "motdepasse-rafale"}})
                .statut,
            429);
}

// Role profiles list the screens and blocks closed to each role. Only shop or manager sessions may
// set them, and the closed screens reach a member's next login.
TEST_F(Serveur, ProfilsDesRolesEtEcransFermesALaConnexion) {
  const std::string boutique = connecterBoutique()["token"];
  auto caissier =
      appeler(serveur, "POST", "/api/pos/login",
              {{"staff_code", "TOM"}, {"password", demo.motDePasse}, {"register_id", kAutreRegistre}});
  ASSERT_EQ(caissier.statut, 200);
  auto poser = [&](const std::string& jeton, const Json& corps) {
    return appeler(serveur, "PUT", "/api/pos/profils", corps, jeton);
  };

  auto r = appeler(serveur, "GET", "/api/pos/profils", nullptr, boutique);
  ASSERT_EQ(r.statut, 200);
  ASSERT_EQ(r.corps["profils"].size(), 3u);
  EXPECT_EQ(r.corps["profils"][0]["profil_id"], "caissier");
  EXPECT_EQ(r.corps["profils"][0]["nom"], "Caissier");
  EXPECT_EQ(r.corps["profils"][0]["chemins_fermes"], Json::array());

  const Json reglage{{"profil_id", "caissier"},
                     {"chemins_fermes", Json::array({"/stock", "/dashboard-ventes"})},
                     {"blocs_fermes", Json::array({"fournisseurs"})}};
  struct Refus {
    const char* nom;
    std::string jeton;
    Json corps;
  };
  // Three variants of the valid setting: closing the Caissiers screen, naming an unknown profile,
  // and giving the list as a string instead of an array.
  Json caissiers = reglage, inconnu = reglage, illisible = reglage;
  caissiers["chemins_fermes"] = Json::array({"/caissiers/"});
  inconnu["profil_id"] = "stagiaire";
  illisible["chemins_fermes"] = "/stock";
  const Refus refus[] = {{"session d'un caissier", caissier.corps["token"], reglage},
                         {"écran Caissiers", boutique, caissiers},
                         {"profil inconnu", boutique, inconnu},
                         {"liste illisible", boutique, illisible}};
  for (const auto& c : refus) {
    SCOPED_TRACE(c.nom);
    r = poser(c.jeton, c.corps);
    // Refusals answer 200 with pose false and a reason, rather than an HTTP error.
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps["resultat"]["pose"], false);
    EXPECT_TRUE(r.corps["resultat"]["refus"].is_string());
  }
  // After the refusals, nothing has been stored.
  r = appeler(serveur, "GET", "/api/pos/profils", nullptr, boutique);
  EXPECT_EQ(r.corps["profils"][0]["chemins_fermes"], Json::array());

  r = poser(boutique, reglage);
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps["resultat"], Json({{"pose", true}}));
  // The cashier's session may read the profiles it cannot set.
  r = appeler(serveur, "GET", "/api/pos/profils", nullptr, caissier.corps["token"]);
  EXPECT_EQ(r.corps["profils"][0]["chemins_fermes"], reglage["chemins_fermes"]);
  EXPECT_EQ(r.corps["profils"][0]["blocs_fermes"], reglage["blocs_fermes"]);
  // A manager's session may set them too.
  auto manager =
      appeler(serveur, "POST", "/api/pos/login", {{"staff_code", "LEA"}, {"password", demo.motDePasse}});
  EXPECT_EQ(
      poser(manager.corps["token"],
            {{"profil_id", "manager"}, {"chemins_fermes", Json::array()}, {"blocs_fermes", Json::array()}})
          .corps["resultat"]["pose"],
      true);

  // The cashier's next login carries the profile's closed screens.
  auto encore =
      appeler(serveur, "POST", "/api/pos/login", {{"staff_code", "TOM"}, {"password", demo.motDePasse}});
  ASSERT_EQ(encore.statut, 200);
  EXPECT_EQ(encore.corps["staff"]["droits"]["chemins_fermes"], reglage["chemins_fermes"]);
  EXPECT_EQ(encore.corps["staff"]["droits"]["blocs_fermes"], reglage["blocs_fermes"]);
  // The manager's login happened before the change, but its profile was set to empty lists anyway.
  EXPECT_EQ(manager.corps["staff"]["droits"]["chemins_fermes"], Json::array());
}

// A database in the first schema is upgraded on opening, keeping its rows and filling the new
// fields with defaults.
TEST(Stockage, BaseAnterieureMiseAJourSansPerte) {
  // A random folder name keeps parallel runs apart.
  const auto dossier = std::filesystem::temp_directory_path() / ("kivano-migration-" + hexAleatoire(4));
  std::filesystem::create_directories(dossier);
  const std::string chemin = (dossier / "b.db").string();
  // A low scrypt cost keeps the password hashing in this test fast.
  fixerCoutScrypt(10);
  std::string staffId;
  {
    auto st = ouvrirStockageSqlite(chemin);
    creerCommerce(*st, "Ancienne", "ANCIEN-01", "motdepasse1", false, 0);
    staffId = creerMembre(*st, "ANCIEN-01", "ANA", "Ana", std::nullopt, "manager", "motdepasse1", 0).id;
  }
  {  // Back to the first schema: no code, badge, rights, regime nor profiles.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(chemin.c_str(), &db), SQLITE_OK);
    // Drops every newer index, table and column, then resets user_version to 0 so the next opening
    // sees a first-schema file.
    const char* sql =
        "DROP INDEX membres_badge; DROP TABLE profils;"
        "ALTER TABLE membres DROP COLUMN code_sel; ALTER TABLE membres DROP COLUMN code_hash;"
        "ALTER TABLE membres DROP COLUMN code_change_le; ALTER TABLE membres DROP COLUMN doit_changer;"
        "ALTER TABLE membres DROP COLUMN badge_empreinte; ALTER TABLE membres DROP COLUMN droits_nouveau;"
        "ALTER TABLE membres DROP COLUMN patron; ALTER TABLE commerces DROP COLUMN regime_droits;"
        "ALTER TABLE commerces DROP COLUMN ticket_prenom_seul; PRAGMA user_version=0;";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  auto st = ouvrirStockageSqlite(chemin);
  const auto m = st->membreParId(staffId);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->prenom, "Ana");
  EXPECT_FALSE(m->codeHash);
  // A shop without the column reads back the "ancien" regime.
  EXPECT_EQ(st->commerceParShopLogin("ANCIEN-01")->regimeDroits, "ancien");
  // The upgraded columns accept writes: a code with the must-change flag, and a regime change.
  poserCodeMembre(*st, staffId, "4821", true, 5);
  fixerRegimeCommerce(*st, "ANCIEN-01", "nouveau");
  EXPECT_TRUE(st->membreParId(staffId)->doitChanger);
  EXPECT_EQ(st->commerceParShopLogin("ANCIEN-01")->regimeDroits, "nouveau");
  // The storage is released before the folder is removed, so no open handle remains on its files.
  st.reset();
  std::filesystem::remove_all(dossier);
}

// Reads the whole file as bytes. A missing file gives an empty string, which suits the -wal and
// -shm files that may not exist.
std::string contenuFichier(const std::filesystem::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The session-signing key lives in a file of its own, never in the database;
// an older database gives its key up (the same key: sessions go on) and
// keeps no copy in its files; both files are readable by their owner only.
TEST(Stockage, CleDeSessionHorsDeLaBaseEtFichiersPrives) {
  const auto dossier = std::filesystem::temp_directory_path() / ("kivano-cles-" + hexAleatoire(4));
  std::filesystem::create_directories(dossier);
  using std::filesystem::perms;
  const auto prive = perms::owner_read | perms::owner_write;
  auto droits = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions(); };
  // This generator returns a marker. A read that returns the expected key proves the key was found
  // rather than drawn anew.
  auto nulle = [] { return std::string("cle-jamais-tiree"); };

  const auto ancienne = dossier / "ancienne.db";
  // The key is planted in an old-style table, as an older database would hold it.
  const std::string cle = hexAleatoire(32);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ancienne.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE cles_serveur(nom TEXT PRIMARY KEY, valeur BLOB NOT NULL);"
        "INSERT INTO cles_serveur VALUES('signature_sessions', '" +
        cle + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The file is left readable by group and others, so the test can see that opening narrows it
    // to the owner.
    std::filesystem::permissions(
        ancienne, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  }
  {
    auto st = ouvrirStockageSqlite(ancienne.string());
    // Opening moves the key out into the .cles file next to the database, and the same key comes
    // back.
    EXPECT_EQ(st->cleServeur("signature_sessions", nulle), cle);
  }
  EXPECT_EQ(droits(ancienne), prive);
  EXPECT_EQ(droits(dossier / "ancienne.db.cles"), prive);
  EXPECT_NE(contenuFichier(dossier / "ancienne.db.cles").find(cle), std::string::npos);
  // The key must not remain in the database or in its WAL or shared-memory files.
  for (const char* suffixe : {"", "-wal", "-shm"})
    EXPECT_EQ(contenuFichier(ancienne.string() + suffixe).find(cle), std::string::npos) << suffixe;
  {  // Opened again: the key is read from its file, nothing moves.
    auto st = ouvrirStockageSqlite(ancienne.string());
    EXPECT_EQ(st->cleServeur("signature_sessions", nulle), cle);
  }

  // A new database: created private, its key drawn into the keys file.
  const auto neuve = dossier / "neuve.db";
  std::string tiree;
  {
    auto st = ouvrirStockageSqlite(neuve.string());
    // With no key stored, the generator is called once, and the result is kept in the keys file.
    tiree = st->cleServeur("signature_sessions", [] { return hexAleatoire(32); });
    EXPECT_EQ(st->cleServeur("signature_sessions", nulle), tiree);
  }
  EXPECT_EQ(droits(neuve), prive);
  EXPECT_EQ(droits(dossier / "neuve.db.cles"), prive);
  for (const char* suffixe : {"", "-wal", "-shm"})
    EXPECT_EQ(contenuFichier(neuve.string() + suffixe).find(tiree), std::string::npos) << suffixe;

  // A damaged keys file stops the opening and stays as it is.
  { std::ofstream(dossier / "neuve.db.cles") << "{pas du json"; }
  // Reading the key then throws, and the damaged file is left untouched instead of being replaced
  // with a new key.
  EXPECT_THROW(ouvrirStockageSqlite(neuve.string())->cleServeur("signature_sessions", nulle),
               std::runtime_error);
  EXPECT_EQ(contenuFichier(dossier / "neuve.db.cles"), "{pas du json");
  std::filesystem::remove_all(dossier);
}

// Password hashing, base64 forms, session token signing, till code format and badge normalisation.
TEST(Securite, MotsDePasseEtJetons) {
  fixerCoutScrypt(10);
  const std::string h = hacherMotDePasse("correct horse");
  // The hash starts with its algorithm and parameters, cost 10 then 8 and 1, and does not contain
  // the password.
  EXPECT_EQ(h.rfind("scrypt$10$8$1$", 0), 0u);
  EXPECT_EQ(h.find("correct"), std::string::npos);
  EXPECT_NE(hacherMotDePasse("correct horse"), h);  // salted
  EXPECT_TRUE(verifierMotDePasse("correct horse", h));
  EXPECT_FALSE(verifierMotDePasse("correct horsE", h));
  // A hash with empty salt and digest, or with an unknown algorithm, never verifies.
  EXPECT_FALSE(verifierMotDePasse("correct horse", "scrypt$10$8$1$$"));
  EXPECT_FALSE(verifierMotDePasse("x", "md5$abc"));

  for (const std::string& s :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\xff\x00\xfe", 3)})
    EXPECT_EQ(lireBase64Url(base64Url(s)), s);
  // Standard-alphabet characters and padding are refused by the URL-safe reader.
  EXPECT_FALSE(lireBase64Url("a+b="));

  const Json charge{{"exp", 1}, {"role", "caissier"}};
  const std::string jeton = signerJeton(charge, "cle-1");
  EXPECT_EQ(verifierJeton(jeton, "cle-1"), charge);
  EXPECT_FALSE(verifierJeton(jeton, "cle-2"));
  // A fourth part, a trailing "=", a trailing space, or a space inserted before the last character
  // each invalidate the token.
  EXPECT_FALSE(verifierJeton(jeton + ".x", "cle-1"));
  for (const std::string& autre :
       {jeton + "=", jeton + " ", jeton.substr(0, jeton.size() - 1) + " " + jeton.back()})
    EXPECT_FALSE(verifierJeton(autre, "cle-1")) << autre;

  // Only exactly 4 or 6 ASCII digits are accepted; a leading space or a letter fails.
  for (const char* code : {"1234", "123456"}) EXPECT_TRUE(codeBienForme(code)) << code;
  for (const char* code : {"", "123", "12345", "1234567", "12a4", " 1234"})
    EXPECT_FALSE(codeBienForme(code)) << code;
  // Normalisation trims spaces, uppercases and removes inner spaces.
  EXPECT_EQ(normaliserBadge(" kvb-2345 6789 abcd"), "KVB-23456789ABCD");
  // Refused: one character short, one too long, characters outside the accepted set, another
  // prefix, or no dash.
  for (const char* badge : {"KVB-23456789ABC", "KVB-23456789ABCDE", "KVB-1234567890AB", "KVB-23456789ABCI",
                            "KVA-23456789ABCD", "KVB23456789ABCD2"})
    EXPECT_FALSE(normaliserBadge(badge)) << badge;
  for (const std::string& s : std::vector<std::string>{std::string(16, '\x7f'), std::string(32, 'z'), "a"})
    EXPECT_EQ(lireBase64(base64(s)), s);
  // Standard base64 needs a length that is a multiple of 4 and refuses the URL-safe characters -
  // and _.
  EXPECT_FALSE(lireBase64("abc"));
  EXPECT_FALSE(lireBase64("ab-_"));
}

// Administration commands read passwords, codes and badges from standard input, never from
// arguments, and report refusals on the error stream with exit code 1.
TEST(LigneDeCommande, AdministrationSansMotDePasseEnArgument) {
  const auto dossier = std::filesystem::temp_directory_path() / ("kivano-cli-" + hexAleatoire(4));
  std::filesystem::create_directories(dossier);
  const std::string db = (dossier / "b.db").string();
  fixerCoutScrypt(10);
  // Runs the command line with in-memory streams and returns its exit code; output and errors are
  // copied out only when asked for.
  auto lancer = [&](std::vector<std::string> args, const std::string& entree, std::string* sortie = nullptr,
                    std::string* erreurs = nullptr) {
    std::istringstream in(entree);
    std::ostringstream out, err;
    const int code = lancerLigneDeCommande(args, in, out, err);
    if (sortie) *sortie = out.str();
    if (erreurs) *erreurs = err.str();
    return code;
  };
  std::string sortie, erreurs;
  EXPECT_EQ(lancer({"admin", "--db", db, "creer-commerce", "--nom", "Fleurs d'été", "--identifiant",
                    "fleurs-01", "--mot-de-passe-stdin"},
                   "motdepasse-fleurs\n", &sortie),
            0);
  // The shop login comes back uppercased, and the password read from stdin is not echoed.
  EXPECT_NE(sortie.find("FLEURS-01"), std::string::npos);
  EXPECT_EQ(sortie.find("motdepasse-fleurs"), std::string::npos);
  // Without stdin: a random password, shown once.
  EXPECT_EQ(lancer({"admin", "--db", db, "creer-membre", "--commerce", "FLEURS-01", "--code", "ana",
                    "--prenom", "Ana"},
                   "", &sortie),
            0);
  EXPECT_NE(sortie.find("Mot de passe (affiché une seule fois) : "), std::string::npos);

  struct Refus {
    std::vector<std::string> args;
    const char* message;
  };
  // Each refusal targets one check: login format, a duplicate shop, a duplicate staff code, an
  // unknown device, an unknown register, an unknown command and a listen address without a port.
  const Refus refus[] = {
      {{"admin", "--db", db, "creer-commerce", "--nom", "X", "--identifiant", "SANSTIRET",
        "--mot-de-passe-stdin"},
       "Identifiant de boutique invalide"},
      {{"admin", "--db", db, "creer-commerce", "--nom", "X", "--identifiant", "FLEURS-01",
        "--mot-de-passe-stdin"},
       "Cet identifiant de boutique est déjà pris."},
      {{"admin", "--db", db, "creer-membre", "--commerce", "FLEURS-01", "--code", "ANA", "--prenom", "A"},
       "Cet identifiant équipier est déjà pris dans cette boutique."},
      {{"admin", "--db", db, "revoquer-poste", "--poste", "REG-0123456789abcdef01234567"},
       "Aucun poste actif"},
      {{"admin", "--db", db, "commande-distante", "--registre", "REG-0123456789abcdef01234567", "--nature",
        "mettre_a_jour"},
       "Aucune caisse connue"},
      {{"admin", "--db", db, "inventee"}, "Commande d'administration inconnue"},
      {{"serve", "--db", db, "--listen", "127.0.0.1"}, "--listen attend ADRESSE:PORT"},
  };
  for (const auto& r : refus) {
    SCOPED_TRACE(r.message);
    // A long valid password is fed on stdin, so commands that read one fail on the argument under
    // test and not on the password.
    EXPECT_EQ(lancer(r.args, "motdepasse-long\n", nullptr, &erreurs), 1);
    EXPECT_NE(erreurs.find(r.message), std::string::npos) << erreurs;
  }
  // A password shorter than 8 characters read from stdin is refused.
  EXPECT_EQ(lancer({"admin", "--db", db, "creer-commerce", "--nom", "Y", "--mot-de-passe-stdin"}, "court\n",
                   nullptr, &erreurs),
            1);
  EXPECT_NE(erreurs.find("au moins 8 caractères"), std::string::npos);
  EXPECT_EQ(lancer({"--help"}, "", &sortie), 0);
  EXPECT_NE(sortie.find("revoquer-poste"), std::string::npos);

  // Till codes and badges come from standard input only.
  auto st = ouvrirStockageSqlite(db);
  // The shop has one member, Ana, so front() gives her id.
  const std::string ana = st->membresDuCommerce(commerceExistant(*st, "FLEURS-01").id).front().id;
  EXPECT_EQ(
      lancer({"admin", "--db", db, "poser-code", "--membre", ana, "--doit-changer"}, "482913\n", &sortie), 0);
  EXPECT_EQ(sortie.find("482913"), std::string::npos);
  auto m = st->membreParId(ana);
  ASSERT_TRUE(m && m->codeSel && m->codeHash);
  EXPECT_TRUE(codeCorrespond("482913", {*m->codeSel, *m->codeHash}));
  EXPECT_TRUE(m->doitChanger);
  EXPECT_EQ(lancer({"admin", "--db", db, "poser-badge", "--membre", ana}, "KVB-23456789ABCD\n"), 0);
  EXPECT_EQ(
      lancer({"admin", "--db", db, "fixer-droits", "--membre", ana, "--droits", "vendre, ardoises"}, ""), 0);
  EXPECT_EQ(lancer({"admin", "--db", db, "definir-patron", "--membre", ana}, ""), 0);
  EXPECT_EQ(
      lancer({"admin", "--db", db, "regime-droits", "--commerce", "FLEURS-01", "--regime", "nouveau"}, ""),
      0);
  m = st->membreParId(ana);
  EXPECT_EQ(m->badgeEmpreinte, sha256Hex("KVB-23456789ABCD"));
  EXPECT_EQ(m->droitsNouveau, Json::array({"vendre", "ardoises"}));
  EXPECT_TRUE(m->patron);
  EXPECT_EQ(commerceExistant(*st, "FLEURS-01").regimeDroits, "nouveau");
  const Refus refusCodes[] = {
      {{"admin", "--db", db, "poser-code", "--membre", ana}, "Le code doit faire 4 ou 6 chiffres."},
      {{"admin", "--db", db, "poser-badge", "--membre", ana}, "Badge invalide"},
      {{"admin", "--db", db, "fixer-droits", "--membre", ana, "--droits", "vendre,tout"},
       "Droit inconnu : tout."},
      {{"admin", "--db", db, "regime-droits", "--commerce", "FLEURS-01", "--regime", "moderne"},
       "Régime de droits inconnu"},
  };
  for (const auto& r : refusCodes) {
    SCOPED_TRACE(r.message);
    // "12345" is five digits, so poser-code refuses it, and poser-badge refuses it as a badge. The
    // two other commands fail on their arguments.
    EXPECT_EQ(lancer(r.args, "12345\n", nullptr, &erreurs), 1);
    EXPECT_NE(erreurs.find(r.message), std::string::npos) << erreurs;
  }
  // Empty stdin gives a distinct "missing code" error.
  EXPECT_EQ(lancer({"admin", "--db", db, "poser-code", "--membre", ana}, "", nullptr, &erreurs), 1);
  EXPECT_NE(erreurs.find("Code manquant"), std::string::npos) << erreurs;

  // The demo prints the staff's till codes, which match their fingerprints.
  ASSERT_EQ(lancer({"demo", "--db", db}, "", &sortie), 0);
  const std::string repere = "Code de caisse de LEA (tiré au hasard, affiché une seule fois) : ";
  const size_t pos = sortie.find(repere);
  ASSERT_NE(pos, std::string::npos) << sortie;
  // The four characters after the marker are read as Léa's code, and it must match her stored
  // fingerprint.
  const std::string codeLea = sortie.substr(pos + repere.size(), 4);
  EXPECT_NE(sortie.find("Code de caisse de TOM"), std::string::npos);
  const Membre lea = st->membresParCode("LEA").front();
  EXPECT_TRUE(codeCorrespond(codeLea, {*lea.codeSel, *lea.codeHash}));
  st.reset();
  std::filesystem::remove_all(dossier);
}

// Builds a credit note as a till would send it. Keys in extra overwrite the defaults, since update
// replaces existing keys.
Json avoirDeTest(const std::string& code, int64_t montant, int64_t solde, const std::string& statut = "actif",
                 Json extra = Json::object()) {
  Json a = {{"id", "avoir-" + code},   {"code", code},         {"numero", 1},
            {"montantCents", montant}, {"soldeCents", solde},  {"statut", statut},
            {"registerId", kRegistre}, {"portee", "enseigne"}, {"origine", {{"type", "retour"}}}};
  a.update(extra);
  return a;
}

// Credit notes pushed by one till, pulled by another, and debited once per reference.
TEST_F(Serveur, AvoirsEnvoyesTiresEtConsommesUneSeuleFois) {
  const std::string jeton = connecterBoutique()["token"];
  const std::string autre = connecterBoutique(kAutreRegistre)["token"];
  auto envoi = appeler(
      serveur, "POST", "/api/pos/avoirs",
      {{"avoirs", Json::array({avoirDeTest("BON-3333-4444", 3000, 3000),
                               avoirDeTest("BON-6666-7777", 500, 500, "actif", {{"carteCadeau", true}}),
                               Json{{"code", "pas-un-code"}}})}},
      jeton);
  ASSERT_EQ(envoi.statut, 200) << envoi.corps.dump();
  EXPECT_EQ(envoi.corps["recus"].size(), 2u);
  EXPECT_EQ(envoi.corps["refuses"], Json::array({"pas-un-code"}));

  // Another till of the shop pulls them.
  auto tire = appeler(serveur, "GET", "/api/pos/avoirs?depuis=0", nullptr, autre);
  ASSERT_EQ(tire.statut, 200) << tire.corps.dump();
  EXPECT_EQ(tire.corps["avoirs"].size(), 2u);

  // 12 € of a 30 € note: the rest goes on a remainder note; the same reference twice debits once.
  const Json conso = {{"code", "BON-3333-4444"},
                      {"montantCents", 1200},
                      {"ref", kAutreRegistre + "#7#BON-3333-4444"},
                      {"registerId", kAutreRegistre},
                      {"codeReliquat", "BON-8888-9999"}};
  auto c1 = appeler(serveur, "POST", "/api/pos/avoirs/consommer", conso, autre);
  ASSERT_EQ(c1.statut, 200) << c1.corps.dump();
  EXPECT_EQ(c1.corps["imputeCents"], 1200);
  EXPECT_EQ(c1.corps["soldeCents"], 0);
  EXPECT_EQ(c1.corps["reliquatCode"], "BON-8888-9999");
  // The same ref replays the first result and debits nothing more.
  auto c2 = appeler(serveur, "POST", "/api/pos/avoirs/consommer", conso, autre);
  EXPECT_EQ(c2.corps["imputeCents"], 1200);
  auto reliquat = serveur.stockage().avoirParCode("BON-8888-9999");
  ASSERT_TRUE(reliquat);
  EXPECT_EQ(reliquat->corps["soldeCents"], 1800);
  EXPECT_EQ(serveur.stockage().avoirParCode("BON-3333-4444")->corps["statut"], "utilise");
  Json encore = conso;
  // A new reference on a note already used is refused with 409.
  encore["ref"] = kAutreRegistre + "#8#BON-3333-4444";
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/avoirs/consommer", encore, autre).statut, 409);

  // A late report of the old balance does not bring the used note back.
  appeler(serveur, "POST", "/api/pos/avoirs",
          {{"avoirs", Json::array({avoirDeTest("BON-3333-4444", 3000, 3000)})}}, jeton);
  EXPECT_EQ(serveur.stockage().avoirParCode("BON-3333-4444")->corps["soldeCents"], 0);

  // A gift card is cancelled once, and only a card.
  const Json annul = {
      {"code", "BON-6666-7777"}, {"ref", kRegistre + "#9#BON-6666-7777"}, {"registerId", kRegistre}};
  auto a1 = appeler(serveur, "POST", "/api/pos/avoirs/annuler-carte", annul, jeton);
  ASSERT_EQ(a1.statut, 200) << a1.corps.dump();
  EXPECT_EQ(serveur.stockage().avoirParCode("BON-6666-7777")->corps["statut"], "annule");
  // Cancelling again with the same reference answers 200 without any further change.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/avoirs/annuler-carte", annul, jeton).statut, 200);
  // The remainder note is not a gift card, so cancelling it is refused with 409.
  auto pasCarte = appeler(serveur, "POST", "/api/pos/avoirs/annuler-carte",
                          {{"code", "BON-8888-9999"}, {"ref", "x"}, {"registerId", kRegistre}}, jeton);
  EXPECT_EQ(pasCarte.statut, 409);
  EXPECT_EQ(appeler(serveur, "GET", "/api/pos/avoirs", nullptr, "").statut, 401);
}

// A refund lock on a sale reference is held by one register at a time and is stored in the
// database.
TEST_F(Serveur, VerrouDeRemboursementUneCaisseALaFois) {
  const std::string jeton = connecterBoutique()["token"];
  const std::string autre = connecterBoutique(kAutreRegistre)["token"];
  const Json origine = {{"origin_ref", kRegistre + "#12"}};
  auto pris = appeler(serveur, "POST", "/api/pos/archive/refund-lock", origine, jeton);
  ASSERT_EQ(pris.statut, 200) << pris.corps.dump();
  EXPECT_EQ(pris.corps["granted"], true);
  EXPECT_TRUE(pris.corps["expireAt"].is_string());
  // The same till may ask again; another one is told who holds it.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/archive/refund-lock", origine, jeton).statut, 200);
  auto refuse = appeler(serveur, "POST", "/api/pos/archive/refund-lock", origine, autre);
  EXPECT_EQ(refuse.statut, 409);
  EXPECT_EQ(refuse.corps["caisse"], kRegistre);
  // Releasing by another till does nothing; by the holder frees it.
  EXPECT_EQ(appeler(serveur, "DELETE", "/api/pos/archive/refund-lock", origine, autre).corps["released"],
            false);
  // The server down and back: the lock is kept in its database.
  serveur.arreter();
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/archive/refund-lock", origine, autre).statut, 0);
  serveur.redemarrer();
  // After the restart the lock is still held by the first register.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/archive/refund-lock", origine, autre).statut, 409);
  EXPECT_EQ(appeler(serveur, "DELETE", "/api/pos/archive/refund-lock", origine, jeton).corps["released"],
            true);
  // Once the holder has released it, the other till can take it.
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/archive/refund-lock", origine, autre).statut, 200);
  // An origin_ref that does not have the expected form is refused with 400.
  EXPECT_EQ(
      appeler(serveur, "POST", "/api/pos/archive/refund-lock", {{"origin_ref", "n'importe"}}, autre).statut,
      400);
}

}  // namespace
}  // namespace kivano::backoffice

namespace kivano::backoffice {
namespace {

// A web till's deposit: read by its till, accepted once (the same report again
// answers deja), and the other reports refused with their codes.
TEST_F(Serveur, DepotsDeLaCaisseWeb) {
  // Three deposits are declared, two for this register and one for the other, for the till to
  // accept or refuse.
  const std::string jeton = connecterBoutique()["token"];
  const DepotCaisseWeb d1 = declarerDepotCaisseWeb(serveur.stockage(), demo.commerceId, kRegistre, 2500);
  const DepotCaisseWeb d2 = declarerDepotCaisseWeb(serveur.stockage(), demo.commerceId, kRegistre, 700);
  declarerDepotCaisseWeb(serveur.stockage(), demo.commerceId, kAutreRegistre, 900);

  // Only this register's deposits are listed; the one for the other register is left out.
  auto lus = appeler(serveur, "GET", "/api/pos/caisse-web/depots?register_id=" + kRegistre, nullptr, jeton);
  ASSERT_EQ(lus.statut, 200) << lus.corps.dump();
  ASSERT_EQ(lus.corps["depots"].size(), 2u);
  EXPECT_EQ(lus.corps["depots"][0]["registerIdPoste"], kRegistre);
  EXPECT_EQ(lus.corps["depots"][0]["statut"], "en_attente");
  // A session may only read deposits for the register it is paired on.
  EXPECT_EQ(
      appeler(serveur, "GET", "/api/pos/caisse-web/depots?register_id=" + kAutreRegistre, nullptr, jeton)
          .corps["code"],
      "reserve_aux_postes");

  // The movement id ties the accepted deposit to one cash movement. The same pair sent again
  // answers deja true.
  const Json accepter{{"depotId", d1.id}, {"registerId", kRegistre}, {"mouvementId", "CM-DCW-" + d1.id}};
  auto a = appeler(serveur, "POST", "/api/pos/caisse-web/depots/accepter", accepter, jeton);
  EXPECT_EQ(a.statut, 200);
  EXPECT_EQ(a.corps["deja"], false);
  a = appeler(serveur, "POST", "/api/pos/caisse-web/depots/accepter", accepter, jeton);
  EXPECT_EQ(a.corps["deja"], true);

  // Refused cases: accepting d1 again with another movement, an unknown deposit, and a movement
  // already tied to d1.
  const std::pair<Json, std::string> refus[] = {
      {{{"depotId", d1.id}, {"registerId", kRegistre}, {"mouvementId", "CM-autre"}}, "deja_accepte"},
      {{{"depotId", "inconnu"}, {"registerId", kRegistre}, {"mouvementId", "CM-x"}}, "depot_introuvable"},
      {{{"depotId", d2.id}, {"registerId", kRegistre}, {"mouvementId", "CM-DCW-" + d1.id}},
       "mouvement_deja_rattache"},
  };
  for (const auto& [corps, code] : refus)
    EXPECT_EQ(appeler(serveur, "POST", "/api/pos/caisse-web/depots/accepter", corps, jeton).corps["code"],
              code)
        << corps.dump();

  // Refusing is idempotent too, and a refused deposit cannot then be accepted.
  const Json refuser{{"depotId", d2.id}, {"registerId", kRegistre}, {"motif", "pas reçu"}};
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/caisse-web/depots/refuser", refuser, jeton).corps["deja"],
            false);
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/caisse-web/depots/refuser", refuser, jeton).corps["deja"],
            true);
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/caisse-web/depots/accepter",
                    {{"depotId", d2.id}, {"registerId", kRegistre}, {"mouvementId", "CM-y"}}, jeton)
                .corps["code"],
            "deja_refuse");

  // A movement taken in without a declaration.
  const Json poste{{"registerId", kRegistre}, {"mouvementId", "CM-libre"}, {"montantCents", 300}};
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/caisse-web/depots/poste", poste, jeton).corps["deja"], false);
  EXPECT_EQ(appeler(serveur, "POST", "/api/pos/caisse-web/depots/poste", poste, jeton).corps["deja"], true);

  // Once accepted or refused, deposits are no longer listed as waiting.
  lus = appeler(serveur, "GET", "/api/pos/caisse-web/depots?register_id=" + kRegistre, nullptr, jeton);
  EXPECT_TRUE(lus.corps["depots"].empty());
}

// Stock movements apply once by id, thresholds keep the latest change, and levels are pulled by
// sequence number.
TEST_F(Serveur, StockMouvementsSeuilsEtNiveauxParSequence) {
  const std::string jeton = connecterBoutique()["token"];
  // The variant must exist in the catalogue for its movements to apply.
  serveur.stockage().ecrireLigneCatalogue(demo.commerceId, "variants", {{"id", "v1"}}, "");
  const Json mv = {{"id", "m1"},
                   {"variant_id", "v1"},
                   {"type", "entree"},
                   {"delta", 2.5},
                   {"created_at", "2026-03-03T09:00:00.000Z"}};
  Json nul = mv;
  nul["id"] = "m2";
  nul["delta"] = 0;
  // A zero delta is rejected with a reason while the valid movement still applies.
  auto r = appeler(serveur, "POST", "/api/pos/sync/stock/movement", {{"movements", {mv, nul}}}, jeton);
  ASSERT_EQ(r.statut, 200) << r.corps.dump();
  EXPECT_EQ(r.corps["applied"], 1);
  EXPECT_EQ(r.corps["rejected"], Json::parse(R"([{"id":"m2","reason":"quantité illisible ou nulle"}])"));
  // Sending m1 again counts it as already applied, not applied twice.
  r = appeler(serveur, "POST", "/api/pos/sync/stock/movement", {{"movements", {mv}}}, jeton);
  EXPECT_EQ(r.corps["already"], 1);

  // The latest threshold change wins; an older one is confirmed all the same.
  r = appeler(serveur, "POST", "/api/pos/stock/seuil",
              {{"seuils",
                {{{"variant_id", "v1"}, {"seuil_min", 3}, {"seuil_maj_le", "2026-03-03T10:00:00Z"}},
                 {{"variant_id", "v1"}, {"seuil_min", 1}, {"seuil_maj_le", "2026-03-03T08:00:00Z"}},
                 {{"variant_id", "v1"}, {"seuil_min", -1}, {"seuil_maj_le", "2026-03-03T11:00:00Z"}}}}},
              jeton);
  EXPECT_EQ(r.corps["confirmes"], Json({"v1", "v1"}));
  EXPECT_EQ(r.corps["rejetes"].size(), 1u);

  r = appeler(serveur, "GET", "/api/pos/sync/stock", nullptr, jeton);
  ASSERT_EQ(r.statut, 200);
  // The level adds up the applied movement, 2.5, and carries the winning threshold, 3.
  EXPECT_EQ(r.corps["levels"], Json::parse(R"([{"variant_id":"v1","quantite":2.5,"seuil_min":3}])"));
  const auto suivant = r.corps["next_seq"].get<int64_t>();
  // Asking from next_seq returns no levels and the same cursor, so a till can poll with it.
  r = appeler(serveur, "GET", "/api/pos/sync/stock?since_seq=" + std::to_string(suivant), nullptr, jeton);
  EXPECT_TRUE(r.corps["levels"].empty());
  EXPECT_EQ(r.corps["next_seq"], suivant);
  r = appeler(serveur, "GET", "/api/pos/sync/versions", nullptr, jeton);
  // The versions endpoint reports the same cursor, as a string.
  EXPECT_EQ(r.corps["stock_seq"], std::to_string(suivant));
}

// An email receipt needs a valid address and a complete ticket, is stored by id, and is not sent
// twice.
TEST_F(Serveur, RecuParEmailRefuseUneAdresseOuUnTicketIllisible) {
  const std::string jeton = connecterBoutique()["token"];
  const Json ticket = {{"number", "A1-2026-000001"},
                       {"date", "2026-03-03T09:00:00.000Z"},
                       {"total_cents", 250},
                       {"lines", {{{"label", "Lait"}, {"qty", 2}, {"total_cents", 250}}}},
                       {"payments", {{{"method", "cash"}, {"amount_cents", 250}}}},
                       {"hash", "ab"}};
  struct Cas {
    Json corps;
    int statut;
  };
  // The first case has a bad address, the second a ticket with only a number, and the third is
  // valid with an id.
  for (const Cas& c : std::vector<Cas>{{{{"email", "pas-une-adresse"}, {"ticket", ticket}}, 400},
                                       {{{"email", "a@b.fr"}, {"ticket", {{"number", "1"}}}}, 400},
                                       {{{"email", "A@B.fr"}, {"ticket", ticket}, {"id", "r1"}}, 200}})
    EXPECT_EQ(appeler(serveur, "POST", "/api/pos/send-receipt", c.corps, jeton).statut, c.statut) << c.corps;
  EXPECT_EQ((*serveur.stockage().recuEmail(demo.commerceId, "r1"))["email"], "a@b.fr");
  const auto r = appeler(serveur, "POST", "/api/pos/send-receipt",
                         {{"email", "a@b.fr"}, {"ticket", ticket}, {"id", "r1"}}, jeton);
  // Sending the same receipt id again is answered as already done.
  EXPECT_EQ(r.corps["already"], true);
}

}  // namespace
}  // namespace kivano::backoffice
