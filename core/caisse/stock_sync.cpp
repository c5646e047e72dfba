/*
 * Synchronises stock between the till and the server in two sync-engine steps that share one
 * EtatSyncStock. The push reads this shop's pending movements and sends them in batches of at most
 * TAILLE_LOT_STOCK, with at most LOTS_STOCK_PAR_PASSE batches a pass. Each batch is put in the
 * outbox before its request and marked after the answer; the queued minimum thresholds follow, and
 * terminerPousse ends the step. The pull asks for levels since the stored cursor, or skips outside
 * a sweep when the server's version has not passed the cursor and nothing went out this pass.
 * Levels and the next cursor are then written in one transaction; quantities travel as units and
 * are stored in thousandths.
 */
#include "core/caisse/stock_sync.h"

#include <openssl/rand.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/outbox.h"

namespace kivano {
namespace {

// Maps local types to the server's words. Restocks and refunds become entries and corrections
// become adjustments. A transfer's direction comes from the sign of its delta: −2000 gives
// transfert_out, 0 or more gives transfert_in. Any other type passes through unchanged.
std::string typeSurLeFil(const std::string& type, int64_t delta) {
  if (type == "reappro" || type == "remboursement") return "entree";
  if (type == "correction") return "ajustement";
  if (type == "transfert") return delta < 0 ? "transfert_out" : "transfert_in";
  return type;  // vente, casse, inventaire
}

// An empty text, as texteDe returns it, becomes JSON null, so optional fields go out as null
// rather than as "".
Json texteOuNul(const Json& m, const char* cle) {
  const std::string s = texteDe(m, cle);
  return s.empty() ? Json() : Json(s);
}

// Builds 24 lowercase hex characters from 12 bytes of OpenSSL's generator, and throws when
// RAND_bytes does not report success. The token tells one threshold change apart from a later
// change to the same variant.
std::string jetonAleatoire() {
  unsigned char o[12];
  if (RAND_bytes(o, sizeof o) != 1) throw std::runtime_error("source aléatoire indisponible");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : o) s += hex[c >> 4], s += hex[c & 15];
  return s;
}

// Returns false both when no sync module is installed and when its client is not connected.
bool connectee(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  return m && m->client().connecte();
}

std::string registre(Caisse& c) { return texteDe(valeurOuNul(c.etat.lire(), "fiscal"), "registerId"); }

// Accepts an integer, or a string made only of digits. The 18-character cap keeps std::stoll
// inside int64, since 10^18 − 1 fits. So "123" gives 123, while "", "-5", "1e3" and any 19-digit
// string give nullopt.
std::optional<int64_t> sequence(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().size() <= 18 &&
      v.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(v.get<std::string>());
  return std::nullopt;
}

// State of one push, shared through a shared_ptr by the asynchronous callbacks so that it lives
// until the last answer. `file` holds the movements still to send and `lots` counts the batches
// handled. `envoyes` counts accepted movements, `rejetes` movements refused for good, and `seuils`
// confirmed thresholds.
struct PousseStock {
  Caisse* caisse = nullptr;
  std::string commerceId;
  std::function<bool()> valide;
  FinEtape fin;
  std::shared_ptr<EtatSyncStock> etat;
  std::deque<Json> file;
  int lots = 0;
  int64_t envoyes = 0, rejetes = 0, seuils = 0;
};

// Something circulated when a movement or a threshold was accepted, and that flag lets the pull of
// this pass run. With no failure reason but some rejections, the reason becomes rejet_serveur. No
// reason gives terminee observee or aucune; a reason after something circulated gives terminee
// observee with the reason; a reason with nothing circulated gives erreur.
void terminerPousse(const std::shared_ptr<PousseStock>& p, const std::string& motifEchec = {}) {
  const bool circule = p->envoyes + p->seuils > 0;
  if (circule) p->etat->envoyeCettePasse = true;
  std::string motif = motifEchec;
  if (motif.empty() && p->rejetes > 0) motif = "rejet_serveur";
  if (motif.empty()) return p->fin(issueTerminee(circule ? "observee" : "aucune"), nullptr);
  p->fin(circule ? issueTerminee("observee", true, motif) : issueErreur(motif), nullptr);
}

// Sends all queued thresholds in one request, keyed by variant. The minimum goes in units, or as
// null when the queued value is not an integer, which is how inscrireSeuilAEnvoyer stores a
// cleared threshold.
void envoyerSeuils(const std::shared_ptr<PousseStock>& p) {
  Json enAttente;
  try {
    enAttente = metaGet(baseDeLaCaisse(*p->caisse), CLE_SEUILS_EN_ATTENTE).value_or(Json());
  } catch (const std::exception& e) {
    consoleErreur("stock", std::string("seuils à envoyer illisibles : ") + e.what());
    return terminerPousse(p, "persistance_locale");
  }
  // An empty or malformed queue ends the push with no threshold request.
  if (!enAttente.is_object() || enAttente.empty()) return terminerPousse(p);
  Json seuils = Json::array();
  for (auto it = enAttente.begin(); it != enAttente.end(); ++it) {
    const Json s = valeurOuNul(*it, "seuilMinMilli");
    seuils.push_back({{"variant_id", it.key()},
                      {"seuil_min", s.is_number_integer() ? milliEnNombre(s.get<int64_t>()) : Json()},
                      {"seuil_maj_le", texteDe(*it, "le")}});
  }
  RequeteServeur r;
  r.chemin = "/api/pos/stock/seuil";
  r.corps = Json{{"seuils", std::move(seuils)}};
  // The callback keeps `enAttente`, the queue as it was sent, so its tokens can be compared with
  // the queue as it stands when the answer comes back.
  moduleSync(*p->caisse)->client().appeler(std::move(r), [p, enAttente](ReponseServeur rep) {
    if (!rep.ok()) return terminerPousse(p, motifEchange(rep));
    const Json confirmes = valeurOuNul(rep.corps, "confirmes");
    if (!confirmes.is_array()) return terminerPousse(p, "corps_invalide");
    // When the step is no longer valid, the answer is dropped before anything is written.
    if (!p->valide()) return terminerPousse(p, "abandon_bascule");
    try {
      // A threshold changed again meanwhile keeps its place in the queue.
      baseDeLaCaisse(*p->caisse).ecrire({magasins::META}, [&](Transaction& t) {
        Json actuel = t.get(magasins::META, Json(CLE_SEUILS_EN_ATTENTE)).value_or(Json::object());
        if (!actuel.is_object()) actuel = Json::object();
        for (const Json& v : confirmes) {
          // Confirmed ids that were not in the sent queue, and ids that are not strings, are
          // ignored.
          if (!v.is_string() || !enAttente.contains(v.get<std::string>())) continue;
          const std::string id = v.get<std::string>();
          // Worked case: a threshold set to 5 is sent, then set to 7 before the answer arrives,
          // which gives it a new token. The confirmation for 5 no longer matches that token, so 7
          // stays queued.
          if (actuel.contains(id) && texteDe(actuel[id], "jeton") == texteDe(enAttente[id], "jeton")) {
            actuel.erase(id);
            ++p->seuils;
          }
        }
        t.put(magasins::META, actuel, Json(CLE_SEUILS_EN_ATTENTE));
      });
    } catch (const std::exception& e) {
      consoleErreur("stock", std::string("seuils confirmés non enregistrés : ") + e.what());
      return terminerPousse(p, "persistance_locale");
    }
    terminerPousse(p);
  });
}

void envoyerLotStock(const std::shared_ptr<PousseStock>& p);

// An unreadable answer is either a failed exchange or a body without a `rejected` array. In that
// case a failure is noted on every movement of the batch. If noting it fails, the error is only
// logged, and the push still ends with the answer's reason.
void apresLotStock(const std::shared_ptr<PousseStock>& p, const std::vector<Json>& lot,
                   const ReponseServeur& rep) {
  const Json& c = rep.corps;
  const bool lisible = rep.ok() && c.is_object() && c.value("rejected", Json::array()).is_array();
  if (!p->valide()) return terminerPousse(p, "abandon_bascule");
  BaseLocale& base = baseDeLaCaisse(*p->caisse);
  if (!lisible) {
    try {
      base.ecrire({magasins::SYNC_OUTBOX}, [&](Transaction& t) {
        for (const Json& m : lot) noterEchecOutbox(t, texteDe(m, "id"), "push S4 refusé");
      });
    } catch (const std::exception& e) {
      consoleErreur("stock", std::string("échec d'envoi non noté : ") + e.what());
    }
    return terminerPousse(p, rep.ok() ? "corps_invalide" : motifEchange(rep));
  }
  std::map<std::string, std::string> rejets;
  // Rejections indexed by movement id; when an id appears twice, the last reason wins.
  for (const Json& r : c.value("rejected", Json::array())) rejets[texteDe(r, "id")] = texteDe(r, "reason");
  std::vector<Json> reportes;
  try {
    base.ecrire({magasins::SYNC_OUTBOX}, [&](Transaction& t) {
      for (const Json& m : lot) {
        const std::string id = texteDe(m, "id");
        auto it = rejets.find(id);
        // A movement not listed as rejected counts as accepted, and its outbox entry is marked as
        // sent.
        if (it == rejets.end()) {
          marquerOutboxEnvoye(t, id);
          ++p->envoyes;
        } else if (it->second == "reporte") {
          reportes.push_back(m);
        } else {
          noterEchecOutbox(t, id, "rejeté par le serveur : " + it->second);
          ++p->rejetes;
        }
      }
    });
  } catch (const std::exception& e) {
    consoleErreur("stock", std::string("réponse d'envoi non enregistrée : ") + e.what());
    return terminerPousse(p, "persistance_locale");
  }
  ++p->lots;
  // Walking the deferred movements backwards while pushing each to the front keeps their original
  // order ahead of the rest of the queue.
  for (auto it = reportes.rbegin(); it != reportes.rend(); ++it) p->file.push_front(*it);
  // When a whole batch is deferred, movements stop here and thresholds go next, so a server that
  // defers everything cannot make this pass resend the same batch.
  if (reportes.size() == lot.size()) return envoyerSeuils(p);
  envoyerLotStock(p);
}

// Takes up to TAILLE_LOT_STOCK movements from the head of the queue. With 1,200 pending, batches
// of 500, 500 and 200 go out. After four handled batches, whatever remains waits for the next
// pass.
void envoyerLotStock(const std::shared_ptr<PousseStock>& p) {
  if (p->file.empty() || p->lots >= LOTS_STOCK_PAR_PASSE) return envoyerSeuils(p);
  if (!p->valide()) return terminerPousse(p, "abandon_bascule");
  std::vector<Json> lot;
  Json fil = Json::array();
  while (!p->file.empty() && lot.size() < TAILLE_LOT_STOCK) {
    lot.push_back(std::move(p->file.front()));
    p->file.pop_front();
    fil.push_back(mouvementStockSurLeFil(lot.back()));
  }
  try {
    // Every movement of the batch enters the outbox before the request leaves. If that write
    // fails, nothing is sent.
    baseDeLaCaisse(*p->caisse).ecrire({magasins::SYNC_OUTBOX}, [&](Transaction& t) {
      for (const Json& m : lot)
        enfilerOutbox(t, texteDe(m, "id"), "stock",
                      {{"commerceId", p->commerceId}, {"createdAt", valeurOuNul(m, "createdAt")}});
    });
  } catch (const std::exception& e) {
    consoleErreur("stock", std::string("mouvements non inscrits pour l'envoi : ") + e.what());
    return terminerPousse(p, "persistance_locale");
  }
  RequeteServeur r;
  r.chemin = "/api/pos/sync/stock/movement";
  r.corps = Json{{"register_id", registre(*p->caisse)}, {"movements", std::move(fil)}};
  // The batch moves into the callback, and the callback holds `p`, which keeps the push alive
  // until the answer arrives.
  moduleSync(*p->caisse)->client().appeler(std::move(r), [p, lot = std::move(lot)](ReponseServeur rep) {
    apresLotStock(p, lot, rep);
  });
}

}  // namespace

