#include <gtest/gtest.h>

#include "core/commun/empreintes.h"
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

Json etatLocal() {
  Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(kSeed));
  etat["keyMode"] = "LEGACY_JS";
  etat["privateKeyHex"] = kSeed;
  return etat;
}

// What a verifier written from the rules does with a stored record: take it as
// it stands (hash and signature aside), canonicalise, hash.
std::string hashRelu(const Json& scelle) {
  Json relu = Json::parse(scelle.dump());
  relu.erase("hash");
  relu.erase("signature");
  return sha256Hex(texteCanonique(relu));
}

TEST(ScellementRelu, LeTicketConserveEstExactementCeQuiEstHache) {
  PasDeNatifs natifs;
  Json avecNulls = test::brouillonVente();
  avecNulls["correction"] = nullptr;
  avecNulls["lines"][0]["discountCents"] = nullptr;
  avecNulls["lines"][0]["couleurEcran"] = "vert";  // not a canonical line field
  avecNulls["brouillonId"] = "b-17";               // not a canonical ticket field

  Json gratuit = test::brouillonVente();  // zero total: nothing to pay
  gratuit["lines"][0]["unitPriceCents"] = 0;
  gratuit.erase("payments");

  for (const Json& brouillon : {avecNulls, gratuit}) {
    const Json t = scellerTicket(brouillon, etatLocal(), natifs);
    EXPECT_EQ(hashRelu(t), t["hash"]) << t.dump();
    EXPECT_FALSE(t.contains("correction"));
    EXPECT_FALSE(t.contains("brouillonId"));
    EXPECT_FALSE(t["lines"][0].contains("discountCents"));
    EXPECT_FALSE(t["lines"][0].contains("couleurEcran"));
    EXPECT_TRUE(t["payments"].is_array());
  }
}

TEST(ScellementRelu, UnEnregistrementQuiNeSeRelitPasALIdentiqueEstRefuse) {
  PasDeNatifs natifs;
  // A lone surrogate has a canonical escape but cannot be stored as JSON text:
  // what would be kept is not what was hashed.
  Json z = construireCloture({{"registerId", "REG-0123456789abcdef01234567"},
                              {"kind", "Z"},
                              {"period", "2026-03-02"},
                              {"closureSeq", 1},
                              {"prevHash", hashGenese()}});
  z["period"] = std::string("2026-03\xED\xA0\x80");
  try {
    scellerEnregistrement(DOMAINE_CLOTURE, z, etatLocal(), natifs);
    FAIL() << "scellé";
  } catch (const ErreurMetier& e) {
    EXPECT_EQ(e.kind(), "ScellementIncoherent");
    EXPECT_NE(std::string(e.what()).find("Rien n'a été écrit"), std::string::npos);
  }
}

}  // namespace
}  // namespace kivano
