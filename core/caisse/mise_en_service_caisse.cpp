/*
 * Wires the commissioning of a new register chain into a running till. PiecesCaisse performs each
 * piece of PiecesMiseEnService against the till's native commands, sync module, server endpoint
 * and local stores, while executerMiseEnService decides the order. A run happens on its own
 * thread, one per till, held in an Execution. Every access to the till is handed to the till's
 * loop through surBoucle or attendre, each bounded by 40 seconds. A watcher thread republishes the
 * "miseEnService" state field every 300 ms. At start-up the new chain's opening entry is written
 * and a run already declared to the server resumes; three actions expose preview, launch and
 * abandon.
 */
#include "core/caisse/mise_en_service_caisse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "core/caisse/clotures.h"
#include "core/caisse/depot_archives_caisse.h"
#include "core/caisse/mise_en_service.h"
#include "core/caisse/pousse_fiscale.h"
#include "core/caisse/session.h"
#include "core/commun/boucle.h"
#include "core/commun/commandes_natives.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/actions.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/etat_caisse.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_installation.h"
#include "core/fiscal/jet_lecture.h"
#include "core/fiscal/sous_systeme_fiscal.h"
#include "core/sync/client_kivano.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"

namespace kivano {
namespace {

// Meta key of the stored progress in the till's active database; progression() and the start-up
// cleanup both read it.
constexpr const char* kProgression = "miseEnServiceEnCours";
// Endpoint of every commissioning exchange: POST bodies carry an "action" or the closing
// declaration, and a GET with the old register's id returns what the server holds of that chain.
constexpr const char* kChemin = "/api/pos/sync/fiscal/mise-en-service";
// Upper bound for any wait on the loop or on a callback.
constexpr int64_t kAttenteMs = 40'000;

// The act runs on its own thread; whatever touches the till runs on its loop.
template <class F>
auto surBoucle(Caisse& c, F f) -> decltype(f()) {
  using R = decltype(f());
  // Shared ownership keeps the promise alive for the posted task even after this thread has
  // stopped waiting.
  auto promesse = std::make_shared<std::promise<R>>();
  auto futur = promesse->get_future();
  c.boucle.poster([promesse, f = std::move(f)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promesse->set_value();
      } else {
        promesse->set_value(f());
      }
    } catch (...) {
      promesse->set_exception(std::current_exception());
    }
  });
  // On timeout the caller gets a business error; the posted task itself is not withdrawn from the
  // loop.
  if (futur.wait_for(std::chrono::milliseconds(kAttenteMs)) != std::future_status::ready)
    throw ErreurMetier("La caisse n’a pas répondu à temps : réessayez.");
  // get() rethrows any exception raised on the loop, so a failure inside the act reaches the run's
  // thread.
  return futur.get();
}

// Started on the loop, finished by a callback on the loop.
template <class R>
R attendre(Caisse& c, std::function<void(std::function<void(R)>)> lancer) {
  auto promesse = std::make_shared<std::promise<R>>();
  auto futur = promesse->get_future();
  // The flag lets the promise be satisfied at most once: a callback called twice, or a callback
  // followed by a throw from lancer, would otherwise make set_value or set_exception throw.
  auto fait = std::make_shared<std::atomic<bool>>(false);
  c.boucle.poster([=] {
    try {
      lancer([promesse, fait](R r) {
        if (!fait->exchange(true)) promesse->set_value(std::move(r));
      });
    } catch (...) {
      if (!fait->exchange(true)) promesse->set_exception(std::current_exception());
    }
  });
  // Same 40-second bound, worded as the server not answering because these callbacks end network
  // or sync operations.
  if (futur.wait_for(std::chrono::milliseconds(kAttenteMs)) != std::future_status::ready)
    throw ErreurMetier("Le serveur n’a pas répondu à temps : réessayez.");
  return futur.get();
}

// Every server exchange needs the sync module; without one the act fails with the same text the
// preconditions show.
ModuleSync& lien(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  if (!m) throw ErreurMetier("Le poste doit être en ligne : la chaîne close se déclare au serveur.");
  return *m;
}

ReponseServeur echanger(Caisse& c, RequeteServeur q) {
  // The 30-second request delay stays under kAttenteMs, so the client's own timeout normally
  // arrives as a response before attendre gives up.
  q.delaiMs = 30'000;
  return attendre<ReponseServeur>(
      c, [&c, q](std::function<void(ReponseServeur)> fin) { lien(c).client().appeler(q, std::move(fin)); });
}

