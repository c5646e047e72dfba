// The till's server client against the real kivano-backoffice, started on a
// free loopback port for each test.
#include <gtest/gtest.h>

#include "core/sync/tests/poste_sync.h"

using namespace kivano;
using namespace kivano::test;
using backoffice::Panne;

namespace {

// Tests a till (`Poste`) against a backoffice launched by `ServeurTestLanceur` for each test. They
// cover pairing, shop choice, affiliation conflicts, disconnection, session renewal, clock drift,
// remote commands, outages, gates and reconnection. Each test usually pairs first with
// `connecterOuEchouer`, then checks settings (`reglages`), databases (`bases`), UI fields
// (`champ`), the journal and the server's request counters. Work that touches the module runs on
// `poste.boucle`: `poster` queues it without waiting, and `executer` runs it and returns its
// value. The `signal` helper builds an interactive request to `/api/pos/signal` that carries a
// register id, and the tests use it as a cheap authenticated call to probe the session.
RequeteServeur signal(const std::string& registre = kRegistre) {
  RequeteServeur r;
  r.chemin = "/api/pos/signal";
  r.corps = Json{{"register_id", registre}, {"app_version", "0.2.292"}, {"commandes_faites", Json::array()}};
  r.interactive = true;
  r.porteRegistre = true;
  return r;
}

}  // namespace

// Table-driven: each case logs in with one credential type, then checks that the affiliation, the
// session's commerce and the active database profile all name the expected commerce.
TEST(Appairage, ChaqueFaconDeSeConnecter) {
  ServeurTestLanceur serveur;
  const auto& d = serveur.demo();
  struct Cas {
    Json identifiants;
    std::string commerceId;
    std::string staffCode;  // empty: no staff expected
  };
  // The shop login is padded with spaces yet still expected to succeed. The owner case names
  // `commerce2Id` explicitly because an owner login without it asks for a shop choice, as the next
  // test shows.
  const Cas cas[] = {
      {{{"type", "boutique"}, {"identifiant", " " + d.shopLogin + " "}, {"password", d.motDePasse}},
       d.commerceId,
       ""},
      {{{"type", "equipier"}, {"identifiant", d.staffCode2}, {"password", d.motDePasse}},
       d.commerceId,
       d.staffCode2},
      {{{"type", "commerce"},
        {"identifiant", d.email},
        {"password", d.motDePasse},
        {"commerce_id", d.commerce2Id}},
       d.commerce2Id,
       ""},
  };
  for (const auto& c : cas) {
    // Labels any failure in this iteration with the credential type.
    SCOPED_TRACE(c.identifiants["type"].get<std::string>());
    // A fresh till for each case, so each one starts disconnected, which the next line checks.
    Poste poste(serveur.adresse());
    EXPECT_EQ(poste.champ("kivanoConnected"), false);
    poste.connecterOuEchouer(c.identifiants);
    EXPECT_EQ(poste.champ("kivanoConnected"), true);
    EXPECT_EQ(poste.champ("connexionKivano")["etat"], "reussie");
    EXPECT_EQ(poste.reglages->affiliation(), c.commerceId);
    EXPECT_EQ(poste.reglages->commerceDeLaSession(), c.commerceId);
    EXPECT_EQ(poste.bases->profilActif(), c.commerceId);
    // Pairing must leave a device token in the settings, which later renewals rely on.
    ASSERT_TRUE(poste.reglages->jetonAppareil().has_value());
    const Json session = *poste.reglages->session();
    EXPECT_FALSE(session["commerce"]["nom"].get<std::string>().empty());
    EXPECT_EQ(poste.champ("kivanoCommerceName"), session["commerce"]["nom"]);
    // Only the staff login carries a staff code, so only that case checks the staff block and its
    // rights level.
    if (!c.staffCode.empty()) {
      EXPECT_EQ(session["staff"]["staffCode"], c.staffCode);
      EXPECT_TRUE(session["staff"]["droits"].contains("niveau"));
    }
    // The session works for an authenticated call right away.
    EXPECT_TRUE(poste.appeler(signal()).ok());
  }
}

