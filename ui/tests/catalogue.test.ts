import { expect, test } from "@playwright/test";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { action, etatCaisse as etat, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// The shop's catalogue on a 1024×700 screen: a supplier's list imported on the
// server reaches the till, is paged and searched, a price is corrected on the
// product sheet, and an unknown scanned barcode gets its sheet and sells.

const banc = unServeurEtUneCaisseParTest();

test("catalogue importé, cherché, corrigé, et fiche créée depuis un code inconnu", async ({ page }) => {
  const boutique = /Identifiant de la boutique : (\S+)/.exec(banc.serveur.demo)![1];
  const dossier = mkdtempSync(join(tmpdir(), "kivano-cat-"));
  const lignes = ["produit;variante;sku;codes_barres;prix_ttc;tva;categorie"];
  for (let i = 0; i < 60; i++) lignes.push(`Bocal ${i};;B${i};${3300000000000 + i};${i + 1},50;5,5;Conserves`);
  lignes.push("Sans prix;;;;;20;Conserves");
  writeFileSync(join(dossier, "catalogue.csv"), lignes.join("\n") + "\n");
  const rapport = banc.serveur.admin(["importer-catalogue", "--commerce", boutique, "--fichier", join(dossier, "catalogue.csv")]);
  expect(rapport).toContain("60 produit(s)");
  expect(rapport).toContain("ligne 62 : prix TTC illisible");

  await page.setViewportSize({ width: 1024, height: 700 });
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await action(page, "synchroniserMaintenant");
  await expect.poll(async () => (await action(page, "rechercherArticles", { texte: "Bocal", maximum: 200 })).articles.length, { timeout: 30_000 }).toBe(60);

  // The shop's manager may write the catalogue; a plain cashier only reads it.
  await page.goto(banc.caisse.base + "/#/catalogue");
  await expect(page.getByText("Catalogue en consultation")).toBeVisible();
  const code = banc.serveur.demo.match(/Code de caisse de LEA[^:]*: (\d+)/)![1];
  const lea = (await etat(page)).cashiers.find((c: any) => /l[ée]a/i.test(`${c.name ?? ""} ${c.prenom ?? ""}`));
  await action(page, "lockShift");
  await action(page, "takeShift", { cashierId: lea.id, pin: code });
  await page.goto(banc.caisse.base + "/#/catalogue");
  await expect(page.getByRole("heading", { name: "Catalogue" })).toBeVisible();
  await page.getByLabel("Catégorie").selectOption("Conserves");
  await expect(page.getByText("Page 1 / 2")).toBeVisible();
  await page.getByRole("button", { name: "Page suivante" }).click();
  await expect(page.getByText("Page 2 / 2")).toBeVisible();
  await page.getByLabel("Rechercher dans le catalogue").fill("3300000000042");
  await expect(page.locator("tr[data-article]")).toHaveCount(1);

  // The sheet by keyboard: the row, Enter, the price, Enter.
  await page.locator("tr[data-article]").focus();
  await page.keyboard.press("Enter");
  const fiche = page.getByRole("dialog", { name: "Fiche : Bocal 42" });
  await expect(fiche.getByText("3300000000042")).toBeVisible();
  await expect(fiche.getByLabel("Rayon")).toHaveValue(/.+/);
  await expect(fiche.getByLabel("Rayon").locator("option:checked")).toHaveText("Conserves");
  await fiche.getByLabel("Marque").fill("Bocaux & Cie");
  await fiche.getByLabel("Prix TTC", { exact: true }).fill("39,90");
  await fiche.getByLabel("Prix TTC", { exact: true }).press("Enter");
  await expect(fiche).toBeHidden();
  await expect(page.locator("tr[data-article]")).toContainText("39,90 €");
  const trouve = (await action(page, "rechercherArticles", { texte: "3300000000042" })).articles[0];
  const bocal = await action(page, "catalogueFiche", { id: trouve.productId });
  expect(bocal.variants[0].priceCents).toBe(3990);
  expect(bocal.variants[0].vatRatePpm).toBe(55000);
  expect(bocal.marque).toBe("Bocaux & Cie");
  expect(bocal.category).toBe("Conserves");

  // An unknown barcode scanned at the sale: its sheet from there, then the sale.
  await page.goto(banc.caisse.base + "/#/vente");
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type("3400000000001", { delay: 5 });
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Créer sa fiche" }).click();
  const creation = page.getByRole("dialog", { name: "Créer sa fiche" });
  await expect(creation.getByLabel("Code-barres")).toHaveValue("3400000000001");
  await creation.getByLabel("Nom du produit").fill("Confiture maison");
  await creation.getByLabel("Prix TTC (€)").fill("6,20");
  await creation.getByRole("button", { name: "Créer la fiche" }).click();
  await expect(creation).toBeHidden();
  await action(page, "scannerCode", { code: "3400000000001" });
  const panier = (await etat(page)).cart;
  expect(panier.map((l: any) => [l.label, l.unitPriceCents])).toEqual([["Confiture maison", 620]]);
  const doc = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
  expect(doc[0]).toBeLessThanOrEqual(1024);
});
