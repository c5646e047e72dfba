// Commissioning a new chain: stopped at every step and resumed, each act done
// once where it must be; abandoned only before the server knows; settings
// carried into the new generation's database.
#include "core/caisse/mise_en_service.h"

#include <gtest/gtest.h>

#include <map>

#include "core/commun/erreurs.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/fiscal/tests/outils_fiscaux.h"

namespace kivano {
namespace {

// Thrown by a stub act to stand for a failure. `refus` catches it as `std::exception`, so its
// message is what the run lets through, unless the run replaces it with its own wording.
struct PanneSimulee : std::runtime_error {
  PanneSimulee() : std::runtime_error("panne simulée") {}
};

// Records every act; `panne` names the act that fails once.
struct PiecesFactices : PiecesMiseEnService {
  // Names the act that fails once. `tomber` clears it on the first match, so running again with
  // the same pieces goes through.
  std::string panne;
  // Counts calls per act, the failing call included. A failed act retried once therefore reads 2.
  std::map<std::string, int> appels;
  // Heads returned by `tetes()` and copied into the closing and archive results. Changing them
  // between two runs stands for a sale sealed in the meantime.
  Json tetesCourantes{{"ticket", 12}, {"z", 3}, {"periodique", 1}};
  // Returned as is by `abandonnerAuServeur`. The cases use "abandonne", "injoignable" and
  // "deja_declaree".
  std::string reponseAbandon = "abandonne";
  // Stands for a journal that already holds the closing entry, so a repeated call writes nothing.
  bool journalEcrit = false;