// An owner login without `commerce_id` is refused with `CommerceSelectionRequiredError`. The
// connection state then lists the owner's two shops and nothing is written. A retry with one
// chosen id completes the pairing.
TEST(Appairage, ChoixDeLaBoutiquePuisConnexion) {
  ServeurTestLanceur serveur;
  const auto& d = serveur.demo();
  Poste poste(serveur.adresse());
  const Json proprietaire{{"type", "commerce"}, {"identifiant", d.email}, {"password", d.motDePasse}};
  // `connecter` returns an exception pointer that is set when the login fails, instead of
  // throwing.
  auto e = poste.connecter(proprietaire);
  ASSERT_TRUE(e);
  // Rethrowing is the way to inspect the typed error; any exception that is not an `ErreurMetier`
  // escapes and fails the test.
  try {
    std::rethrow_exception(e);
  } catch (const ErreurMetier& m) {
    EXPECT_EQ(m.kind(), "CommerceSelectionRequiredError");
    EXPECT_STREQ(m.what(), "Choisissez la boutique de cette caisse.");
  }
  const Json etat = poste.champ("connexionKivano");
  ASSERT_EQ(etat["commerces"].size(), 2u);
  EXPECT_FALSE(poste.reglages->session().has_value());
  EXPECT_FALSE(poste.reglages->affiliation().has_value());

  Json choisi = proprietaire;
  // Picks the second listed shop, so the test proves the chosen id is used rather than the first
  // one.
  choisi["commerce_id"] = etat["commerces"][1]["id"];
  poste.connecterOuEchouer(choisi);
  EXPECT_EQ(poste.reglages->affiliation(), etat["commerces"][1]["id"].get<std::string>());
}

// A wrong password leaves no session and no device token, and keeps the `local` profile active.
TEST(Appairage, MauvaisMotDePasseNeChangeRien) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  // `boutique(serveur)` gives valid shop credentials; only the password is overridden.
  Json faux = boutique(serveur);
  faux["password"] = "pas-le-bon";
  auto e = poste.connecter(faux);
  ASSERT_TRUE(e);
  EXPECT_EQ(poste.champ("connexionKivano")["message"], "Identifiant ou mot de passe incorrect.");
  EXPECT_FALSE(poste.reglages->session().has_value());
  EXPECT_FALSE(poste.reglages->jetonAppareil().has_value());
  EXPECT_EQ(poste.bases->profilActif(), "local");
}

// Pairing a second shop while already affiliated is refused with `AffiliationConflictError`, which
// names the previous and the new commerce, and the current session keeps working. Retrying with
// `remplacer` switches the affiliation and journals the change.
TEST(Appairage, ConflitDAffiliationPuisRemplacement) {
  ServeurTestLanceur serveur;
  const auto& d = serveur.demo();
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  const Json autre{{"type", "boutique"}, {"identifiant", d.shopLogin2}, {"password", d.motDePasse}};
  auto e = poste.connecter(autre);
  ASSERT_TRUE(e);
  const Json etat = poste.champ("connexionKivano");
  EXPECT_EQ(etat["kind"], "AffiliationConflictError");
  EXPECT_EQ(etat["precedent"], d.commerceId);
  EXPECT_EQ(etat["nouveau"], d.commerce2Id);
  EXPECT_EQ(poste.reglages->commerceDeLaSession(), d.commerceId);  // untouched
  EXPECT_EQ(poste.bases->profilActif(), d.commerceId);
  // Nothing was paired on the server for the refused shop; the till's own device lives on.
  auto actifs = [&](const std::string& commerceId) {
    const auto postes = serveur.stockage().postes(commerceId);
    return std::count_if(postes.begin(), postes.end(), [](const auto& p) { return !p.revoqueLe; });
  };
  EXPECT_EQ(actifs(d.commerce2Id), 0);
  EXPECT_EQ(actifs(d.commerceId), 1);
  EXPECT_TRUE(poste.appeler(signal()).ok());

  Json remplacer = autre;
  // The `remplacer` flag is what turns the refused pairing into a replacement.
  remplacer["remplacer"] = true;
  poste.connecterOuEchouer(remplacer);
  EXPECT_EQ(actifs(d.commerce2Id), 1);
  EXPECT_EQ(poste.bases->profilActif(), d.commerce2Id);
  EXPECT_EQ(poste.champ("kivanoCommerceName"), d.commerce2Nom);
  // The affiliation switch must be the last journal entry, as a `PARAM_CHANGE` holding both
  // commerce ids.
  ASSERT_FALSE(poste.journal.empty());
  EXPECT_EQ(poste.journal.back()["eventType"], "PARAM_CHANGE");
  EXPECT_EQ(poste.journal.back()["payload"], (Json{{"parametre", "affiliation_commerce"},
                                                   {"ancienCommerceId", d.commerceId},
                                                   {"nouveauCommerceId", d.commerce2Id}}));
}

