/*
 * Checks both base64 alphabets against fixed byte/text pairs in both directions. It also checks
 * that each decoder accepts only the one text its encoder would write for a byte string.
 */
#include "core/commun/chiffrement.h"

#include <gtest/gtest.h>

namespace kivano {
namespace {

// Copies the characters as bytes, including embedded NULs that the string_view carries.
std::vector<uint8_t> octetsDe(std::string_view s) { return {s.begin(), s.end()}; }

// Expected texts computed with python3's base64 module.
TEST(Base64, AllerRetourDansLesDeuxAlphabets) {
  struct Cas {
    std::string octets, standard, url;
  };
  const Cas cas[] = {{"", "", ""},
                     {"a", "YQ==", "YQ"},
                     {"ab", "YWI=", "YWI"},
                     {"abc", "YWJj", "YWJj"},
                     {"abcd", "YWJjZA==", "YWJjZA"},
                     {std::string("\xff\x00\xfe", 3), "/wD+", "_wD-"},
                     {"\xfb\xff", "+/8=", "-_8"}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.standard);
    const auto o = octetsDe(c.octets);
    EXPECT_EQ(base64(o), c.standard);
    EXPECT_EQ(base64Url(o.data(), o.size()), c.url);
    EXPECT_EQ(deBase64(c.standard), o);
    EXPECT_EQ(deBase64Url(c.url), o);
  }
}

// One byte string, one text: anything else is refused.
TEST(Base64, FormesNonCanoniquesRefusees) {
  // The standard decoder wants exact padding, its own alphabet and no white space; each text here
  // breaks one of these rules.
  for (const char* texte : {"YR==", "YWJ=", "YQ", "YWI", "YQ=", "YQ===", "YWI==", "Y===", "====", "YQ== ",
                            " YQ==", "Y Q==", "YQ==\n", "YW=j", "_wD-"})
    EXPECT_FALSE(deBase64(texte)) << texte;
  // The URL decoder wants the reverse: no padding, and '-' and '_' instead of '+' and '/'.
  for (const char* texte : {"YR", "YWJ", "YQ==", "YWI=", "Y", "YWJjZ", "/wD+", "YQ ", "Y Q", "YWJj\n"})
    EXPECT_FALSE(deBase64Url(texte)) << texte;
}

}  // namespace
}  // namespace kivano