// French reason appended to a refusal: no answer gives "serveur injoignable", otherwise the body's
// "error", falling back to "réponse 409" for a status 409 without one.
std::string erreurServeur(const ReponseServeur& r) {
  if (!r.repondu()) return "serveur injoignable";
  const std::string e = texteDe(r.corps, "error");
  return e.empty() ? "réponse " + std::to_string(r.status()) : e;
}

// Chain heads from the fiscal identity's state, a missing counter read as 0; the same key mapping
// appears in kChainesEnvoyees.
Json tetesLocales(Caisse& c) {
  const Json e = identiteFiscale(c).etat();
  return Json{{"ticket", entierOu(e, "lastSequence", 0)},
              {"z", entierOu(e, "lastClosureSeq", 0)},
              {"periodique", entierOu(e, "lastPeriodicSeq", 0)}};
}

// Operator fields sent to the server: all three null without an operator object, and the name
// falls back to "label" when "name" is missing.
Json operateur(Caisse& c) {
  const Json op = c.etat.champ("operator");
  if (!op.is_object())
    return Json{{"operateur_id", nullptr}, {"operateur", nullptr}, {"operateur_role", nullptr}};
  return Json{{"operateur_id", op.value("id", Json())},
              {"operateur", op.value("name", op.value("label", Json()))},
              {"operateur_role", op.value("role", Json())}};
}

// True when a PARAM_CHANGE entry already records this commissioning direction for this register.
// The payload is parsed without exceptions, so an unparsable one simply does not match; this keeps
// closing and opening entries to one each across retries.
bool entreeJournalisee(BaseLocale& base, const std::string& sens, const std::string& cle,
                       const std::string& registre) {
  for (const Json& e : entreesJetDuType(base, "PARAM_CHANGE")) {
    const Json p = Json::parse(texteDe(e, "payloadCanonical"), nullptr, false);
    if (texteDe(p, "objet") == "MISE_EN_SERVICE" && texteDe(p, "sens") == sens &&
        texteDe(p, cle.c_str()) == registre)
      return true;
  }
  return false;
}

// Each sealed chain: push-cursor kind, the server's head key, the fiscal state's head.
struct ChaineEnvoyee {
  // kind is the key in the fiscal push cursor, cleServeur the key in the server's heads, tete the
  // fiscal state's counter; enAttente and chaine are the French labels of pending and mismatch
  // lines.
  const char* kind;
  const char* cleServeur;
  const char* tete;
  const char* enAttente;
  const char* chaine;
};
// The four chains that must be fully sent and agree with the server before the chain can be
// declared closed.
constexpr ChaineEnvoyee kChainesEnvoyees[] = {
    {"ticket", "ticket", "lastSequence", "ticket(s)", "tickets"},
    {"closure", "z", "lastClosureSeq", "clôture(s) Z", "clôtures Z"},
    {"periodic", "periodique", "lastPeriodicSeq", "clôture(s) périodique(s)", "clôtures périodiques"},
    {"jet", "jet", "lastJetSeq", "entrée(s) du journal (JET)", "entrées du journal"}};

// Each piece as this till performs it; the pieces run on the run's thread and reach the loop only
// through surBoucle or attendre, so they block the run, not the loop.
class PiecesCaisse : public PiecesMiseEnService {
 public:
  explicit PiecesCaisse(Caisse& c) : c_(c) {}

  void verifierBascule(const Json& p) override {
    // Native check of the switch, with the same arguments the switch itself later receives.
    surBoucle(c_, [&] { c_.natives.appelerJson("fiscal_bascule_verifier", argumentsBascule(p)); });
  }
  void engager(const Json& p) override {
    Json corps = corpsServeur(p);
    corps["action"] = "engager";
    // No answer or any non-2xx status aborts the step with the server's reason.
    exiger(envoyer(corps), "Le serveur n’a pas engagé la mise en service");
  }
  Json cloturerChaine() override {
    return surBoucle(c_, [&] { return cloturerFinDeChaine(c_); });
  }
  Json archiverToutLeRegistre() override {
    return surBoucle(c_, [&] {
      // The date bounds cover any ticket date, so the archive takes the whole register rather than
      // a period.
      const Json r =
          c_.actions.appeler("produireArchiveFiscale", {{"du", "2000-01-01"}, {"au", "2999-12-31"}});
      const Json a = valeurOuNul(r, "archive");
      // ticketsSignes falls back from "tickets" to "ticketCount"; the heads are read after the
      // archive is produced.
      return Json{{"zipSha256", a.value("zipSha256", Json())},
                  {"tetes", tetesLocales(c_)},
                  {"ticketsSignes", a.value("tickets", a.value("ticketCount", Json()))}};
    });
  }
  Json tetes() override {
    return surBoucle(c_, [&] { return tetesLocales(c_); });
  }