// Runs two passes on the same till. In each, a renewal is started against a slowed server, the
// till disconnects, and it optionally reconnects before the renewal answers. The late answer must
// resolve `false` and change nothing, so the final state reflects only the disconnect or the
// reconnect. Each pass pairs first because the first pass ends disconnected.
TEST(Deconnexion, UnRenouvellementEnVolNeRameneNiNeCoupeLaSession) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  for (const bool reconnecter : {false, true}) {
    SCOPED_TRACE(reconnecter ? "reconnectée pendant le renouvellement"
                             : "déconnectée pendant le renouvellement");
    poste.connecterOuEchouer(boutique(serveur));
    // Slows the server so the renewal is still pending when `deconnecter` runs.
    serveur.fixerPanne(Panne::Lente, 1500);
    std::promise<bool> fin;
    auto f = fin.get_future();
    // The renewal is posted onto the loop, where the client lives; its callback fulfils the
    // promise with the outcome.
    poste.boucle.poster([&] { poste.module().client().renouveler([&](bool ok) { fin.set_value(ok); }); });
    // `deconnecter` returns an empty value on success.
    ASSERT_FALSE(poste.deconnecter());
    if (reconnecter) poste.connecterOuEchouer(boutique(serveur));  // answered after the renewal
    EXPECT_FALSE(attendre(f));                                     // the late answer is dropped
    // Removes the slowdown before the checks and before the next pass pairs again.
    serveur.fixerPanne(Panne::Aucune);
    EXPECT_EQ(poste.champ("kivanoConnected"), reconnecter);
    EXPECT_EQ(poste.reglages->session().has_value(), reconnecter);
    if (reconnecter) {
      EXPECT_TRUE(poste.appeler(signal()).ok());
      ASSERT_FALSE(poste.deconnecter());
    }
  }
}

// A user-initiated disconnection returns to the `local` profile and clears the affiliation,
// session and device token. It shows no disconnection reason, and its first journal entry records
// an account deactivation for the commerce.
TEST(Deconnexion, RetourALaBaseLocale) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  ASSERT_FALSE(poste.deconnecter());
  EXPECT_EQ(poste.bases->profilActif(), "local");
  EXPECT_FALSE(poste.reglages->affiliation().has_value());
  EXPECT_FALSE(poste.reglages->session().has_value());
  EXPECT_FALSE(poste.reglages->jetonAppareil().has_value());
  EXPECT_EQ(poste.champ("kivanoConnected"), false);
  EXPECT_EQ(poste.champ("kivanoMotifDeconnexion"), nullptr);
  ASSERT_FALSE(poste.journal.empty());
  EXPECT_EQ(
      poste.journal.front()["payload"],
      (Json{{"scope", "account"}, {"action", "deactivate"}, {"commerceId", serveur.demo().commerceId}}));
}

