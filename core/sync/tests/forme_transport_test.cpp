/*
 * Checks the transport form against fixed expectations. Fingerprints of converted records must
 * equal sha256 values computed outside this code, and conversion must round-trip. Large integers
 * travel as {"$b": decimal text}, a "$d" mark unwraps to its text, and unreadable marks throw
 * ErreurMetier.
 */
#include "core/sync/forme_transport.h"

#include <gtest/gtest.h>

#include "core/commun/erreurs.h"

namespace kivano {
namespace {

// Fingerprints computed with python3: sha256 of json.dumps(sort_keys=True,
// separators=(",", ":"), ensure_ascii=False), what the server computes too.
TEST(FormeTransport, EmpreintesCommeUnAutreLangageLesCalcule) {
  const struct {
    const char* enregistrement;
    const char* empreinte;
  } cas[] = {
      {R"({"id":"CM-1","amountCents":1250,"createdAt":"2026-12-15T10:00:00.000Z","motif":"Fond de caisse","operateur":null})",
       "ba4494a63388eb8f9bbb95e5663cdd0e99aeb9e4e06fc1ac49b67e8ba18006b3"},
      {R"({"zeta":[3,{"b":2,"a":1}],"alpha":"Épicerie « Lou » — 5 €","n":-7,"vrai":true})",
       "78fbf149731d03d5630ff09f0639ecbf317718dd29561faaec593ffbe9b2c425"},
      {R"({"grand":9007199254740993,"petit":9007199254740991})",
       "b118adeddbd6100210a660cbf83af6f9c3cba712303e04741afb00bf5dca64b3"},
  };
  for (const auto& c : cas) {
    // Fingerprints are taken on the transport form, so the cases cover key order, non-ASCII text
    // and integers on both sides of the double precision limit.
    const Json e = versFormeTransport(Json::parse(c.enregistrement));
    EXPECT_EQ(empreinteEnregistrement(e), c.empreinte) << c.enregistrement;
  }
}

TEST(FormeTransport, AllerRetourEtMarquesIllisibles) {
  const Json record = Json::parse(
      R"({"n":-9007199254740993,"m":9223372036854775807,"s":"9007199254740993","l":[1,{"x":-3}],"d":null})");
  const Json t = versFormeTransport(record);
  EXPECT_EQ(t["n"], Json({{"$b", "-9007199254740993"}}));
  EXPECT_EQ(t["m"], Json({{"$b", "9223372036854775807"}}));
  // A digit string stays a string and only numbers get the mark, so the round trip restores the
  // record exactly.
  EXPECT_EQ(t["s"], "9007199254740993");
  EXPECT_EQ(depuisFormeTransport(t), record);
  EXPECT_EQ(depuisFormeTransport(Json::parse(R"({"le":{"$d":"2026-12-15T10:00:00.000Z"}})")),
            Json::parse(R"({"le":"2026-12-15T10:00:00.000Z"})"));
  // An object that only looks like a mark keeps its members.
  const Json pasUneMarque = Json::parse(R"({"$b":"12","autre":1})");
  EXPECT_EQ(depuisFormeTransport(pasUneMarque), pasUneMarque);
  // The cases are a non-digit character, an empty value and a 20-digit value above the int64
  // maximum.
  for (const char* illisible : {R"({"$b":"12a"})", R"({"$b":""})", R"({"$b":"99999999999999999999"})"})
    EXPECT_THROW(depuisFormeTransport(Json::parse(illisible)), ErreurMetier) << illisible;
}

}  // namespace
}  // namespace kivano
