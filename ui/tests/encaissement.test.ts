import { expect, test, type Page } from "@playwright/test";
import { etatCaisse as etat, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// Paying a sale in a real till: the payment dialog, "Vente encaissée", the
// split bill, and the layout on the small screens a till runs on.

const banc = unServeurEtUneCaisseParTest();

// Barcodes of the grocer's seed catalogue: milk 1,15 €, eggs 2,60 €.
const LAIT = "3760123400015";
const OEUFS = "3760123400022";

// A keyboard-wedge scan: keys a few milliseconds apart, then Enter.
async function scanner(page: Page, code: string) {
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press("Enter");
}

async function scannerAuPanier(page: Page, codes: string[]) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (const [i, code] of codes.entries()) {
    await scanner(page, code);
    await expect.poll(async () => ((await etat(page)).cart ?? []).reduce((s: number, l: any) => s + l.qtyMilli, 0)).toBe((i + 1) * 1000);
  }
}

async function articleLibre(page: Page, montant: string) {
  await page.getByRole("button", { name: "Article libre", exact: true }).click();
  await page.getByRole("dialog").getByLabel("Montant (€)").fill(montant);
  await page.getByRole("dialog").getByRole("button", { name: "Ajouter" }).click();
  await expect(page.getByRole("dialog")).toHaveCount(0);
}

const paiement = (page: Page) => page.getByRole("dialog", { name: /^Paiement/ });
const montant = (page: Page) => paiement(page).getByLabel("Montant — pour les espèces, saisir ce que le client DONNE");

test("trois articles scannés, 20,00 € en espèces sur 12,30 € : 7,70 € rendus et la vente encaissée", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await scannerAuPanier(page, [LAIT, OEUFS, OEUFS]);
  // 1,15 + 2 × 2,60 = 6,35 €; a free line brings the ticket to 12,30 €.
  await articleLibre(page, "5,95");
  await expect(page.locator("[data-total]")).toHaveText("12,30 €");

  await page.getByRole("button", { name: "Encaisser 12,30 €" }).click();
  await expect(montant(page)).toBeFocused();
  await expect(montant(page)).toHaveAttribute("placeholder", "12,30");
  await expect(paiement(page).locator("[data-reste]")).toHaveText("12,30 €");
  await expect(paiement(page).getByRole("button", { name: "Compléter le paiement" })).toBeDisabled();

  // Cash needs what the customer gives.
  await paiement(page).getByRole("button", { name: "💶 Espèces" }).click();
  await expect(paiement(page).getByRole("alert")).toHaveText("Saisissez le montant donné par le client.");

  // An unknown credit note code is refused by the lookup, nothing is added.
  await paiement(page).getByRole("button", { name: "🎟️ Avoir" }).click();
  await paiement(page).getByLabel("Code du bon — scannez-le, ou tapez-le").fill("BON-AB12-CD34");
  await paiement(page).getByRole("button", { name: "Appliquer le bon" }).click();
  await expect(paiement(page).getByRole("alert")).toContainText("Bon introuvable");
  await paiement(page).getByRole("button", { name: "Retour" }).click();
  await expect(paiement(page).locator("[data-reste]")).toHaveText("12,30 €");

  await montant(page).fill("20");
  await paiement(page).getByRole("button", { name: "💶 Espèces" }).click();
  await expect(paiement(page)).toContainText("Soldé ✓");
  await expect(paiement(page).locator("[data-rendu]")).toHaveText("7,70 €");
  // Removing the entry brings the change back to zero.
  await paiement(page).getByRole("button", { name: "Retirer le paiement Espèces 12,30 €" }).click();
  await expect(paiement(page).locator("[data-rendu]")).toHaveText("0,00 €");
  await expect(paiement(page).locator("[data-reste]")).toHaveText("12,30 €");

  await montant(page).fill("20");
  await paiement(page).getByRole("button", { name: "💶 Espèces" }).click();
  // A double tap completes once.
  await paiement(page).getByRole("button", { name: "Valider l’encaissement" }).dblclick();
  const fin = page.getByRole("dialog", { name: "Vente encaissée" });
  await expect(fin).toBeVisible();
  await expect(fin.locator("[data-rendu-final]")).toHaveText("7,70 €");
  await expect(fin.locator("[data-tickets]")).toHaveText("n° 1");
  // No printer set up yet: the cashier is told where to set one, the sale is done anyway.
  await fin.getByRole("button", { name: "🖨️ Imprimer le ticket" }).click();
  await expect(fin.getByRole("alert")).toContainText("Adresse IP de l'imprimante non renseignée — voir Réglages → Ticket & imprimante.");
  const e = await etat(page);
  expect(e.cart).toEqual([]);
  expect(e.lastSale?.totalCents).toBe(1230);
  await fin.getByRole("button", { name: "Nouvelle vente" }).click();
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect(page.getByRole("button", { name: /^Encaisser/ })).toBeDisabled();
});