// The flag is cleared first, so the pull of this pass only sees what this push sends. With no
// connection or no active shop profile, the step is reported as not attempted.
void pousserStock(Caisse& c, const ContexteEtape& ctx, const std::shared_ptr<EtatSyncStock>& etat,
                  FinEtape fin) {
  etat->envoyeCettePasse = false;
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  auto p = std::make_shared<PousseStock>();
  p->caisse = &c;
  p->commerceId = basesDeLaCaisse(c).profilActif();
  p->valide = ctx.valide;
  p->fin = std::move(fin);
  p->etat = etat;
  if (p->commerceId.empty()) return p->fin(issueNonTentee("non_appairee"), nullptr);
  try {
    // One read transaction over movements and outbox gives the pending list. A read failure ends
    // the step as a local persistence error before anything is sent.
    auto enAttente =
        baseDeLaCaisse(c).lire({magasins::STOCK_MOVEMENTS, magasins::SYNC_OUTBOX},
                               [&](Transaction& t) { return mouvementsStockEnAttente(t, p->commerceId); });
    p->file.assign(std::make_move_iterator(enAttente.begin()), std::make_move_iterator(enAttente.end()));
  } catch (const std::exception& e) {
    consoleErreur("stock", std::string("mouvements à envoyer illisibles : ") + e.what());
    return p->fin(issueErreur("persistance_locale"), nullptr);
  }
  envoyerLotStock(p);
}