  // The count goes up before the check, so a failure is counted too. Only a match with `panne`
  // fails, and only once, because `panne` is cleared right after.
  bool tomber(const std::string& acte) {
    ++appels[acte];
    if (acte != panne) return false;
    panne.clear();
    return true;
  }
  void acte(const std::string& a) {
    if (tomber(a)) throw PanneSimulee();
  }
  void verifierBascule(const Json&) override { acte("verifierBascule"); }
  void engager(const Json&) override { acte("engager"); }
  // With the default heads this returns last ticket 12 and last Z 3.
  Json cloturerChaine() override {
    acte("cloturerChaine");
    return {{"dernierTicketSeq", tetesCourantes["ticket"]}, {"dernierZSeq", tetesCourantes["z"]}};
  }
  Json archiverToutLeRegistre() override {
    acte("archiverToutLeRegistre");
    // The 64-character hash comes back as `archiveZipSha256` in the finished state (see the check
    // after the resumed run).
    return {{"zipSha256", std::string(64, 'a')}, {"tetes", tetesCourantes}, {"ticketsSignes", 12}};
  }
  // Neither counted nor able to fail: reading the heads is not one of the acts under test.
  Json tetes() override { return tetesCourantes; }
  void deposerArchive(const std::string&) override { acte("deposerArchive"); }
  std::vector<std::string> resteAEnvoyer(const Json&) override {
    // Fails by returning a non-empty list instead of throwing. The run turns that list into the
    // refusal message checked in the step test.
    if (tomber("resteAEnvoyer")) return {"2 ticket(s) pas encore envoyé(s) (curseur 10, tête 12)."};
    return {};
  }
  void declarerClose(const Json&) override { acte("declarerClose"); }
  // Only counted. This act is never made to fail.
  void arreterSynchronisation() override { ++appels["arreterSynchronisation"]; }
  bool journaliserClotureDeChaine(const Json&) override {
    // Fails by returning false. `entreeClotureEcrite` counts only the writes that really happen,
    // which lets the test prove the entry lands exactly once.
    if (tomber("journaliserClotureDeChaine")) return false;
    if (journalEcrit) return true;  // already in the journal: not written twice
    journalEcrit = true;
    ++appels["entreeClotureEcrite"];
    return true;
  }
  void reporterReglages(const Json&) override { acte("reporterReglages"); }
  void poserTemoin(const Json&) override { acte("poserTemoin"); }
  void basculerGeneration(const Json&) override { acte("basculerGeneration"); }
  void renouvelerSession(const std::string&) override { acte("renouvelerSession"); }
  void terminer(const Json&) override { acte("terminer"); }
  std::string abandonnerAuServeur(const Json&) override {
    // Never fails. The abandon test drives the outcome through `reponseAbandon` alone.
    ++appels["abandonnerAuServeur"];
    return reponseAbandon;
  }
  bool journaliserAbandon(const Json&) override {
    ++appels["journaliserAbandon"];
    return true;
  }
};

// Each test runs against a real fiscal database. The request carries the old register, the new
// register, generation 2 and a note long enough to pass the 20-character rule.
class MiseEnService : public test::AvecBaseFiscale {
 protected:
  DemandeMiseEnService demande{"REG-ancien", "REG-nouveau", 2,
                               "Carte mère remplacée après un dégât des eaux."};
  // Reads the stored progress record. An empty string means there is no record: nothing was
  // persisted yet, or an abandon removed it.
  std::string etape() {
    const auto p = metaGet(*base, "miseEnServiceEnCours");
    return p ? (*p)["etape"].get<std::string>() : "";
  }
  // Returns the error message of a run, or "(accepté)" if the run did not throw.
  std::string refus(PiecesFactices& pieces) {
    try {
      executerMiseEnService(*base, pieces, demande);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(accepté)";
  }
};

// For each act: fail there, check which step survived in the database, then rerun with the same
// pieces and check the run finishes with each one-time act done once.
TEST_F(MiseEnService, InterrompueAChaqueEtapePuisReprise) {
  struct Cas {
    const char* panne;
    const char* etapeGardee;  // "" : nothing stored yet
  } cas[] = {{"verifierBascule", ""},           {"engager", ""},
             {"cloturerChaine", "VERIFIEE"},    {"archiverToutLeRegistre", "Z_FAIT"},
             {"deposerArchive", "ARCHIVEE"},    {"resteAEnvoyer", "ARCHIVEE"},
             {"declarerClose", "ARCHIVEE"},     {"journaliserClotureDeChaine", "SERVEUR"},
             {"reporterReglages", "JET_FIN"},   {"poserTemoin", "JET_FIN"},
             {"basculerGeneration", "JET_FIN"}, {"renouvelerSession", "TROUSSEAU"},
             {"terminer", "TERMINEE"}};
  for (const auto& c : cas) {
    // Each case starts with no stored progress, so the kept steps do not leak from one case to the
    // next.
    metaDelete(*base, "miseEnServiceEnCours");
    PiecesFactices pieces;
    pieces.panne = c.panne;
    const std::string message = refus(pieces);
    EXPECT_NE(message, "(accepté)") << c.panne;
    EXPECT_EQ(etape(), c.etapeGardee) << c.panne;
    if (std::string(c.panne) == "resteAEnvoyer") {
      EXPECT_EQ(message,
                "Tout n’est pas encore envoyé au serveur — rien n’est basculé, réessayez :\n"
                "2 ticket(s) pas encore envoyé(s) (curseur 10, tête 12).");
    }
    if (std::string(c.panne) == "renouvelerSession") {
      EXPECT_EQ(message,
                "Le serveur n’a pas renouvelé la session du poste pour la chaîne REG-nouveau : vérifiez la "
                "connexion et réessayez.");
    }

    // `panne` is already cleared, so this rerun is the resumption from the stored step.
    const Json fin = executerMiseEnService(*base, pieces, demande);
    EXPECT_EQ(fin["etape"], "TERMINEE") << c.panne;
    EXPECT_EQ(fin["archiveZipSha256"], std::string(64, 'a'));
    // The acts that change the world happened once, whatever the interruption.
    for (const char* unique : {"cloturerChaine", "declarerClose", "basculerGeneration"})
      EXPECT_EQ(pieces.appels[unique], std::string(c.panne) == unique ? 2 : 1) << c.panne << " / " << unique;
    EXPECT_EQ(pieces.appels["archiverToutLeRegistre"],
              std::string(c.panne) == "archiverToutLeRegistre" ? 2 : 1)
        << c.panne;
    // Even when the first journal write failed, the closing entry is written once.
    EXPECT_EQ(pieces.appels["entreeClotureEcrite"], 1) << c.panne;
    // Engaging again only while the server has not been told; the switch re-checked until it happened.
    const bool repriseAvantServeur =
        std::string(c.etapeGardee).empty() || std::string(c.etapeGardee) == "VERIFIEE" ||
        std::string(c.etapeGardee) == "Z_FAIT" || std::string(c.etapeGardee) == "ARCHIVEE";
    const int engagePremierTour = std::string(c.panne) == "verifierBascule" ? 0 : 1;
    EXPECT_EQ(pieces.appels["engager"], engagePremierTour + (repriseAvantServeur ? 1 : 0)) << c.panne;
    const bool repriseAvantTrousseau = repriseAvantServeur || std::string(c.etapeGardee) == "SERVEUR" ||
                                       std::string(c.etapeGardee) == "JET_FIN";
    EXPECT_EQ(pieces.appels["verifierBascule"], repriseAvantTrousseau ? 2 : 1) << c.panne;
  }
}

// If a ticket head moved after the archive, resuming from "ARCHIVEE" has to redo both the Z and
// the archive.
TEST_F(MiseEnService, TetesDeplaceesApresLArchiveRefaitLeZEtLArchive) {
  PiecesFactices pieces;
  pieces.panne = "deposerArchive";
  refus(pieces);
  ASSERT_EQ(etape(), "ARCHIVEE");
  // The heads now differ from those recorded in the stored archive step.
  pieces.tetesCourantes["ticket"] = 13;  // a sale sealed meanwhile
  executerMiseEnService(*base, pieces, demande);
  EXPECT_EQ(pieces.appels["cloturerChaine"], 2);
  EXPECT_EQ(pieces.appels["archiverToutLeRegistre"], 2);
}

TEST_F(MiseEnService, RefusAuDepartEtPourUnAutreRegistre) {
  PiecesFactices pieces;
  // "Panne" is under 20 characters, so the run is refused before any act, as the next check
  // confirms.
  demande.note = "Panne";
  EXPECT_EQ(refus(pieces), "La note doit dire pourquoi cette caisse repart (20 caractères au moins).");
  EXPECT_EQ(pieces.appels["verifierBascule"], 0);
  // A stored run for another register blocks this request, whatever its step.
  metaSet(*base, "miseEnServiceEnCours", Json{{"etape", "ARCHIVEE"}, {"registreAncien", "REG-autre"}});
  EXPECT_EQ(refus(pieces),
            "Une mise en service est en cours pour le registre REG-autre, pas pour REG-ancien.");
}

// Each case gives the stored step and the server's answer to an abandon. A null `refus` means the
// abandon went through.
TEST_F(MiseEnService, AbandonSeulementAvantLeServeur) {
  struct Cas {
    const char* etape;
    const char* serveur;
    const char* refus;  // nullptr: abandoned
  } cas[] = {
      {"VERIFIEE", "abandonne", nullptr},
      {"VERIFIEE", "injoignable", nullptr},
      {"ARCHIVEE", "abandonne", nullptr},
      {"ARCHIVEE", "injoignable",
       "Le serveur doit confirmer que rien n’est déclaré avant d’abandonner à cette étape : réessayez en "
       "ligne."},
      {"Z_FAIT", "deja_declaree",
       "Le serveur a déjà enregistré cette chaîne comme close : la mise en service doit aller au bout "
       "(« Reprendre »)."},
      {"SERVEUR", "abandonne",
       "Cette mise en service est déjà déclarée au serveur : elle ne s’abandonne plus, elle doit aller au "
       "bout "
       "(« Reprendre »)."},
  };
  for (const auto& c : cas) {
    // Stores progress for the same register as the request, so only the step and the server's
    // answer decide the outcome.
    metaSet(*base, "miseEnServiceEnCours", Json{{"etape", c.etape}, {"registreAncien", "REG-ancien"}});
    PiecesFactices pieces;
    pieces.reponseAbandon = c.serveur;
    std::string message = "(abandonnée)";
    try {
      abandonnerMiseEnService(*base, pieces);
    } catch (const ErreurMetier& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.refus ? c.refus : "(abandonnée)") << c.etape << " " << c.serveur;
    // A refusal leaves the stored step untouched. A successful abandon removes the record.
    EXPECT_EQ(etape(), c.refus ? c.etape : "") << c.etape;
    // The abandon is journalled only when it actually goes through.
    EXPECT_EQ(pieces.appels["journaliserAbandon"], c.refus ? 0 : 1) << c.etape;
  }
}

TEST_F(MiseEnService, ReglagesReportesDansLaNouvelleGeneration) {
  // A separate database stands for the new generation.
  auto nouvelle = BaseLocale::ouvrir(dossier_ / "gen2.sqlite", "gen2", DB_VERSION, upgradeSchema);
  const Json p{{"registreAncien", "REG-ancien"}, {"registreNouveau", "REG-nouveau"}, {"commerceId", "c1"}};
  metaSet(*base, CLE_ETAT_FISCAL, Json{{"registerId", "REG-ancien"}});
  metaSet(*base, "printSettings", Json{{"largeur", 48}});
  metaSet(*base, "fondCaisseReporte", Json(15000));
  // This is tied to the old chain and must not be carried into the new base.
  metaSet(*base, "lastFiscalArchivedSeq", Json{{"ticket", 12}});  // stays with the old chain
  // A key already present in the new base wins over the old base's value.
  metaSet(*nouvelle, "businessProfile", Json("boulangerie"));     // already there: kept
  metaSet(*base, "businessProfile", Json("epicerie"));

  // The arguments are the old base, the new base, the progress record, the target generation, and
  // a flag meaning the base keeps its name across generations (refused below).
  reporterReglagesGeneration(*base, *nouvelle, p, 2, false);
  EXPECT_EQ(metaGet(*nouvelle, "printSettings"), Json({{"largeur", 48}}));
  EXPECT_EQ(metaGet(*nouvelle, "fondCaisseReporte"), Json(15000));
  EXPECT_EQ(metaGet(*nouvelle, "businessProfile"), Json("boulangerie"));
  EXPECT_FALSE(metaGet(*nouvelle, "lastFiscalArchivedSeq"));
  // The report leaves an origin record naming the commissioning that prepared the new base. The
  // later checks compare against it.
  EXPECT_EQ((*metaGet(*nouvelle, "miseEnServiceOrigine"))["registreNouveau"], "REG-nouveau");

  // Returns the refusal message, or "(accepté)" when the report goes through.
  const auto refus = [&](const Json& prog, int64_t g, bool memes) {
    try {
      reporterReglagesGeneration(*base, *nouvelle, prog, g, memes);
    } catch (const ErreurMetier& e) {
      return std::string(e.what());
    }
    return std::string("(accepté)");
  };
  EXPECT_EQ(refus(p, 1, false), "report impossible : génération 1");
  EXPECT_EQ(refus(p, 2, true), "report impossible : la base de c1 ne change pas de nom avec la génération");
  Json autre = p;
  autre["registreAncien"] = "REG-x";
  // The old base's fiscal state names REG-ancien, so a record claiming REG-x is refused.
  EXPECT_EQ(refus(autre, 2, false),
            "Report refusé : la base de génération 1 porte le registre REG-ancien, pas REG-x.");
  Json autreNouveau = p;
  // The origin left by the first report names REG-nouveau, so a different new register is refused.
  autreNouveau["registreNouveau"] = "REG-y";
  EXPECT_EQ(refus(autreNouveau, 2, false),
            "Report refusé : la base de génération 2 a été préparée par une autre mise en service "
            "(REG-ancien → REG-nouveau).");
  // Running the report again for the same commissioning is accepted, which is what makes it
  // resumable.
  EXPECT_EQ(refus(p, 2, false), "(accepté)");  // the same commissioning resumed
  // Once the new base holds a fiscal state it is no longer blank, and any report is refused.
  metaSet(*nouvelle, CLE_ETAT_FISCAL, Json{{"registerId", "REG-nouveau"}});
  EXPECT_EQ(refus(p, 2, false),
            "Report refusé : la base de génération 2 n’est pas vierge (état fiscal). Rien n’est basculé.");
}

}  // namespace
}  // namespace kivano
