import { expect, test, type Page } from "@playwright/test";
import { activerAvecLaBoutiqueDemo, etatCaisse, unServeurEtUneCaisseParTest } from "./outils";

// Shift taking, cash session opening, movements and closing in a real till
// paired with the demo shop (old rights regime, default cashier without code).

const banc = unServeurEtUneCaisseParTest();

const titrePoste = (page: Page) => page.getByRole("heading", { name: "Qui prend le poste ?" });
const tuile = (page: Page, nom: string) => page.locator(".poste-tuile", { hasText: nom });

async function jusquAuPoste(page: Page) {
  await page.goto(banc.caisse.url);
  await activerAvecLaBoutiqueDemo(page, banc.serveur);
  await page.locator('[data-profil="epicerie"]').click();
  await expect(titrePoste(page)).toBeVisible();
}

// Codes printed by `kivano-backoffice demo`; LEA is the shop's manager.
const codeDemo = (qui: string) => banc.serveur.demo.match(new RegExp(`Code de caisse de ${qui}[^:]*: (\\d+)`))![1];

// Old regime: a roster or profile change by a plain cashier asks for a manager's code.
async function accordDeLea(page: Page) {
  const pave = page.getByRole("dialog", { name: "Code d’un responsable" });
  await expect(pave).toBeVisible();
  await page.keyboard.type(codeDemo("LEA"));
  await page.keyboard.press("Enter");
  await expect(pave).toBeHidden();
}

async function ouvrirAvecLeFond(page: Page, fond: string) {
  await expect(page.getByRole("heading", { name: "Ouverture de session" })).toBeVisible();
  await page.getByLabel("Fond de caisse (€)").fill(fond);
  await page.getByRole("button", { name: "Ouvrir la caisse" }).click();
  await expect(page.getByRole("navigation", { name: "Menu" })).toBeVisible();
}

test("une caisse neuve passe la porte jusqu’à la vente, et « Verrouiller » rend le poste", async ({ page }) => {
  await jusquAuPoste(page);
  await tuile(page, "Caissier").click();

  await expect(page.getByRole("heading", { name: "Ouverture de session" })).toBeVisible();
  await page.getByLabel("Fond de caisse (€)").fill("cent euros");
  await page.getByRole("button", { name: "Ouvrir la caisse" }).click();
  await expect(page.getByRole("alert")).toHaveText("Montant illisible — tapez-le en chiffres, par exemple 150 ou 152,50.");
  expect((await etatCaisse(page)).session?.status).not.toBe("open");

  await ouvrirAvecLeFond(page, "152,50");
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
  const e = await etatCaisse(page);
  expect(e.session.openingFloatCents).toBe(15250);
  await expect(page.getByRole("link", { name: "Session / Z" })).toBeVisible();

  await page.getByRole("button", { name: "Verrouiller" }).click();
  await expect(titrePoste(page)).toBeVisible();
  expect((await etatCaisse(page)).operator).toBeNull();
  // The session stays open: the next person goes straight to the sale.
  await tuile(page, "Caissier").click();
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
});

test("code au clavier : refus et badge inconnu montrés dans le pavé, puis le bon code", async ({ page }) => {
  await jusquAuPoste(page);
  await tuile(page, "Caissier").click();
  await ouvrirAvecLeFond(page, "0");

  // A code for the default cashier, set on the roster screen with the pad.
  await page.getByRole("link", { name: "Caissiers" }).click();
  const ligne = page.locator('tr[data-caissier="cash-default"]');
  await ligne.getByRole("button", { name: "Code" }).click();
  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await accordDeLea(page);
  await expect(ligne).toContainText("Code posé");

  await page.getByRole("button", { name: "Verrouiller" }).click();
  await tuile(page, "Caissier").click();
  const pave = page.getByRole("dialog");
  await page.keyboard.type("1111");
  await page.keyboard.press("Enter");
  await expect(pave.getByRole("alert")).toHaveText("Code PIN incorrect.");

  // A badge reader types fast and ends with Enter; its digits never reach the pad.
  await page.keyboard.type("KVB-23456789ABCD", { delay: 5 });
  await page.keyboard.press("Enter");
  await expect(pave.getByRole("alert")).toHaveText(
    "Badge non reconnu sur cette caisse. Réessayez, ou prenez votre poste avec votre code.",
  );
  await expect(pave.locator("[data-chiffres]")).toHaveAttribute("data-chiffres", "0");

  await page.keyboard.type("24");
  await page.keyboard.press("Backspace");
  await page.keyboard.type("468");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("navigation", { name: "Menu" })).toBeVisible();
  expect((await etatCaisse(page)).operator?.name).toBe("Caissier");
});