  void deposerArchive(const std::string& zip) override {
    // Queues the archive for deposit, then polls for the server's confirmation.
    surBoucle(c_, [&] { mettreArchiveEnDepot(c_, zip, false); });
    std::string etat;
    // Up to six sync passes two seconds apart, each followed by a read of the archive's record;
    // "absente" while no record exists.
    for (int i = 0; i < 6; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::seconds(2));
      passe();
      etat = surBoucle(c_, [&] {
        const auto r = baseDeLaCaisse(c_).get(magasins::FISCAL_ARCHIVES, Json(zip));
        return r ? texteDe(*r, "etat") : std::string("absente");
      });
      // Only CONFIRMEE ends the step; after six other reads the last state seen goes into the
      // error.
      if (etat == "CONFIRMEE") return;
    }
    throw ErreurMetier("L’archive n’est pas confirmée par le serveur (état " + etat +
                       "). Rien n’est basculé : réessayez.");
  }

  std::vector<std::string> resteAEnvoyer(const Json& p) override {
    std::vector<std::string> reste;
    // Same six passes; returns the lines of the last check, stopping early once nothing is
    // missing.
    for (int i = 0; i < 6; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::seconds(2));
      passe();
      reste = constater(p);
      if (reste.empty()) break;
    }
    return reste;
  }

  void declarerClose(const Json& p) override {
    Json corps = corpsServeur(p);
    // The closing figures are taken from the progress, null where absent, so the declaration
    // repeats what closure and archive stored.
    for (const char* k : {"dernierTicketSeq", "dernierZSeq", "archiveZipSha256", "note"})
      corps[k] = p.value(k, Json());
    exiger(envoyer(corps), "Le serveur n’a pas enregistré la chaîne close");
  }
  void arreterSynchronisation() override {
    // Waits until the sync engine reports it stopped; with no sync module it completes at once.
    attendre<bool>(c_, [this](std::function<void(bool)> fin) {
      ModuleSync* m = moduleSync(c_);
      if (!m) return fin(true);
      m->moteur().arreter([fin] { fin(true); });
    });
  }
  bool journaliserClotureDeChaine(const Json& p) override {
    return surBoucle(c_, [&] {
      // An entry already written for this old register counts as written, so a resumed step does
      // not journal twice.
      if (entreeJournalisee(baseDeLaCaisse(c_), "CLOTURE_DE_CHAINE", "registreAncien",
                            texteDe(p, "registreAncien")))
        return true;
      Json charge{{"objet", "MISE_EN_SERVICE"}, {"sens", "CLOTURE_DE_CHAINE"}};
      for (const char* k : {"registreAncien", "registreNouveau", "generation", "dernierTicketSeq",
                            "dernierZSeq", "archiveZipSha256", "note"})
        charge[k] = p.value(k, Json());
      // Receipts still in the outbox are counted into the entry, so the journal states how many
      // stayed on the till.
      int64_t recus = 0;
      baseDeLaCaisse(c_).lire({magasins::RECEIPT_OUTBOX},
                              [&](Transaction& t) { recus = t.count(magasins::RECEIPT_OUTBOX); });
      if (recus > 0) charge["recusNonEnvoyesRestesSurLePoste"] = recus;
      // false when logJet produced no entry, letting the caller refuse to go on.
      return logJet(c_, "PARAM_CHANGE", charge).has_value();
    });
  }
  void reporterReglages(const Json& p) override {
    surBoucle(c_, [&] {
      GestionnaireBases& bases = basesDeLaCaisse(c_);
      const std::string profil = bases.profilActif();
      const int64_t g = entierOu(p, "generation", 0);
      Json q = p;
      q["commerceId"] = profil;
      // When the profile's database name is the same for generations g-1 and g, old and new are
      // one database and the carry runs with memesBases true, without opening a second one.
      const bool memes = nomBaseProfil(profil, g - 1) == nomBaseProfil(profil, g);
      if (memes) return reporterReglagesGeneration(bases.db(), bases.db(), q, g, true);
      // The new generation's database is opened only for the carry and released when the
      // unique_ptr leaves scope.
      std::unique_ptr<BaseLocale> nouvelle = bases.ouvrirProfil(profil, g);
      reporterReglagesGeneration(bases.db(), *nouvelle, q, g, false);
    });
  }
  void poserTemoin(const Json& p) override {
    surBoucle(c_, [&] {
      // The witness lives in the settings, not the database; demarrageMiseEnService looks for it
      // at the next start to write the new chain's opening entry.
      reglagesDeLaCaisse(c_).ecrireJson(regleMiseEnService(basesDeLaCaisse(c_).profilActif()),
                                        Json{{"registreAncien", p["registreAncien"]},
                                             {"registreNouveau", p["registreNouveau"]},
                                             {"generation", p["generation"]},
                                             {"note", p.value("note", Json())}});
    });
  }
  void basculerGeneration(const Json& p) override {
    surBoucle(c_, [&] {
      Json a = argumentsBascule(p);
      // The switch time is basculeLe from the progress when present, otherwise the current time.
      a["quand"] = p.value("basculeLe", Json(maintenantIso()));
      c_.natives.appelerJson("fiscal_basculer_generation", a);
    });
  }
  // The register id is unused; renewal goes through the sync client alone.
  void renouvelerSession(const std::string&) override {
    const bool ok = attendre<bool>(
        c_, [this](std::function<void(bool)> fin) { lien(c_).client().renouveler(std::move(fin)); });
    if (!ok) throw ErreurMetier("session non renouvelée");
  }
  void terminer(const Json& p) override {
    surBoucle(c_, [&] {
      // Stores the new generation for the profile; demandeDe adds one to this value for the next
      // commissioning.
      reglagesDeLaCaisse(c_).ecrireGeneration(basesDeLaCaisse(c_).profilActif(), p["generation"]);
    });
  }
  std::string abandonnerAuServeur(const Json& p) override {
    Json corps = corpsServeur(p);
    corps["action"] = "abandonner";
    ReponseServeur r;
    // Anything preventing an answer, a thrown timeout or a missing sync module included, yields
    // "injoignable"; the deja_declaree code wins over the status, and only a 2xx counts as
    // abandoned.
    try {
      r = envoyer(corps);
    } catch (const std::exception&) {
      return "injoignable";
    }
    if (!r.repondu()) return "injoignable";
    if (texteDe(r.corps, "code") == "deja_declaree") return "deja_declaree";
    return r.status() >= 200 && r.status() < 300 ? "abandonne" : "injoignable";
  }
  bool journaliserAbandon(const Json& charge) override {
    return surBoucle(c_, [&] { return logJet(c_, "PARAM_CHANGE", charge).has_value(); });
  }

 private:
  Caisse& c_;

  // The old generation is always the new one minus one: generation 3 switches from 2 to 3.
  Json argumentsBascule(const Json& p) {
    const int64_t g = entierOu(p, "generation", 0);
    return Json{{"commerceId", basesDeLaCaisse(c_).profilActif()},
                {"ancien", p["registreAncien"]},
                {"nouveau", p["registreNouveau"]},
                {"ancienne", g - 1},
                {"nouvelle", g}};
  }
  // Common body of every POST; the operator is read on the loop because it comes from the till
  // state.
  Json corpsServeur(const Json& p) {
    return Json{{"registreAncien", p["registreAncien"]},
                {"registreNouveau", p["registreNouveau"]},
                {"generation", p["generation"]},
                {"operateur", surBoucle(c_, [&] { return operateur(c_); })}};
  }
  ReponseServeur envoyer(const Json& corps) {
    RequeteServeur q;
    q.chemin = kChemin;
    q.corps = corps;
    return echanger(c_, q);
  }
  static void exiger(const ReponseServeur& r, const std::string& quoi) {
    if (!r.repondu() || r.status() < 200 || r.status() >= 300)
      throw ErreurMetier(quoi + " : " + erreurServeur(r) + ".");
  }
  // Forces one sync pass and waits for its callback; the pass's result is not examined.
  void passe() {
    attendre<Json>(c_, [this](std::function<void(Json)> fin) {
      lien(c_).moteur().synchroniserMaintenant([fin](const Json& r) { fin(r); });
    });
  }

  // Lists what still keeps the chain from closing, from three sources: local heads against the
  // push cursor, the outboxes, then the server's heads.
  std::vector<std::string> constater(const Json& p) {
    std::vector<std::string> reste;
    const Json etat = surBoucle(c_, [&] { return identiteFiscale(c_).etat(); });
    const Json curseur = surBoucle(c_, [&] { return lireCurseurFiscal(baseDeLaCaisse(c_)); });
    for (const ChaineEnvoyee& ch : kChainesEnvoyees) {
      const int64_t h = entierOu(etat, ch.tete, 0), cur = entierOu(curseur, ch.kind, 0);
      // A cursor behind the head means records not yet pushed: head 120 with cursor 117 gives "3
      // ticket(s) pas encore envoyé(s) (curseur 117, tête 120)."
      if (cur < h)
        reste.push_back(std::to_string(h - cur) + " " + ch.enAttente + " pas encore envoyé(s) (curseur " +
                        std::to_string(cur) + ", tête " + std::to_string(h) + ").");
    }
    surBoucle(c_, [&] {
      baseDeLaCaisse(c_).lire(
          {magasins::SYNC_OUTBOX, magasins::LOYALTY_OUTBOX, magasins::REDEMPTION_OUTBOX},
          [&](Transaction& t) {
            int64_t outbox = 0;
            // Pending items whose last error mentions a refusal are not counted, so refused items
            // do not hold the closing back.
            for (const Json& i : t.all(magasins::SYNC_OUTBOX))
              if (texteDe(i, "status") == "pending" &&
                  texteDe(i, "lastError").find("refus") == std::string::npos)
                ++outbox;
            if (outbox)
              reste.push_back(std::to_string(outbox) +
                              " envoi(s) de stock ou d’archives en attente d’envoi.");
            if (const int64_t n = t.count(magasins::LOYALTY_OUTBOX))
              reste.push_back(std::to_string(n) + " crédit(s) de fidélité en attente d’envoi.");
            if (const int64_t n = t.count(magasins::REDEMPTION_OUTBOX))
              reste.push_back(std::to_string(n) + " utilisation(s) de récompense en attente d’envoi.");
          });
    });
    RequeteServeur q;
    q.methode = "GET";
    // Any answer but 200 with an object at registre.tetes counts as the server's view being
    // unknown.
    q.chemin = std::string(kChemin) + "?v=2&registre=" + texteDe(p, "registreAncien");
    const ReponseServeur r = echanger(c_, q);
    const Json tetes =
        r.repondu() && r.status() == 200 ? r.corps.value("registre", Json()).value("tetes", Json()) : Json();
    if (!tetes.is_object()) {
      reste.push_back(
          "Le serveur n’a pas pu dire ce qu’il a reçu de cette chaîne : impossible de vérifier que rien ne "
          "manque.");
      // Without the server's heads nothing can be compared, so the check ends on that line.
      return reste;
    }
    for (const ChaineEnvoyee& ch : kChainesEnvoyees) {
      const int64_t x = entierOu(tetes, ch.cleServeur, 0), y = entierOu(etat, ch.tete, 0);
      // Heads must be equal, neither side ahead: server z 41 against local 42 gives one mismatch
      // line.
      if (x != y)
        reste.push_back("Le serveur porte " + std::to_string(x) + " pour les " + ch.chaine + ", la caisse " +
                        std::to_string(y) + ".");
    }
    return reste;
  }
};