// Without a readable cursor the pull asks for every level; with a cursor it asks only for changes
// after it.
void tirerStock(Caisse& c, const ContexteEtape& ctx, const std::shared_ptr<EtatSyncStock>& etat,
                FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  const std::string commerceId = basesDeLaCaisse(c).profilActif();
  std::optional<int64_t> curseur;
  try {
    curseur = sequence(metaGet(baseDeLaCaisse(c), SYNC_CURSOR_STOCK).value_or(Json()));
  } catch (const std::exception& e) {
    consoleErreur("stock", std::string("curseur de stock illisible : ") + e.what());
    return fin(issueErreur("persistance_locale"), nullptr);
  }
  const auto sommet = sequence(valeurOuNul(ctx.versions, "stock"));
  // Skips only when all of these hold: not a sweep, nothing pushed this pass, cursor and server
  // top both known, and top ≤ cursor. With top 40 and cursor 40 the step is not attempted; with
  // top 41 it pulls with since_seq=40.
  if (!ctx.balayage && !etat->envoyeCettePasse && curseur && sommet && *sommet <= *curseur)
    return fin(issueNonTentee("sommet_inchange"), nullptr);
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/sync/stock" + (curseur ? "?since_seq=" + std::to_string(*curseur) : std::string());
  Caisse* k = &c;
  auto valide = ctx.valide;
  moduleSync(c)->client().appeler(std::move(r), [k, commerceId, valide, fin](ReponseServeur rep) {
    if (!rep.repondu()) return fin(issueErreur(motifEchange(rep)), nullptr);
    if (!rep.ok()) return fin(issueErreur(motifEchange(rep)), nullptr);
    const Json& corps = rep.corps;
    // A body without a `levels` array or a readable `next_seq` is refused as a whole, and both
    // cursor and levels stay untouched.
    if (!corps.is_object() || !valeurOuNul(corps, "levels").is_array() ||
        !sequence(valeurOuNul(corps, "next_seq")))
      return fin(issueErreur("reseau"), nullptr);
    if (!valide()) return fin(issueErreur("abandon_bascule"), nullptr);
    int64_t recus = 0;
    try {
      // Levels are written under the shop id captured when the request left, not under the profile
      // active when the answer arrives.
      recus = appliquerNiveauxStock(baseDeLaCaisse(*k), commerceId, corps["levels"], corps["next_seq"]);
    } catch (const std::exception& e) {
      consoleErreur("stock", std::string("niveaux de stock non enregistrés : ") + e.what());
      return fin(issueErreur("persistance_locale"), nullptr);
    }
    // The outcome is observee when at least one level was written, and the count goes with it as
    // stockRecus.
    fin(issueTerminee(recus > 0 ? "observee" : "aucune"), Json{{"stockRecus", recus}});
  });
}