// Two cases on one server: revoking the till (0) or changing the commerce password (1) makes the
// next renewal fail. The till then clears its session and token, keeps its affiliation and shows a
// reason ending in " : reconnectez la caisse." with no ". :" joint, so the server message's
// trailing full stop is not kept before the suffix.
TEST(Renouvellement, RefuseApresRevocationOuMotDePasseChange) {
  ServeurTestLanceur serveur;
  for (int cas = 0; cas < 2; ++cas) {
    SCOPED_TRACE(cas);
    Poste poste(serveur.adresse());
    poste.connecterOuEchouer(boutique(serveur));
    // This first renewal must succeed, which proves the pairing is sound before it is broken.
    EXPECT_TRUE(poste.renouveler());
    if (cas == 0)
      serveur.revoquerPoste(kRegistre);
    else
      serveur.changerMotDePasseCommerce(serveur.demo().commerceId, serveur.demo().motDePasse + "-2");
    EXPECT_FALSE(poste.renouveler());
    const auto motif = poste.reglages->motifDeconnexion();
    ASSERT_TRUE(motif.has_value());
    EXPECT_TRUE(motif->ends_with(" : reconnectez la caisse.")) << *motif;
    EXPECT_EQ(motif->find(". :"), std::string::npos) << *motif;
    EXPECT_FALSE(poste.reglages->session().has_value());
    EXPECT_FALSE(poste.reglages->jetonAppareil().has_value());
    EXPECT_EQ(poste.champ("kivanoConnected"), false);
    EXPECT_EQ(poste.champ("kivanoMotifDeconnexion"), *motif);
    // Still affiliated: the till keeps its shop and keeps selling.
    EXPECT_EQ(poste.reglages->affiliation(), serveur.demo().commerceId);
    // Puts the original password back after the password case.
    if (cas == 1) serveur.changerMotDePasseCommerce(serveur.demo().commerceId, serveur.demo().motDePasse);
  }
}

// After the server marks the rights as stale, two concurrent signals must share one session
// refresh and each be replayed once. The server sees 2 first attempts plus 2 replays, 4 signals in
// all, and the stale-rights flag ends cleared.
TEST(Renouvellement, DeuxRefus409UnSeulRenouvellementDeuxRejeux) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  serveur.perimerDroits(serveur.demo().commerceId);
  // Baselines are taken after pairing, so only the requests made by this exchange are counted.
  const int refresh = serveur.compteurRequetes("/api/pos/session/refresh");
  const int signaux = serveur.compteurRequetes("/api/pos/signal");

  std::promise<ReponseServeur> p1, p2;
  auto f1 = p1.get_future(), f2 = p2.get_future();
  // Both calls start in the same loop task, so the second is already in flight while the first
  // one's refresh is pending.
  poste.boucle.poster([&] {
    poste.module().client().appeler(signal(), [&](ReponseServeur r) { p1.set_value(std::move(r)); });
    poste.module().client().appeler(signal(), [&](ReponseServeur r) { p2.set_value(std::move(r)); });
  });
  EXPECT_TRUE(attendre(f1).ok());
  EXPECT_TRUE(attendre(f2).ok());
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/session/refresh") - refresh, 1);
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/signal") - signaux, 4);
  EXPECT_EQ(poste.champ("posteDroitsPerimes"), false);
}