// One run at a time per till; the thread is joined before the next one and at exit.
struct Execution {
  // enCours refuses a second run; fil holds the latest run's thread.
  std::atomic<bool> enCours{false};
  std::thread fil;
  // A joinable std::thread destroyed without join calls std::terminate.
  ~Execution() {
    if (fil.joinable()) fil.join();
  }
};

// One-based rank of a step, 0 for an unknown or empty step, so a missing step ranks before every
// step; the first step ranks 1.
size_t rangEtape(const std::string& etape) {
  const auto& e = etapesMiseEnService();
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i] == etape) return i + 1;
  return 0;
}

// State field for the interface: with no progress only enCours and erreur, an empty error shown as
// null; faites is the stored step's rank out of total.
Json champ(const Json& p, bool enCours, const std::string& erreur) {
  if (!p.is_object()) return Json{{"enCours", enCours}, {"erreur", erreur.empty() ? Json() : Json(erreur)}};
  const std::string etape = texteDe(p, "etape");
  return Json{{"enCours", enCours},
              {"etape", etape},
              {"faites", rangEtape(etape)},
              {"total", etapesMiseEnService().size()},
              {"registreAncien", p.value("registreAncien", Json())},
              {"registreNouveau", p.value("registreNouveau", Json())},
              {"generation", p.value("generation", Json())},
              {"erreur", erreur.empty() ? Json() : Json(erreur)}};
}