// Whole units stay integers: 3000 gives 3, 1500 gives 1.5, and -250 gives -0.25.
Json milliEnNombre(int64_t milli) {
  if (milli % 1000 == 0) return Json(milli / 1000);
  return Json(static_cast<double>(milli) / 1000.0);
}

// Integers scale exactly, and are refused when ×1000 would overflow int64. Strings accept a comma
// as the decimal point ("1,5" gives 1500) and must be read fully by strtod. Floats and strings
// round to the nearest thousandth (0.1 gives 100).
std::optional<int64_t> nombreEnMilli(const Json& v) {
  double d = 0;
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (std::llabs(n) > INT64_MAX / 1000) return std::nullopt;
    return n * 1000;
  }
  if (v.is_number_float()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (char& ch : s)
      if (ch == ',') ch = '.';
    // Only sign, digit and point characters pass this filter, which keeps out forms strtod would
    // otherwise read, such as "inf", "nan", "1e3" or hex.
    if (s.empty() || s.size() > 32 || s.find_first_not_of("+-0123456789.") != std::string::npos)
      return std::nullopt;
    char* fin = nullptr;
    d = std::strtod(s.c_str(), &fin);
    if (!fin || *fin != '\0') return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The 9e12 cap keeps d × 1000, at most 9e15, inside int64 for llround and inside the range where
  // doubles hold every integer exactly.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e12) return std::nullopt;
  return std::llround(d * 1000.0);
}