test("apport, prélèvement avec motif, puis fermeture avec un comptage à « 0 »", async ({ page }) => {
  await jusquAuPoste(page);
  await tuile(page, "Caissier").click();
  await ouvrirAvecLeFond(page, "150");
  await page.getByRole("link", { name: "Session / Z" }).click();
  await expect(page.getByRole("heading", { name: "Session de caisse" })).toBeVisible();
  const mouvements = page.getByRole("table", { name: "Mouvements d’espèces" });

  await page.getByRole("button", { name: "Apport" }).click();
  await page.getByRole("dialog", { name: "Apport" }).getByLabel("Montant (€)").fill("20");
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await expect(mouvements.locator("tr", { hasText: "Apport" })).toContainText("20,00 €");

  await page.getByRole("button", { name: "Prélèvement" }).click();
  const prelevement = page.getByRole("dialog", { name: "Prélèvement" });
  await prelevement.getByLabel("Montant (€)").fill("5");
  await prelevement.getByRole("button", { name: "Enregistrer" }).click();
  await expect(prelevement.getByRole("alert")).toHaveText(
    "Motif obligatoire pour un prélèvement : Remise en banque, Achat divers ou Transfert vers une autre caisse",
  );
  await prelevement.getByRole("button", { name: "Remise en banque" }).click();
  await prelevement.getByRole("button", { name: "Enregistrer" }).click();
  await expect(mouvements.locator("tr", { hasText: "Prélèvement" })).toContainText("Remise en banque");
  await expect(page.locator('[data-montant="attendu"]')).toHaveText("165,00 €");

  // Nothing counted: the till refuses to close.
  await page.getByRole("button", { name: "Fermer la caisse" }).click();
  const comptage = page.getByRole("dialog", { name: "Fermer la caisse" });
  await comptage.getByRole("button", { name: "Fermer la caisse" }).click();
  await expect(comptage.getByRole("alert")).toContainText("Fermeture refusée : le tiroir n'a pas été compté.");
  await comptage.getByRole("button", { name: "Annuler" }).click();

  await page.getByRole("button", { name: "Comptage de contrôle" }).click();
  const controle = page.getByRole("dialog", { name: "Comptage de contrôle" });
  await controle.getByLabel("Nombre de 50 €").fill("3");
  await expect(controle.locator('[data-montant="compte"]')).toHaveText("150,00 €");
  await controle.getByRole("button", { name: "Enregistrer le comptage" }).click();
  await expect(page.getByText("Comptage de contrôle enregistré.")).toBeVisible();
  expect((await etatCaisse(page)).session.comptageEnCours.detail).toEqual({ "5000": 3 });

  // The grid comes back with this control count, which still counts: nothing moved since.
  await page.getByRole("button", { name: "Fermer la caisse" }).click();
  await expect(comptage.getByLabel("Nombre de 50 €")).toHaveValue("3");
  await expect(comptage.locator('[data-montant="compte"]')).toHaveText("150,00 €");
  await expect(comptage.locator('[data-montant="ecart"]')).toHaveText("−15,00 €");

  await comptage.getByRole("button", { name: "Montant total" }).click();
  const total = comptage.getByLabel("Total compté dans le tiroir (€)");
  await total.fill("cent");
  await expect(comptage.getByRole("status")).toHaveText("Montant illisible — tapez-le en chiffres, par exemple 150 ou 152,50.");
  await total.fill("1");
  await expect(comptage.locator('[data-montant="ecart"]')).toHaveText("−164,00 €");
  await comptage.getByLabel("Raison de l’écart").fill("Tiroir vidé pour l’essai");
  // Closed at once after the last key: the count sent is the one on screen, "0".
  await total.fill("0");
  await comptage.getByRole("button", { name: "Fermer la caisse" }).click();

  await expect(titrePoste(page)).toBeVisible();
  const e = await etatCaisse(page);
  expect(e.operator).toBeNull();
  expect(e.session).toMatchObject({ status: "closed", closingCountedCents: 0, ecartCents: -16500 });
});