// Null when no progress is stored in the active database.
Json progression(Caisse& c) { return metaGet(baseDeLaCaisse(c), kProgression).value_or(Json()); }

void publier(Caisse& c, bool enCours, const std::string& erreur = "", const Json& p = nullptr) {
  // An object p is published as given; otherwise the progress is read from the active database.
  c.etat.modifier({{"miseEnService", champ(p.is_object() ? p : progression(c), enCours, erreur)}});
}

// The old register is the current fiscal identity, the generation the stored one plus one, and the
// new id derived as start-up will derive it.
DemandeMiseEnService demandeDe(Caisse& c, const std::string& note) {
  const Json e = identiteFiscale(c).etat();
  const std::string profil = basesDeLaCaisse(c).profilActif();
  DemandeMiseEnService d;
  d.registreAncien = texteDe(e, "registerId");
  d.generation = reglagesDeLaCaisse(c).generation(profil) + 1;
  // The identity the start-up will create for that generation.
  d.registreNouveau =
      deriverRegisterId(reglagesDeLaCaisse(c).identifiantPosteOuNouveau(), profil, d.generation);
  d.note = note;
  const Json p = progression(c);
  // Progress for the same old register wins, so a resumed run keeps the new register and
  // generation it started with.
  if (p.is_object() && texteDe(p, "registreAncien") == d.registreAncien) {
    d.registreNouveau = texteDe(p, "registreNouveau");
    d.generation = entierOu(p, "generation", d.generation);
  }
  return d;
}

