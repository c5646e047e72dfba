/*
 * Writes a synthetic year of till history into a folder through the same sealing, closure and
 * journal code that a live till uses. HorlogeFixee points the till's clock at g_horloge, so every
 * record carries the simulated time. For each day, ecrireCaisseAnnee sets that clock to the
 * morning and writes the day's tickets and journal entries through Ecrivain. It then moves the
 * clock to the evening and seals the Z and any periodic closures that are due. Ecrivain writes in
 * batches of kLot records; each batch reads and saves the fiscal state in its own transaction,
 * then hands that state to the witness and to IdentiteFiscale.
 */
#include "core/caisse/pilote/caisse_annee.h"

#include <atomic>
#include <memory>

#include "core/caisse/pilote/caisse_autonome.h"
#include "core/clients/fiches_clients.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/temoin.h"
#include "core/etat/base_caisse.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/cloture_journaliere.h"
#include "core/fiscal/clotures_periodiques.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/scellement_ticket.h"

namespace kivano {
namespace {

constexpr int64_t kJour = 24LL * 3600 * 1000;
// For example, 12 000 tickets are written in three transactions of 5000, 5000 and 2000.
constexpr int64_t kLot = 5000;  // records per transaction

// The clock the till reads while the history is written.
std::atomic<int64_t> g_horloge{0};

// While this object lives, the till's clock reads g_horloge; the destructor hands the clock back
// by passing nullptr.
struct HorlogeFixee {
  explicit HorlogeFixee(int64_t debut) {
    g_horloge = debut;
    fixerHorlogePourTests([] { return g_horloge.load(); });
  }
  ~HorlogeFixee() { fixerHorlogePourTests(nullptr); }
};

std::string ean13(int64_t n) {
  // Twelve digits: "200" followed by the last nine digits of 1 000 000 000 + n, which stays twelve
  // long only while n is below 1 000 000 000. The EAN-13 check digit is then appended, with
  // weights 1 and 3 alternating. Example n = 5: "200000000005", weighted sum 2 + 5 × 3 = 17, check
  // (10 − 7) % 10 = 3, giving "2000000000053".
  std::string c = "200" + std::to_string(1000000000LL + n).substr(1);
  int somme = 0;
  for (size_t i = 0; i < 12; ++i) somme += (c[i] - '0') * (i % 2 ? 3 : 1);
  c.push_back(static_cast<char>('0' + (10 - somme % 10) % 10));
  return c;
}

Json article(int64_t i, int64_t codesEnPlus) {
  const std::string id = "v-" + std::to_string(i);
  Json codes = Json::array(
      {Json{{"id", "b-" + std::to_string(i)}, {"code", ean13(i)}, {"type", "EAN13"}, {"isPrimary", true}}});
  // Only the first codesEnPlus articles get a second code, built from 10 000 000 + i so it stays
  // apart from the primary codes while there are fewer than 10 000 000 articles.
  if (i < codesEnPlus)
    codes.push_back(Json{{"id", "b2-" + std::to_string(i)},
                         {"code", ean13(10000000 + i)},
                         {"type", "EAN13"},
                         {"isPrimary", false}});
  // Prices run from 100 to 100 + 399 × 5 = 2095 cents, and every seventh article falls in
  // "Boissons".
  return Json{{"id", "p-" + id},
              {"name", "Article n° " + std::to_string(i)},
              {"category", i % 7 == 0 ? "Boissons" : "Épicerie"},
              {"variants", Json::array({Json{{"id", id},
                                             {"sku", "SKU" + std::to_string(i)},
                                             {"priceCents", 100 + (i % 400) * 5},
                                             {"vatRatePpm", i % 3 == 0 ? 200000 : 55000},
                                             {"barcodes", codes}}})}};
}

Json ticket(int64_t i, const std::string& jour, int64_t quandMs, int64_t articles) {
  // Two articles per ticket are derived from i, and max(…, 1) keeps the modulo defined when there
  // are no articles. Example: i = 3 with 1000 articles gives a = 3 and b = 23 757 % 1000 = 757.
  const int64_t a = i % std::max<int64_t>(articles, 1), b = (i * 7919) % std::max<int64_t>(articles, 1);
  // Same price formula as article(), so ticket lines match the catalogue; in the example, pa = 115
  // and pb = 100 + 357 × 5 = 1885.
  const int64_t pa = 100 + (a % 400) * 5, pb = 100 + (b % 400) * 5;
  // Every fiftieth ticket, starting with i = 0, is a refund.
  const bool remboursement = i % 50 == 0;
  // The single payment is 2 × pa + pb, matching two units of a and one of b (2 × 115 + 1885 = 2115
  // in the example); an i divisible by 3 pays cash and the others pay by card.
  return {{"ticketType", remboursement ? "REFUND" : "SALE"},
          {"businessDate", jour},
          {"timestampUtc", isoUtc(quandMs)},
          {"tzOffsetMin", 60},
          {"operatorId", "c1"},
          {"operatorLabel", "Léa"},
          {"operatorRole", "caissier"},
          {"lines",
           {{{"variantId", "v-" + std::to_string(a)},
             {"label", "Article n° " + std::to_string(a)},
             {"qtyMilli", 2000},
             {"unitPriceCents", pa},
             {"vatRatePpm", a % 3 == 0 ? 200000 : 55000}},
            {{"variantId", "v-" + std::to_string(b)},
             {"label", "Article n° " + std::to_string(b)},
             {"qtyMilli", 1000},
             {"unitPriceCents", pb},
             {"vatRatePpm", b % 3 == 0 ? 200000 : 55000}}}},
          {"payments", {{{"method", i % 3 ? "card" : "cash"}, {"amountCents", 2 * pa + pb}}}}};
}

// Ordinary entries of a business day, in turn.
Json entreeJournal(int64_t i, std::string& type) {
  // Types cycle on i % 4, so a run of entries holds about a quarter of each of the four types.
  switch (i % 4) {
    case 0:
      type = "CASH_IN";
      return Json{{"amountCents", 1000 + i % 900}, {"motif", "Appoint"}};
    case 1:
      type = "DUPLICATA";
      return Json{{"sequenceNumber", i}, {"motif", "Demande client"}};
    case 2:
      type = "CATALOGUE_CHANGE";
      return Json{{"variantId", "v-" + std::to_string(i % 1000)}, {"champ", "priceCents"}};
    default:
      type = "CASH_OUT";
      return Json{{"amountCents", 500 + i % 700}, {"motif", "Dépense"}};
  }
}

// Sealed records written in batches through one fiscal state, the witness following each commit.
class Ecrivain {
 public:
  Ecrivain(IdentiteFiscale& identite, BaseLocale& base, CommandesNatives& natives)
      : identite_(identite), base_(base), natives_(natives) {}

