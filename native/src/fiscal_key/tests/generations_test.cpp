/*
 * Tests the per-shop generation switch commands end to end through the command registry. The
 * commands covered check a switch plan, run it, read and set the generation counter, set and
 * replace the register anchor, and read the anchor history. Each test drives the commands with
 * appeler, which returns the answer, or erreur, which returns the error text. Tests also reach
 * into the store magasin directly to plant raw values, fake an interrupted switch, or inject read,
 * open and write failures. Raw store accounts are the command's logical name plus the espace
 * suffix, so every direct store access must append it.
 */
#include <gtest/gtest.h>

#include "native/src/lib/tests/outils_test.h"

namespace kivano {
namespace {

// Suffix of every raw store account: the logical name "__generation__C1" is stored under
// "__generation__C1.kivano.pos.fiscal".
const std::string espace = ".kivano.pos.fiscal";

class Generations : public test::AvecRegistre {
 protected:
  // Arguments for switching shop C1 from register ancien to nouveau and from generation ancienne
  // to nouvelle; "quand" is padded with spaces and the history checks below show it stored
  // trimmed.
  Json bascule(uint32_t ancienne, uint32_t nouvelle, const std::string& ancien = "R1",
               const std::string& nouveau = "R2") {
    return {{"commerceId", "C1"},   {"ancien", ancien},     {"nouveau", nouveau},
            {"ancienne", ancienne}, {"nouvelle", nouvelle}, {"quand", " 2026-12-15T07:00:00.000Z "}};
  }
  // The verification command answers with the list of steps still to do without doing them, so
  // comparing it before and after a switch shows which state each step depends on.
  Json plan(uint32_t ancienne = 1, uint32_t nouvelle = 2) {
    return appeler("fiscal_bascule_verifier", bascule(ancienne, nouvelle));
  }
  // Reads a raw store value by its logical account name, adding the suffix.
  std::optional<std::string> valeur(const std::string& compte) { return magasin->valeur(compte + espace); }
};

TEST_F(Generations, BasculeDUnPosteNeufPuisReprise) {
  // A fresh post has no anchor and reads generation 1, so all three steps are planned: create the
  // key, set the anchor, set the generation.
  EXPECT_EQ(plan(), Json({"CreerCle", "PoserAncre", "PoserGeneration"}));
  EXPECT_EQ(appeler("fiscal_basculer_generation", bascule(1, 2)),
            Json({"CreerCle", "PoserAncre", "PoserGeneration"}));
  // Once the switch is done only CreerCle is still listed, so the key is re-checked on every plan
  // while anchor and generation steps drop out when already at their target.
  EXPECT_EQ(plan(), Json({"CreerCle"}));
  // The commerce id " C1 " is trimmed and reaches the same entry as "C1".
  EXPECT_EQ(appeler("fiscal_ancre_lire", {{"commerceId", " C1 "}}), "R2");
  EXPECT_EQ(appeler("fiscal_generation_lire", {{"commerceId", "C1"}}), 2);
  // A history entry has the form old>new@when followed by ';', with "(absente)" standing for a
  // post that had no anchor before.
  EXPECT_EQ(appeler("fiscal_ancre_historique", {{"commerceId", "C1"}}),
            "(absente)>R2@2026-12-15T07:00:00.000Z;");
  EXPECT_EQ(appeler("fiscal_key_status", {{"registerId", "R2"}})["present"], true);

  // Running the whole switch again only re-checks the key: nothing is appended.
  EXPECT_EQ(appeler("fiscal_basculer_generation", bascule(1, 2)), Json({"CreerCle"}));
  EXPECT_EQ(appeler("fiscal_ancre_historique", {{"commerceId", "C1"}}),
            "(absente)>R2@2026-12-15T07:00:00.000Z;");
}

TEST_F(Generations, BasculeDUnPosteAncre) {
  // The register " R1 " is stored trimmed; an existing anchor turns the plan's anchor step into
  // RemplacerAncre instead of PoserAncre.
  EXPECT_EQ(appeler("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", " R1 "}}), "ANCRE");
  EXPECT_EQ(plan(), Json({"CreerCle", "RemplacerAncre", "PoserGeneration"}));
  EXPECT_EQ(appeler("fiscal_basculer_generation", bascule(1, 2)),
            Json({"CreerCle", "RemplacerAncre", "PoserGeneration"}));
  EXPECT_EQ(plan(), Json({"CreerCle"}));
  // The replacement R1 to R2 is appended to the history with the trimmed date.
  EXPECT_EQ(*valeur("__ancre_historique__C1"), "R1>R2@2026-12-15T07:00:00.000Z;");
  EXPECT_EQ(*valeur("__generation__C1"), "2");

  // Interrupted after the anchor was moved: only the generation remains.
  magasin->poser("__generation__C1" + espace, "1");
  // With the anchor already R2 and the generation put back to 1, only the missing generation step
  // is planned, which lets an interrupted switch be resumed.
  EXPECT_EQ(plan(), Json({"CreerCle", "PoserGeneration"}));
}