// `acte` on the run's thread, the state field following each stored step.
void lancerFil(Caisse& c, const std::shared_ptr<Execution>& x,
               std::function<Json(PiecesMiseEnService&)> acte) {
  // exchange returns the previous value, so of two launches only one passes; the run thread clears
  // the flag when it ends.
  if (x->enCours.exchange(true)) throw ErreurMetier("Une mise en service est déjà en cours sur ce poste.");
  // The previous thread has finished its act; it is joined because assigning to a joinable
  // std::thread terminates.
  if (x->fil.joinable()) x->fil.join();
  publier(c, true);
  Caisse* pc = &c;
  // The thread holds x by shared_ptr, keeping the Execution alive while it runs.
  x->fil = std::thread([pc, x, acte = std::move(acte)] {
    std::string erreur;
    Json derniere;  // the run's last progress: once switched, the active database is the new one
    {
      // The progress is shown as each step is stored.
      std::atomic<bool> fini{false};
      // Posts a publish to the loop every 300 ms until the act ends; fini is checked again after
      // sleeping to skip a post once done.
      std::thread suivi([pc, &fini] {
        while (!fini) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (!fini) pc->boucle.poster([pc] { publier(*pc, true); });
        }
      });
      try {
        PiecesCaisse pieces(*pc);
        // Only std::exception is caught; its message is kept for the final publish and logged.
        derniere = acte(pieces);
      } catch (const std::exception& e) {
        erreur = e.what();
        consoleErreur("fiscal", "mise en service : " + erreur);
      }
      // The watcher is stopped and joined before the final state is posted.
      fini = true;
      suivi.join();
    }
    // Cleared before the final publish, so a new launch is accepted as soon as the run has ended.
    x->enCours = false;
    pc->boucle.poster([pc, erreur, derniere] {
      try {
        publier(*pc, false, erreur, derniere);
      } catch (const std::exception& e) {
        consoleErreur("fiscal", std::string("mise en service : ") + e.what());
      }
    });
  });
}

// After the switch, the till reloads on the new generation's database.
void recharger(PiecesMiseEnService&, Caisse& c) {
  // Reloads only when the till has a cycle; an object patch returned is merged into the state.
  surBoucle(c, [&] {
    if (!c.cycle) return;
    const Json patch = c.cycle->rechargerBaseActive();
    if (patch.is_object()) c.etat.modifier(patch);
  });
}

std::shared_ptr<Execution>& executionDe(Caisse& c) {
  // One Execution per till address, created on first use and kept for the program's life.
  static std::map<Caisse*, std::shared_ptr<Execution>> parCaisse;
  auto& x = parCaisse[&c];
  if (!x) x = std::make_shared<Execution>();
  return x;
}

void lancer(Caisse& c, const DemandeMiseEnService& d) {
  // The commissioning runs on the database active at launch, then the till reloads on the new
  // generation.
  lancerFil(c, executionDe(c), [&c, d](PiecesMiseEnService& pieces) {
    Json p = executerMiseEnService(baseDeLaCaisse(c), pieces, d);
    recharger(pieces, c);
    return p;
  });
}

}  // namespace