  void tickets(int64_t premier, int64_t n, const std::string& jour, int64_t debutMs, int64_t articles) {
    for (int64_t fait = 0; fait < n;) {
      const int64_t lot = std::min(kLot, n - fait);
      lot_({magasins::TICKETS, META}, [&](Transaction& tx, Json& etat) {
        for (int64_t k = 0; k < lot; ++k, ++fait) {
          const int64_t i = premier + fait;
          // Tickets are 20 s apart from debutMs, and fait keeps counting across batches. The state
          // is updated in memory, so each ticket chains onto the one before it.
          Json t = scellerTicket(ticket(i, jour, debutMs + fait * 20000, articles), etat, natives_);
          etat["lastSequence"] = t["sequenceNumber"];
          etat["headHash"] = t["hash"];
          tx.add(magasins::TICKETS, t);
        }
      });
    }
  }

  void journal(int64_t premier, int64_t n, int64_t debutMs) {
    for (int64_t fait = 0; fait < n;) {
      const int64_t lot = std::min(kLot, n - fait);
      lot_({magasins::JET, META}, [&](Transaction& tx, Json& etat) {
        for (int64_t k = 0; k < lot; ++k, ++fait) {
          std::string type;
          const Json charge = entreeJournal(premier + fait, type);
          // The sequence and the previous hash come from the fiscal state: the sequence starts at
          // 1 and the previous hash is hashGenese() when the chain is empty. Entries are 40 s
          // apart.
          const int64_t seq = etat.value("lastJetSeq", int64_t{0}) + 1;
          const Json e =
              construireEntreeJet(texteDe(etat, "registerId"), seq, type, isoUtc(debutMs + fait * 40000),
                                  "c1", charge, etat.value("prevJetHash", hashGenese()));
          const Json scelle = scellerEnregistrement(DOMAINE_JET, e, etat, natives_);
          etat["lastJetSeq"] = seq;
          etat["prevJetHash"] = scelle["hash"];
          tx.add(magasins::JET, scelle);
        }
      });
    }
  }

