// The canonical text read straight from a stored record must be the one the
// decoded record gives, byte for byte, or the reader must step aside.
#include "core/fiscal/canonique_stockee.h"

#include <gtest/gtest.h>

#include <random>

#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"

using namespace kivano;

namespace {

// A ticket as stored, holding what the canonical form drops or reshapes: an extra "display" key on
// a line, an acompte object with an unknown key, a negative unit price, quotes, guillemets and a
// newline in labels, and placeholder hash and signature. The reader and the decoded path must
// agree on all of it.
Json ticketType() {
  return Json{{"registerId", "REG-1"},
              {"sequenceNumber", 12},
              {"ticketType", "SALE"},
              {"businessDate", "2026-03-02"},
              {"timestampUtc", "2026-03-02T08:15:00.000Z"},
              {"tzOffsetMin", 60},
              {"operatorId", "c1"},
              {"operatorLabel", "Léa « la boulangère »"},
              {"lines",
               {{{"variantId", "v-1"},
                 {"label", "Baguette"},
                 {"qtyMilli", 2000},
                 {"unitPriceCents", 120},
                 {"vatRatePpm", 55000},
                 {"lineTotalCents", 240},
                 {"display", "ignoré"}},
                {{"variantId", nullptr},
                 {"label", "Montant libre \"x\"\n"},
                 {"qtyMilli", 1000},
                 {"unitPriceCents", -150},
                 {"acompte", {{"acompteId", "a1"}, {"role", "solde"}, {"autre", 1}}}}}},
              {"totals",
               {{"totalCents", 90},
                {"byRate", {{{"ratePpm", 55000}, {"ttcCents", 90}, {"htCents", 85}, {"vatCents", 5}}}}}},
              {"payments", {{{"method", "cash"}, {"amountCents", 90}, {"instrumentRef", nullptr}}}},
              {"prevHash", std::string(64, '0')},
              {"hash", std::string(64, 'a')},
              {"signature", std::string(128, 'b')},
              {"softwareVersion", "0.2.292"}};
}

// A journal entry whose payload is already canonical text, so the reader has to carry that string
// through as an escaped string value.
Json entreeType() {
  return Json{{"registerId", "REG-1"},        {"sequenceNumber", 3},
              {"eventType", "CASH_IN"},       {"occurredAtUtc", "2026-03-02T08:15:00.000Z"},
              {"operatorId", nullptr},        {"payloadCanonical", "{\"amountCents\":\"500\"}"},
              {"softwareVersion", "0.2.292"}, {"prevHash", std::string(64, '0')},
              {"hash", std::string(64, 'c')}, {"signature", std::string(128, 'd')}};
}

// What the decoded path says: the canonical text, or nothing when it refuses.
std::optional<std::string> attendu(std::string_view domaine, const std::string& texte) {
  // Any exception maps to nullopt, whether it comes from malformed JSON or from a refusal in
  // texteCanoniqueDe, so comparer can flag a text the reader took but the decoded path rejects.
  try {
    return texteCanoniqueDe(domaine, Json::parse(texte));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// True when the reader took the text.
bool comparer(std::string_view domaine, const std::string& texte) {
  // A taken text must also be accepted by the decoded path and give the same canonical bytes. The
  // abrege must hold each of the sequence, previous-hash and hash fields exactly when the parsed
  // record does.
  EnregistrementLu lu;
  if (!lireEnregistrementStocke(domaine, texte, lu)) return false;  // stepped aside: the full path decides
  const auto ref = attendu(domaine, texte);
  EXPECT_TRUE(ref.has_value()) << texte;
  // Returns true even after a failed expectation, so the caller's count still reflects what the
  // reader took.
  if (!ref) return true;
  EXPECT_EQ(lu.canonique, *ref) << texte;
  const Json e = Json::parse(texte);
  for (const char* c : {champSequence(domaine), champHashPrecedent(domaine), champHash(domaine)})
    EXPECT_EQ(lu.abrege.contains(c), e.contains(c)) << c;
  // The stored hash comes back only when it is a string. A missing or non-string hash must leave
  // hashStocke empty.
  EXPECT_EQ(lu.hashStocke, e.value(champHash(domaine), Json("")).is_string()
                               ? e.value(champHash(domaine), std::string())
                               : std::string());
  return true;
}

}  // namespace

// Each variant sits at an edge of the fast reader. ticketType has no customerId, so sansClient is
// the base record. Others are a correction with a character outside the BMP, totals absent or of
// the wrong types, a non-object line beside a string acompte, integers at the uint64 and int64
// limits, control characters with backslash and slash in a label, and a journal operatorId that is
// either set or absent.
TEST(CanoniqueStockee, MemeTexteQueLeCheminComplet) {
  Json sansClient = ticketType();
  sansClient.erase("customerId");
  Json avecCorrection = ticketType();
  avecCorrection["correction"] = {
      {"ancienCents", {100, -5}}, {"motif", "erreur 😀"}, {"lignes", {{{"qtyMilli", 3}}}}};
  Json totauxAbsents = ticketType();
  totauxAbsents.erase("totals");
  Json totauxBizarres = ticketType();
  totauxBizarres["totals"] = {{"totalCents", "90"}, {"byRate", "aucun"}};
  Json ligneNonObjet = ticketType();
  ligneNonObjet["lines"].push_back("texte");
  ligneNonObjet["lines"][0]["acompte"] = "a-2";
  Json grandsNombres = ticketType();
  grandsNombres["totals"]["totalCents"] = UINT64_MAX;
  grandsNombres["tzOffsetMin"] = INT64_MIN;
  Json controles = ticketType();
  controles["operatorLabel"] = std::string("a\x01\x1f\t\\/b");
  Json entreeOperateur = entreeType();
  entreeOperateur["operatorId"] = "c1";
  Json entreeSansOperateur = entreeType();
  entreeSansOperateur.erase("operatorId");

  const std::vector<std::pair<std::string_view, Json>> cas = {
      {DOMAINE_TICKET, ticketType()},  {DOMAINE_TICKET, sansClient},      {DOMAINE_TICKET, avecCorrection},
      {DOMAINE_TICKET, totauxAbsents}, {DOMAINE_TICKET, totauxBizarres},  {DOMAINE_TICKET, ligneNonObjet},
      {DOMAINE_TICKET, grandsNombres}, {DOMAINE_TICKET, controles},       {DOMAINE_JET, entreeType()},
      {DOMAINE_JET, entreeOperateur},  {DOMAINE_JET, entreeSansOperateur}};
  for (const auto& [domaine, e] : cas) {
    const std::string texte = e.dump();
    EnregistrementLu lu;
    // Unlike the random test, every case here must be taken. The direct check compares against the
    // in-memory record, and comparer compares against the text parsed back.
    ASSERT_TRUE(lireEnregistrementStocke(domaine, texte, lu)) << texte;
    EXPECT_EQ(lu.canonique, texteCanoniqueDe(domaine, e)) << texte;
    comparer(domaine, texte);
  }
}

// Each text must be refused so the full path decides. The cases are a fraction, negative zero, an
// exponent, a duplicated key, an integer beyond 64 bits, a lone surrogate escape, an object where
// the lines list belongs, a non-object root and truncated JSON.
TEST(CanoniqueStockee, LaisseAuCheminCompletCeQuIlNePrendPas) {
  const std::string base = ticketType().dump();
  auto remplacer = [&](const std::string& de, const std::string& par) {
    std::string t = base;
    // Only the first occurrence is replaced. The patterns assume the compact form dump writes,
    // with no space after the colon.
    t.replace(t.find(de), de.size(), par);
    return t;
  };
  const std::vector<std::string> textes = {
      remplacer("\"tzOffsetMin\":60", "\"tzOffsetMin\":60.5"),
      remplacer("\"tzOffsetMin\":60", "\"tzOffsetMin\":-0"),
      remplacer("\"tzOffsetMin\":60", "\"tzOffsetMin\":1e3"),
      remplacer("\"tzOffsetMin\":60", "\"tzOffsetMin\":60,\"tzOffsetMin\":61"),
      remplacer("\"tzOffsetMin\":60", "\"tzOffsetMin\":99999999999999999999"),
      remplacer("\"operatorId\":\"c1\"", "\"operatorId\":\"\\ud800\""),
      [] {
        Json t = ticketType();
        t["lines"] = Json{{"a", t["lines"][0]}};  // an object where a list belongs
        return t.dump();
      }(),
      "[1,2]",
      "{\"sequenceNumber\":1",
  };
  for (const auto& t : textes) {
    EnregistrementLu lu;
    EXPECT_FALSE(lireEnregistrementStocke(DOMAINE_TICKET, t, lu)) << t;
  }
  EnregistrementLu lu;
  // A closure record is refused here, even a minimal one.
  EXPECT_FALSE(lireEnregistrementStocke(DOMAINE_CLOTURE, "{\"closureSeq\":1}", lu));
  // Escapes the store never writes but JSON allows are read as the decoded text.
  comparer(DOMAINE_TICKET, remplacer("\"operatorId\":\"c1\"", "\"operatorId\":\"\\u00e9\\ud83d\\ude00\\/\""));
}

// Records altered at random: whatever the reader takes must match the decoded path.
TEST(CanoniqueStockee, AlterationsAleatoires) {
  // The fixed seed makes every run apply the same alterations, so a failure replays.
  std::mt19937 hasard(20261215);
  const std::vector<Json> valeurs = {nullptr,
                                     true,
                                     false,
                                     0,
                                     -1,
                                     42,
                                     INT64_MAX,
                                     "",
                                     "é\"\\",
                                     Json::array(),
                                     Json::object(),
                                     Json{{"xCents", 5}, {"y", {1, 2}}},
                                     Json{1, "2", nullptr}};
  // Some of these names are absent from one or both record types (customerId, correction,
  // originTicketId). Setting one adds a new key, and erasing one may change nothing.
  const std::vector<std::string> champs = {"sequenceNumber", "customerId", "lines",       "totals",
                                           "payments",       "correction", "prevHash",    "hash",
                                           "signature",      "operatorId", "tzOffsetMin", "originTicketId"};
  int pris = 0;
  for (int i = 0; i < 3000; ++i) {
    // One record in four is a journal entry. The line and payment edits only apply to tickets.
    const bool jet = i % 4 == 0;
    Json e = jet ? entreeType() : ticketType();
    for (int k = 0; k < 3; ++k) {
      const std::string& c = champs[hasard() % champs.size()];
      const Json& v = valeurs[hasard() % valeurs.size()];
      // Each of the three edits does one of four things: erase the field, overwrite it with a
      // sample value, set a random field on one of the two lines, or append a value to payments.
      switch (hasard() % 4) {
        case 0:
          e.erase(c);
          break;
        case 1:
          e[c] = v;
          break;
        case 2:
          if (!jet && e["lines"].is_array() && e["lines"].size() == 2)
            e["lines"][hasard() % 2][champs[hasard() % champs.size()]] = v;
          break;
        default:
          if (!jet && e["payments"].is_array()) e["payments"].push_back(v);
      }
    }
    // The bool from comparer adds 1 for each record the reader took.
    pris += comparer(jet ? DOMAINE_JET : DOMAINE_TICKET, e.dump());
  }
  EXPECT_GT(pris, 1500);  // most altered records still go the fast way, so the comparison bites
}
