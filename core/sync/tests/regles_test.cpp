// Rules of the server link that need no server: reasons, guesses,
// categories, redaction, throttling, indicator, clock wording.
#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/sync/client_http.h"
#include "core/sync/erreurs_serveur.h"
#include "core/sync/rapporteur.h"
#include "core/sync/session_serveur.h"

using namespace kivano;

// A server sentence is reused with its trailing space and punctuation removed and ": reconnectez
// la caisse." appended. A sentence already ending that way is kept as is. A null body, a code-like
// token or a technical message falls back to the default sentence.
TEST(MotifDeconnexion, PhraseDuServeurOuTexteParDefaut) {
  struct Cas {
    Json corps;
    std::string attendu;
  };
  const Cas cas[] = {
      {{{"error", "Ce poste a été révoqué."}}, "Ce poste a été révoqué : reconnectez la caisse."},
      {{{"error", "Le mot de passe a été modifié .  "}},
       "Le mot de passe a été modifié : reconnectez la caisse."},
      {{{"error", "Session invalide : reconnectez la caisse."}}, "Session invalide : reconnectez la caisse."},
      {nullptr, "Mot de passe modifié ou poste révoqué : reconnectez la caisse."},
      {{{"error", "device_revoked"}}, "Mot de passe modifié ou poste révoqué : reconnectez la caisse."},
      {{{"error", "TypeError: undefined is not a function"}},
       "Mot de passe modifié ou poste révoqué : reconnectez la caisse."},
  };
  for (const auto& c : cas) EXPECT_EQ(motifDeconnexion401(c.corps), c.attendu) << c.corps.dump();
}

TEST(Identifiant, TypeDevineDepuisUnSeulChamp) {
  // Spaces inside the identifier are ignored and case is folded. An @ gives commerce, while the
  // rows with no hyphen, with a short "A-B", or with 34 characters give equipier.
  const std::pair<const char*, const char*> cas[] = {
      {"esmoke-4f2a", "boutique"},
      {" ES MOKE-4F2A ", "boutique"},
      {"ESMOKE4F2A", "equipier"},
      {"A-B", "equipier"},
      {"patron@exemple.fr", "commerce"},
      {"marie.d", "equipier"},
      {"ESMOKE-4F2A-ESMOKE-4F2A-ESMOKE-4F2", "equipier"},  // 34 characters
  };
  for (const auto& [id, type] : cas) EXPECT_EQ(devinerTypeIdentifiant(id), type) << id;

  // For a shop, the login is trimmed and upper-cased into shop_login, and the second argument
  // becomes register_id.
  const Json boutique =
      corpsConnexion({{"type", "boutique"}, {"identifiant", " esmoke-4f2a "}, {"password", "x"}},
                     std::string("REG-0123456789abcdef01234567"));
  EXPECT_EQ(boutique["shop_login"], "ESMOKE-4F2A");
  EXPECT_EQ(boutique["register_id"], "REG-0123456789abcdef01234567");
  EXPECT_EQ(boutique["app_version"], "0.2.292");
  // For a team member, the code is trimmed but keeps its case, and no register_id is sent even
  // though one was passed.
  const Json equipier = corpsConnexion(
      {{"type", "equipier"}, {"identifiant", " marie "}, {"password", "x"}, {"commerce_id", "c1"}},
      std::string("REG-x"));
  EXPECT_EQ(equipier["staff_code"], "marie");
  EXPECT_EQ(equipier["commerce_id"], "c1");
  EXPECT_FALSE(equipier.contains("register_id"));
  EXPECT_FALSE(equipier.contains("commerce_affilie"));
  // A third argument is sent as commerce_affilie.
  EXPECT_EQ(corpsConnexion({{"type", "boutique"}, {"identifiant", "A-1"}, {"password", "x"}}, std::nullopt,
                           std::string("com-1"))["commerce_affilie"],
            "com-1");
  // An empty password, a non-string identifier, an unknown type and a non-object input each throw
  // ErreurMetier.
  for (const Json& mauvais :
       {Json{{"type", "commerce"}, {"identifiant", "a@b.fr"}, {"password", ""}},
        Json{{"type", "boutique"}, {"identifiant", true}, {"password", "x"}},
        Json{{"type", "ailleurs"}, {"identifiant", "x"}, {"password", "x"}}, Json::array()})
    EXPECT_THROW(corpsConnexion(mauvais, std::nullopt), ErreurMetier) << mauvais.dump();
}

