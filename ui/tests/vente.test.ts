import { expect, test, type Page } from "@playwright/test";
import { action, produitsDeLaGrille, etatCaisse as etat, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// The sale screen in a real till: a fresh data folder paired with the demo
// shop, the grocer's profile (its seed catalogue), a cashier on shift and an
// open session, then /vente.

const banc = unServeurEtUneCaisseParTest();

// First sellable variant with a barcode or a numeric reference of 8 to 14 digits.
function articleAvecCode(produits: any[]): { code: string; prixCents: number } | null {
  for (const p of produits ?? [])
    for (const v of p.variants ?? []) {
      if (v.actif === false || v.soldByMeasure || (v.formats ?? []).length) continue;
      const code = (v.barcodes ?? []).find((b: any) => !b.deletedAt)?.code ?? (/^\d{8,14}$/.test(v.sku ?? "") ? v.sku : null);
      if (code) return { code, prixCents: v.priceCents };
    }
  return null;
}

// Touches the tile of an article that is added at once (one variant, no format, not weighed).
async function ajouterUnArticleSimple(page: Page): Promise<string> {
  const produits: any[] = await produitsDeLaGrille(page);
  const simple = produits.find((p) => {
    const v = (p.variants ?? []).filter((x: any) => x.actif !== false);
    return v.length === 1 && !v[0].soldByMeasure && !(v[0].formats ?? []).length && !(p.modifierGroupIds ?? []).length;
  });
  expect(simple, "un article simple dans le catalogue de départ").toBeTruthy();
  await page.locator(".tuile", { hasText: simple.name }).first().click();
  await expect(page.locator(".ligne")).toHaveCount(1);
  return simple.name;
}

const euros = (c: number) => `${Math.floor(c / 100)},${String(c % 100).padStart(2, "0")} €`;

test("un code-barres scanné ajoute la ligne avec le bon total", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  // A code nobody knows: the French message, nothing added.
  // No field has the focus: the keys go to the scanner listener.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type("98765432101", { delay: 5 });
  await page.keyboard.press("Enter");
  await expect(page.getByRole("alert")).toContainText("Code-barres inconnu : 98765432101.");
  const article = articleAvecCode(await produitsDeLaGrille(page));
  test.skip(!article, "le catalogue de départ n’a aucun article avec code-barres");
  await page.keyboard.type(article!.code, { delay: 5 });
  await page.keyboard.press("Enter");
  await expect(page.locator(".ligne")).toHaveCount(1);
  await expect(page.locator("[data-total]")).toHaveText(euros(article!.prixCents));
  // Scanned twice: one line of quantity 2.
  await page.keyboard.type(article!.code, { delay: 5 });
  await page.keyboard.press("Enter");
  await expect(page.locator(".ligne")).toHaveCount(1);
  await expect(page.locator("[data-total]")).toHaveText(euros(2 * article!.prixCents));
});

test("une remise ticket en pourcentage met à jour le récapitulatif et la TVA", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await ajouterUnArticleSimple(page);
  const avant = await action(page, "recapPanier");
  await page.getByRole("button", { name: "Remise ticket" }).click();
  await page.getByRole("button", { name: "Pourcentage (%)" }).click();
  await page.getByLabel("Valeur de la remise").fill("10");
  await page.getByRole("dialog").getByRole("button", { name: "Ajouter" }).click();
  const apres = await action(page, "recapPanier");
  const attendu = avant.totals.totalCents - Math.round(avant.totals.totalCents / 10);
  expect(Math.abs(apres.totals.totalCents - attendu)).toBeLessThanOrEqual(1);
  await expect(page.locator("[data-total]")).toHaveText(euros(apres.totals.totalCents));
  await expect(page.getByLabel("Récapitulatif")).toContainText("Remise 10 %");
  const taux = apres.totals.byRate[0];
  await expect(page.getByLabel("Récapitulatif")).toContainText(euros(taux.vatCents));
  expect(taux.htCents + taux.vatCents).toBe(taux.ttcCents);
});

test("mettre un ticket en attente puis le reprendre", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await ajouterUnArticleSimple(page);
  const libelle = (await etat(page)).cart[0].label;
  await page.getByRole("button", { name: "Mettre en attente" }).click();
  await expect(page.locator(".ligne")).toHaveCount(0);
  await page.getByRole("button", { name: "En attente (1)" }).click();
  await expect(page.getByRole("dialog")).toContainText(libelle);
  await page.getByRole("button", { name: "Reprendre" }).click();
  await expect(page.locator(".ligne")).toHaveCount(1);
  await expect(page.locator(".ligne")).toContainText(libelle);
  await expect(page.getByRole("button", { name: "En attente (0)" })).toBeVisible();
});