// With a 63-character device token stored, the test expects the token to count as absent. A 401
// after revocation must then sign the till out without any refresh attempt and without recording a
// disconnection reason.
TEST(Renouvellement, JetonDAppareilDe63CaracteresLuCommeAbsent) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  poste.reglages->ecrire(REGLAGE_DEVICE, std::string(63, 'a'));
  serveur.revoquerPoste(kRegistre);
  const int refresh = serveur.compteurRequetes("/api/pos/session/refresh");
  const ReponseServeur r = poste.appeler(signal());
  EXPECT_EQ(r.status(), 401);
  EXPECT_EQ(poste.categorie(r), "non_connecte");
  // Clearing the session happens after the answer is delivered, so the test polls for it.
  EXPECT_TRUE(patienter([&] { return !poste.reglages->session().has_value(); }));
  EXPECT_FALSE(poste.reglages->motifDeconnexion().has_value());
  EXPECT_EQ(poste.champ("kivanoConnected"), false);
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/session/refresh"), refresh);
}

// Switching the till's register id to one the server does not know triggers exactly one refresh,
// after which the replayed signal succeeds.
TEST(Renouvellement, PosteInconnuRenouveleUneFoisPuisRejoue) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  // A new register id (next generation): the server does not know it yet.
  const std::string nouveau = "REG-fedcba9876543210fedcba98";
  // The state change runs on the loop through `executer`, so it is applied before the next call is
  // built.
  poste.boucle.executer([&] { poste.etat.modifier({{"fiscal", {{"registerId", nouveau}}}}); });
  const int refresh = serveur.compteurRequetes("/api/pos/session/refresh");
  EXPECT_TRUE(poste.appeler(signal(nouveau)).ok());
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/session/refresh") - refresh, 1);
  // Within 60 s a second refusal is answered as is, without a renewal.
  EXPECT_EQ(poste.appeler(signal(kRegistre)).code(), "poste_inconnu");
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/session/refresh") - refresh, 1);
}

// A custom `CycleCaisse` writes the shop database's own register id into the fiscal state when the
// active base reloads. After pairing, the client must announce that register with one refresh; a
// signal that carries it then succeeds with no further refresh.
TEST(Renouvellement, LeRegistreDeLaBoutiqueEstAnnonceApresLAppairage) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  // The shop's own database comes with its own register, unlike the one the login carried.
  const std::string duCommerce = "REG-0a1b2c3d4e5f60718293a4b5";
  struct CycleDuCommerce : CycleCaisse {
    Poste& poste;
    std::string registre;
    CycleDuCommerce(Poste& p, std::string r) : poste(p), registre(std::move(r)) {}
    // Left empty so the double changes nothing but the register id.
    void reinitialiserMemoire() override {}
    Json rechargerBaseActive() override {
      poste.etat.modifier({{"fiscal", {{"registerId", registre}}}});
      return Json::object();
    }
  };
  // Installed before pairing so that pairing's reload of the active base runs this double.
  poste.caisse->cycle = std::make_shared<CycleDuCommerce>(poste, duCommerce);
  const int refresh = serveur.compteurRequetes("/api/pos/session/refresh");
  poste.connecterOuEchouer(boutique(serveur));
  // The announcing refresh follows pairing asynchronously, so the test waits for the counter to
  // move.
  EXPECT_TRUE(patienter([&] { return serveur.compteurRequetes("/api/pos/session/refresh") == refresh + 1; }));
  EXPECT_TRUE(poste.appeler(signal(duCommerce)).ok());
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/session/refresh"), refresh + 1);
}

