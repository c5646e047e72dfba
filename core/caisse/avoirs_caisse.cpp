/*
 * Manages the credit notes and gift cards kept in the AVOIRS store of the till's local database:
 * building them, finding one by code or number, checking and debiting them when a sale is paid,
 * and issuing gracious notes. A payment is first checked by verifierEngagementsAvoirs against the
 * balances; after the sale, effetsAvoirsApresVente debits each note locally through
 * consommerAvoirLocal or, for another shop's note or one read from the server, through
 * consommerAuServeur, then issues the gift cards sold and keeps a list of failed debits. Server
 * lookups and debits run asynchronously: their callbacks hold a Caisse pointer and report through
 * the till state key consultationAvoir or by writing to the store. installerAvoirs registers the
 * actions and chains a start-up hook that activates pending gracious notes once their journal
 * event is found.
 */
#include "core/caisse/avoirs_caisse.h"

#include <atomic>
#include <map>
#include <set>

#include "core/caisse/caissiers.h"
#include "core/caisse/droits.h"
#include "core/clients/fiches_clients.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/etat/demarrage.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/sync/client_kivano.h"
#include "core/sync/module_sync.h"
#include "core/vente/avoirs.h"
#include "core/vente/nombres.h"

namespace kivano {
namespace {

// Meta key holding the default scope of new notes; only "boutique" changes it.
constexpr const char* kPorteeBons = "portee_bons";
// Meta key holding gift-card validity in months.
constexpr const char* kValiditeCartes = "validite_cartes_mois";
constexpr const char* kConsultation = "consultationAvoir";
// Each server lookup takes the next number, and its answer carries it, so the page can match an
// answer in the state to the request that asked for it.
std::atomic<uint64_t> numeroConsultation{0};

std::string registreDe(Caisse& c) { return texteDe(identiteFiscale(c).etat(), "registerId"); }
std::string commerceDe(Caisse& c) { return basesDeLaCaisse(c).profilActif(); }

// The open session's businessDate, or else the first ten characters of the current UTC ISO
// timestamp, which are its date part.
std::string jourCommercial(Caisse& c) {
  const std::string j = texteDe(valeurOuNul(c.etat.lire(), "session"), "businessDate");
  return j.empty() ? isoUtc(maintenantMs()).substr(0, 10) : j;
}

// True only when the sync module exists, the platform is online and its client is connected.
bool serveurJoignable(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  return m && m->plateformeEnLigne() && m->client().connecte();
}

// Accepts only a stored integer from 1 to 120; anything else, such as 0, 240 or a string, gives
// 12.
int validiteCartesMois(BaseLocale& b) {
  auto v = metaGet(b, kValiditeCartes);
  if (v && v->is_number_integer() && v->get<int64_t>() >= 1 && v->get<int64_t>() <= 120)
    return static_cast<int>(v->get<int64_t>());
  return 12;
}

// Appends to the kept discrepancies; returns the whole list.
Json noterEcarts(BaseLocale& b, const std::vector<Json>& ecarts) {
  // With nothing new the list is only read, so callers still get the current list to show.
  if (ecarts.empty()) return metaGet(b, AVOIR_ECARTS_KEY).value_or(Json::array());
  return metaEnTransaction(b, {AVOIR_ECARTS_KEY}, [&](const ValeursMeta& v) {
    Json liste = Json::array();
    auto it = v.find(AVOIR_ECARTS_KEY);
    if (it != v.end() && it->second && it->second->is_array()) liste = *it->second;
    for (const Json& e : ecarts) liste.push_back(e);
    while (liste.size() > static_cast<size_t>(AVOIR_ECARTS_MAX_ENTRIES)) liste.erase(liste.begin());
    EcritureMeta w;
    w.ecrire[AVOIR_ECARTS_KEY] = liste;
    w.resultat = liste;
    return w;
  });
}

// Gift cards of a sealed sale: one per unit of each gift-card line.
std::vector<Json> emettreCartes(Caisse& c, const Json& ticket) {
  std::vector<Json> cartes;
  const Json& lignes = valeurOuNul(ticket, "lines");
  if (!lignes.is_array()) return cartes;
  BaseLocale& b = baseDeLaCaisse(c);
  const std::string reg = texteDe(ticket, "registerId");
  const std::string seq = valeurEnTexteDe(ticket, "sequenceNumber");
  // Every card of the sale expires the configured number of months after the ticket's business
  // date.
  const std::string expire = ajouterMois(texteDe(ticket, "businessDate"), validiteCartesMois(b));
  for (const Json& l : lignes) {
    if (!booleenOu(l, "giftCardIssue")) continue;
    // qtyMilli counts thousandths, so 2500 gives two cards and the fraction is dropped.
    const int64_t unites = entierOuTexteEntierOpt(l, "qtyMilli").value_or(0) / 1000;
    const int64_t prix = entierOuTexteEntierOpt(l, "unitPriceCents").value_or(0);
    // A card with no positive unit price is not issued.
    if (prix <= 0) continue;
    for (int64_t u = 0; u < unites; ++u) {
      NouvelAvoir n;
      n.montantCents = prix;
      n.refTicketId = reg + "-" + seq;
      n.origine = Json{{"type", "carte_cadeau"}, {"ticketRef", reg + "#" + seq}};
      n.carteCadeau = true;
      n.expireLe = expire;
      // Passing the cards built so far lets construireAvoir number each one after them, though
      // none is stored yet.
      cartes.push_back(construireAvoir(b, reg, commerceDe(c), n, cartes));
    }
  }
  // All cards are written in one transaction; if it fails none is stored and the caller reports
  // the failure.
  if (!cartes.empty())
    b.ecrire({magasins::AVOIRS}, [&](Transaction& t) {
      for (const Json& a : cartes) t.add(magasins::AVOIRS, a);
    });
  return cartes;
}

// A note of another shop, debited by the server; the answer updates the local copy.
void consommerAuServeur(Caisse& c, const Json& avoir, int64_t montant, const std::string& refVente) {
  ModuleSync* m = moduleSync(c);
  // The message names a "caisse" when the note belongs to the current shop profile and a
  // "boutique" otherwise.
  const std::string injoignable = std::string("Réseau indisponible : ce bon d’une autre ") +
                                  (texteDe(avoir, "commerceId") == commerceDe(c) ? "caisse" : "boutique") +
                                  " n’a pas pu être vérifié. Rien n’a été débité.";
  // Refused before any request, so nothing has been debited when this throws.
  if (!serveurJoignable(c) || !m) throw ErreurMetier(injoignable);
  const std::string code = texteDe(avoir, "code");
  RequeteServeur r;
  r.chemin = "/api/pos/avoirs/consommer";
  // The leftover's code is made here and sent with the request, since the server creates the
  // leftover.
  r.corps = Json{{"code", code},
                 {"montantCents", montant},
                 {"ref", refVente + "#" + code},
                 {"registerId", registreDe(c)},
                 {"codeReliquat", nouveauCodeAvoir()}};
  // The callback runs after this call returns, so it keeps a pointer to the till and its own copy
  // of the note.
  Caisse* cp = &c;
  const Json copie = avoir;
  m->client().appeler(r, [cp, copie, refVente, injoignable](ReponseServeur rep) {
    try {
      BaseLocale& b = baseDeLaCaisse(*cp);
      // Any failure, or an answer without ok set to true, is kept as a discrepancy; the local copy
      // is left untouched.
      if (!rep.ok() || rep.corps.value("ok", Json(false)) != true) {
        const std::string msg =
            rep.repondu() ? texteDe(rep.corps, "error", "Ce bon a été refusé.") : injoignable;
        noterEcarts(b, {Json{{"avoirId", copie.value("id", Json())},
                             {"code", copie.value("code", Json())},
                             {"ticketRef", refVente},
                             {"message", msg},
                             {"le", isoUtc(maintenantMs())}}});
        return;
      }
      Json maj = copie;
      const int64_t solde = entierOu(rep.corps, "soldeCents");
      // Local balance minus what the server imputed: a local 5000 with 3000 imputed leaves 2000
      // for the leftover, while soldeCents is the server's new balance for the note itself.
      const int64_t reste = entierOu(copie, "soldeCents") - entierOu(rep.corps, "imputeCents");
      maj["soldeCents"] = solde;
      if (solde == 0) maj["statut"] = "utilise";
      b.ecrire({magasins::AVOIRS}, [&](Transaction& t) {
        t.put(magasins::AVOIRS, maj);
        // A leftover is stored only when the server returned its code and something remains.
        if (auto rel = texteOpt(rep.corps, "reliquatCode"); rel && reste > 0) {
          Json r = copie;
          r["id"] = rep.corps.value("reliquatId", nouvelIdAvoir());
          r["code"] = *rel;
          r["montantCents"] = reste;
          r["soldeCents"] = reste;
          r["statut"] = "actif";
          r["registerId"] = registreDe(*cp);
          r["commerceId"] = commerceDe(*cp);
          r["origine"] =
              Json{{"type", "reste"}, {"avoirCode", copie.value("code", Json())}, {"ticketRef", refVente}};
          t.put(magasins::AVOIRS, r);
        }
      });
    } catch (const std::exception& e) {
      consoleErreur("avoirs", std::string("consommation au serveur : ") + e.what());
    }
  });
}

}  // namespace

std::vector<Json> tousLesAvoirs(BaseLocale& base) { return base.all(magasins::AVOIRS); }

// Builds a note without storing it. Its number follows every stored note plus dejaPris. Its scope
// is n.portee when set, otherwise "boutique" when the meta setting says so, otherwise "enseigne".
// The customer, gift-card flag and expiry appear only when given.
Json construireAvoir(BaseLocale& b, const std::string& registre, const std::string& commerceId,
                     const NouvelAvoir& n, const std::vector<Json>& dejaPris) {
  std::vector<Json> tous = tousLesAvoirs(b);
  tous.insert(tous.end(), dejaPris.begin(), dejaPris.end());
  std::string portee = "enseigne";
  if (n.portee) {
    portee = *n.portee;
  } else if (auto p = metaGet(b, kPorteeBons); p && p->is_string() && *p == "boutique") {
    portee = "boutique";
  }
  Json a = {{"id", n.id.value_or(nouvelIdAvoir())},
            {"code", nouveauCodeAvoir()},
            {"numero", prochainNumeroAvoir(tous, "")},
            {"montantCents", n.montantCents},
            {"soldeCents", n.montantCents},
            {"statut", n.statut},
            {"createdAt", isoUtc(maintenantMs())},
            {"refTicketId", n.refTicketId},
            {"registerId", registre},
            {"commerceId", commerceId},
            {"portee", portee},
            {"origine", n.origine.is_object() ? n.origine : Json::object()}};
  if (!n.customerId.is_null()) a["customerId"] = n.customerId;
  if (n.carteCadeau) a["carteCadeau"] = true;
  if (n.expireLe) a["expireLe"] = *n.expireLe;
  return a;
}

namespace {

// The fields the page gets for a usable note; the usable balance is the stored soldeCents.
Json reponseBon(const Json& a) {
  return Json{
      {"avoirId", a.value("id", Json())},       {"code", a.value("code", Json())},
      {"numero", a.value("numero", Json())},    {"numeroAffiche", numeroAvoirAffiche(entierOu(a, "numero"))},
      {"carteCadeau", estCarteCadeau(a)},       {"soldeUtilisableCents", entierOu(a, "soldeCents")},
      {"expireLe", a.value("expireLe", Json())}};
}

// The notes with their customer followed through merges: a note of a merged
// file belongs to the file that absorbed it.
std::vector<Json> avecClientsSurvivants(BaseLocale& b, std::vector<Json> avoirs) {
  // Notes without a customer, or with an empty one, are left as they are.
  for (Json& a : avoirs)
    if (auto client = texteOpt(a, "customerId"); client && !client->empty())
      a["customerId"] = idSurvivant(b, *client);
  return avoirs;
}

// A note this till does not hold: the server looks it up among the network's
// notes; found and usable, it is kept here and debited by the server after the sale.
Json consulterAuServeur(Caisse& c, const SaisieBon& saisie, const std::vector<std::string>& clients) {
  // The number is taken before the request leaves, so a later lookup always carries a higher one.
  const uint64_t numero = ++numeroConsultation;
  // The state shows the lookup in progress until the callback writes its outcome under the same
  // key.
  c.etat.modifier({{kConsultation, {{"etat", "en_cours"}, {"numero", numero}}}});
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/avoirs/chercher?code=" + *saisie.code;
  r.interactive = true;
  Caisse* cp = &c;
  // The shop profile at request time, so an answer arriving after the shop has changed is dropped.
  const std::string profil = commerceDe(c);
  moduleSync(c)->client().appeler(std::move(r), [cp, numero, saisie, clients, profil](ReponseServeur rep) {
    // Starts as a failure; each branch below writes its message, and only a stored note turns it
    // into "reussi".
    Json fin = {{"numero", numero}, {"etat", "echec"}};
    try {
      const Json& note = valeurOuNul(rep.corps, "avoir");
      if (commerceDe(*cp) != profil) {
        fin["message"] = "La boutique a changé pendant la recherche du bon.";
      } else if (rep.status() == 404 || (rep.ok() && !note.is_object())) {
        fin["message"] = kBonIntrouvable;
      } else if (!rep.ok()) {
        fin["message"] = rep.repondu() ? texteDe(rep.corps, "error", "Le serveur n’a pas pu vérifier ce bon.")
                                       : "Serveur injoignable : ce bon n’a pas pu être vérifié. Réessayez.";
      } else if (texteDe(note, "code") != *saisie.code || texteDe(note, "id").empty() ||
                 !entierOpt(note, "soldeCents") || !entierOpt(note, "montantCents")) {
        fin["message"] = "Le serveur a répondu un bon illisible. Prévenez le support.";
      } else {
        BaseLocale& b = baseDeLaCaisse(*cp);
        Json copie = note;
        // Marks the note so that after the sale it is debited through the server rather than
        // locally.
        copie["viaServeur"] = true;
        if (texteDe(copie, "commerceId").empty()) copie["commerceId"] = profil;
        // The server's note goes through the same customer and refusal checks as a local note,
        // with both online flags set.
        const auto a = trouverAvoir(avecClientsSurvivants(b, {copie}), saisie, clients, registreDe(*cp));
        const auto refus =
            a ? refusAvoir(*a, profil, jourCommercial(*cp), true, true) : std::optional<std::string>();
        if (!a) {
          fin["message"] = kBonIntrouvable;
        } else if (refus) {
          fin["message"] = *refus;
        } else {
          b.ecrire({magasins::AVOIRS}, [&](Transaction& t) {
            // Stored only when absent, so a copy this till already holds is not overwritten.
            if (!t.get(magasins::AVOIRS, copie["id"])) t.put(magasins::AVOIRS, copie);
          });
          fin["etat"] = "reussi";
          fin["bon"] = reponseBon(copie);
        }
      }
    } catch (const std::exception& e) {
      consoleErreur("avoirs", std::string("bon lu au serveur non gardé : ") + e.what());
      fin["message"] = "Le bon trouvé sur le serveur n’a pas pu être gardé sur cette caisse.";
    }
    // Written on every path, including after an exception, so the page never stays waiting.
    cp->etat.modifier({{kConsultation, fin}});
  });
  // Answers at once; the outcome reaches the page later through the state key.
  return Json{{"enCours", true}, {"numero", numero}};
}

}  // namespace

Json consulterAvoir(Caisse& c, const Json& args) {
  const std::string texte = texteDe(args, "code");
  const SaisieBon saisie = lireSaisieBon(texte);
  // Input that gives neither a code nor a number is reported as not found.
  if (!saisie.code && !saisie.numero) throw ErreurMetier(kBonIntrouvable);
  BaseLocale& b = baseDeLaCaisse(c);
  std::vector<std::string> clients;
  std::string client = texteDe(args, "customerId");
  // Without a customer in the arguments, the customer open on the till is used, mapped to the
  // record that absorbed it.
  if (client.empty()) client = texteDe(valeurOuNul(c.etat.lire(), "customer"), "id");
  if (!client.empty()) clients.push_back(idSurvivant(b, client));
  const std::vector<Json> tous = avecClientsSurvivants(b, tousLesAvoirs(b));
  auto a = trouverAvoir(tous, saisie, clients, registreDe(c));
  const bool enLigne = serveurJoignable(c);
  if (!a) {
    bool connu = false;
    // A code that exists locally but was not matched by trouverAvoir is reported not found instead
    // of being looked up on the server; a lookup by number never goes to the server.
    for (const Json& x : tous) connu = connu || (saisie.code && texteDe(x, "code") == *saisie.code);
    if (saisie.code && !connu && enLigne) return consulterAuServeur(c, saisie, clients);
    throw ErreurMetier(kBonIntrouvable);
  }
  // The online state is given for both flags of refusAvoir.
  if (auto refus = refusAvoir(*a, commerceDe(c), jourCommercial(c), enLigne, enLigne))
    throw ErreurMetier(*refus);
  return reponseBon(*a);
}

// Sums the amounts per note across payment lines, so two lines of 3000 and 2500 on a note with
// 5000 left are refused together. A missing or inactive note counts as a balance of 0. A note
// entered with the wrong method is refused at once, comparing against the method of its last line,
// while every shortfall is gathered into one message joined by " ; ".
void verifierEngagementsAvoirs(BaseLocale& b, const std::vector<PaiementSaisi>& paiements) {
  std::map<std::string, int64_t> engage;
  std::map<std::string, std::string> methode;
  for (const auto& p : paiements)
    if (p.method == "voucher" || p.method == "gift_card") {
      if (!p.avoirId)
        throw ErreurMetier("Encaissement refusé : un avoir ou une carte cadeau se saisit par son code.");
      engage[*p.avoirId] += p.amountCents;
      methode[*p.avoirId] = p.method;
    }
  std::string manque;
  for (const auto& [id, montant] : engage) {
    auto a = b.get(magasins::AVOIRS, id);
    const int64_t solde = a && texteDe(*a, "statut") == "actif" ? entierOu(*a, "soldeCents") : 0;
    if (a && methodeDuBon(*a) != methode[id])
      throw ErreurMetier("Encaissement refusé : le bon " + texteDe(*a, "code") + " doit être saisi comme " +
                         (estCarteCadeau(*a) ? "carte cadeau." : "avoir."));
    if (montant > solde) {
      const std::string numero = a ? numeroAvoirAffiche(entierOu(*a, "numero")) : id;
      manque += std::string(manque.empty() ? "" : " ; ") + numero + " : " + formatEuros(montant) +
                " imputés pour un solde de " + formatEuros(solde);
    }
  }
  if (!manque.empty()) throw ErreurMetier("Avoir insuffisant — " + manque + ". Encaissement refusé.");
}

// Debits a stored note. A remaining balance moves to a new leftover note, which is stored first; a
// transaction then checks that the note's balance and status are unchanged and sets its balance to
// zero and its status to "utilise". With 5000 left and 3000 asked, a 2000 leftover is issued. With
// 7000 asked, 5000 is used, no leftover is made, and the insufficient-balance error is thrown
// after the note has been emptied.
Json consommerAvoirLocal(Caisse& c, const std::string& avoirId, int64_t montant, const Json& customerId,
                         const std::string& refVente) {
  BaseLocale& b = baseDeLaCaisse(c);
  if (montant <= 0) throw ErreurMetier("Montant à imputer invalide (doit être > 0)");
  auto lu = b.get(magasins::AVOIRS, avoirId);
  if (!lu) throw ErreurMetier("Avoir introuvable");
  const Json a = *lu;
  if (texteDe(a, "statut") != "actif") throw ErreurMetier("Avoir non utilisable (déjà utilisé ou annulé)");
  const std::string clientBon = texteDe(a, "customerId");
  // The customer check runs only when both the note and the sale name a customer, and compares
  // them after following merges.
  if (!clientBon.empty() && customerId.is_string() &&
      idSurvivant(b, customerId.get<std::string>()) != idSurvivant(b, clientBon))
    throw ErreurMetier("Avoir rattaché à un autre client");
  const int64_t solde = entierOu(a, "soldeCents");
  const int64_t utilise = std::min(montant, solde);
  Json reliquat = nullptr;
  if (solde - utilise > 0) {
    NouvelAvoir n;
    n.montantCents = solde - utilise;
    n.refTicketId = refVente;
    n.customerId = a.value("customerId", Json());
    n.origine = Json{{"type", "reste"}, {"avoirCode", a.value("code", Json())}, {"ticketRef", refVente}};
    n.carteCadeau = booleenOu(a, "carteCadeau") || estCarteCadeau(a);
    if (auto e = texteOpt(a, "expireLe")) n.expireLe = *e;
    n.portee = texteDe(a, "portee", "enseigne");
    reliquat = construireAvoir(b, registreDe(c), commerceDe(c), n);
    // The leftover keeps the register of the original note when it has one.
    if (auto r = texteOpt(a, "registerId")) reliquat["registerId"] = *r;
    // The leftover plus the amount used must equal the old balance, or nothing is written.
    if (entierOu(reliquat, "montantCents") + utilise != solde)
      throw ErreurMetier("Réémission déséquilibrée — opération refusée");
    b.add(magasins::AVOIRS, reliquat);
  }
  try {
    b.ecrire({magasins::AVOIRS}, [&](Transaction& t) {
      auto maintenant = t.get(magasins::AVOIRS, avoirId);
      if (!maintenant) throw ErreurMetier("Avoir introuvable");
      // A balance or status changed since the read above aborts the debit.
      if (entierOu(*maintenant, "soldeCents") != solde || texteDe(*maintenant, "statut") != "actif")
        throw ErreurMetier("Le solde du bon a changé pendant l'encaissement");
      Json m = *maintenant;
      m["soldeCents"] = reliquat.is_null() ? solde - utilise : 0;
      if (entierOu(m, "soldeCents") == 0) m["statut"] = "utilise";
      t.put(magasins::AVOIRS, m);
    });
  } catch (const std::exception& e) {
    // Without a leftover the error goes up unchanged; with one, the message says both notes are
    // usable, since the leftover is already stored.
    if (reliquat.is_null()) throw;
    throw ErreurMetier(
        "Bon " + texteDe(reliquat, "code") + " de reliquat émis, mais le bon " + texteDe(a, "code") +
        " n'a pas pu être soldé : il reste utilisable. À annuler manuellement. (" + e.what() + ")");
  }
  if (utilise < montant)
    throw ErreurMetier("Solde insuffisant : " + formatEuros(montant) + " imputés au bon, " +
                       formatEuros(utilise) + " seulement décomptés (manque " +
                       formatEuros(montant - utilise) + ").");
  return reliquat;
}

// Runs only for SALE tickets and returns a patch for the till state. Each payment's failure is
// caught and kept so that the other notes and the gift cards are still handled; the ticket stays
// valid whatever fails.
Json effetsAvoirsApresVente(Caisse& c, const Json& ticket, const std::vector<PaiementSaisi>& paiements) {
  Json patch = Json::object();
  if (texteDe(ticket, "ticketType") != "SALE") return patch;
  BaseLocale& b = baseDeLaCaisse(c);
  // The sale reference, register and sequence number joined by "#".
  const std::string ref = texteDe(ticket, "registerId") + "#" + valeurEnTexteDe(ticket, "sequenceNumber");
  Json echecs = Json::array(), reemis = Json::array();
  std::vector<Json> ecarts;
  for (const auto& p : paiements) {
    if ((p.method != "voucher" && p.method != "gift_card") || !p.avoirId) continue;
    std::string code = *p.avoirId;
    try {
      auto a = b.get(magasins::AVOIRS, *p.avoirId);
      if (a) code = texteDe(*a, "code");
      const std::string boutique = a ? texteDe(*a, "commerceId") : "";
      // Another shop's note, or one read from the server before this till pulled it: the server debits it.
      if (a && ((!boutique.empty() && boutique != commerceDe(c)) || booleenOu(*a, "viaServeur"))) {
        consommerAuServeur(c, *a, p.amountCents, ref);
        continue;
      }
      Json r = consommerAvoirLocal(c, *p.avoirId, p.amountCents, valeurOuNul(ticket, "customerId"), ref);
      if (!r.is_null()) reemis.push_back(r);
    } catch (const std::exception& e) {
      echecs.push_back(code + " : " + e.what());
      ecarts.push_back(Json{{"avoirId", *p.avoirId},
                            {"code", code},
                            {"ticketRef", ref},
                            {"montantCents", p.amountCents},
                            {"message", e.what()},
                            {"le", isoUtc(maintenantMs())}});
    }
  }
  Json cartes = Json::array();
  try {
    for (Json& carte : emettreCartes(c, ticket)) cartes.push_back(std::move(carte));
  } catch (const std::exception& e) {
    echecs.push_back(std::string("Carte(s) cadeau encaissée(s) mais NON créée(s) : ") + e.what());
  }
  Json listeEcarts = nullptr;
  try {
    // Called even with no new discrepancies, which only reads the current list.
    listeEcarts = noterEcarts(b, ecarts);
  } catch (const std::exception& e) {
    consoleErreur("avoirs", std::string("écarts non enregistrés : ") + e.what());
  }
  if (!ecarts.empty()) {
    std::string bons;
    for (const Json& e : ecarts) bons += (bons.empty() ? "" : ", ") + texteDe(e, "code");
    // The warning naming the notes not debited goes first in the list of failures.
    echecs.insert(echecs.begin(), "⚠️ Avoir NON décompté : " + bons +
                                      ". Le ticket est scellé et valide — régularisez le bon à la main.");
    // The kept list is added only when this sale added to it and it could be read.
    if (listeEcarts.is_array()) patch["avoirEcarts"] = listeEcarts;
  }
  patch["avoirConsumeFailures"] = echecs;
  patch["avoirsReemis"] = reemis;
  patch["cartesEmises"] = cartes;
  return patch;
}

// No cap applies until an integer is stored; with a cap of 5000, an amount of 5001 is refused.
void verifierPlafondGeste(BaseLocale& b, int64_t montant) {
  auto p = metaGet(b, PLAFOND_AVOIR_GRACIEUX_KEY);
  if (p && p->is_number_integer() && montant > p->get<int64_t>())
    throw ErreurMetier("Avoir gracieux refusé : " + eurosVirgule(montant) + " € dépasse le plafond de " +
                       eurosVirgule(p->get<int64_t>()) + " € réglé pour l’enseigne.");
}

// The note is stored as pending before its journal event is written, and becomes active only once
// logJet succeeds. When the write fails, bloque is set and the note stays pending until the
// start-up hook finds its event in the journal.
AvoirGracieux emettreGeste(Caisse& c, int64_t montant, const std::string& motif, const Json& customerId,
                           const Json& refTicketId, const Json& extra) {
  BaseLocale& b = baseDeLaCaisse(c);
  NouvelAvoir n;
  n.montantCents = montant;
  n.statut = "en_attente";
  n.customerId = customerId;
  n.refTicketId = refTicketId;
  n.origine = Json{{"type", "geste"}, {"motif", motif}};
  AvoirGracieux r;
  r.avoir = construireAvoir(b, registreDe(c), commerceDe(c), n);
  b.add(magasins::AVOIRS, r.avoir);
  Json payload = {{"montantCents", montant},    {"motif", motif},
                  {"avoirId", r.avoir["id"]},   {"avoirNumero", r.avoir["numero"]},
                  {"refTicketId", refTicketId}, {"businessDate", jourCommercial(c)}};
  // The customer goes into the event only when no ticket is referenced.
  if (refTicketId.is_null()) payload["customerId"] = customerId;
  // Extra fields are merged last and replace any key of the same name.
  if (extra.is_object()) payload.update(extra);
  if (!logJet(c, "AVOIR_GRACIEUX", payload)) {
    r.bloque = true;
    return r;
  }
  r.avoir["statut"] = "actif";
  b.put(magasins::AVOIRS, r.avoir);
  return r;
}

namespace {

// Requires the refund right and an operator at the till. The amount must be a positive integer no
// greater than kPaiementMaxCents, and the reason must be non-empty once spaces and trailing
// newlines are trimmed; the shop's cap is checked last.
Json actionGeste(Caisse& c, const Json& a) {
  exigerDroit(c, Json("rembourser_annuler"));
  if (!valeurOuNul(c.etat.lire(), "operator").is_object())
    throw ErreurMetier("Prenez votre poste avant d’émettre un avoir.");
  const Json& m = valeurOuNul(a, "montantCents");
  if (!m.is_number_integer() || m.get<int64_t>() <= 0)
    throw ErreurMetier("Le montant de l’avoir doit être supérieur à zéro.");
  const int64_t montant = m.get<int64_t>();
  if (montant > kPaiementMaxCents) throw ErreurMetier("Le montant de l’avoir est hors limite.");
  std::string motif = texteDe(a, "motif");
  while (!motif.empty() && (motif.back() == ' ' || motif.back() == '\n')) motif.pop_back();
  while (!motif.empty() && motif.front() == ' ') motif.erase(0, 1);
  if (motif.empty()) throw ErreurMetier("Indiquez la raison de l’avoir : elle est journalisée.");
  BaseLocale& b = baseDeLaCaisse(c);
  verifierPlafondGeste(b, montant);
  AvoirGracieux g = emettreGeste(c, montant, motif, valeurOuNul(a, "customerId"), nullptr, nullptr);
  if (g.bloque)
    throw ErreurMetier("Avoir NON activé : son émission n’a pas pu être écrite au journal. Le bon " +
                       numeroAvoirAffiche(entierOu(g.avoir, "numero")) + " existe mais reste inutilisable.");
  return g.avoir;
}

// Under the new regime the till-station right is required; otherwise a settings permission and a
// manager are. A null cap removes the setting, and any other value must be a non-negative integer.
// The change is written to the journal with the previous value.
Json actionPlafond(Caisse& c, const Json& a) {
  if (regimeNouveau(c)) {
    exigerDroit(c, Json("postes_caisse"));
  } else {
    if (!permissionReglage(c, Json{{"nom", "remises_ecrire"}}) || !requireManager(c, a))
      throw ErreurMetier("Action réservée au responsable. Demandez à un responsable de prendre le poste.");
  }
  const Json& v = valeurOuNul(a, "plafondCents");
  if (!v.is_null() && !v.is_number_integer()) throw ErreurMetier("Plafond illisible.");
  if (v.is_number_integer() && v.get<int64_t>() < 0) throw ErreurMetier("Plafond négatif.");
  BaseLocale& b = baseDeLaCaisse(c);
  auto avant = metaGet(b, PLAFOND_AVOIR_GRACIEUX_KEY);
  if (v.is_null())
    metaDelete(b, PLAFOND_AVOIR_GRACIEUX_KEY);
  else
    metaSet(b, PLAFOND_AVOIR_GRACIEUX_KEY, v);
  logJet(c, "PARAM_CHANGE",
         Json{{"scope", "avoir_gracieux"},
              {"action", "plafond"},
              {"avantCents", avant && avant->is_number_integer() ? *avant : Json(nullptr)},
              {"apresCents", v}});
  return Json{{"plafondCents", v}};
}

// Pending gracious notes whose event reached the journal become usable. The
// journal is read off the loop through a connection of its own; the notes are
// activated back on the loop, if the same database is still the active one.
void activerEnAttente(Caisse& c) {
  BaseLocale& b = baseDeLaCaisse(c);
  std::vector<std::string> attente;
  for (const Json& a : tousLesAvoirs(b))
    if (texteDe(a, "statut") == "en_attente") attente.push_back(texteDe(a, "id"));
  // Nothing is pending, so no background work is started.
  if (attente.empty()) return;
  exigerPiece(c.suiviDemarrage && c.suiviDemarrage->travaux != nullptr, "travaux de fond du démarrage");
  Caisse* caisse = &c;
  // The file and name are captured by value so the background work opens its own read-only
  // connection instead of using the loop's.
  c.suiviDemarrage->travaux->lancer([caisse, fichier = b.fichier(), nom = b.nom(),
                                     attente = std::move(attente)]() -> std::function<void()> {
    auto lecture = BaseLocale::ouvrirLectureSeule(fichier, nom);
    if (!lecture) return nullptr;
    std::set<std::string> journalises;
    for (const Json& e : allJetEntries(*lecture)) {
      if (texteDe(e, "eventType") != "AVOIR_GRACIEUX") continue;
      try {
        // An event whose payload does not parse is skipped; its note stays pending.
        journalises.insert(texteDe(Json::parse(texteDe(e, "payloadCanonical")), "avoirId"));
      } catch (const std::exception&) {
      }
    }
    std::vector<std::string> aActiver;
    for (const auto& id : attente)
      if (journalises.count(id)) aActiver.push_back(id);
    // Returning nullptr means there is nothing to run back on the loop.
    if (aActiver.empty()) return nullptr;
    return [caisse, fichier, aActiver] {
      BaseLocale& base = baseDeLaCaisse(*caisse);
      // The active database has changed since the read, so nothing is activated.
      if (base.fichier() != fichier) return;
      base.ecrire({magasins::AVOIRS}, [&](Transaction& t) {
        for (const auto& id : aActiver) {
          auto a = t.get(magasins::AVOIRS, Json(id));
          // Checked again inside the transaction: a note already activated or changed meanwhile is
          // left alone.
          if (!a || texteDe(*a, "statut") != "en_attente") continue;
          (*a)["statut"] = "actif";
          t.put(magasins::AVOIRS, *a);
        }
      });
    };
  });
}

}  // namespace

// Registers four actions that capture the till by pointer, so the till must outlive its action
// table.
void installerAvoirs(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("consulterAvoir", [c](const Json& a) { return consulterAvoir(*c, a); });
  caisse.actions.enregistrer("emettreAvoirGracieux", [c](const Json& a) { return actionGeste(*c, a); });
  caisse.actions.enregistrer("setPlafondAvoirGracieux", [c](const Json& a) { return actionPlafond(*c, a); });
  // Clears both the kept list in the meta store and the failures shown in the state.
  caisse.actions.enregistrer("acquitterAvoirEcarts", [c](const Json&) {
    metaDelete(baseDeLaCaisse(*c), AVOIR_ECARTS_KEY);
    c->etat.modifier({{"avoirEcarts", nullptr}, {"avoirConsumeFailures", Json::array()}});
    return Json(true);
  });
  // At start, gracious notes whose event reached the journal become usable.
  auto precedent = caisse.crochets.demarrerTachesFond;
  // The earlier hook is kept and called afterwards, so other modules' start-up work still runs; a
  // failed activation is only logged and does not stop that chain.
  caisse.crochets.demarrerTachesFond = [precedent](Caisse& k) {
    try {
      activerEnAttente(k);
    } catch (const std::exception& e) {
      consoleErreur("avoirs", std::string("avoirs en attente non activés : ") + e.what());
    }
    if (precedent) precedent(k);
  };
}

}  // namespace kivano