test("au clavier seul : F9, un scan n’écrit pas dans le montant, Entrée ajoute les espèces puis valide", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await scannerAuPanier(page, [LAIT, OEUFS]);
  await expect(page.locator("[data-total]")).toHaveText("3,75 €");

  await page.keyboard.press("F9");
  await expect(montant(page)).toBeFocused();
  // A scan while the dialog is open: nothing in the amount, nothing paid.
  await scanner(page, OEUFS);
  await expect(paiement(page).getByRole("alert")).toHaveText(`Code scanné ignoré pendant le paiement : ${OEUFS}.`);
  await expect(montant(page)).toHaveValue("");
  await expect(paiement(page).locator("[data-reste]")).toHaveText("3,75 €");

  // Typed by a person: "2", Enter = 2,00 € cash, partial.
  await page.keyboard.type("2", { delay: 120 });
  await page.keyboard.press("Enter");
  await expect(paiement(page).locator("[data-reste]")).toHaveText("1,75 €");
  // A stray tap beside the dialog keeps the payment under way.
  await page.mouse.click(5, 5);
  await expect(paiement(page).locator("[data-reste]")).toHaveText("1,75 €");
  await montant(page).focus();
  await page.keyboard.type("5,5", { delay: 120 });
  await page.keyboard.press("Enter");
  await expect(paiement(page)).toContainText("Soldé ✓");
  await expect(paiement(page).locator("[data-rendu]")).toHaveText("3,75 €");
  await expect(montant(page)).toBeFocused();
  await page.keyboard.press("Enter");
  const fin = page.getByRole("dialog", { name: "Vente encaissée" });
  await expect(fin).toBeVisible();
  await expect(fin.locator("[data-rendu-final]")).toHaveText("3,75 €");
  await expect(fin.getByRole("button", { name: "Nouvelle vente" })).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect((await etat(page)).cart).toEqual([]);

  // Esc closes the payment without paying.
  await scannerAuPanier(page, [LAIT]);
  await page.keyboard.press("F9");
  await expect(montant(page)).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(paiement(page)).toHaveCount(0);
  expect((await etat(page)).cart).toHaveLength(1);
});

test("un partage en 2 parts égales, chaque part payée dans son dialogue", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await scannerAuPanier(page, [LAIT, OEUFS, OEUFS]);
  await expect(page.locator("[data-total]")).toHaveText("6,35 €");

  await page.getByRole("button", { name: "Diviser" }).click();
  const diviser = page.getByRole("dialog", { name: "Diviser" });
  await expect(diviser.locator("[data-nombre-parts]")).toHaveText("2");

  // By article: everything in part 1 until one box of eggs goes to part 2.
  await diviser.getByRole("button", { name: "🍽️ Par article" }).click();
  await expect(diviser.getByRole("region", { name: /^Part / })).toHaveCount(1);
  await diviser.getByRole("button", { name: "Un Œufs plein air x6 de plus pour la part 2" }).click();
  await expect(diviser.getByRole("region", { name: /^Part / })).toHaveCount(2);
  await expect(diviser.locator("[data-total-part]")).toHaveText(["3,75 €", "2,60 €"]);
  await expect(diviser.getByRole("button", { name: "Un Œufs plein air x6 de plus pour la part 2" })).toBeEnabled();
  await diviser.getByRole("button", { name: "Un Lait demi-écrémé 1 L de plus pour la part 2" }).click();
  // Part 1 has no milk left to give.
  await expect(diviser.getByRole("button", { name: "Un Lait demi-écrémé 1 L de plus pour la part 2" })).toBeDisabled();
  await expect(diviser.locator("[data-total-part]")).toHaveText(["2,60 €", "3,75 €"]);

  await diviser.getByRole("button", { name: "🟰 Parts égales" }).click();
  await expect(diviser.getByRole("region", { name: /^Part / })).toHaveCount(2);
  const totaux = await diviser.locator("[data-total-part]").allTextContents();
  const cents = totaux.map((t) => Number(t.replace(/[^\d]/g, "")));
  expect(cents[0] + cents[1]).toBe(635);
  await expect(diviser.getByRole("button", { name: "Valider le partage" })).toBeDisabled();

  // Part 1 by card (empty amount = what remains), part 2 in cash with change.
  await diviser.getByRole("button", { name: "Payer la part 1" }).click();
  await expect(paiement(page).locator("[data-paiement-total]")).toHaveText(totaux[0]);
  await paiement(page).getByRole("button", { name: "💳 Carte bancaire" }).click();
  await paiement(page).getByRole("button", { name: "Valider cette part" }).click();
  await expect(diviser.getByRole("region", { name: "Part 1" })).toContainText("Payée ✓");

  await diviser.getByRole("button", { name: "Payer la part 2" }).click();
  await montant(page).fill("5");
  await paiement(page).getByRole("button", { name: "💶 Espèces" }).click();
  await paiement(page).getByRole("button", { name: "Valider cette part" }).click();

  await diviser.getByRole("button", { name: "Valider le partage" }).click();
  const fin = page.getByRole("dialog", { name: "Vente encaissée" });
  await expect(fin).toBeVisible();
  await expect(fin.locator("[data-tickets]")).toHaveText("n° 1, n° 2");
  await expect(fin.locator("[data-rendu-final]")).toHaveText(`${Math.floor((500 - cents[1]) / 100)},${String((500 - cents[1]) % 100).padStart(2, "0")} €`);
  expect((await etat(page)).cart).toEqual([]);
});