// For 30-day and 3-day sessions, a proactive renewal is due right after pairing. After one renewal
// it is due again only when the session is shorter than 7 days: 30 days gives false and 3 days
// gives true. The second part checks the operator check of the `nouveau` rights regime.
TEST(Renouvellement, RegleProactiveEtOperateurDuNouveauRegime) {
  for (const int64_t duree : {int64_t(30) * 24 * 3600, int64_t(3) * 24 * 3600}) {
    backoffice::OptionsLanceur o;
    o.dureeSessionS = duree;
    ServeurTestLanceur serveur(o);
    Poste poste(serveur.adresse());
    poste.connecterOuEchouer(boutique(serveur));
    // Asks the client, on the loop, whether a proactive renewal is due at the current time.
    auto du = [&] {
      return poste.boucle.executer(
          [&] { return poste.module().client().renouvellementProactifDu(maintenantMs()); });
    };
    EXPECT_TRUE(du());  // none since start
    EXPECT_TRUE(poste.renouveler());
    EXPECT_EQ(du(), duree < 7 * 24 * 3600) << duree;
  }
  // Under the "nouveau" regime the operator on shift travels with each call.
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  // Under the `nouveau` regime the operator id from the state is sent with calls; a known staff id
  // passes and an unknown one is refused with `equipier_inconnu`.
  poste.boucle.executer([&] {
    poste.etat.modifier({{"regimeDroits", "nouveau"}, {"operator", {{"id", serveur.demo().staffId2}}}});
  });
  EXPECT_TRUE(poste.appeler(signal()).ok());
  poste.boucle.executer([&] { poste.etat.modifier({{"operator", {{"id", "inconnu"}}}}); });
  EXPECT_EQ(poste.appeler(signal()).code(), "equipier_inconnu");
}