TEST(ErreurServeur, CodeEtMessageDepuisLeCorps) {
  // When "error" holds a code, the message is the fallback text with the HTTP status appended.
  auto e =
      construireErreurServeur(403, {{"error", "droit_insuffisant"}, {"droit_requis", "remise"}}, "Refus");
  EXPECT_EQ(e.code(), "droit_insuffisant");
  EXPECT_STREQ(e.what(), "Refus (HTTP 403)");
  EXPECT_EQ(e.droitRequis(), "remise");
  // The code can also come from "code". The message is the first non-empty entry in "erreurs".
  e = construireErreurServeur(409, {{"code", "deja_reprise"}, {"erreurs", {"", "Déjà repris."}}}, "Refus");
  EXPECT_EQ(e.code(), "deja_reprise");
  EXPECT_STREQ(e.what(), "Déjà repris.");
  // With the code in "code", a sentence in "error" becomes the message.
  e = construireErreurServeur(400, {{"code", "x"}, {"error", "Quantité illisible."}}, "Refus");
  EXPECT_STREQ(e.what(), "Quantité illisible.");
}

TEST(Categories, ChaqueErreurTrouveSaCategorie) {
  ContexteClassement ctx;
  ctx.motifDeconnexion = "Ce poste a été révoqué : reconnectez la caisse.";
  struct Cas {
    std::exception_ptr erreur;
    std::string categorie;
    bool aRapporter;
  };
  // Sessions refused with a revocation code are not reported, while a plain 401 is. A readable 404
  // sentence is "lisible", but a generic "Refus (HTTP 404)" is technical. Plain runtime errors are
  // classed by their text: disk full, a 5xx status or a 401 status.
  const Cas cas[] = {
      {std::make_exception_ptr(ErreurServeur("Session expirée.", 401)), "non_connecte", true},
      {std::make_exception_ptr(ErreurServeur("x", 403, "poste_inconnu")), "non_connecte", false},
      {std::make_exception_ptr(ErreurServeur("x", 401, "device_revoked")), "non_connecte", false},
      {std::make_exception_ptr(ErreurServeur("x", 403, "role_insuffisant")), "droits", false},
      {std::make_exception_ptr(ErreurServeur("Refus (HTTP 403)", 403)), "droits", true},
      {std::make_exception_ptr(ErreurServeur("Erreur interne du serveur.", 502)), "serveur", true},
      {std::make_exception_ptr(ErreurServeur("Ce client n’existe plus.", 404)), "lisible", false},
      {std::make_exception_ptr(ErreurServeur("Refus (HTTP 404)", 404)), "technique", true},
      {std::make_exception_ptr(ErreurReseau(EchecHttp::reseau, "Connection refused")), "hors_ligne", true},
      {std::make_exception_ptr(ErreurReseau(EchecHttp::delai, "timeout")), "delai", true},
      {std::make_exception_ptr(ErreurReseau(EchecHttp::annule, "aborted")), "delai", true},
      {std::make_exception_ptr(ErreurMetier("Le ticket est déjà remboursé.")), "lisible", false},
      {std::make_exception_ptr(std::runtime_error("database or disk is full")), "memoire", true},
      {std::make_exception_ptr(std::runtime_error("échec statut 503")), "serveur", true},
      {std::make_exception_ptr(std::runtime_error("refus (401)")), "non_connecte", true},
      {std::make_exception_ptr(std::runtime_error("map::at")), "technique", true},
  };
  for (const auto& c : cas) {
    const ErreurClassee r = classerErreur(c.erreur, ctx);
    EXPECT_EQ(r.categorie, c.categorie);
    EXPECT_EQ(r.aRapporter, c.aRapporter) << r.categorie;
    EXPECT_FALSE(r.message.empty());
  }
  // A revocation takes its message from the context's disconnection reason.
  EXPECT_EQ(classerErreur(std::make_exception_ptr(ErreurServeur("x", 401, "device_revoked")), ctx).message,
            ctx.motifDeconnexion);
  // Once the platform reports offline, an otherwise technical error is classed as offline.
  ctx.plateformeEnLigne = false;
  EXPECT_EQ(classerErreur(std::make_exception_ptr(std::runtime_error("map::at")), ctx).categorie,
            "hors_ligne");
  EXPECT_EQ(statutDepuisMessage("HTTP 504 Gateway"), 504);
  EXPECT_EQ(statutDepuisMessage("code: 418"), 418);
  // A five-digit number is not read as a status.
  EXPECT_EQ(statutDepuisMessage("rien 12345"), std::nullopt);
}