TEST_F(Generations, RefusDuPlan) {
  struct Cas {
    Json args;
    std::string attendu;
  };
  // The new generation must be exactly old plus one, computed past 32 bits, so 4294967295 asks for
  // 4294967296 and the wrap to 0 is refused. Registers are compared after trimming, so " R1" and
  // "R1 " count as the same. An empty register id or one of 129 characters is invalid. Generations
  // 4 and 5 match neither side of the stored 1.
  const std::vector<Cas> cas = {
      {bascule(1, 3), "GENERATION_INVALIDE : 1 ne peut passer qu a 2"},
      {bascule(4294967295u, 0), "GENERATION_INVALIDE : 4294967295 ne peut passer qu a 4294967296"},
      {bascule(1, 2, " R1", "R1 "), "REMPLACEMENT_VIDE : l ancien et le nouveau registre sont identiques"},
      {bascule(1, 2, "", "R2"), "registerId invalide"},
      {bascule(1, 2, "R1", std::string(129, 'r')), "registerId invalide"},
      {bascule(4, 5), "GENERATION_DIVERGENTE : ce poste est en generation 1, ni 4 ni 5"},
  };
  for (const auto& c : cas) EXPECT_EQ(erreur("fiscal_bascule_verifier", c.args), c.attendu) << c.args.dump();

  // An anchor R9 matches neither the old nor the new register of the switch.
  magasin->poser("__ancre__C1" + espace, "R9");
  EXPECT_EQ(erreur("fiscal_bascule_verifier", bascule(1, 2)),
            "ANCRE_DIVERGENTE : ce poste est le registre R9, ni R1 ni R2");
  EXPECT_EQ(erreur("fiscal_basculer_generation", bascule(1, 2)),
            "ANCRE_DIVERGENTE : ce poste est le registre R9, ni R1 ni R2");
  // The refusal comes before key creation: nothing was stored under R2's account.
  EXPECT_FALSE(magasin->valeur("R2" + espace).has_value());
}

TEST_F(Generations, LectureDeLaGeneration) {
  const std::string compte = "__generation__C1" + espace;
  struct Cas {
    std::string stocke;
    Json attendu;  // number, or error text
  };
  // An empty or blank value reads as generation 1; surrounding spaces and a leading '+' are
  // accepted. Trailing letters, a minus sign, a lone '+' or a value above 4294967295 are reported
  // with the stored text.
  const std::vector<Cas> cas = {
      {"", 1},
      {"  ", 1},
      {" 3 ", 3},
      {"+4", 4},
      {"4294967295", 4294967295u},
      {"2a", "GENERATION_ILLISIBLE : 2a"},
      {"-1", "GENERATION_ILLISIBLE : -1"},
      {"4294967296", "GENERATION_ILLISIBLE : 4294967296"},
      {"+", "GENERATION_ILLISIBLE : +"},
  };
  for (const auto& c : cas) {
    magasin->poser(compte, c.stocke);
    if (c.attendu.is_number()) {
      EXPECT_EQ(appeler("fiscal_generation_lire", {{"commerceId", "C1"}}), c.attendu) << c.stocke;
    } else {
      EXPECT_EQ(erreur("fiscal_generation_lire", {{"commerceId", "C1"}}), c.attendu);
    }
  }
  magasin->poser(compte, "2a");
  // An unreadable generation also stops the plan.
  EXPECT_EQ(erreur("fiscal_bascule_verifier", bascule(1, 2)), "GENERATION_ILLISIBLE : 2a");
}

TEST_F(Generations, PoserLaGeneration) {
  auto poser = [&](uint32_t a, uint32_t n) {
    return Json{{"commerceId", "C1"}, {"ancienne", a}, {"nouvelle", n}};
  };
  // Setting checks that ancienne equals the stored generation (1 here) and that nouvelle is
  // ancienne plus one.
  EXPECT_EQ(erreur("fiscal_generation_poser", poser(2, 3)),
            "GENERATION_DIVERGENTE : ce poste est en generation 1, pas 2");
  EXPECT_EQ(erreur("fiscal_generation_poser", poser(1, 3)), "GENERATION_INVALIDE : 1 ne peut passer qu a 2");
  EXPECT_EQ(appeler("fiscal_generation_poser", poser(1, 2)), 2);
  EXPECT_EQ(appeler("fiscal_generation_lire", {{"commerceId", "C1"}}), 2);
  // A negative value is refused by the registry's argument typing, before the command runs.
  EXPECT_EQ(erreur("fiscal_generation_poser", {{"commerceId", "C1"}, {"ancienne", -1}, {"nouvelle", 0}}),
            "ARGUMENTS_INVALIDES : commande fiscal_generation_poser, argument ancienne : entier de 0 a "
            "4294967295 attendu");

  // The value read back after the write is "7" instead of 3, so the command reports the write as
  // not kept.
  magasin->valeurConservee = "7";
  EXPECT_EQ(erreur("fiscal_generation_poser", poser(2, 3)),
            "RELECTURE_INCOHERENTE : la valeur n a pas ete conservee");
}