test("nouveau régime : un geste refusé passe par l’accord sur place d’un collègue, puis aboutit", async ({ page }) => {
  const membre = (qui: string) => banc.serveur.admin(["lister"]).match(new RegExp(`équipier ${qui} \\([^)]*\\) (\\S+)`))![1];
  const boutique = banc.serveur.demo.match(/Identifiant de la boutique : (\S+)/)![1];
  banc.serveur.admin(["regime-droits", "--commerce", boutique, "--regime", "nouveau"]);
  banc.serveur.admin(["fixer-droits", "--membre", membre("TOM"), "--droits", "vendre"]);
  banc.serveur.admin(["fixer-droits", "--membre", membre("LEA"), "--droits", "vendre,ouvrir_tiroir"]);

  await jusquAuPoste(page);
  await tuile(page, "Tom").click();
  await page.keyboard.type(codeDemo("TOM"));
  await page.keyboard.press("Enter");
  await ouvrirAvecLeFond(page, "100");
  await page.getByRole("link", { name: "Session / Z" }).click();

  await page.getByRole("button", { name: "Apport" }).click();
  await page.getByRole("dialog", { name: "Apport" }).getByLabel("Montant (€)").fill("10");
  await page.getByRole("button", { name: "Enregistrer" }).click();
  const accord = page.getByRole("dialog", { name: "Accord sur place" });
  await expect(accord).toContainText("Ce geste demande « Ouvrir le tiroir ». Un collègue qui a ce droit tape son code.");

  // Tom's own code does not hold the right: the dialog stays and says so.
  await page.keyboard.type(codeDemo("TOM"));
  await page.keyboard.press("Enter");
  await expect(accord.getByRole("alert")).toContainText("Code refusé");
  await page.keyboard.type(codeDemo("LEA"));
  await page.keyboard.press("Enter");

  await expect(accord).toHaveCount(0);
  await expect(page.getByRole("table", { name: "Mouvements d’espèces" }).locator("tr", { hasText: "Apport" })).toContainText(
    "10,00 €",
  );
  expect((await etatCaisse(page)).cashMovements).toHaveLength(1);

  // The authorisation was used once: "Qui voit quoi" still shows Tom's own rights.
  await page.getByRole("link", { name: "Qui voit quoi" }).click();
  await expect(page.getByText("Les droits de Tom Durand sur cette caisse.")).toBeVisible();
  await expect(page.getByText("✓ Vendre et encaisser")).toBeVisible();
  await expect(page.getByText("✗ Ouvrir le tiroir")).toBeVisible();
});

test("changement de code imposé : deux saisies différentes refusées, puis le nouveau code sert", async ({ page }) => {
  const membre = banc.serveur.admin(["lister"]).match(/équipier TOM \([^)]*\) (\S+)/)![1];
  banc.serveur.admin(["poser-code", "--membre", membre, "--doit-changer"], "1357\n");

  await jusquAuPoste(page);
  await tuile(page, "Tom").click();
  await page.keyboard.type("1357");
  await page.keyboard.press("Enter");
  const dialogue = page.getByRole("dialog", { name: "Changez votre code" });
  await expect(dialogue).toBeVisible();
  await expect(dialogue.getByRole("button", { name: "Plus tard" })).toBeVisible();

  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await page.keyboard.type("8642");
  await page.keyboard.press("Enter");
  await expect(dialogue.getByRole("alert")).toHaveText("Les deux codes tapés ne sont pas les mêmes. Recommencez.");
  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await expect(dialogue).toHaveCount(0);

  await page.getByRole("button", { name: "Changer de caissier" }).click();
  await tuile(page, "Tom").click();
  await page.keyboard.type("1357");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("dialog").getByRole("alert")).toHaveText("Code PIN incorrect.");
  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("heading", { name: "Ouverture de session" })).toBeVisible();
  expect((await etatCaisse(page)).codeAChanger).toBeNull();
});