TEST(Rapporteur, ExpurgeSecretsEtDonneesPersonnelles) {
  const std::string brut =
      "Authorization: Bearer abc.DEF-12_x jeton eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl "
      "https://srv.fr/api/pos/clients?email=a@b.fr&q=1 écrire à jean.dupont@exemple.fr "
      "IBAN FR76 3000 6000 0112 3456 7890 189 tél 06 12 34 56 78 ou +33 1 23 45 67 89 carte 4970123412341234 "
      "ticket 42";
  // Tokens, query strings, e-mail addresses, IBANs, phone numbers and card numbers are replaced
  // with bracketed tags.
  const std::string net = expurger(brut);
  EXPECT_EQ(net.find("abc.DEF"), std::string::npos);
  EXPECT_NE(net.find("Bearer [jeton]"), std::string::npos);
  EXPECT_NE(net.find("jeton [jeton]"), std::string::npos);
  EXPECT_NE(net.find("https://srv.fr/api/pos/clients?[…]"), std::string::npos);
  EXPECT_NE(net.find("à [courriel]"), std::string::npos);
  EXPECT_NE(net.find("IBAN [iban]"), std::string::npos);
  EXPECT_NE(net.find("tél [téléphone] ou [téléphone]"), std::string::npos);
  EXPECT_NE(net.find("carte [numéro]"), std::string::npos);
  // A short number such as a ticket number is left as it was.
  EXPECT_NE(net.find("ticket 42"), std::string::npos);
  // Cut to 500 characters, never inside a multi-byte letter.
  std::string long_;
  // 400 pairs make 800 characters and 1200 bytes. Cut to 500 characters, that gives 250 pairs: 500
  // bytes of "é" plus 250 spaces, 750 bytes.
  for (int i = 0; i < 400; ++i) long_ += "é ";
  const std::string coupe = expurger(long_);
  EXPECT_EQ(coupe.size(), 250u * 2 + 250u);  // 500 characters, "é" being two bytes
}