 private:
  void lot_(const std::vector<std::string>& magasins, const std::function<void(Transaction&, Json&)>& fn) {
    // The state is saved in the same transaction as the records, so the two cannot diverge. After
    // the commit, the witness follows the state and the identity adopts it, and the next batch
    // starts from there.
    identite_.dansLaFile([&] {
      const Json etat = base_.ecrire(magasins, [&](Transaction& tx) {
        // The fiscal state must already exist in META; each batch reads the version saved by the
        // batch before.
        Json e = *tx.get(META, Json(CLE_ETAT_FISCAL));
        fn(tx, e);
        tx.put(META, e, Json(CLE_ETAT_FISCAL));
        return e;
      });
      suivreEtatFiscal(base_, etat);
      identite_.adopter(etat);
    });
  }

  IdentiteFiscale& identite_;
  BaseLocale& base_;
  CommandesNatives& natives_;
};

}  // namespace

std::string codeArticleAnnee(int64_t rang) { return ean13(rang); }

BilanAnnee ecrireCaisseAnnee(const std::filesystem::path& dossier, const TailleAnnee& taille,
                             const std::function<void(const std::string&)>& progres) {
  auto dire = [&](const std::string& s) {
    if (progres) progres(s);
  };
  // At least one day is needed, and no count may be negative.
  if (taille.jours < 1 || taille.tickets < 0 || taille.entreesJournal < 0 || taille.articles < 0 ||
      taille.clients < 0)
    throw ErreurMetier("Taille de l'historique invalide.");
  std::filesystem::create_directories(dossier);

  // The history ends yesterday; the till is paired on its first business day.
  const int64_t aujourdhui = maintenantMs() / kJour * kJour;
  // aujourdhui is today's UTC midnight; with jours = 300 the first day is 300 days back, so the
  // last day written is yesterday.
  const int64_t premierJour = aujourdhui - static_cast<int64_t>(taille.jours) * kJour;
  // The catalogue and customers are stamped at 07:00 of the first day.
  HorlogeFixee horloge(premierJour + 7 * 3600 * 1000);
  BilanAnnee bilan;

  CaisseAutonome autonome(dossier, false);
  Caisse& caisse = autonome.caisse();
  BaseLocale& base = basesDeLaCaisse(caisse).db();
  IdentiteFiscale& identite = identiteFiscale(caisse);
  // A folder that already holds a sealed ticket is refused before anything is written.
  if (identite.etat().value("lastSequence", int64_t{0}) != 0)
    throw ErreurMetier("Ce dossier contient déjà une caisse : rien n'a été écrit.");
  CommandesNatives& natives = caisse.natives;
  Ecrivain ecrivain(identite, base, natives);

  // Catalogue and customers.
  const int64_t codesEnPlus = std::max<int64_t>(0, taille.codesBarres - taille.articles);
  // With the default sizes, 60 000 − 50 000 = 10 000 articles get a second barcode; fewer codes
  // than articles gives none.
  for (int64_t i = 0; i < taille.articles;) {
    base.ecrire({magasins::CATALOGUE}, [&](Transaction& tx) {
      for (int64_t k = 0; k < kLot && i < taille.articles; ++k, ++i)
        tx.put(magasins::CATALOGUE, article(i, codesEnPlus));
    });
  }
  bilan.articles = taille.articles;
  for (int64_t i = 0; i < taille.clients;) {
    base.ecrire({magasins::CUSTOMERS}, [&](Transaction& tx) {
      for (int64_t k = 0; k < kLot && i < taille.clients; ++k, ++i) {
        const std::string n = std::to_string(i);
        const Json serveur{{"id", "cli-" + n},
                           {"prenom", "Prénom" + n},
                           {"nom", "Nom" + std::to_string(i % 3000)},
                           {"telephone", "06" + std::to_string(10000000 + i)},
                           {"barcode", "CF" + std::to_string(100000 + i)}};
        enregistrerClient(tx, clientDepuisServeur(serveur, "points"));
      }
    });
  }
  bilan.clients = taille.clients;
  dire("catalogue et clients écrits");

  // Closures read the fixed clock, journal through logJet and take their business date from the
  // first ten characters of the UTC ISO time.
  ContexteCloture contexte{
      identite,
      base,
      natives,
      [] { return g_horloge.load(); },
      [&](const std::string& type, const Json& payload) { logJet(caisse, type, payload); },
      [](int64_t ms) { return isoUtc(ms).substr(0, 10); }};

  int64_t tickets = 0, entrees = 0;
  for (int j = 0; j < taille.jours; ++j) {
    const int64_t jourMs = premierJour + j * kJour;
    const std::string jour = isoUtc(jourMs).substr(0, 10);
    // The cumulative division spreads the remainder: 10 tickets over 3 days give 3, 3 and 4, and
    // the days always add up exactly to taille.tickets.
    const int64_t nT = taille.tickets * (j + 1) / taille.jours - tickets;
    const int64_t nJ = taille.entreesJournal * (j + 1) / taille.jours - entrees;
    // Sales start at 08:00, and the day's journal entries start 10 s later.
    g_horloge = jourMs + 8 * 3600 * 1000;
    ecrivain.tickets(tickets, nT, jour, jourMs + 8 * 3600 * 1000, taille.articles);
    ecrivain.journal(entrees, nJ, jourMs + 8 * 3600 * 1000 + 10000);
    tickets += nT;
    entrees += nJ;
    // The clock moves to 20:00 so that the Z and the closures come after all of the day's records.
    g_horloge = jourMs + 20 * 3600 * 1000;
    cloturerZ(contexte, jour);
    ++bilan.clotures;
    // The monthly and yearly closures due, as the till seals them after a Z.
    bilan.periodiques += static_cast<int64_t>(assurerCloturesPeriodiques(contexte).scellees.size());
    // A progress line is given every 30 days and on the last day.
    if ((j + 1) % 30 == 0 || j + 1 == taille.jours)
      dire("jour " + std::to_string(j + 1) + "/" + std::to_string(taille.jours) + " : " +
           std::to_string(tickets) + " tickets, " + std::to_string(entrees) + " entrées");
  }
  // One last pass at today's midnight seals the closures that fall due only once the final day is
  // over.
  g_horloge = aujourdhui;
  bilan.periodiques += static_cast<int64_t>(assurerCloturesPeriodiques(contexte).scellees.size());
  // Waits for the witness writes before returning.
  attendreTemoins();
  bilan.tickets = tickets;
  // Taken from the chain's last sequence, so it counts every jet entry, including those the
  // closures journalled, not only the entreeJournal ones.
  bilan.entreesJournal = identite.etat().value("lastJetSeq", int64_t{0});
  return bilan;
}

}  // namespace kivano