test("ancien régime : caissiers créés sur la caisse, refus montrés, profils de « Qui voit quoi » enregistrés", async ({ page }) => {
  await jusquAuPoste(page);
  await tuile(page, "Caissier").click();
  await ouvrirAvecLeFond(page, "0");

  await page.getByRole("link", { name: "Caissiers" }).click();
  await page.getByRole("button", { name: "Nouveau caissier" }).click();
  const fiche = page.getByRole("dialog", { name: "Nouveau caissier" });
  await fiche.getByLabel("Nom").fill("Zoé Petit");
  await fiche.getByRole("button", { name: "Enregistrer" }).click();
  // A wrong manager code is refused and nothing is saved; the right one goes through.
  await expect(page.getByRole("dialog", { name: "Code d’un responsable" })).toBeVisible();
  await page.keyboard.type("0000");
  await page.keyboard.press("Enter");
  await expect(fiche.getByRole("alert")).toBeVisible();
  await expect(page.locator("tr", { hasText: "Zoé Petit" })).toHaveCount(0);
  await fiche.getByRole("button", { name: "Enregistrer" }).click();
  await accordDeLea(page);
  await expect(page.locator("tr", { hasText: "Zoé Petit" })).toContainText("Sans code");

  // The person on shift cannot be deleted: the till's refusal stays in the dialog.
  await page.locator('tr[data-caissier="cash-default"]').getByRole("button", { name: "Supprimer" }).click();
  const suppression = page.getByRole("dialog", { name: "Supprimer un caissier" });
  await suppression.getByRole("button", { name: "Supprimer" }).click();
  await expect(suppression.getByRole("alert")).toHaveText(
    "Impossible de supprimer le caissier actuellement en poste. Verrouillez le poste, prenez-le avec un autre compte, puis recommencez.",
  );
  await suppression.getByRole("button", { name: "Annuler" }).click();

  await page.getByRole("link", { name: "Qui voit quoi" }).click();
  await page.getByRole("group", { name: "Profils" }).getByRole("button").first().click();
  const profil = await page.getByRole("group", { name: "Profils" }).getByRole("button").first().innerText();
  // Only screens built on this till are offered; Promotions opens from « Réglages ».
  await expect(page.getByRole("checkbox", { name: "Statistiques" })).toHaveCount(0);
  await page.getByRole("checkbox", { name: "Promotions" }).check();
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await accordDeLea(page);
  await expect(page.getByRole("status").filter({ hasText: "écran(s)" })).toHaveText(
    `${profil} : 1 écran(s) et 0 bloc(s) fermés. Les équipiers concernés le verront à leur prochaine connexion.`,
  );
});

test("le journal d’une caisse neuve montre sa genèse et ses entrées de démarrage, toutes vérifiées", async ({ page }) => {
  await jusquAuPoste(page);
  await tuile(page, "Caissier").click();
  await ouvrirAvecLeFond(page, "0");
  await page.goto(banc.caisse.base + "/#/verification");
  await expect(page.getByRole("heading", { name: "Vérification et journal" })).toBeVisible();
  const entrees = page.locator("li.carte");
  await expect(entrees.first()).toBeVisible();
  expect(await entrees.count()).toBeGreaterThanOrEqual(2);
  await expect(page.getByText("⚠ Scellement non vérifié")).toHaveCount(0);
  await expect(entrees.filter({ hasText: "✓ Scellement vérifié" })).toHaveCount(await entrees.count());
  await expect(entrees.filter({ hasText: "n° 1" }).first()).toBeVisible();

  // The full check of every chain passes on what the till itself wrote.
  await page.getByRole("button", { name: "Vérifier l'intégrité" }).click();
  await expect(page.getByText("Chaînes intègres")).toBeVisible();
});
