import { expect, test } from "@playwright/test";
import { action, etatCaisse, ouvrirLaVente, unServeurEtUneCaisseParTest, venteEspecesAuScanner } from "./outils";

// The day's closure in a real till: the X reading, the Z from the closures
// screen, its figures, and the end-of-day path that seals the Z with the
// count before closing the drawer.

const banc = unServeurEtUneCaisseParTest();
const LAIT = "3760123400015"; // 1,15 €

test("lecture X, Z scellé depuis l’écran des clôtures, puis fin de journée : Z avec le comptage et fermeture", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await venteEspecesAuScanner(page, LAIT, 115);

  await page.getByRole("link", { name: "Session / Z" }).click();
  await page.getByRole("button", { name: "Clôtures Z et lecture X" }).click();
  await expect(page.getByRole("heading", { name: "Clôtures" })).toBeVisible();
  await expect(page.getByText("Aucune clôture Z scellée.")).toBeVisible();

  await page.getByRole("button", { name: "Lecture X" }).click();
  const x = page.getByRole("dialog", { name: "Lecture X" });
  await expect(x.getByRole("table", { name: "Chiffres du jour" })).toContainText("Ventes (1)");
  await expect(x.getByRole("table", { name: "Chiffres du jour" })).toContainText("1,15 €");
  await expect(x.getByRole("table", { name: "Moyens de paiement" })).toContainText("Espèces");
  await x.getByRole("button", { name: "Fermer" }).click();

  await page.getByRole("button", { name: "Clôturer la journée" }).click();
  await page.getByRole("dialog", { name: "Clôturer la journée" }).getByRole("button", { name: "Sceller le Z" }).click();
  await expect(page.getByRole("status")).toContainText("Clôture Z n° 1 scellée");
  const liste = page.getByRole("table", { name: "Clôtures Z" });
  await expect(liste).toContainText("n° 1 à 1");
  await liste.locator("tr", { hasText: "n° 1" }).first().click();
  const detail = page.getByRole("dialog", { name: "Clôture Z n° 1" });
  await expect(detail.getByRole("table", { name: "Chiffres de la clôture" })).toContainText("1,15 €");
  await expect(detail.getByRole("table", { name: "Moyens de paiement" })).toContainText("Espèces");
  await detail.getByRole("button", { name: "Fermer" }).click();

  // End of the day: the Z first with the count, then the same count closes the drawer.
  await page.getByRole("link", { name: "Session / Z" }).click();
  await page.getByRole("button", { name: "Fermer la caisse" }).click();
  const comptage = page.getByRole("dialog", { name: "Fermer la caisse" });
  await comptage.getByRole("button", { name: "Sceller le Z puis fermer" }).click();
  await expect(comptage.getByRole("alert")).toContainText("Fermeture refusée : le tiroir n'a pas été compté.");
  await comptage.getByRole("button", { name: "Montant total" }).click();
  await comptage.getByLabel("Total compté dans le tiroir (€)").fill("1,15");
  await comptage.getByRole("button", { name: "Sceller le Z puis fermer" }).click();
  await expect(comptage.getByRole("status").last()).toContainText("Clôture Z n° 2 scellée");
  await comptage.getByRole("button", { name: "Fermer la caisse" }).click();
  await expect.poll(async () => (await etatCaisse(page)).session?.status).toBe("closed");
  const e = await etatCaisse(page);
  expect(e.session).toMatchObject({ closingCountedCents: 115, ecartCents: 0 });
  expect(e.fiscal.lastClosureSeq).toBe(2);
});