// The unit cost goes as a decimal string of cents, and only when it is positive; zero or a
// negative cost sends null.
Json mouvementStockSurLeFil(const Json& m) {
  const int64_t delta = entierOu(m, "deltaMilli");
  const int64_t cout = entierOu(m, "unitCostCents");
  return Json{{"id", texteDe(m, "id")},
              {"variant_id", texteDe(m, "variantId")},
              {"type", typeSurLeFil(texteDe(m, "type"), delta)},
              {"delta", milliEnNombre(delta)},
              {"motif", texteOuNul(m, "motif")},
              {"operateur_id", texteOuNul(m, "operateur")},
              {"operateur_nom", texteOuNul(m, "operateurNom")},
              {"numero_lot", texteOuNul(m, "lotNumber")},
              {"dlc", texteOuNul(m, "expiry")},
              {"numero_serie", texteOuNul(m, "serial")},
              {"cout_unitaire_cents", cout > 0 ? Json(std::to_string(cout)) : Json()},
              {"inventaire_compte", valeurOuNul(m, "inventaireCompte")},
              {"created_at", texteDe(m, "createdAt")}};
}

// Adds or replaces this variant's pending threshold inside the caller's transaction. Each call
// draws a new token, so a confirmation for an earlier send of the same variant stops matching. An
// empty variant id throws ErreurMetier before anything is read.
void inscrireSeuilAEnvoyer(Transaction& t, const std::string& variantId, std::optional<int64_t> seuilMilli) {
  if (variantId.empty()) throw ErreurMetier("variante requise");
  Json file = t.get(magasins::META, Json(CLE_SEUILS_EN_ATTENTE)).value_or(Json::object());
  if (!file.is_object()) file = Json::object();
  file[variantId] = {{"seuilMinMilli", seuilMilli ? Json(*seuilMilli) : Json()},
                     {"le", maintenantIso()},
                     {"jeton", jetonAleatoire()}};
  t.put(magasins::META, file, Json(CLE_SEUILS_EN_ATTENTE));
}

// When no record keyed [variantId, commerceId] exists, one is created; otherwise its quantity is
// overwritten and its other fields are kept. Entries without a variant or with an unreadable
// quantity are skipped and not counted. The cursor goes in the same transaction, so a failed write
// leaves both levels and cursor as they were.
int64_t appliquerNiveauxStock(BaseLocale& base, const std::string& commerceId, const Json& niveaux,
                              const Json& prochainSeq) {
  return base.ecrire({magasins::STOCK, magasins::META}, [&](Transaction& t) {
    const Json seuils = t.get(magasins::META, Json(CLE_SEUILS_EN_ATTENTE)).value_or(Json::object());
    int64_t n = 0;
    for (const Json& l : niveaux) {
      const std::string variantId = texteDe(l, "variant_id");
      const auto qte = nombreEnMilli(valeurOuNul(l, "quantite"));
      if (variantId.empty() || !qte) continue;
      const Json cle = Json::array({variantId, commerceId});
      Json niveau =
          t.get(magasins::STOCK, cle).value_or(Json{{"variantId", variantId}, {"commerceId", commerceId}});
      niveau["qtyMilli"] = *qte;
      // A locally changed threshold that is still queued wins over the server's value. Otherwise
      // the server's `seuil_min` applies, and a null or unreadable value clears the threshold.
      if (!(seuils.is_object() && seuils.contains(variantId))) {
        const Json s = valeurOuNul(l, "seuil_min");
        const auto seuil = s.is_null() ? std::nullopt : nombreEnMilli(s);
        niveau["seuilMinMilli"] = seuil ? Json(*seuil) : Json();
      }
      t.put(magasins::STOCK, niveau);
      ++n;
    }
    t.put(magasins::META, prochainSeq, Json(SYNC_CURSOR_STOCK));
    return n;
  });
}

// Does nothing when the till has no sync module. Both steps share one EtatSyncStock, and push is
// added before pull; the pull reads the flag that the push sets in the same pass.
void installerSyncStock(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  Caisse* c = &caisse;
  auto etat = std::make_shared<EtatSyncStock>();
  m->moteur().ajouterEtape({"stock.push", "stock", "", [c, etat](const ContexteEtape& ctx, FinEtape fin) {
                              pousserStock(*c, ctx, etat, std::move(fin));
                            }});
  m->moteur().ajouterEtape({"stock.pull", "stock", "", [c, etat](const ContexteEtape& ctx, FinEtape fin) {
                              tirerStock(*c, ctx, etat, std::move(fin));
                            }});
}

}  // namespace kivano
