#include "core/clients/carte_fidelite.h"

#include <gtest/gtest.h>

namespace kivano {
namespace {

TEST(CarteFidelite, NormaliseLesSaisiesDesScanners) {
  const struct {
    const char* saisie;
    const char* attendu;
    bool carte;
  } cas[] = {
      {"fid)q2é4567", "FID-A224567", true},     // scanner on the other keyboard layout
      {"  fid-A2B4C6D ", "FID-A2B4C6D", true},  // any single separator
      {"FID_a2b4c6d", "FID-A2B4C6D", true},
      {"fid°wz,?\"'(", "FID-ZWMM345", true},
      {"FID-A2B4C6", "FID-A2B4C6", false},    // too short
      {"FID-A2B4C61", "FID-A2B4C61", false},  // 1 is not in the alphabet
      {"dupont", "DUPONT", false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(normaliserCarte(c.saisie), c.attendu) << c.saisie;
    EXPECT_EQ(estCodeCarte(normaliserCarte(c.saisie)), c.carte) << c.saisie;
  }
}

}  // namespace
}  // namespace kivano
