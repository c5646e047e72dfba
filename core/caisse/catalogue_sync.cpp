/*
 * Synchronises the till's catalogue and shop prices with the server through four sync engine
 * steps. The push flattens products, variants, barcodes and categories changed since the push
 * cursor (or queued for resend) into rows, sorts them by time and sends them in batches one after
 * another. Each answer confirms the sent rows, advances the cursor, records refusals and rolls
 * refused rows back. The pull fetches slices from the pull cursor, merges them into an in-memory
 * copy of the catalogue and writes only products unchanged locally since they were read. Prices
 * use their own cursor and flags, and `enregistrerEditionCatalogue` stamps till edits with the
 * touched columns and authors that the push sends.
 */
#include "core/caisse/catalogue_sync.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"
#include "core/vente/catalogue_fil.h"
#include "core/vente/installation.h"
#include "core/vente/nombres.h"

namespace kivano {
namespace {

constexpr const char* kARenvoyer = "catalogueARenvoyer";
constexpr const char* kPolitique = "politiqueCatalogue";
constexpr const char* kCurseurPrix = "prix-boutique-curseur";
constexpr const char* kRefusPrix = "prix-boutique-refus";
// A batch closes at 200 rows or when adding a row would pass 1 000 000 bytes of serialised JSON.
constexpr size_t kLotLignes = 200;
constexpr size_t kLotOctets = 1'000'000;
constexpr size_t kRefusMax = 200;
// 30 days in milliseconds; older refusals are dropped from the list.
constexpr int64_t kRefusAgeMaxMs = 30LL * 24 * 3600 * 1000;
// Cap on incomplete slices fetched in one pull step.
constexpr int kTranchesMax = 20;
const char* const kGenres[] = {"barcodes", "categories", "products", "variants"};

bool connectee(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  return m && m->client().connecte();
}

std::string registre(Caisse& c) { return texteDe(valeurOuNul(c.etat.lire(), "fiscal"), "registerId"); }

Json metaObjet(BaseLocale& b, const char* cle) {
  auto v = metaGet(b, cle);
  return v && v->is_object() ? *v : Json::object();
}
Json metaListe(BaseLocale& b, const char* cle) {
  auto v = metaGet(b, cle);
  return v && v->is_array() ? *v : Json::array();
}

// An unreadable or empty timestamp counts as 0, the epoch, so such rows sort first.
int64_t msDe(const std::string& iso) { return lireIso(iso).value_or(0); }

// "HTTP 409 code", or the network failure in the words of the status.
std::string texteEchec(const ReponseServeur& rep) {
  // No answer: "network (...)" with at most 160 characters of the failure reason.
  if (!rep.repondu()) return "network (" + motifEchange(rep).substr(0, 160) + ")";
  std::string t = "HTTP " + std::to_string(rep.status());
  const std::string code = rep.code();
  // The server code is appended only for 403, or for 409/503 carrying one of the two rights codes;
  // any other status is reported as the bare "HTTP n".
  if (rep.status() == 403 || ((rep.status() == 409 || rep.status() == 503) &&
                              (code == "poste_pas_a_jour_droits" || code == "droits_illisibles")))
    if (!code.empty()) t += " " + code;
  return t;
}

// Refusals newest first, at most 200, none older than 30 days.
void noterRefus(BaseLocale& b, const Json& nouveaux) {
  // New refusals come first and are all kept; older ones follow while seen within 30 days and
  // while the list has fewer than 200 entries.
  if (nouveaux.empty()) return;
  Json liste = nouveaux;
  const int64_t limite = maintenantMs() - kRefusAgeMaxMs;
  for (const Json& r : metaListe(b, CATALOGUE_REFUS_KEY))
    if (msDe(texteDe(r, "vuLe")) >= limite && liste.size() < kRefusMax) liste.push_back(r);
  metaSet(b, CATALOGUE_REFUS_KEY, liste);
}

// ---- push ------------------------------------------------------------------

struct LigneEnAttente {
  std::string genre, id, updatedAt;
  Json ligne;
};

struct Lot {
  std::vector<LigneEnAttente> lignes;
  // Set when the next batch starts with a row of the same millisecond as this batch's last row;
  // such a batch does not move the push cursor, so rows of that millisecond left for the next
  // batch are not skipped if it fails.
  bool partiel = false;
  std::string filigrane;  // the latest updated_at sent
};

// State of one push shared by all its callbacks. `suivant` indexes the batch awaiting an answer,
// `envoyes` counts accepted batches and `refus` gathers refusals until the end.
struct Poussee {
  Caisse* caisse;
  std::string profil;
  FinEtape fin;
  std::vector<Lot> lots;
  size_t suivant = 0;
  int envoyes = 0;
  Json refus = Json::array();
};

std::vector<Lot> preparerLots(BaseLocale& b) {
  // The push cursor in milliseconds, read through a one-field wrapper object; an unreadable cursor
  // becomes 0.
  const int64_t curseur =
      msDe(texteDe(Json{{"c", metaGet(b, SYNC_CURSOR_CATALOGUE_PUSH).value_or(Json())}}, "c"));
  std::set<std::string> aRenvoyer;
  for (const Json& id : metaListe(b, kARenvoyer))
    if (id.is_string()) aRenvoyer.insert(id.get<std::string>());
  const Json annules = metaObjet(b, "catalogueAnnules");
  std::vector<LigneEnAttente> attente;
  auto voir = [&](const char* genre, Json ligne) {
    const std::string id = texteDe(ligne, "id"), maj = texteDe(ligne, "updated_at", kEpoqueIso);
    // A row listed in catalogueAnnules with exactly this updated_at is never sent.
    if (annules.contains(id) && annules[id] == maj) return;
    // A row is pending when it is newer than the push cursor or its id is queued for resend.
    if (msDe(maj) > curseur || aRenvoyer.count(id)) attente.push_back({genre, id, maj, std::move(ligne)});
  };
  b.lire({magasins::CATALOGUE}, [&](Transaction& t) {
    t.parcourir(magasins::CATALOGUE, Plage::tout(), [&](const Json&, const Json& p) {
      if (!p.is_object()) return true;
      Json fil = lignesFilDuProduit(p);
      for (const char* g : {"products", "variants", "barcodes"})
        for (Json& l : fil[g]) voir(g, std::move(l));
      return true;
    });
  });
  // Categories come from meta rather than the catalogue store and are renamed to the server's
  // snake_case fields.
  for (const Json& c : metaListe(b, CLE_RAYONS))
    voir("categories", Json{{"id", texteDe(c, "id")},
                            {"nom", valeurOuNul(c, "nom")},
                            {"parent_id", valeurOuNul(c, "parentId")},
                            {"ordre", valeurOuNul(c, "ordre")},
                            {"updated_at", texteDe(c, "updatedAt", kEpoqueIso)},
                            {"deleted_at", valeurOuNul(c, "deletedAt")}});
  // Ordered by time, then kind, then id, so batches and their watermarks follow timestamps and
  // repeat identically on retry.
  std::sort(attente.begin(), attente.end(), [](const LigneEnAttente& a, const LigneEnAttente& z) {
    const int64_t ta = msDe(a.updatedAt), tz = msDe(z.updatedAt);
    if (ta != tz) return ta < tz;
    if (a.genre != z.genre) return a.genre < z.genre;
    return a.id < z.id;
  });
  std::vector<Lot> lots;
  size_t octets = 0;
  for (size_t i = 0; i < attente.size(); ++i) {
    const size_t taille = attente[i].ligne.dump().size();
    // Example: 450 small rows make batches of 200, 200 and 50; a 600 000-byte row following 500
    // 000 bytes starts a new batch.
    if (lots.empty() || lots.back().lignes.size() >= kLotLignes || octets + taille > kLotOctets) {
      if (!lots.empty() && msDe(lots.back().filigrane) == msDe(attente[i].updatedAt))
        lots.back().partiel = true;
      lots.emplace_back();
      octets = 0;
    }
    octets += taille;
    lots.back().filigrane = attente[i].updatedAt;
    lots.back().lignes.push_back(std::move(attente[i]));
  }
  return lots;
}

void lotSuivant(const std::shared_ptr<Poussee>& p);

void finPoussee(const std::shared_ptr<Poussee>& p, const std::string& erreur) {
  BaseLocale& b = baseDeLaCaisse(*p->caisse);
  noterRefus(b, p->refus);
  size_t restant = 0;
  // Rows of the failed batch and of every batch after it are reported as still pending.
  for (size_t i = p->suivant; i < p->lots.size(); ++i) restant += p->lots[i].lignes.size();
  if (erreur.empty()) {
    metaSet(b, CATALOGUE_PUSH_STATUS_KEY,
            {{"at", maintenantIso()}, {"ok", true}, {"pending", restant}, {"rienAEnvoyer", p->lots.empty()}});
  } else {
    // Counts consecutive failures stuck on the same watermark; from the second one, the blocked
    // push is also written to the console.
    const Json avant = metaObjet(b, CATALOGUE_PUSH_STATUS_KEY);
    const std::string filigrane = p->lots[p->suivant].filigrane;
    const int64_t echecs =
        avant.value("bloqueSur", Json("")) == filigrane ? entierOu(avant, "echecs") + 1 : 1;
    metaSet(b, CATALOGUE_PUSH_STATUS_KEY,
            {{"at", maintenantIso()},
             {"ok", false},
             {"error", erreur},
             {"pending", restant},
             {"bloqueSur", filigrane},
             {"echecs", echecs}});
    if (echecs >= 2) consoleErreur("catalogue", "[catalogue] push BLOQUÉ : " + erreur);
  }
  if (!p->refus.empty()) signalerCatalogueChange(*p->caisse);
  // With an error, the step ends as observed and partial when earlier batches went through,
  // otherwise as an error; the reason is "refus" either way.
  if (!erreur.empty())
    return p->fin(p->envoyes > 0 ? issueTerminee("observee", true, "refus") : issueErreur("refus"), nullptr);
  p->fin(issueTerminee(p->envoyes > 0 ? "observee" : "aucune", !p->refus.empty(),
                       p->refus.empty() ? "" : "refus"),
         Json{{"catalogueEnvoyes", p->envoyes}});
}

// Rows the server refused go back to its values: a barcode it refused is
// dropped, other rows lose their local time so that the next full pull brings
// the server's row back.
void defaireRefuses(BaseLocale& b, const std::set<std::string>& ids) {
  if (ids.empty()) return;
  Json touches = metaObjet(b, CHAMPS_TOUCHES_KEY);
  b.ecrire({magasins::CATALOGUE, META}, [&](Transaction& t) {
    // Each product is copied, edited and written back only if a row or barcode in it matched.
    for (Json p : t.all(magasins::CATALOGUE)) {
      bool change = false;
      auto defaire = [&](Json& r) {
        if (!ids.count(texteDe(r, "id"))) return;
        // An epoch time makes the server's version win on the next pull, and dropping the row's
        // touched columns stops it from being sent as an edit.
        r["updatedAt"] = kEpoqueIso;
        touches.erase(texteDe(r, "id"));
        change = true;
      };
      defaire(p);
      for (Json& v : p["variants"]) {
        defaire(v);
        Json& cs = v["barcodes"];
        if (!cs.is_array()) continue;
        const size_t avant = cs.size();
        cs.erase(std::remove_if(cs.begin(), cs.end(),
                                [&](const Json& c) { return ids.count(texteDe(c, "id")) > 0; }),
                 cs.end());
        change = change || cs.size() != avant;
      }
      if (change) t.put(magasins::CATALOGUE, p);
    }
    metaSet(b, CHAMPS_TOUCHES_KEY, touches);
    // Clearing the pull cursor makes the next pull ask from "0", which brings back the server's
    // refused rows.
    metaSet(b, SYNC_CURSOR_CATALOGUE, nullptr);
  });
}

void surReponseLot(const std::shared_ptr<Poussee>& p, const ReponseServeur& rep) {
  Caisse& c = *p->caisse;
  // The till switched profile while the batch was in flight: nothing is written for it and the
  // step is abandoned.
  if (profilDeLaCaisse(c) != p->profil) return p->fin(issueErreur("abandon_bascule"), nullptr);
  BaseLocale& b = baseDeLaCaisse(c);
  const Lot& lot = p->lots[p->suivant];
  Json aRenvoyer = metaListe(b, kARenvoyer);
  // A failed or unreadable answer queues every row of the batch for resend and ends the push;
  // later batches are not sent.
  if (!rep.ok() || !rep.corps.is_object()) {
    for (const auto& l : lot.lignes)
      if (std::find(aRenvoyer.begin(), aRenvoyer.end(), Json(l.id)) == aRenvoyer.end())
        aRenvoyer.push_back(l.id);
    metaSet(b, kARenvoyer, aRenvoyer);
    return finPoussee(p, rep.ok() ? "Réponse du serveur illisible." : texteEchec(rep));
  }
  const std::string vu = maintenantIso();
  std::set<std::string> ecrits;
  for (const Json& id : metaListe(b, ECRITS_LOCALEMENT_KEY))
    if (id.is_string()) ecrits.insert(id.get<std::string>());
  std::set<std::string> refuses;
  for (const Json& r : valeurOuNul(rep.corps, "refuses")) {
    if (!r.is_object()) continue;
    p->refus.push_back({{"motif", "reference"},
                        {"table", valeurOuNul(r, "table")},
                        {"id", valeurOuNul(r, "id")},
                        {"reference", valeurOuNul(r, "reference")},
                        {"raison", valeurOuNul(r, "raison")},
                        {"vuLe", vu}});
    refuses.insert(texteDe(r, "id"));
  }
  for (const Json& r : valeurOuNul(rep.corps, "perimes")) {
    if (!r.is_object()) continue;
    const std::string id = texteDe(r, "id");
    // A stale row is reported only for categories or for rows written at this till; stale rows
    // otherwise are ignored.
    if (texteDe(r, "table") != "categories" && !ecrits.count(id)) continue;
    p->refus.push_back({{"motif", "perime"},
                        {"table", valeurOuNul(r, "table")},
                        {"id", id},
                        {"reference", valeurOuNul(r, "updated_at")},
                        {"vuLe", vu}});
    refuses.insert(id);
  }
  // The catalogue policy returned by the server is stored with the time it was read.
  if (rep.corps.contains("politique") && rep.corps["politique"].is_object()) {
    Json pol = rep.corps["politique"];
    pol["lueLe"] = vu;
    metaSet(b, kPolitique, pol);
  }
  ++p->envoyes;
  // The sent rows are confirmed: authors, touched columns (rows unchanged since), written marks.
  std::set<std::string> envoyes;
  std::map<std::string, std::string> tempsEnvoye;
  for (const auto& l : lot.lignes) {
    envoyes.insert(l.id);
    tempsEnvoye[l.id] = l.updatedAt;
  }
  std::map<std::string, std::string> tempsActuel;
  for (const Json& pr : b.all(magasins::CATALOGUE)) {
    tempsActuel[texteDe(pr, "id")] = texteDe(pr, "updatedAt");
    for (const Json& v : valeurOuNul(pr, "variants")) {
      tempsActuel[texteDe(v, "id")] = texteDe(v, "updatedAt");
      for (const Json& cb : valeurOuNul(v, "barcodes"))
        tempsActuel[texteDe(cb, "id")] = texteDe(cb, "updatedAt");
    }
  }
  // Ids sent in this batch leave the resend queue, the written marks and the authors; their
  // touched columns are dropped only when the row is unchanged since it was sent or is gone.
  b.ecrire({META}, [&](Transaction&) {
    Json auteurs = metaObjet(b, AUTEURS_CATALOGUE_KEY), touches = metaObjet(b, CHAMPS_TOUCHES_KEY);
    Json garder = Json::array(), ecritsApres = Json::array();
    for (const Json& id : aRenvoyer)
      if (!envoyes.count(id.get<std::string>())) garder.push_back(id);
    for (const std::string& id : ecrits)
      if (!envoyes.count(id)) ecritsApres.push_back(id);
    for (const std::string& id : envoyes) {
      auteurs.erase(id);
      if (tempsActuel[id] == tempsEnvoye[id] || tempsActuel[id].empty()) touches.erase(id);
    }
    metaSet(b, kARenvoyer, garder);
    metaSet(b, AUTEURS_CATALOGUE_KEY, auteurs);
    metaSet(b, CHAMPS_TOUCHES_KEY, touches);
    metaSet(b, ECRITS_LOCALEMENT_KEY, ecritsApres);
    // The cursor only moves forward to the batch watermark and never for a partial batch, so rows
    // sharing the last millisecond are sent again by a later push.
    if (!lot.partiel) {
      const auto avant = metaGet(b, SYNC_CURSOR_CATALOGUE_PUSH);
      if (!avant || !avant->is_string() || msDe(avant->get<std::string>()) < msDe(lot.filigrane))
        metaSet(b, SYNC_CURSOR_CATALOGUE_PUSH, lot.filigrane);
    }
  });
  // A row changed here since it was sent keeps that newer edit.
  for (auto it = refuses.begin(); it != refuses.end();)
    it = tempsEnvoye.count(*it) && tempsActuel[*it] != tempsEnvoye[*it] && !tempsActuel[*it].empty()
             ? refuses.erase(it)
             : std::next(it);
  defaireRefuses(b, refuses);
  ++p->suivant;
  // The next batch is sent only after this answer is handled, so batches reach the server in time
  // order.
  lotSuivant(p);
}

void lotSuivant(const std::shared_ptr<Poussee>& p) {
  if (p->suivant >= p->lots.size()) return finPoussee(p, "");
  Caisse& c = *p->caisse;
  BaseLocale& b = baseDeLaCaisse(c);
  const Lot& lot = p->lots[p->suivant];
  Json corps = {{"products", Json::array()},
                {"variants", Json::array()},
                {"barcodes", Json::array()},
                {"categories", Json::array()},
                {"auteurs", Json::object()},
                {"champs_touches",
                 {{"products", Json::object()}, {"variants", Json::object()}, {"barcodes", Json::object()}}},
                {"register_id", registre(c)}};
  const Json auteurs = metaObjet(b, AUTEURS_CATALOGUE_KEY), touches = metaObjet(b, CHAMPS_TOUCHES_KEY);
  for (const auto& l : lot.lignes) {
    corps[l.genre].push_back(l.ligne);
    if (auteurs.contains(l.id)) {
      Json a = auteurs[l.id];
      // The rejeuAccord field of an author entry stays local and is never sent.
      if (a.is_object()) a.erase("rejeuAccord");
      corps["auteurs"][l.id] = a;
    }
    // Touched columns are sent for products, variants and barcodes only; categories have no such
    // section.
    if (touches.contains(l.id) && corps["champs_touches"].contains(l.genre))
      corps["champs_touches"][l.genre][l.id] = valeurOuNul(touches[l.id], "colonnes");
  }
  RequeteServeur r;
  r.chemin = "/api/pos/sync/catalogue";
  r.corps = std::move(corps);
  // The callback holds the shared Poussee, keeping the push state alive between batches.
  moduleSync(c)->client().appeler(std::move(r), [p](ReponseServeur rep) { surReponseLot(p, rep); });
}

void pousser(Caisse& c, const ContexteEtape& ctx, FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  // A till without the catalogue write right does not try to push.
  if (c.droits && !c.droits->permission("catalogue_ecrire")) return fin(issueNonTentee("droit"), nullptr);
  BaseLocale& b = baseDeLaCaisse(c);
  // Without a cursor nothing was edited here yet: what exists came from a seed or the server.
  if (!metaGet(b, SYNC_CURSOR_CATALOGUE_PUSH)) metaSet(b, SYNC_CURSOR_CATALOGUE_PUSH, maintenantIso());
  // Batches are prepared once; edits made during the push wait for the next one.
  auto p = std::make_shared<Poussee>(Poussee{&c, ctx.profil, std::move(fin), preparerLots(b)});
  lotSuivant(p);
}

// ---- pull ------------------------------------------------------------------

struct Tirage {
  Caisse* caisse;
  std::string profil;
  // Asks the server for a sweep with each slice.
  bool balayage;
  FinEtape fin;
  // Working copy of the local catalogue by product id, filled on the first slice that carries data
  // and kept merged across slices.
  std::map<std::string, Json> produits;
  std::map<std::string, size_t> empreintes;  // product → hash of what was read or written
  // Counts incomplete slices fetched so far, against kTranchesMax.
  int tranches = 0;
  int64_t recus = 0;
  // Set when some merged products were left unwritten because they changed locally during the
  // merge.
  bool partiel = false;
  bool charge = false;  // the local catalogue was read
};

// A product counts as unchanged when the hash of its JSON dump is the same.
size_t empreinte(const Json& p) { return std::hash<std::string>{}(p.dump()); }

void tranche(const std::shared_ptr<Tirage>& t);

void echecTirage(const std::shared_ptr<Tirage>& t, const std::string& message, const std::string& motif) {
  metaSet(baseDeLaCaisse(*t->caisse), CATALOGUE_PULL_STATUS_KEY,
          {{"at", maintenantIso()}, {"ok", false}, {"error", message}});
  // Data already received in earlier slices still triggers the catalogue change signal and ends
  // the step as observed and partial.
  if (t->recus > 0) signalerCatalogueChange(*t->caisse);
  t->fin(t->recus > 0 ? issueTerminee("observee", true, motif) : issueErreur(motif), nullptr);
}

void surTranche(const std::shared_ptr<Tirage>& t, const ReponseServeur& rep) {
  Caisse& c = *t->caisse;
  if (profilDeLaCaisse(c) != t->profil) return t->fin(issueErreur("abandon_bascule"), nullptr);
  if (!rep.repondu()) return echecTirage(t, "Serveur injoignable : " + motifEchange(rep), "reseau");
  if (!rep.ok()) {
    std::string m = "Le serveur a refusé la demande (HTTP " + std::to_string(rep.status()) + ")";
    const std::string texte = texteDe(rep.corps.is_object() ? rep.corps : Json::object(), "error");
    // The server's error text is added, cut to 200 characters.
    if (!texte.empty()) m += " : " + texte.substr(0, 200);
    return echecTirage(t, m, motifEchange(rep));
  }
  const Json& corps = rep.corps;
  // Every slice must carry a text cursor; anything else fails the whole pull.
  if (!corps.is_object() || !corps.contains("curseur") || !corps["curseur"].is_string())
    return echecTirage(t, "Réponse du serveur illisible.", "corps_invalide");
  BaseLocale& b = baseDeLaCaisse(c);
  // A slice with no rows and no deletions skips reading the local catalogue.
  bool rien = true;
  for (const char* g : {"products", "variants", "barcodes", "categories"})
    if (corps.contains(g) && corps[g].is_array() && !corps[g].empty()) rien = false;
  if (corps.contains("deleted") && corps["deleted"].is_object())
    for (const auto& [g, ids] : corps["deleted"].items())
      if (ids.is_array() && !ids.empty()) rien = false;
  if (!t->charge && !rien) {
    // The local catalogue is read once, and only when the server sends something.
    t->charge = true;
    for (Json& p : b.all(magasins::CATALOGUE)) {
      if (!p.is_object()) continue;
      const std::string id = texteDe(p, "id");
      t->empreintes[id] = empreinte(p);
      t->produits[id] = std::move(p);
    }
  }
  Json categories = metaListe(b, CLE_RAYONS);
  const Json touches = metaObjet(b, CHAMPS_TOUCHES_KEY);
  // Repair is requested only when the meta value is exactly `true`.
  const bool reparation = metaGet(b, "catalogueRepairRequested") == std::optional<Json>(Json(true));
  BilanFusion bilan = fusionnerTirage(t->produits, categories, corps, touches, reparation, maintenantIso());
  for (const std::string& l : bilan.journal) consoleErreur("catalogue", l);
  t->recus += bilan.recus;
  b.ecrire({magasins::CATALOGUE, META}, [&](Transaction& tr) {
    // An edit made at the till since this product was read is kept for the next pass.
    bool laisses = false;
    for (const std::string& id : bilan.produitsChanges) {
      const auto stocke = tr.get(magasins::CATALOGUE, id);
      auto it = t->empreintes.find(id);
      // A product not read before is expected to be still absent; a read product must still hash
      // as it did. Anything else means an edit at the till since reading.
      const bool attendu = it == t->empreintes.end() ? !stocke : stocke && empreinte(*stocke) == it->second;
      if (!attendu) {
        laisses = true;
        // The stored version replaces the merged one in memory, so the next slice merges onto that
        // edit.
        if (stocke) t->produits[id] = *stocke;
        if (stocke) t->empreintes[id] = empreinte(*stocke);
        continue;
      }
      tr.put(magasins::CATALOGUE, t->produits[id]);
      t->empreintes[id] = empreinte(t->produits[id]);
    }
    if (laisses) {
      t->partiel = true;
      consoleErreur("catalogue",
                    "[catalogue] fiches modifiées pendant la fusion, laissées à la passe suivante");
    }
    // Categories, policy and cursor are written even when products were left, so the next slice
    // continues from this cursor.
    metaSet(b, CLE_RAYONS, categories);
    if (corps.contains("politique") && corps["politique"].is_object()) {
      Json pol = corps["politique"];
      pol["lueLe"] = maintenantIso();
      metaSet(b, kPolitique, pol);
    }
    metaSet(b, SYNC_CURSOR_CATALOGUE, corps["curseur"]);
    // The repair request is cleared only by a slice that does not say it is incomplete.
    if (reparation && corps.value("complet", Json(true)) == true) metaDelete(b, "catalogueRepairRequested");
  });
  // Only an explicit `complet: false` asks for another slice; a missing field means complete.
  const bool complet = corps.value("complet", Json(true)) != false;
  // The counter only grows on incomplete slices; the 20th incomplete one ends the step as partial
  // with "tirage_tronque".
  if (complet || ++t->tranches >= kTranchesMax) {
    metaSet(b, CATALOGUE_PULL_STATUS_KEY,
            {{"at", maintenantIso()}, {"ok", true}, {"recu", t->recus}, {"curseur", corps["curseur"]}});
    if (t->recus > 0) signalerCatalogueChange(c);
    // A complete pull that left concurrent edits is partial with "fusion_concurrente".
    const bool partiel = t->partiel || !complet;
    return t->fin(issueTerminee(t->recus > 0 ? "observee" : "aucune", partiel,
                                partiel ? (complet ? "fusion_concurrente" : "tirage_tronque") : ""),
                  Json{{"catalogueRecus", t->recus}});
  }
  tranche(t);
}

void tranche(const std::shared_ptr<Tirage>& t) {
  Caisse& c = *t->caisse;
  const auto curseur = metaGet(baseDeLaCaisse(c), SYNC_CURSOR_CATALOGUE);
  RequeteServeur r;
  r.methode = "GET";
  // Without a text cursor the request asks for everything since "0".
  r.chemin = "/api/pos/sync/catalogue?politique=1&since=" +
             (curseur && curseur->is_string() ? curseur->get<std::string>() : std::string("0")) +
             (t->balayage ? "&sweep=1" : "");
  moduleSync(c)->client().appeler(std::move(r), [t](ReponseServeur rep) { surTranche(t, rep); });
}

void tirer(Caisse& c, const ContexteEtape& ctx, FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  tranche(std::make_shared<Tirage>(Tirage{&c, ctx.profil, ctx.balayage, std::move(fin)}));
}

// ---- shop prices -------------------------------------------------------------

std::string prixTexte(const Json& r) {
  // Amounts are in milli-cents (1000 per cent, 100 000 per euro); a whole-cent price is scaled by
  // 1000.
  int64_t milli = 0;
  if (auto m = entierOpt(r, "prixMilliCents"))
    milli = *m;
  else
    milli = entierOu(r, "prixCents") * 1000;
  // Example: 1250 cents gives 1 250 000, integer part 12, remainder "50000", trimmed to "12.50"; 1
  // 234 500 milli-cents gives "12.345". Trimming stops at two decimals.
  std::string dec = std::to_string(100'000 + milli % 100'000).substr(1);
  while (dec.size() > 2 && dec.back() == '0') dec.pop_back();
  return std::to_string(milli / 100'000) + "." + dec;
}

void pousserPrix(Caisse& c, FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  BaseLocale& b = baseDeLaCaisse(c);
  Json prix = Json::array();
  for (const Json& r : b.all(magasins::VARIANT_PRICES)) {
    // Only prices flagged for push are sent, and all of them in one request.
    if (!booleenOu(r, "aPousser")) continue;
    prix.push_back({{"id", texteDe(r, "id")},
                    {"cle", texteDe(r, "cle")},
                    {"variant_id", texteDe(r, "variantId")},
                    {"format_id", valeurOuNul(r, "formatId")},
                    {"prix_ttc", prixTexte(r)},
                    {"source", texteDe(r, "source", "boutique")},
                    {"auteur", texteDe(r, "auteur")},
                    {"updated_at", texteDe(r, "updatedAt", kEpoqueIso)},
                    {"deleted_at", valeurOuNul(r, "deletedAt")}});
  }
  if (prix.empty()) return fin(issueTerminee("aucune"), nullptr);
  RequeteServeur r;
  r.chemin = "/api/pos/sync/prix-boutique";
  r.corps = Json{{"register_id", registre(c)}, {"prix", prix}};
  Caisse* k = &c;
  moduleSync(c)->client().appeler(std::move(r), [k, prix, fin](ReponseServeur rep) {
    if (!rep.ok()) return fin(issueErreur(motifEchange(rep)), nullptr);
    // The answer must be an object whose `applied` field is a number.
    if (!rep.corps.is_object() || !rep.corps.contains("applied") || !rep.corps["applied"].is_number())
      return fin(issueErreur("corps_invalide"), nullptr);
    BaseLocale& base = baseDeLaCaisse(*k);
    std::map<std::string, Json> refuses;
    for (const Json& x : valeurOuNul(rep.corps, "refuses"))
      if (x.is_object()) refuses[texteDe(x, "id")] = x;
    base.ecrire({magasins::VARIANT_PRICES, META}, [&](Transaction& t) {
      Json journal = metaListe(base, kRefusPrix);
      for (const Json& p : prix) {
        // Each sent price is looked up again by its key; one deleted since the send is skipped.
        auto rec = t.get(magasins::VARIANT_PRICES, p["cle"]);
        if (!rec) continue;
        auto it = refuses.find(texteDe(p, "id"));
        if (it == refuses.end()) {
          (*rec)["aPousser"] = false;
          t.put(magasins::VARIANT_PRICES, *rec);
          continue;
        }
        // A refused price is logged newest first with the server's reason.
        journal.insert(journal.begin(), Json{{"variantId", p["variant_id"]},
                                             {"formatId", p["format_id"]},
                                             {"raison", valeurOuNul(it->second, "raison")},
                                             {"detail", valeurOuNul(it->second, "detail")},
                                             {"le", maintenantIso()}});
        t.remove(magasins::VARIANT_PRICES, p["cle"]);  // the server's value comes back with the pull
      }
      // The price refusal log keeps its 200 newest entries.
      if (journal.size() > kRefusMax) journal.erase(journal.begin() + kRefusMax, journal.end());
      metaSet(base, kRefusPrix, journal);
      // Any refusal resets the price cursor to "0", so the next price pull fetches everything
      // again, including the refused values.
      if (!refuses.empty()) metaSet(base, kCurseurPrix, "0");
    });
    // Price overrides in the state are reloaded from the store after every accepted answer.
    k->etat.modifier({{"surchargesPrix", chargerSurchargesPrix(base)}});
    fin(issueTerminee("observee", !refuses.empty(), refuses.empty() ? "" : "refus"), nullptr);
  });
}

void tirerPrix(Caisse& c, FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  const auto curseur = metaGet(baseDeLaCaisse(c), kCurseurPrix);
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/sync/prix-boutique?since=" +
             (curseur && curseur->is_string() ? curseur->get<std::string>() : std::string("0"));
  Caisse* k = &c;
  moduleSync(c)->client().appeler(std::move(r), [k, fin](ReponseServeur rep) {
    if (!rep.ok()) return fin(issueErreur(motifEchange(rep)), nullptr);
    if (!rep.corps.is_object() || !rep.corps.contains("prix") || !rep.corps["prix"].is_array() ||
        !rep.corps.contains("curseur") || !rep.corps["curseur"].is_string())
      return fin(issueErreur("corps_invalide"), nullptr);
    BaseLocale& base = baseDeLaCaisse(*k);
    int ecrits = 0;
    base.ecrire({magasins::VARIANT_PRICES, META}, [&](Transaction& t) {
      for (const Json& l : rep.corps["prix"]) {
        if (!l.is_object()) continue;
        const std::string variante = texteDe(l, "variant_id");
        const auto format = texteOpt(l, "format_id");
        // The local key is the variant id, or "variant|format" when a non-empty format is given.
        const std::string cle = format && !format->empty() ? variante + "|" + *format : variante;
        const auto local = t.get(magasins::VARIANT_PRICES, cle);
        // A local price newer than the server's row is kept.
        if (local && msDe(texteDe(*local, "updatedAt")) > msDe(texteDe(l, "updated_at"))) continue;
        int64_t milli = 0;
        // The price is parsed with 5 decimals into milli-cents; an unreadable price skips the row
        // unless the row is deleted, which is then stored with 0.
        if (!lireDecimal(texteDe(l, "prix_ttc"), 5, milli) && valeurOuNul(l, "deleted_at").is_null())
          continue;
        Json rec = {{"id", texteDe(l, "id")},
                    {"variantId", variante},
                    {"cle", cle},
                    {"prixCents", (milli + 500) / 1000},
                    {"source", texteDe(l, "source", "boutique")},
                    {"auteur", texteDe(l, "auteur")},
                    {"updatedAt", texteDe(l, "updated_at", kEpoqueIso)},
                    {"deletedAt", valeurOuNul(l, "deleted_at")},
                    {"aPousser", false}};
        if (format && !format->empty()) rec["formatId"] = *format;
        // The exact milli-cent amount is kept only when it is not a whole number of cents.
        if (milli % 1000 != 0) rec["prixMilliCents"] = milli;
        t.put(magasins::VARIANT_PRICES, rec);
        ++ecrits;
      }
      // The cursor is saved in the same transaction as the prices it covers.
      metaSet(base, kCurseurPrix, rep.corps["curseur"]);
    });
    if (ecrits > 0) k->etat.modifier({{"surchargesPrix", chargerSurchargesPrix(base)}});
    fin(issueTerminee(ecrits > 0 ? "observee" : "aucune"), nullptr);
  });
}

}  // namespace

Json enregistrerEditionCatalogue(Caisse& c, Json produit, const std::string& auteur) {
  BaseLocale& b = baseDeLaCaisse(c);
  const std::string id = texteDe(produit, "id");
  Json ecrit;
  b.ecrire({magasins::CATALOGUE, META}, [&](Transaction& t) {
    // The stored row, or an empty object for a new product, is what the edit is compared with.
    const Json avant = t.get(magasins::CATALOGUE, id).value_or(Json::object());
    auto curseur = metaGet(b, SYNC_CURSOR_CATALOGUE_PUSH);
    if (!curseur || !curseur->is_string()) {
      // First edit before any push: the cursor starts just before it, so that it is sent.
      curseur = Json(isoUtc(maintenantMs() - 1));
      metaSet(b, SYNC_CURSOR_CATALOGUE_PUSH, *curseur);
    }
    // The edit's time comes from `horodatageEdition`, given the stored row, now and the push
    // cursor in milliseconds.
    const int64_t quand = horodatageEdition(avant, maintenantMs(), msDe(curseur->get<std::string>()));
    // Missing variant or barcode lists become empty arrays before stamping, so stamping and
    // storage always see arrays.
    if (!produit.contains("variants") || !produit["variants"].is_array()) produit["variants"] = Json::array();
    for (Json& v : produit["variants"])
      if (!v.contains("barcodes") || !v["barcodes"].is_array()) v["barcodes"] = Json::array();
    // The result maps each changed row id to its table and columns; when it is empty nothing is
    // written and the stored row is returned.
    const Json nouvelles = estampillerEdition(avant, produit, isoUtc(quand));
    if (nouvelles.empty()) {
      ecrit = avant;
      return;
    }
    Json touches = metaObjet(b, CHAMPS_TOUCHES_KEY), auteurs = metaObjet(b, AUTEURS_CATALOGUE_KEY);
    Json ecrits = metaListe(b, ECRITS_LOCALEMENT_KEY);
    for (auto& [rid, tc] : nouvelles.items()) {
      // Touched columns add up across edits until a push confirms the row.
      Json colonnes = touches.contains(rid) ? touches[rid]["colonnes"] : Json::array();
      for (const Json& col : tc["colonnes"])
        if (std::find(colonnes.begin(), colonnes.end(), col) == colonnes.end()) colonnes.push_back(col);
      touches[rid] = {{"table", tc["table"]}, {"colonnes", colonnes}};
      // The author and time are replaced by the latest edit of each changed row.
      auteurs[rid] = {{"operator", auteur}, {"time", isoUtc(quand)}};
      if (std::find(ecrits.begin(), ecrits.end(), Json(rid)) == ecrits.end()) ecrits.push_back(rid);
    }
    metaSet(b, CHAMPS_TOUCHES_KEY, touches);
    metaSet(b, AUTEURS_CATALOGUE_KEY, auteurs);
    metaSet(b, ECRITS_LOCALEMENT_KEY, ecrits);
    t.put(magasins::CATALOGUE, produit);
    ecrit = produit;
  });
  // The change signal and sync request happen on every call, even when nothing was written.
  signalerCatalogueChange(c);
  if (ModuleSync* m = moduleSync(c)) m->moteur().synchroniserBientot();
  return ecrit;
}

void installerSyncCatalogue(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  Caisse* c = &caisse;
  // Registers catalogue push, catalogue pull, price push and price pull, in that order; nothing is
  // registered without a sync module.
  m->moteur().ajouterEtape({"catalogue.push", "catalogue", "",
                            [c](const ContexteEtape& ctx, FinEtape fin) { pousser(*c, ctx, fin); }});
  m->moteur().ajouterEtape({"catalogue.pull", "catalogue", "",
                            [c](const ContexteEtape& ctx, FinEtape fin) { tirer(*c, ctx, fin); }});
  m->moteur().ajouterEtape(
      {"prix.push", "prix", "", [c](const ContexteEtape&, FinEtape fin) { pousserPrix(*c, fin); }});
  m->moteur().ajouterEtape(
      {"prix.pull", "prix", "", [c](const ContexteEtape&, FinEtape fin) { tirerPrix(*c, fin); }});
}

}  // namespace kivano
