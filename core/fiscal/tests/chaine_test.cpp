/*
 * Seals a five-ticket chain with a locally held key. It then checks that verifierChaine reports
 * each kind of anomaly in chain order, and that an extra stored field does not break a ticket. The
 * closure and manifest builders keep only some fields, and these records are verified over their
 * whole canonical text.
 */
#include "core/fiscal/chaine.h"

#include <gtest/gtest.h>

#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/scellement_ticket.h"
#include "outils_fiscaux.h"

namespace kivano {
namespace {

const std::string& kSeed = test::kSeedLocale;
using test::PasDeNatifs;

// Five tickets signed with a key held locally.
std::vector<Json> chaineDeTickets(Json& etat) {
  PasDeNatifs natifs;
  std::vector<Json> r;
  for (int i = 0; i < 5; ++i) {
    Json t = scellerTicket(test::brouillonVente(), etat, natifs);
    etat["lastSequence"] = t["sequenceNumber"];
    etat["headHash"] = t["hash"];
    r.push_back(t);
  }
  return r;
}

// Flattens anomalies to "type@sequence", so one EXPECT_EQ checks kind, record and order together.
std::vector<std::string> types(const std::vector<AnomalieChaine>& a) {
  std::vector<std::string> r;
  for (const auto& x : a) r.push_back(x.type + "@" + x.sequence.dump());
  return r;
}

TEST(Chaine, AnomaliesDansLOrdre) {
  Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(kSeed));
  // LEGACY_JS with privateKeyHex set puts the signing seed in the state itself, while PasDeNatifs
  // offers no native key service.
  etat["keyMode"] = "LEGACY_JS";
  etat["privateKeyHex"] = kSeed;
  const std::string cle = etat["publicKeyHex"];
  const auto saine = chaineDeTickets(etat);
  EXPECT_TRUE(verifierChaine(DOMAINE_TICKET, saine, cle).empty());
  EXPECT_TRUE(verifierChaine(DOMAINE_TICKET, saine, cle, 2).empty());

  auto altere = saine;
  altere[1]["lines"][0]["label"] = "Pain complet";  // altered: signature not even checked
  altere[2]["signature"] = std::string(128, '1');   // bad signature
  altere[3]["prevHash"] = hashGenese();             // broken link (its own hash no longer matches)
  altere.erase(altere.begin() + 4);                 // nothing after 4…
  Json extra = saine[4];
  extra["sequenceNumber"] = 7;  // …then a jump, resealed (hash changes too)
  altere.push_back(extra);
  // Traced, the sequences run 1, 2, 3, 4, 7. The label change gives only hash_mismatch at 2. The
  // forged signature gives bad_signature at 3. The replaced prevHash gives both a mismatch and a
  // break at 4. Number 7 after 4 gives a mismatch and a gap.
  EXPECT_EQ(types(verifierChaine(DOMAINE_TICKET, altere, cle)),
            (std::vector<std::string>{"hash_mismatch@2", "bad_signature@3", "hash_mismatch@4",
                                      "chain_break@4", "hash_mismatch@7", "sequence_gap@7"}));
  // an extra stored field does not break a ticket
  auto enrichi = saine;
  enrichi[0]["synchronise"] = true;
  EXPECT_TRUE(verifierChaine(DOMAINE_TICKET, enrichi, cle).empty());
  // another key: every signature fails, nothing else
  EXPECT_EQ(verifierChaine(DOMAINE_TICKET, saine, std::string(64, '0')).size(), 5u);
}

TEST(Chaine, ClotureEtManifesteSeVerifientSurLeurTexteEntier) {
  Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(kSeed));
  etat["keyMode"] = "LEGACY_JS";
  etat["privateKeyHex"] = kSeed;
  PasDeNatifs natifs;
  // With these values, the empty byRateRefunds, the zero gift-card total and jetHeadHash (without
  // jetHeadSeq) are dropped, and grandTotalSalesCents becomes a string.
  Json z = construireCloture({{"registerId", "REG-0123456789abcdef01234567"},
                              {"kind", "Z"},
                              {"period", "2026-03-02"},
                              {"closureSeq", 1},
                              {"createdAtUtc", "2026-03-02T20:00:00.000Z"},
                              {"salesTtcCents", 115},
                              {"refundsTtcCents", 0},
                              {"byRate", Json::array()},
                              {"byRateRefunds", Json::array()},
                              {"byPayment", Json::array()},
                              {"ticketCount", 1},
                              {"refundCount", 0},
                              {"seqFrom", 1},
                              {"seqTo", 1},
                              {"grandTotalSalesCents", 115},
                              {"grandTotalRefundsCents", 0},
                              {"headHash", std::string(64, 'a')},
                              {"softwareVersion", "0.2.292"},
                              {"prevHash", hashGenese()},
                              {"jetHeadHash", std::string(64, 'b')},
                              {"cartesCadeauVenduesTtcCents", 0}});
  EXPECT_FALSE(z.contains("byRateRefunds"));
  EXPECT_FALSE(z.contains("cartesCadeauVenduesTtcCents"));
  EXPECT_FALSE(z.contains("jetHeadHash"));  // without jetHeadSeq
  EXPECT_EQ(z["grandTotalSalesCents"], "115");
  Json scelle = scellerEnregistrement(DOMAINE_CLOTURE, z, etat, natifs);
  EXPECT_TRUE(verifierSceau(DOMAINE_CLOTURE, scelle, etat["publicKeyHex"].get<std::string>()).empty());
  scelle["note"] = "ajout";  // a closure's canonical text is the whole record
  // The added note yields exactly one anomaly.
  EXPECT_EQ(verifierSceau(DOMAINE_CLOTURE, scelle, etat["publicKeyHex"].get<std::string>()),
            std::vector<std::string>{"hash_mismatch"});

  Json m = construireManifeste({{"formatVersion", 1},
                                {"registerId", "REG-0123456789abcdef01234567"},
                                {"archiveSeq", 1},
                                {"prevArchiveHash", hashGenese()},
                                {"ticketSeqFrom", nullptr},
                                {"files", {{{"path", "tickets.jsonl"}, {"size", 10}, {"sha256", "ab"}}}}});
  // A manifest keeps its seal under manifestHash, not hash, and a one-record chain of it still
  // verifies.
  Json ms = scellerEnregistrement(DOMAINE_MANIFESTE, m, etat, natifs);
  EXPECT_TRUE(ms.contains("manifestHash"));
  EXPECT_FALSE(ms.contains("hash"));
  EXPECT_TRUE(verifierChaine(DOMAINE_MANIFESTE, {ms}, etat["publicKeyHex"].get<std::string>()).empty());
}

}  // namespace
}  // namespace kivano
