/*
 * Pins the canonical JSON writer to exact expected bytes: key order, escaping, UTF-8 and surrogate
 * handling, and number formatting. It also checks the refusals of non-finite numbers and binary
 * values, with the message for each refusal style. Further tests cover the naming rule that turns
 * amount fields into strings, the hash and signature helpers, and the per-domain builders for
 * journal entries and tickets. Every test calls the library directly, with no till or database
 * behind it.
 */
#include "core/fiscal/canonique.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/commun/erreurs.h"
#include "core/fiscal/enregistrements.h"

namespace kivano {
namespace {

TEST(Canonique, VecteursEcritsALaMain) {
  // One value with the exact text it must produce.
  struct Cas {
    Json valeur;
    std::string attendu;
  };
  // A worked number case: 123456789012345678.0 is not representable. The nearest double is
  // 123456789012345680, since doubles there are spaced 16 apart. Its shortest round-trip digits,
  // 12345678901234568, are written plainly with a trailing zero because the value is below 1e21.
  // Integral doubles such as 2.0 and -0.0 print without a fraction.
  const std::vector<Cas> cas = {
      // keys: uppercase before lowercase, a prefix before the longer key
      {Json{{"byRateRefunds", 1}, {"byRate", 2}, {"a", 3}, {"B", 4}, {"seqTo", 5}, {"seqFrom", 6}},
       R"({"B":4,"a":3,"byRate":2,"byRateRefunds":1,"seqFrom":6,"seqTo":5})"},
      // negative amount as text, count bare, false kept, null kept, absent dropped
      {Json{{"amountCents", "-5"},
            {"tzOffsetMin", -60},
            {"giftCardIssue", false},
            {"customerId", nullptr},
            {"formatId", absent()}},
       R"({"amountCents":"-5","customerId":null,"giftCardIssue":false,"tzOffsetMin":-60})"},
      // escapes
      {Json("a\"b\\c\b\f\n\r\t\x01\x1f"), R"("a\"b\\c\b\f\n\r\t\u0001\u001f")"},
      // accents and euro sign as UTF-8, slash not escaped, DEL as itself
      {Json("Crème brûlée 3,50 € / 1\x7f"), "\"Crème brûlée 3,50 € / 1\x7f\""},
      // unpaired surrogates (generalised UTF-8) are escaped, a pair joins
      {Json(std::string("x\xED\xA0\x80y\xED\xBF\xBF")), R"("x\ud800y\udfff")"},
      {Json(std::string("\xED\xA0\xBD\xED\xB8\x80")), "\"\xF0\x9F\x98\x80\""},
      {Json::array({1, "2", Json::array(), Json::object()}), R"([1,"2",[],{}])"},
      {Json(2.0), "2"},
      {Json(-0.0), "0"},
      {Json(0.5), "0.5"},
      // shortest round-trip digits, plain between 1e-6 and 1e21, exponent outside
      {Json(0.000001), "0.000001"},
      {Json(0.000015), "0.000015"},
      {Json(-1.5e-7), "-1.5e-7"},
      {Json(1e-7), "1e-7"},
      {Json(123456789012345678.0), "123456789012345680"},
      {Json(1e21), "1e+21"},
      {Json(-2.5e300), "-2.5e+300"},
      {Json(5e-324), "5e-324"},
      {Json(0.1), "0.1"},
  };
  // Streaming the expected text names the failing case.
  for (const auto& c : cas) EXPECT_EQ(texteCanonique(c.valeur), c.attendu) << c.attendu;
}

// The keys are compared as UTF-16 code units. By UTF-8 bytes (EF before F0) or by code points,
// U+FF21 would come first. In UTF-16 the emoji's lead unit 0xD83D is below 0xFF21, so the emoji
// comes first.
TEST(Canonique, ClesHorsAsciiTrieesParUnitesUtf16) {
  // U+FF21 (one unit 0xFF21) sorts after U+1F600 (units 0xD83D 0xDE00) in UTF-16.
  Json o = {{"\xEF\xBC\xA1", 1}, {"\xF0\x9F\x98\x80", 2}};
  EXPECT_EQ(texteCanonique(o), "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBC\xA1\":1}");
}

// A non-finite number is refused even when nested in an object, always with the same message. A
// binary value gets a different message under the default style and under StyleRefus::Archive.
TEST(Canonique, Refus) {
  const Json infini = Json(std::numeric_limits<double>::infinity());
  const Json nan = Json(std::nan(""));
  for (const auto& v : {infini, nan, Json{{"n", nan}}}) {
    try {
      texteCanonique(v);
      ADD_FAILURE();
    } catch (const ErreurCanonique& e) {
      EXPECT_STREQ(e.what(), "canonicalJson: nombre non fini interdit");
    }
  }
  Json binaire = Json::binary({1, 2});
  // The inner try checks the message, then rethrows, so EXPECT_THROW also confirms that an
  // ErreurCanonique left the call.
  EXPECT_THROW(
      {
        try {
          texteCanonique(Json{{"x", binaire}});
        } catch (const ErreurCanonique& e) {
          EXPECT_STREQ(e.what(), "canonicalJson: type non supporté: binary");
          throw;
        }
      },
      ErreurCanonique);
  EXPECT_THROW(
      {
        try {
          texteCanonique(binaire, StyleRefus::Archive);
        } catch (const ErreurCanonique& e) {
          EXPECT_STREQ(e.what(), "canonicalJson: type non sérialisable (binary)");
          throw;
        }
      },
      ErreurCanonique);
}

// Fields named like qtyMilli, ...Cents and ...Ppm become strings, including inside arrays and in
// objects nested in arrays. An existing string such as "12" stays as it is. sequenceNumber keeps
// its number.
TEST(Canonique, MontantsNormalisesParLeurNom) {
  Json brut = {{"qtyMilli", 1500},
               {"unitPriceCents", -300},
               {"vatRatePpm", 200000},
               {"sequenceNumber", 7},
               {"prixRayonMilliCents", {1000, 2500}},
               {"byRate", {{{"ratePpm", 55000}, {"ttcCents", "12"}}}}};
  EXPECT_EQ(texteCanonique(normaliserMontants(brut)),
            R"({"byRate":[{"ratePpm":"55000","ttcCents":"12"}],"prixRayonMilliCents":["1000","2500"],)"
            R"("qtyMilli":"1500","sequenceNumber":7,"unitPriceCents":"-300","vatRatePpm":"200000"})");
}

TEST(Canonique, HashEtSignature) {
  // SHA-256("abc")
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 8032 test 1 key pair
  const std::string seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const std::string pub = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  EXPECT_EQ(clePubliqueDepuisSeed(seed), pub);
  const std::string h = sha256Hex("{}");
  const std::string sig = signerHash(h, seed);
  // 128 hex characters, that is 64 signature bytes.
  EXPECT_EQ(sig.size(), 128u);
  EXPECT_EQ(sig, signerHash(h, seed));  // deterministic
  EXPECT_TRUE(verifierSignature(h, sig, pub));
  EXPECT_TRUE(verifierSignature(h, sig, enMinuscules(pub)));
  // never the raw digest, never a malformed input as an error
  EXPECT_FALSE(verifierSignature(h.substr(0, 63) + "0", sig, pub));
  EXPECT_FALSE(verifierSignature(h, sig.substr(0, 126), pub));
  EXPECT_FALSE(verifierSignature(h, sig, "zz"));
  // A seed of the wrong length throws instead of signing.
  EXPECT_THROW(signerHash(h, "1234"), std::invalid_argument);
}

// The payload object is turned into canonical text with its keys sorted, so "from" comes before
// "to". It is stored as a string, which is why it appears escaped inside the entry's text. The
// expected text has prevHash but neither hash nor signature.
TEST(Canonique, EntreeJetEmbarqueSonPayloadEnTexte) {
  Json e =
      construireEntreeJet("REG-0123456789abcdef01234567", 3, "VERSION_CHANGE", "2026-03-02T08:15:00.000Z",
                          nullptr, Json{{"to", "0.2.292"}, {"from", "0.2.291"}}, hashGenese());
  EXPECT_EQ(
      texteCanoniqueDe(DOMAINE_JET, e),
      R"({"eventType":"VERSION_CHANGE","occurredAtUtc":"2026-03-02T08:15:00.000Z","operatorId":null,)"
      R"("payloadCanonical":"{\"from\":\"0.2.291\",\"to\":\"0.2.292\"}","prevHash":")" +
          hashGenese() +
          R"(","registerId":"REG-0123456789abcdef01234567","sequenceNumber":3,"softwareVersion":"0.2.292"})");
}

TEST(Canonique, MontantsDuPayloadJetCommeCeuxDUnTicket) {
  auto entree = [](const Json& payload) {
    return construireEntreeJet("REG-x", 1, "CASH_IN", "2026-03-02T08:15:00.000Z", nullptr, payload,
                               hashGenese());
  };
  // Accepted payload amounts are an integer, an integer string (negative allowed), null, and a mix
  // of both inside a nested array.
  for (const Json& bon : {Json{{"montantCents", 1250}}, Json{{"montantCents", "-300"}},
                          Json{{"montantCents", nullptr}}, Json{{"l", {{{"prixMilliCents", {1, "2"}}}}}}})
    EXPECT_NO_THROW(entree(bon)) << bon.dump();
  // Refused payload amounts are a fraction, 1e300, a comma decimal, "-0", a boolean, the largest
  // uint64, and a fraction deep in a nested array. Each is refused with an ErreurMetier naming
  // whole cents.
  for (const Json& mauvais :
       {Json{{"montantCents", 12.5}}, Json{{"montantCents", 1e300}}, Json{{"montantCents", "12,50"}},
        Json{{"montantCents", "-0"}}, Json{{"montantCents", true}},
        Json{{"montantCents", std::numeric_limits<uint64_t>::max()}},
        Json{{"detail", {{{"ecartCents", {1, 0.5}}}}}}}) {
    try {
      entree(mauvais);
      ADD_FAILURE() << mauvais.dump();
    } catch (const ErreurMetier& e) {
      EXPECT_NE(std::string(e.what()).find("pas un nombre entier de centimes"), std::string::npos);
    }
  }
}

// The ticket text keeps only its own fields. productId, discountLabel (even as null), rendu, hash,
// signature and caisseWeb are dropped. customerId and originTicketId are added as null. Amounts
// become strings, while sequenceNumber and tzOffsetMin stay numbers.
TEST(Canonique, TicketNeGardeQueSesChamps) {
  Json t = {{"registerId", "REG-x"},
            {"sequenceNumber", 1},
            {"ticketType", "SALE"},
            {"businessDate", "2026-03-02"},
            {"timestampUtc", "2026-03-02T08:15:00.000Z"},
            {"tzOffsetMin", 60},
            {"operatorId", "c1"},
            {"operatorLabel", "Léa"},
            {"operatorRole", "caissier"},
            {"lines",
             {{{"variantId", nullptr},
               {"label", "Pain"},
               {"qtyMilli", 1000},
               {"unitPriceCents", 115},
               {"vatRatePpm", 55000},
               {"lineTotalCents", 115},
               {"giftCardIssue", false},
               {"productId", "ignoré"},
               {"discountLabel", nullptr}}}},
            {"totals",
             {{"totalCents", 115},
              {"byRate", {{{"ratePpm", 55000}, {"ttcCents", 115}, {"htCents", 109}, {"vatCents", 6}}}}}},
            {"payments", {{{"method", "cash"}, {"amountCents", 115}, {"rendu", 85}}}},
            {"prevHash", hashGenese()},
            {"softwareVersion", "0.2.292"},
            {"hash", "x"},
            {"signature", "y"},
            {"caisseWeb", true}};
  EXPECT_EQ(
      texteCanoniqueDe(DOMAINE_TICKET, t),
      R"({"businessDate":"2026-03-02","customerId":null,"lines":[{"giftCardIssue":false,"label":"Pain",)"
      R"("lineTotalCents":"115","qtyMilli":"1000","unitPriceCents":"115","variantId":null,"vatRatePpm":"55000"}],)"
      R"("operatorId":"c1","operatorLabel":"Léa","operatorRole":"caissier","originTicketId":null,)"
      R"("payments":[{"amountCents":"115","method":"cash"}],"prevHash":")" +
          hashGenese() +
          R"(","registerId":"REG-x","sequenceNumber":1,"softwareVersion":"0.2.292","ticketType":"SALE",)"
          R"("timestampUtc":"2026-03-02T08:15:00.000Z","totals":{"byRate":[{"htCents":"109","ratePpm":"55000",)"
          R"("ttcCents":"115","vatCents":"6"}],"totalCents":"115"},"tzOffsetMin":60})");
}

}  // namespace
}  // namespace kivano