// Every reason a fresh commissioning cannot start, empty when nothing blocks; lancerMiseEnService
// checks it only when no progress exists.
std::vector<std::string> conditionsMiseEnService(Caisse& caisse) {
  std::vector<std::string> r;
  ModuleSync* m = moduleSync(caisse);
  if (!m || !m->client().connecte() || !m->plateformeEnLigne())
    r.push_back("Le poste doit être en ligne : la chaîne close se déclare au serveur.");
  if (sessionOuverte(caisse.etat.champ("session")))
    r.push_back("Une session de caisse est ouverte : fermez le tiroir d’abord.");
  const Json parques = metaGet(baseDeLaCaisse(caisse), "parkedCarts").value_or(Json::array());
  if (parques.is_array() && !parques.empty())
    r.push_back(std::to_string(parques.size()) + " panier(s) parqué(s) : encaissez-les ou videz-les.");
  int64_t outbox = 0, archives = 0;
  baseDeLaCaisse(caisse).lire({magasins::SYNC_OUTBOX, magasins::FISCAL_ARCHIVES}, [&](Transaction& t) {
    for (const Json& i : t.all(magasins::SYNC_OUTBOX))
      if (texteDe(i, "status") == "pending" && texteDe(i, "kind") != "archive") ++outbox;
    for (const Json& a : t.all(magasins::FISCAL_ARCHIVES))
      if (texteDe(a, "etat") == "A_DEPOSER" || texteDe(a, "etat") == "DEPOSEE") ++archives;
  });
  if (outbox)
    r.push_back(
        std::to_string(outbox) +
        " enregistrement(s) pas encore envoyé(s) au serveur : attendez la fin de la synchronisation.");
  if (archives)
    r.push_back(std::to_string(archives) + " archive(s) fiscale(s) pas encore déposée(s) au serveur.");
  if (identiteFiscale(caisse).bloquee())
    r.push_back("Identité fiscale bloquée : aucune mise en service tant que ce point n’est pas levé.");
  return r;
}

void demarrageMiseEnService(Caisse& caisse) {
  // Only a till with a main window finishes or resumes a commissioning.
  if (!caisse.fenetrePrincipale) return;
  GestionnaireBases& bases = basesDeLaCaisse(caisse);
  Reglages& reglages = reglagesDeLaCaisse(caisse);
  const std::string profil = bases.profilActif();
  const Json etat = identiteFiscale(caisse).etat();
  const std::string registre = texteDe(etat, "registerId");
  const auto temoin = reglages.miseEnService(profil);
  // The witness applies only when its new register is the identity now active, that is once the
  // switch has taken effect.
  if (temoin && texteDe(*temoin, "registreNouveau") == registre) {
    BaseLocale& base = baseDeLaCaisse(caisse);
    // The opening entry is written once; if it cannot be written, the witness stays so the next
    // start retries, and resumption is skipped too.
    if (!entreeJournalisee(base, "OUVERTURE_DE_CHAINE", "registre", registre) &&
        !logJet(caisse, "PARAM_CHANGE",
                {{"objet", "MISE_EN_SERVICE"},
                 {"sens", "OUVERTURE_DE_CHAINE"},
                 {"remplace", (*temoin)["registreAncien"]},
                 {"registre", registre},
                 {"generation", (*temoin)["generation"]},
                 {"note", temoin->value("note", Json())}})) {
      consoleErreur("fiscal",
                    "entrée d’ouverture de la chaîne non écrite : nouvel essai au prochain démarrage");
      return;
    }
    // Renews the server session for the new register; the result is ignored.
    if (ModuleSync* m = moduleSync(caisse)) m->client().renouveler([](bool) {});
    // The run is over: its progress in the closed generation's database goes.
    const int64_t g = entierOu(*temoin, "generation", 0);
    try {
      // Only when the old generation had its own database; with one shared database the progress
      // is still in the active one and is filtered out below.
      if (g >= 2 && nomBaseProfil(profil, g - 1) != nomBaseProfil(profil, g)) {
        auto ancienne = bases.ouvrirProfil(profil, g - 1);
        const auto p = metaGet(*ancienne, kProgression);
        // Removes the old database's progress only when it belongs to this register and reached
        // TROUSSEAU or later; any failure is logged without stopping start-up.
        if (p && texteDe(*p, "registreNouveau") == registre &&
            rangEtape(texteDe(*p, "etape")) >= rangEtape("TROUSSEAU"))
          metaDelete(*ancienne, kProgression);
      }
    } catch (const std::exception& e) {
      consoleErreur("fiscal", std::string("progression de la mise en service non retirée : ") + e.what());
    }
    // The witness goes once the opening entry exists.
    reglages.supprimer(regleMiseEnService(profil));
  }
  const Json p = progression(caisse);
  // Only progress whose old register is the current identity is shown or resumed, that is a run
  // not yet switched.
  if (!p.is_object() || texteDe(p, "registreAncien") != registre) return;
  Caisse* c = &caisse;
  // Posted to the loop so start-up completes first; the state field is published in every case.
  caisse.boucle.poster([c, p] {
    try {
      publier(*c, false);
      // Declared to the server: it can only go to its end.
      if (rangEtape(texteDe(p, "etape")) >= rangEtape("SERVEUR")) {
        consoleInfo("fiscal", "mise en service reprise au démarrage à l’étape " + texteDe(p, "etape"));
        lancer(*c, demandeDe(*c, texteDe(p, "note")));
      }
    } catch (const std::exception& e) {
      consoleErreur("fiscal", std::string("mise en service non reprise : ") + e.what());
    }
  });
}