TEST_F(Generations, AncrePoseeUneFois) {
  // A post with no anchor reads as null.
  EXPECT_EQ(appeler("fiscal_ancre_lire", {{"commerceId", "C1"}}), nullptr);
  EXPECT_EQ(erreur("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "  "}}),
            "registerId invalide");
  EXPECT_EQ(appeler("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "R1"}}), "ANCRE");
  // Posing the same register again, after trimming, answers DEJA_ANCRE instead of failing; a
  // different register is refused.
  EXPECT_EQ(appeler("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "R1 "}}), "DEJA_ANCRE");
  EXPECT_EQ(erreur("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "R2"}}),
            "ANCRE_DIVERGENTE : ce poste est deja le registre R1, il ne peut pas devenir R2");
  EXPECT_EQ(*valeur("__ancre__C1"), "R1");

  // Commerce ids with an underscore, a dot, only a blank, or over 100 characters are refused; 100
  // characters is still accepted below.
  for (const std::string& c :
       {std::string("C_1"), std::string(101, 'c'), std::string(" "), std::string("C.1")}) {
    EXPECT_EQ(erreur("fiscal_ancre_lire", {{"commerceId", c}}), "commerceId invalide") << c;
  }
  EXPECT_EQ(appeler("fiscal_ancre_lire", {{"commerceId", std::string(100, 'c')}}), nullptr);
}

TEST_F(Generations, RemplacerLAncre) {
  auto remplacer = [](const std::string& a, const std::string& n) {
    return Json{{"commerceId", "C1"}, {"ancien", a}, {"nouveau", n}, {"quand", " t1 "}};
  };
  // Replacing needs different old and new registers, an existing anchor, and an old register equal
  // to that anchor.
  EXPECT_EQ(erreur("fiscal_ancre_remplacer", remplacer("R1", "R1")),
            "REMPLACEMENT_VIDE : l ancienne et la nouvelle ancre sont identiques");
  EXPECT_EQ(erreur("fiscal_ancre_remplacer", remplacer("R1", "R2")),
            "ANCRE_ABSENTE : rien a remplacer sur ce poste");
  appeler("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "R1"}});
  EXPECT_EQ(erreur("fiscal_ancre_remplacer", remplacer("R0", "R2")),
            "ANCRE_DIVERGENTE : ce poste est le registre R1, pas R0");
  EXPECT_EQ(appeler("fiscal_ancre_remplacer", remplacer("R1", "R2")), "REMPLACEE");
  EXPECT_EQ(appeler("fiscal_ancre_remplacer", remplacer("R2", "R3")), "REMPLACEE");
  // Each replacement appends its own entry, in order.
  EXPECT_EQ(appeler("fiscal_ancre_historique", {{"commerceId", "C1"}}), "R1>R2@t1;R2>R3@t1;");

  // The history is written before the anchor: a lost anchor write leaves the entry, never the reverse.
  magasin->valeurConservee = "R3";
  EXPECT_EQ(erreur("fiscal_ancre_remplacer", remplacer("R3", "R4")),
            "RELECTURE_INCOHERENTE : la valeur n a pas ete conservee");
  magasin->valeurConservee.reset();
  // With the injection cleared, the stored anchor is still R3.
  EXPECT_EQ(*valeur("__ancre__C1"), "R3");
}

TEST_F(Generations, PannesDuMagasin) {
  magasin->echecLecture = "bus ferme";
  // The same read failure carries a different prefix for the anchor read and for the generation
  // read.
  EXPECT_EQ(erreur("fiscal_ancre_lire", {{"commerceId", "C1"}}), "ANCRE_ILLISIBLE : bus ferme");
  EXPECT_EQ(erreur("fiscal_generation_lire", {{"commerceId", "C1"}}), "TROUSSEAU_ILLISIBLE : bus ferme");
  magasin->echecLecture.clear();
  magasin->echecOuverture = "pas de session";
  EXPECT_EQ(erreur("fiscal_ancre_historique", {{"commerceId", "C1"}}),
            "trousseau indisponible : pas de session");
  magasin->echecOuverture.clear();
  magasin->echecEcriture = "plein";
  EXPECT_EQ(erreur("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "R1"}}),
            "ecriture trousseau impossible : plein");
  magasin->echecEcriture.clear();
  // Writes that are silently dropped are caught by reading the anchor back.
  magasin->ignorerEcritures = true;
  EXPECT_EQ(erreur("fiscal_ancre_poser", {{"commerceId", "C1"}, {"registerId", "R1"}}),
            "RELECTURE_INCOHERENTE : l ancre n a pas ete conservee");
}

}  // namespace
}  // namespace kivano