// The pay button and the total stay on screen with a long cart, the dialogs
// fit, and every button of the payment dialog is big enough for a finger.
for (const [largeur, hauteur] of [
  [1024, 700],
  [1366, 768],
]) {
  test(`écrans de paiement en ${largeur}×${hauteur}`, async ({ page }, info) => {
    await page.setViewportSize({ width: largeur, height: hauteur });
    await ouvrirLaVente(page, banc.caisse, banc.serveur);
    await scannerAuPanier(page, [LAIT, OEUFS]);
    for (const m of ["1", "2", "3", "4", "5", "6"]) await articleLibre(page, m);
    const dansLEcran = async (nom: string, l: ReturnType<Page["locator"]>) => {
      const b = await l.boundingBox();
      expect(b, nom).not.toBeNull();
      expect(b!.y + b!.height, nom).toBeLessThanOrEqual(hauteur);
      expect(b!.x + b!.width, nom).toBeLessThanOrEqual(largeur);
    };
    await dansLEcran("bouton Encaisser", page.getByRole("button", { name: /^Encaisser/ }));
    await dansLEcran("total", page.locator("[data-total]"));
    await page.screenshot({ path: info.outputPath(`vente-${largeur}.png`) });

    await page.getByRole("button", { name: /^Encaisser/ }).click();
    // A paper meal voucher above what is due: the longest state of the dialog.
    const total = (await page.locator("[data-total]").innerText()).trim();
    await montant(page).fill("30");
    await paiement(page).getByRole("button", { name: "🍽️ TR" }).click();
    await paiement(page).getByRole("button", { name: "🧾 Papier" }).click();
    await expect(paiement(page).getByLabel("Paiements")).toContainText(`TR papier ${total}`);
    await expect(paiement(page).getByLabel("Paiements")).toContainText("non rendu");
    await expect(paiement(page)).toContainText(`Titre-restaurant de 30,00 € pour ${total} restant dû`);
    await expect(paiement(page)).toContainText("Plus de 25,00 € en titres-restaurant papier sur ce ticket");
    await dansLEcran("valider", paiement(page).getByRole("button", { name: "Valider l’encaissement" }));
    for (const b of await paiement(page).getByRole("button").all()) {
      const box = await b.boundingBox();
      expect(box!.height, await b.innerText()).toBeGreaterThanOrEqual(44);
    }
    await page.screenshot({ path: info.outputPath(`paiement-${largeur}.png`) });
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Diviser" }).click();
    const diviser = page.getByRole("dialog", { name: "Diviser" });
    await expect(diviser.getByRole("region", { name: /^Part / })).toHaveCount(2);
    await dansLEcran("valider le partage", diviser.getByRole("button", { name: "Valider le partage" }));
    await page.screenshot({ path: info.outputPath(`diviser-egal-${largeur}.png`) });
    await diviser.getByRole("button", { name: "🍽️ Par article" }).click();
    await dansLEcran("valider le partage", diviser.getByRole("button", { name: "Valider le partage" }));
    await page.screenshot({ path: info.outputPath(`diviser-article-${largeur}.png`) });
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: /^Encaisser/ }).click();
    await paiement(page).getByRole("button", { name: "💳 Carte bancaire" }).click();
    await paiement(page).getByRole("button", { name: "Valider l’encaissement" }).click();
    await dansLEcran("nouvelle vente", page.getByRole("button", { name: "Nouvelle vente" }));
    await page.screenshot({ path: info.outputPath(`encaissee-${largeur}.png`) });
  });
}
