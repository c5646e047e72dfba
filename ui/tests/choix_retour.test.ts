import { expect, test } from "@playwright/test";
import { CAISSE_PAS_A_JOUR, suiteDuVerrou } from "../src/ecrans/retours/choix_retour";

// What the returns screen does with the answer to the refund lock.

test("verrou de remboursement : refus, caisse pas à jour pour le ticket d’une autre caisse, sans serveur", () => {
  const cas: [string, boolean, boolean][] = [
    ["accorde", true, true],
    ["sans_verrou", true, true],
    ["pas_a_jour", false, true],
    ["pas_a_jour", true, false],
    ["refuse", false, false],
    ["refuse", true, false],
  ];
  for (const [etat, autreCaisse, continuer] of cas) expect(suiteDuVerrou({ etat }, autreCaisse).continuer, `${etat} ${autreCaisse}`).toBe(continuer);
  expect(suiteDuVerrou({ etat: "pas_a_jour" }, true)).toEqual({ continuer: false, message: CAISSE_PAS_A_JOUR });
  expect(suiteDuVerrou({ etat: "refuse", message: "Une autre caisse est en train de rembourser ce ticket (Caisse 2). Réessayez dans un instant." }, false)).toMatchObject({
    message: "Une autre caisse est en train de rembourser ce ticket (Caisse 2). Réessayez dans un instant.",
  });
});
