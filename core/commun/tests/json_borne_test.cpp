/*
 * Checks lireJsonBorne's refusals with their exact French messages. Nesting past the limit is
 * refused before parsing, whatever the text's size and whether it is closed. Brackets inside
 * strings are ignored. Size limits show in bytes or Mo, malformed text is refused, and the tests
 * also cover the nullopt form and exact 64-bit integers.
 */
#include "core/commun/json_borne.h"

#include <gtest/gtest.h>

namespace kivano {
namespace {

// Builds `niveaux` openers followed by as many closers, so the depth equals `niveaux`.
std::string imbrique(std::size_t niveaux, const std::string& ouvre = "[", const std::string& ferme = "]") {
  std::string t;
  t.reserve(niveaux * (ouvre.size() + ferme.size()));
  for (std::size_t i = 0; i < niveaux; ++i) t += ouvre;
  for (std::size_t i = 0; i < niveaux; ++i) t += ferme;
  return t;
}

// Gives what() of the refusal, or "" when the text is accepted.
std::string messageDe(std::string_view texte, std::size_t profondeur = kProfondeurJsonMax,
                      std::size_t taille = kTailleJsonMax) {
  try {
    lireJsonBorne(texte, profondeur, taille);
  } catch (const ErreurJson& e) {
    return e.what();
  }
  return "";
}

TEST(JsonBorne, ImbricationProfondeRefuseeAvantLAnalyse) {
  const std::string trop = "Données refusées : le JSON imbrique plus de 64 niveaux.";
  EXPECT_EQ(messageDe(imbrique(100000)), trop);
  EXPECT_EQ(messageDe(imbrique(100000, "{\"a\":", "}")), trop);
  // The object adds one level to the 65 arrays.
  EXPECT_EQ(messageDe("{\"args\":" + imbrique(65) + "}"), trop);  // 66 levels
  // Unclosed: refused by the count, not left to the parser.
  EXPECT_EQ(messageDe(std::string(1000000, '[')), trop);
  EXPECT_EQ(messageDe(imbrique(65)), trop);
  // A text exactly at the limit is accepted and dumps back unchanged.
  EXPECT_EQ(lireJsonBorne(imbrique(64)).dump(), imbrique(64));
  EXPECT_EQ(messageDe(imbrique(4), 3), "Données refusées : le JSON imbrique plus de 3 niveaux.");
}

TEST(JsonBorne, CrochetsDansLesChainesNeComptentPas) {
  // 500 brackets, an escaped quote and three braces, all inside one string, make 504 characters
  // once decoded.
  const std::string chaine = "\"" + std::string(500, '[') + "\\\"{{{" + "\"";
  // The object, the array and the inner array reach exactly 3 levels; "\\\\" is one escaped
  // backslash that must not swallow the closing quote.
  const Json j = lireJsonBorne("{\"a\":[" + chaine + "],\"b\":\"\\\\\",\"c\":[[1]]}", 3);
  EXPECT_EQ(j["a"][0].get<std::string>().size(), 504u);
  EXPECT_EQ(j["c"][0][0], 1);
  // An escaped backslash ends before the closing quote: the brackets after it count.
  EXPECT_NE(messageDe("[\"\\\\\"," + imbrique(3) + "]", 3), "");
}

TEST(JsonBorne, TailleEtSyntaxe) {
  // "[1,2,3]" is 7 bytes, so a limit of 6 refuses it and a limit of 7 accepts it.
  EXPECT_EQ(messageDe("[1,2,3]", kProfondeurJsonMax, 6),
            "Données refusées : le texte JSON dépasse 6 octets.");
  EXPECT_EQ(lireJsonBorne("[1,2,3]", kProfondeurJsonMax, 7), Json({1, 2, 3}));
  EXPECT_EQ(messageDe(std::string(2u * 1024u * 1024u + 1u, ' '), kProfondeurJsonMax, 2u * 1024u * 1024u),
            "Données refusées : le texte JSON dépasse 2 Mo.");
  for (const char* illisible : {"", "{", "[1,]", "{\"a\":1}}", "nul", "\"\\x\""}) {
    EXPECT_EQ(messageDe(illisible), "Données illisibles : le texte n’est pas un JSON valide.") << illisible;
    EXPECT_FALSE(essayerLireJsonBorne(illisible).has_value()) << illisible;
  }
  try {
    lireJsonBorne("[1,]");
  } catch (const ErreurJson& e) {
    // detail() carries the parser's own message, not the French one.
    EXPECT_NE(e.detail().find("parse error"), std::string::npos);
  }
  EXPECT_EQ(essayerLireJsonBorne("{\"n\":9007199254740993}")->at("n").get<int64_t>(), 9007199254740993);
}

}  // namespace
}  // namespace kivano