void installerMiseEnService(Caisse& caisse) {
  Caisse* c = &caisse;
  // Added to the journal's start-up steps as a follow-up.
  etapesDemarrageJet(caisse).ensuite.push_back([](Caisse& k) { demarrageMiseEnService(k); });
  caisse.actions.enregistrer("miseEnServiceApercu", [c](const Json&) {
    // Preview: the request with an empty note, the preconditions and the progress, without
    // starting anything.
    const DemandeMiseEnService d = demandeDe(*c, "");
    Json conditions = Json::array();
    for (const auto& l : conditionsMiseEnService(*c)) conditions.push_back(l);
    const Json p = progression(*c);
    return Json{
        {"registre", d.registreAncien},
        {"nouveau", d.registreNouveau},
        {"generation", d.generation},
        {"conditions", conditions},
        {"noteExemple", "Remplacement du poste de caisse : nouvelle chaîne fiscale à partir d’aujourd’hui."},
        {"progression", champ(p, executionDe(*c)->enCours, "")}};
  });
  caisse.actions.enregistrer("lancerMiseEnService", [c](const Json& a) {
    // Launch and abandon both require the postes_caisse right when a rights checker exists.
    if (c->droits) c->droits->exiger(Json("postes_caisse"));
    const Json p = progression(*c);
    DemandeMiseEnService d = demandeDe(*c, texteDe(a, "note"));
    // Preconditions and note are checked only for a fresh run; a resumed run skips them and reuses
    // the stored note.
    if (!p.is_object()) {
      const auto conditions = conditionsMiseEnService(*c);
      if (!conditions.empty()) {
        std::string m;
        for (const auto& l : conditions) m += (m.empty() ? "" : "\n") + l;
        throw ErreurMetier(m);
      }
      // Needs at least 20 bytes and 20 UTF-8 characters: bytes of the form 10xxxxxx continue a
      // character, so counting the others counts characters; "é" is two bytes but one character.
      if (d.note.size() < 20 || std::count_if(d.note.begin(), d.note.end(),
                                              [](unsigned char ch) { return (ch & 0xC0) != 0x80; }) < 20)
        throw ErreurMetier("La note doit dire pourquoi cette caisse repart (20 caractères au moins).");
    } else {
      d.note = texteDe(p, "note");
    }
    lancer(*c, d);
    return Json{{"enCours", true}};
  });
  caisse.actions.enregistrer("abandonnerMiseEnService", [c](const Json&) {
    if (c->droits) c->droits->exiger(Json("postes_caisse"));
    const Json p = progression(*c);
    if (!p.is_object()) throw ErreurMetier("Aucune mise en service en cours.");
    // Refused from SERVEUR on, the same rank at which start-up resumes a run automatically.
    if (rangEtape(texteDe(p, "etape")) >= rangEtape("SERVEUR"))
      throw ErreurMetier(
          "Cette mise en service est déjà déclarée au serveur : elle ne s’abandonne plus, elle doit aller au "
          "bout (« Reprendre »).");
    // Abandon uses the same per-till flag and thread, so it cannot overlap a launch; its null
    // result makes the final publish read the progress from the database.
    lancerFil(*c, executionDe(*c), [c](PiecesMiseEnService& pieces) {
      abandonnerMiseEnService(baseDeLaCaisse(*c), pieces);
      return Json();
    });
    return Json{{"enCours", true}};
  });
}

}  // namespace kivano