// Each server clock offset is measured through a versions call. The drift threshold reported in
// the journal is 300000 ms, which is 5 min. A 4-minute offset is stored with no drift, 6 minutes
// reports `derive` once, and going back to 0 reports `retablie` once. Repeats return an empty
// string, and the journal holds exactly those two `CLOCK_DRIFT` events.
TEST(Horloge, DeriveEtRetourNotesUneFoisChacun) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  // Sets the server offset, reads the server's `now` from `/api/pos/sync/versions`, and feeds it
  // to `mesurerHorloge` on the loop, returning its verdict.
  auto mesurer = [&](int64_t decalageServeurMs) {
    serveur.fixerDecalageHorlogeMs(decalageServeurMs);
    RequeteServeur r;
    r.methode = "GET";
    r.chemin = "/api/pos/sync/versions";
    const ReponseServeur rep = poste.appeler(r);
    EXPECT_TRUE(rep.ok());
    const auto now = lireIso(rep.corps.value("now", std::string()));
    EXPECT_TRUE(now.has_value());
    return poste.boucle.executer([&] { return poste.module().mesurerHorloge(*now); });
  };
  auto meta = [&](const char* cle) {
    return poste.boucle.executer([&] { return metaGet(poste.bases->db(), cle); });
  };

  EXPECT_EQ(mesurer(-4 * 60'000), "");  // server 4 min behind: measured, no drift
  ASSERT_TRUE(meta(CLE_MESURE_HORLOGE).has_value());
  // Only a floor of 3 min is checked, which leaves room for request latency around the 4-minute
  // offset.
  EXPECT_GT((*meta(CLE_MESURE_HORLOGE))["ms"].get<int64_t>(), 3 * 60'000);
  EXPECT_FALSE(meta(CLE_ECART_HORLOGE).has_value());
  EXPECT_EQ(mesurer(-6 * 60'000), "derive");
  EXPECT_EQ(mesurer(-6 * 60'000), "");
  ASSERT_TRUE(meta(CLE_ECART_HORLOGE).has_value());
  // A server behind by 6 min means the till's clock is 6 min ahead, and the message says so.
  EXPECT_EQ(poste.champ("horlogeEcart")["texte"], "L’horloge de ce poste a 6 min d’avance sur le serveur.");
  EXPECT_EQ(mesurer(0), "retablie");
  EXPECT_EQ(mesurer(0), "");
  EXPECT_FALSE(meta(CLE_ECART_HORLOGE).has_value());
  EXPECT_EQ(poste.champ("horlogeEcart"), nullptr);

  std::vector<std::string> etats;
  for (const auto& j : poste.journal)
    if (j["eventType"] == "CLOCK_DRIFT") {
      etats.push_back(j["payload"]["etat"]);
      EXPECT_EQ(j["payload"]["seuilMs"], 300000);
    }
  EXPECT_EQ(etats, (std::vector<std::string>{"derive", "retablie"}));
  // The renewal reports the last measurement.
  EXPECT_TRUE(poste.renouveler());
}

// The server queues a `renvoyer_diagnostic` command. The till picks it up on one signal, runs it,
// and the follow-up signal reports result `envoye` together with the diagnostic. An unsupported
// command is answered `non_pris_en_charge` and carries no diagnostic.
TEST(Signal, CommandesDistantesExecuteesEtRenvoyees) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse());
  poste.connecterOuEchouer(boutique(serveur));
  const std::string diag = serveur.ajouterCommande(kRegistre, "renvoyer_diagnostic");
  poste.boucle.executer([&] {
    // Queues an error note for the next signal, then requests that signal.
    poste.module().noterErreur("fenetre", "technique", "Error: échec chez jean@exemple.fr");
    poste.module().demanderSignal();
  });
  // First signal: gets the command; one result later, the follow-up carries it with the diagnostic.
  ASSERT_TRUE(patienter([&] { return !serveur.resultatCommande(diag).is_null(); }));
  EXPECT_EQ(serveur.resultatCommande(diag), (Json{{"etat", "envoye"}}));
  auto dernier = serveur.dernierSignal(kRegistre);
  ASSERT_TRUE(dernier.has_value());
  EXPECT_EQ((*dernier)["application"], "caisse");
  EXPECT_EQ((*dernier)["journee_ouverte"], true);
  ASSERT_TRUE((*dernier)["diagnostic"].is_object());
  EXPECT_EQ((*dernier)["diagnostic"]["fiscal"]["tetes"]["ticket"], 12);
  // The note went with the first signal and was dropped once acknowledged.
  EXPECT_TRUE((*dernier)["erreurs"].empty());
  EXPECT_TRUE(poste.boucle.executer([&] { return poste.module().rapporteur().notes().empty(); }));

  // A command name the till does not handle, used to check the refusal result.
  const std::string autre = serveur.ajouterCommande(kRegistre, "formater_le_disque");
  poste.boucle.executer([&] { poste.module().demanderSignal(); });
  ASSERT_TRUE(patienter([&] { return !serveur.resultatCommande(autre).is_null(); }));
  EXPECT_EQ(serveur.resultatCommande(autre), (Json{{"etat", "non_pris_en_charge"}}));
  dernier = serveur.dernierSignal(kRegistre);
  EXPECT_TRUE((*dernier)["diagnostic"].is_null());
}

// Covers three outages. A 500 counts as an answer, so the category is `serveur` and the network
// stays online. A slow answer beyond the interactive timeout is categorised `delai` and sets the
// network offline. A stopped server gives `hors_ligne` but keeps the session. A restart brings the
// network back online.
TEST(Pannes, LaCaisseResteDisponibleEtLaCategorieEstJuste) {
  ServeurTestLanceur serveur;
  OptionsSync options = optionsTests();
  // The interactive timeout is shorter than the slow fault's 5000, so the slowed call ends in
  // `delai`.
  options.client.delaiInteractifMs = 1500;
  Poste poste(serveur.adresse(), options);
  poste.connecterOuEchouer(boutique(serveur));
  EXPECT_EQ(poste.champ("reseau")["etat"], "en_ligne");

  // 500: an answer all the same, the network is there.
  serveur.fixerPanne(Panne::Erreur500);
  ReponseServeur r = poste.appeler(signal());
  EXPECT_EQ(r.status(), 500);
  EXPECT_EQ(poste.categorie(r), "serveur");
  EXPECT_EQ(poste.champ("reseau")["etat"], "en_ligne");

  // Slow: the loop keeps serving the till while the exchange waits.
  serveur.fixerPanne(Panne::Lente, 5000);
  std::promise<ReponseServeur> p;
  auto f = p.get_future();
  std::atomic<bool> repondu{false};
  poste.boucle.poster([&] {
    poste.module().client().appeler(signal(), [&](ReponseServeur rep) {
      repondu = true;
      p.set_value(std::move(rep));
    });
  });
  // This `executer` returns while the slow call is still pending, which shows the loop is not
  // blocked by the exchange.
  const Json pendant = poste.boucle.executer([&] { return poste.etat.lire()["synchroGroupes"]; });
  EXPECT_TRUE(pendant.is_array());
  EXPECT_FALSE(repondu);
  r = attendre(f);
  EXPECT_EQ(poste.categorie(r), "delai");
  EXPECT_EQ(poste.champ("reseau")["etat"], "hors_ligne");

  // Stopped: no answer at all.
  serveur.fixerPanne(Panne::Aucune);
  serveur.arreter();
  r = poste.appeler(signal());
  EXPECT_FALSE(r.repondu());
  EXPECT_EQ(poste.categorie(r), "hors_ligne");
  EXPECT_EQ(poste.champ("reseau")["etat"], "hors_ligne");
  EXPECT_EQ(poste.champ("reseau")["libelle"], "Hors ligne");
  EXPECT_EQ(poste.champ("kivanoConnected"), true);  // the session stays

  serveur.redemarrer();
  EXPECT_TRUE(poste.appeler(signal()).ok());
  EXPECT_EQ(poste.champ("reseau")["etat"], "en_ligne");
}

// The till is built with the extra `true` argument, and the `init` action on the main window shows
// the `activation` gate. Pairing moves it to `remplacement`. A disconnection by the server keeps
// the gate and its reason, even across `reloadForActiveDb`, and only an explicit disconnect
// returns to `activation`.
TEST(Porte, ActivationPuisDeconnexionParLeServeurPuisDeconnexion) {
  ServeurTestLanceur serveur;
  Poste poste(serveur.adresse(), optionsTests(), true);
  poste.actions.appeler("init", {{"fenetre", "principale"}});
  EXPECT_EQ(poste.champ("porte"), "activation");
  poste.connecterOuEchouer(boutique(serveur));
  EXPECT_EQ(poste.champ("porte"), "remplacement");  // next gate after pairing a fresh shop
  EXPECT_EQ(poste.champ("kivanoConnected"), true);

  // Disconnected by the server: the till keeps its shop and its gate.
  serveur.changerMotDePasseCommerce(serveur.demo().commerceId, "nouveau-mot-de-passe");
  EXPECT_FALSE(poste.renouveler());
  EXPECT_EQ(poste.champ("porte"), "remplacement");  // next gate after pairing a fresh shop
  EXPECT_EQ(poste.champ("kivanoMotifDeconnexion"), "Le mot de passe a été modifié : reconnectez la caisse.");
  // Reloading the active database must not wipe the disconnection reason.
  poste.actions.appeler("reloadForActiveDb", Json::object());
  EXPECT_EQ(poste.champ("kivanoMotifDeconnexion"), "Le mot de passe a été modifié : reconnectez la caisse.");

  ASSERT_FALSE(poste.deconnecter());
  EXPECT_EQ(poste.champ("porte"), "activation");
}

// `kivanoReconnecter` gets only a lowercased shop login and a password, with no credential type.
// It answers `enCours` at once, and the till later ends up affiliated to that shop, so the login
// is matched regardless of case.
TEST(Reconnexion, IdentifiantUniqueDevine) {
  ServeurTestLanceur serveur;
  const auto& d = serveur.demo();
  Poste poste(serveur.adresse());
  std::string minuscule = d.shopLogin;
  // The cast to `unsigned char` keeps `std::tolower` defined for bytes above 127.
  for (auto& c : minuscule) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(poste.actions.appeler("kivanoReconnecter",
                                  {{"identifiant", minuscule}, {"password", d.motDePasse}})["enCours"],
            true);
  ASSERT_TRUE(patienter([&] { return poste.champ("kivanoConnected") == true; }));
  EXPECT_EQ(poste.reglages->affiliation(), d.commerceId);
}
