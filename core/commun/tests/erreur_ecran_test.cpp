/*
 * Checks how erreurPourEcran turns a caught exception into what the screen shows. A business
 * refusal passes through with its message, kind and details and writes no log. Any other failure
 * gets an eight-character reference on screen, and its technical detail goes only to the stderr
 * log.
 */
#include "core/commun/erreur_ecran.h"

#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/commun/json_borne.h"

using namespace kivano;

namespace {

// erreurPourEcran is called inside the catch, while the exception is still being handled.
// Returning an empty ErreurEcran after the recorded failure lets the test carry on.
ErreurEcran attraper(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return erreurPourEcran("test", "action essai");
  }
  ADD_FAILURE() << "aucune exception";
  return {};
}

}  // namespace

TEST(ErreurEcran, RefusMetierInchangeSansReferenceNiJournal) {
  testing::internal::CaptureStderr();
  const ErreurEcran e = attraper([] {
    throw ErreurMetier("Droit requis : remise", "DroitRequisError", Json{{"droit", "remise"}});
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Exact equality also shows that no reference field is added for a business refusal.
  EXPECT_EQ(e.versJson(), (Json{{"error", "Droit requis : remise"},
                                {"kind", "DroitRequisError"},
                                {"details", {{"droit", "remise"}}}}));
}

TEST(ErreurEcran, DetailTechniqueAuJournalSeulement) {
  struct Cas {
    const char* nom;
    std::function<void()> lancer;
    const char* detail;  // in the log, never on screen
    const char* kind;
    const char* debutEcran;  // what the screen starts with
  };
  // Each case names a detail that must reach the log and stay off the screen. RefusTechnique keeps
  // its own message and kind; the other cases fall back to "Erreur technique" and ErreurTechnique.
  const Cas cas[] = {
      {"analyse JSON", [] { [[maybe_unused]] Json j = Json::parse("{"); }, "parse_error", "ErreurTechnique",
       "Erreur technique"},
      {"JSON borné", [] { [[maybe_unused]] Json j = lireJsonBorne("{"); }, "parse_error", "ErreurTechnique",
       "Erreur technique"},
      {"exception nue", [] { throw std::runtime_error("SQLITE_IOERR"); }, "SQLITE_IOERR", "ErreurTechnique",
       "Erreur technique"},
      {"commande native", [] { throw ErreurCommande("CLE_ABSENTE : pas de clé"); }, "CLE_ABSENTE",
       "ErreurTechnique", "Erreur technique"},
      {"non standard", [] { throw 42; }, "sans description", "ErreurTechnique", "Erreur technique"},
      {"stockage endommagé",
       [] { throw RefusTechnique("La base « x » est endommagée.", "file is not a database", "OpenError"); },
       "file is not a database", "OpenError", "La base « x » est endommagée. Référence "},
  };
  for (const auto& c : cas) {
    testing::internal::CaptureStderr();
    const ErreurEcran e = attraper(c.lancer);
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.kind, c.kind) << c.nom;
    ASSERT_EQ(e.reference.size(), 8u) << c.nom;
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(e.message.rfind(c.debutEcran, 0), 0u) << c.nom << " : " << e.message;
    EXPECT_NE(e.message.find("Référence " + e.reference + " à donner à l'assistance."), std::string::npos)
        << c.nom;
    EXPECT_EQ(e.versJson().dump().find(c.detail), std::string::npos) << c.nom;
    EXPECT_EQ(e.versJson()["reference"], e.reference) << c.nom;
    // The log line starts with the source, the reference and the action passed to erreurPourEcran.
    EXPECT_EQ(journal.rfind("[test] [réf. " + e.reference + "] action essai : ", 0), 0u) << c.nom << journal;
    EXPECT_NE(journal.find(c.detail), std::string::npos) << c.nom << journal;
  }
  // Two successive references must differ.
  EXPECT_NE(nouvelleReference(), nouvelleReference());
}
