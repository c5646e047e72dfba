/*
 * Checks each JSON accessor against a record holding one member of every kind and against values
 * that are not objects. It also checks texteStrictDe's refusal and the edge cases of the
 * integer-or-text reader.
 */
#include "core/commun/json_acces.h"

#include <gtest/gtest.h>

#include "core/commun/erreurs.h"

namespace kivano {
namespace {

// One record holding each kind of member; "absent" is never present.
const Json& fiche() {
  // Static, so every call returns the same record and the test can compare against
  // fiche().at(key).
  static const Json f = {{"t", "abc"},     {"vide", ""},      {"n", 42},
                         {"neg", -7},      {"f", 2.0},        {"b", true},
                         {"nul", nullptr}, {"o", {{"x", 1}}}, {"a", Json::array({1})}};
  return f;
}

TEST(JsonAcces, LecturesParTypeDeMembre) {
  struct Cas {
    const char* cle;
    std::optional<std::string> texte;
    std::optional<int64_t> entier;
    std::optional<bool> booleen;
    std::string texteOuEntier;
    std::string enTexte;
  };
  // Each row gives what the typed readers return for one key. An empty optional means the reader
  // yields nothing and the …Ou and …De forms give their default.
  const Cas cas[] =
      {
          {"t", "abc", {}, {}, "abc", "abc"},  {"vide", "", {}, {}, "", ""},
          {"n", {}, 42, {}, "42", "42"},       {"neg", {}, -7, {}, "-7", "-7"},
          {"f", {}, {}, {}, "", "2.0"},  // a float is not an integer, even a round one
          {"b", {}, {}, true, "", "true"},     {"nul", {}, {}, {}, "", ""},
          {"o", {}, {}, {}, "", R"({"x":1})"}, {"a", {}, {}, {}, "", "[1]"},
          {"absent", {}, {}, {}, "", ""},
      };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cle);
    EXPECT_EQ(texteOpt(fiche(), c.cle), c.texte);
    // The defaults "déf", 5 and true differ from the stored values of the keys that fall back to
    // them, so a wrong fallback shows.
    EXPECT_EQ(texteDe(fiche(), c.cle, "déf"), c.texte.value_or("déf"));
    EXPECT_EQ(entierOpt(fiche(), c.cle), c.entier);
    EXPECT_EQ(entierOu(fiche(), c.cle, 5), c.entier.value_or(5));
    EXPECT_EQ(booleenOpt(fiche(), c.cle), c.booleen);
    EXPECT_EQ(booleenOu(fiche(), c.cle, true), c.booleen.value_or(true));
    EXPECT_EQ(texteOuEntierDe(fiche(), c.cle), c.texteOuEntier);
    EXPECT_EQ(valeurEnTexteDe(fiche(), c.cle), c.enTexte);
    // Only the null member and the missing one count as undefined.
    const bool defini = std::string(c.cle) != "nul" && std::string(c.cle) != "absent";
    EXPECT_EQ(estDefini(fiche(), c.cle), defini);
    EXPECT_EQ(valeurOuNul(fiche(), c.cle), defini ? fiche().at(c.cle) : Json(nullptr));
  }
}

TEST(JsonAcces, UnRecordQuiNEstPasUnObjetNaAucunMembre) {
  for (const Json& v :
       {Json(nullptr), Json("t"), Json(3), Json::array({"t"}), Json(Json::value_t::discarded)}) {
    EXPECT_EQ(champDefini(v, "t"), nullptr);
    EXPECT_EQ(texteDe(v, "t"), "");
    EXPECT_EQ(entierOu(v, "t", 9), 9);
    EXPECT_EQ(texteStrictDe(v, "t"), "");
  }
}

TEST(JsonAcces, TexteStrictRefuseUnAutreType) {
  EXPECT_EQ(texteStrictDe(fiche(), "t"), "abc");
  EXPECT_EQ(texteStrictDe(fiche(), "nul"), "");
  EXPECT_EQ(texteStrictDe(fiche(), "absent"), "");
  for (const char* cle : {"n", "b", "o"}) {
    try {
      texteStrictDe(fiche(), cle);
      ADD_FAILURE() << cle;
    } catch (const ErreurMetier& e) {
      // The message names the member that was read.
      EXPECT_EQ(std::string(e.what()), std::string("Valeur illisible pour « ") + cle + " ».");
    }
  }
}

TEST(JsonAcces, ValeurEnTexteDUneValeurNueOuDiscardee) {
  EXPECT_EQ(valeurEnTexte(Json(Json::value_t::discarded)), "");
  EXPECT_EQ(valeurEnTexte(Json(nullptr)), "");
  EXPECT_EQ(valeurEnTexte(Json("a\"b")), "a\"b");
  EXPECT_EQ(valeurEnTexte(Json(-1)), "-1");
}

}  // namespace
TEST(JsonAcces, EntierOuTexteEntier) {
  const Json o = {{"n", 42},
                  {"t", "-17"},
                  {"partiel", "12a"},
                  {"vide", ""},
                  {"flottant", 2.0},
                  {"nul", nullptr},
                  {"enorme", "99999999999999999999"}};
  EXPECT_EQ(entierOuTexteEntierOpt(o, "n"), 42);
  EXPECT_EQ(entierOuTexteEntierOpt(o, "t"), -17);
  // Partial text, empty text, a float, null, a value too large for int64 and a missing key all
  // give nullopt.
  for (const char* cle : {"partiel", "vide", "flottant", "nul", "enorme", "absent"})
    EXPECT_EQ(entierOuTexteEntierOpt(o, cle), std::nullopt) << cle;
}

}  // namespace kivano