TEST(Rapporteur, MemeNoteUneFoisParDixMinutesEtDixParMinute) {
  RapporteurErreurs r;
  int notees = 0;
  for (int s = 0; s < 25 * 60; ++s)  // the same failure every second for 25 minutes
    notees += r.noter("signal", "serveur", "ErreurServeur: Erreur interne", int64_t(s) * 1000);
  EXPECT_EQ(notees, 3);  // at 0, 10 and 20 minutes

  RapporteurErreurs flot;
  int distinctes = 0;
  // Fifteen distinct keys within 15 ms: only ten pass in one minute.
  for (int i = 0; i < 15; ++i)
    distinctes += flot.noter("etape" + std::to_string(i), "technique", "x", 1000 + i);
  EXPECT_EQ(distinctes, 10);
  // At 61 s the minute window has moved, so a new key passes again.
  EXPECT_TRUE(flot.noter("etape99", "technique", "x", 61'000));
  for (int i = 0; i < 30; ++i)
    flot.noter("autre" + std::to_string(i), "technique", "x", 200'000 + i * 10'000);
  // Thirty keys 10 s apart stay under ten per minute, yet only 20 notes are held.
  EXPECT_EQ(flot.notes().size(), 20u);
  // Forgetting up to the last number clears every note held.
  flot.oublierJusqua(flot.dernierNumero());
  EXPECT_TRUE(flot.notes().empty());
}

TEST(IndicateurReseau, TroisEtats) {
  const int64_t t = 10'000'000;
  struct Cas {
    std::optional<int64_t> succes, echec;
    bool enLigne;
    const char* etat;
  };
  // No contact, or a success older than the row at 180 s, reads as unverified. A failure newer
  // than the last success reads offline. A platform offline signal overrides even a recent
  // success.
  const Cas cas[] = {
      {std::nullopt, std::nullopt, true, "non_verifie"},
      {t - 1000, std::nullopt, true, "en_ligne"},
      {t - 180'000, std::nullopt, true, "non_verifie"},
      {t - 2000, t - 1000, true, "hors_ligne"},
      {t - 1000, t - 2000, true, "en_ligne"},
      {std::nullopt, t - 1000, true, "hors_ligne"},
      {t - 1000, std::nullopt, false, "hors_ligne"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(evaluerIndicateurReseau(c.succes, c.echec, c.enLigne, t)["etat"], c.etat);
  const Json jamais = evaluerIndicateurReseau(std::nullopt, std::nullopt, true, t);
  EXPECT_EQ(jamais["infobulle"],
            "Aucun contact avec le serveur Kivano depuis le démarrage. Les ventes continuent et partiront au "
            "retour du "
            "réseau.");
  EXPECT_EQ(jamais["court"], "aucun contact");
  const Json enLigne = evaluerIndicateurReseau(t - 1000, std::nullopt, true, t);
  EXPECT_EQ(enLigne["libelle"], "En ligne");
  EXPECT_EQ(enLigne["infobulle"], "Dernier contact avec le serveur Kivano : " + heureLocale(t - 1000) + ".");
}

TEST(Horloge, DureeDeLEcart) {
  // A negative gap means behind; 6 min 20 s rounds to 6 min.
  EXPECT_EQ(decrireEcartHorloge(-6 * 60'000 - 20'000),
            "L’horloge de ce poste a 6 min de retard sur le serveur.");
  EXPECT_EQ(decrireEcartHorloge(2 * 3600'000), "L’horloge de ce poste a 2 h d’avance sur le serveur.");
  // 65 min 31 s rounds to 66 min, shown as 1 h 6 min.
  EXPECT_EQ(dureeEcart(65 * 60'000 + 31'000), "1 h 6 min");
}

TEST(Jeton, ChargeUtileLueSansSignature) {
  // {"exp":1767225600,"prenom":"Zoé"} in base64url, no padding.
  const Json p = lirePayloadJeton("aGVhZA.eyJleHAiOjE3NjcyMjU2MDAsInByZW5vbSI6Ilpvw6kifQ.c2ln");
  EXPECT_EQ(p["exp"], 1767225600);
  EXPECT_EQ(p["prenom"], "Zoé");
  // Input without three dot-separated parts, or with a character outside base64url in the middle
  // part, gives null.
  EXPECT_TRUE(lirePayloadJeton("pas-un-jeton").is_null());
  EXPECT_TRUE(lirePayloadJeton("a.b@d.c").is_null());
}

TEST(Adresse, HttpsPartoutHttpSeulementEnBouclage) {
  const std::pair<const char*, bool> cas[] = {
      {"https://backoffice.exemple.fr/api", true},
      {"http://127.0.0.1:8787/api", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:80/", true},
      {"http://192.168.1.10/api", false},
      {"http://127.0.0.1.exemple.fr/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, ok] : cas) EXPECT_EQ(adresseAutorisee(url), ok) << url;
}
