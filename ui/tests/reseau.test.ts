import { expect, test } from "@playwright/test";
import { ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// The network light of the top bar follows the server: a sync pass that cannot
// reach it turns it to "Hors ligne" while the sale screen keeps working, and
// the first pass that reaches it again turns it back to "En ligne".

const banc = unServeurEtUneCaisseParTest();

test("le voyant réseau suit le serveur et la vente continue sans lui", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await page.getByRole("button", { name: /^En ligne\./ }).click();
  const panneau = page.getByRole("dialog", { name: "Synchronisation" });
  await expect(panneau).toContainText("Équipiers");
  await expect(panneau).toContainText("Dernière synchronisation à");

  banc.serveur.couper();
  await panneau.getByRole("button", { name: "Synchroniser maintenant" }).click();
  await expect(page.getByRole("button", { name: /^Hors ligne\./ })).toBeVisible();
  await expect(panneau).toContainText("Équipiers — La connexion a été coupée. La caisse réessaiera toute seule.");
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();

  await banc.serveur.relancer();
  await panneau.getByRole("button", { name: "Synchroniser maintenant" }).click();
  await expect(page.getByRole("button", { name: /^En ligne\./ })).toBeVisible();
  await expect(panneau).not.toContainText("La connexion a été coupée");
});
