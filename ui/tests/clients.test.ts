import { expect, test } from "@playwright/test";
import { etatCaisse as etat, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// A new customer at the till, as a cashier would do it on a 1024×700 screen:
// created from the sale screen, attached again by scanning his card, a sale,
// the stamp on "Vente encaissée" and on the server after the next sync.

const banc = unServeurEtUneCaisseParTest();

test("client créé, carte scannée, tampon gagné et porté sur le serveur", async ({ page }) => {
  const boutique = /Identifiant de la boutique : (\S+)/.exec(banc.serveur.demo)![1];
  banc.serveur.admin(["programme-fidelite", "--commerce", boutique, "--type", "tampons", "--tampons", "10", "--recompense", "Un café"]);
  await page.setViewportSize({ width: 1024, height: 700 });
  await ouvrirLaVente(page, banc.caisse, banc.serveur);

  // F6 opens the picker; the creation goes to the server.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press("F6");
  const picker = page.getByRole("dialog", { name: "Client de la vente" });
  await expect(picker.getByLabel("Rechercher un client")).toBeFocused();
  await picker.getByRole("button", { name: "Nouveau client" }).click();
  const form = page.getByRole("dialog", { name: "Nouveau client" });
  await form.getByLabel("Prénom *").fill("Inès");
  await form.getByLabel("Nom", { exact: true }).fill("Morel");
  await form.getByLabel("Téléphone *").fill("0612345678");
  await form.getByRole("button", { name: "Enregistrer" }).click();
  await expect(page.locator(".vente-client")).toContainText("Inès Morel");
  const carte: string = (await etat(page)).customer.barcode;
  expect(carte).toMatch(/^FID-[A-Z2-9]{7}$/);

  // The file corrected from the customer bar: the server and the cart follow.
  await page.locator(".vente-client").getByRole("button", { name: "Fiche" }).click();
  await page.getByRole("dialog", { name: /^Fiche client/ }).getByRole("button", { name: "Modifier la fiche" }).click();
  const edition = page.getByRole("dialog", { name: /^Modifier/ });
  await expect(edition.getByLabel("Prénom *")).toHaveValue("Inès");
  await edition.getByLabel("Nom", { exact: true }).fill("Morel-Petit");
  await edition.getByLabel("Ville").fill("Lyon");
  await edition.getByRole("button", { name: "Enregistrer" }).click();
  await expect(page.getByRole("dialog", { name: "Fiche client — Inès Morel-Petit" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.locator(".vente-client")).toContainText("Inès Morel-Petit");

  // Taken off, then found again by scanning the card.
  await page.getByRole("button", { name: "Retirer le client" }).click();
  await expect(page.locator(".vente-client")).toHaveCount(0);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type(carte.toLowerCase(), { delay: 5 });
  await page.keyboard.press("Enter");
  await expect(page.locator(".vente-client")).toContainText("Inès Morel-Petit");
  expect((await etat(page)).customerMethod).toBe("barcode");

  await page.getByRole("button", { name: "Article libre", exact: true }).click();
  await page.getByRole("dialog").getByLabel("Montant (€)").fill("4,50");
  await page.getByRole("dialog").getByRole("button", { name: "Ajouter" }).click();
  await page.getByRole("button", { name: "Encaisser 4,50 €" }).click();
  const paiement = page.getByRole("dialog", { name: /^Paiement/ });
  await paiement.getByLabel("Montant — pour les espèces, saisir ce que le client DONNE").fill("5");
  await paiement.getByRole("button", { name: "💶 Espèces" }).click();
  await paiement.getByRole("button", { name: "Valider l’encaissement" }).click();
  const fin = page.getByRole("dialog", { name: "Vente encaissée" });
  await expect(fin.locator("[data-fidelite-vente]")).toContainText("Inès Morel-Petit : +1 tampon");

  // The credit left at once; the server holds the balance.
  await expect.poll(() => banc.serveur.admin(["lister-clients", "--commerce", boutique, "--cherche", "morel"])).toContain("1 tampon(s)");
});
