import { expect, test } from "@playwright/test";
import { action, etatCaisse, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// The "Synchronisation" settings page: what waits to be sent, the last pass
// per domain, "Synchroniser maintenant" from the keyboard, the fiscal archive
// state; the network indicator's panel shows the same waiting items.

const banc = unServeurEtUneCaisseParTest();

test("la page Synchronisation montre les envois en attente et se pilote au clavier", async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  banc.serveur.couper();
  // A receipt asked for a ticket this till does not hold: it waits.
  await action(page, "envoyerTicketParEmail", { ticketSeq: 1, email: " Client@Exemple.FR " });
  await expect(action(page, "envoyerTicketParEmail", { ticketSeq: 1, email: "client" })).rejects.toThrow("Adresse e-mail invalide.");

  await page.goto(banc.caisse.base + "/#/reglages/synchronisation");
  await expect(page.getByRole("heading", { name: "Synchronisation" })).toBeVisible();
  const envois = page.getByRole("region", { name: "Envois" });
  await expect(envois).toContainText("1 ticket à envoyer par e-mail");
  await expect(envois).toContainText("0 mouvement de stock");
  await expect(envois.getByRole("group", { name: "Archive fiscale" })).toBeVisible();

  const maintenant = page.getByRole("button", { name: "Synchroniser maintenant" });
  await maintenant.focus();
  await page.keyboard.press("Enter");
  await expect(page.getByRole("region", { name: "Dernière synchronisation" })).toContainText(
    "La connexion a été coupée. La caisse réessaiera toute seule.",
  );

  await banc.serveur.relancer();
  await maintenant.focus();
  await page.keyboard.press("Enter");
  await expect(envois).toContainText("À jour au", { timeout: 20_000 });
  await expect(page.getByRole("region", { name: "Dernière synchronisation" })).toContainText("Tickets par e-mail");
  await expect(envois).toContainText("1 ticket à envoyer par e-mail");

  // Fits the small screen: nothing to scroll sideways, the buttons in view.
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
  await expect(page.getByRole("button", { name: "Retour" })).toBeInViewport();

  await page.getByRole("button", { name: /^En ligne\./ }).click();
  const panneau = page.getByRole("dialog", { name: "Synchronisation" });
  await expect(panneau).toContainText("1 ticket à envoyer par e-mail");
  await expect(panneau.getByRole("group", { name: "Archive fiscale" })).toContainText("À jour au");
  await panneau.getByRole("button", { name: "Fermer" }).click();

  await page.keyboard.press("Escape");
  await expect(page.getByRole("heading", { name: "Réglages" })).toBeVisible();
});

test("le client demande son ticket par e-mail depuis « Vente encaissée » et il part au serveur", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type("3760123400015", { delay: 5 });
  await page.keyboard.press("Enter");
  await expect.poll(async () => ((await etatCaisse(page)).cart ?? []).length).toBe(1);
  await page.keyboard.press("F9");
  const paiement = page.getByRole("dialog", { name: "Paiement" });
  await expect(paiement.getByLabel("Montant — pour les espèces, saisir ce que le client DONNE")).toBeFocused();
  await page.keyboard.type("1,15", { delay: 60 });
  await page.keyboard.press("Enter");
  await expect(paiement).toContainText("Soldé ✓");
  await page.keyboard.press("Enter");
  const fin = page.getByRole("dialog", { name: "Vente encaissée" });
  await expect(fin).toBeVisible();

  await fin.getByRole("button", { name: "✉️ Ticket par e-mail" }).click();
  await expect(fin.getByLabel("Adresse e-mail du client")).toBeFocused();
  await page.keyboard.type("pas-une-adresse");
  await page.keyboard.press("Enter");
  await expect(fin.getByRole("alert")).toHaveText("Adresse e-mail invalide.");
  await fin.getByLabel("Adresse e-mail du client").fill("client@exemple.fr");
  await page.keyboard.press("Enter");
  await expect(fin.getByRole("status")).toHaveText("Le ticket partira par e-mail à la prochaine synchronisation.");
  await expect(fin).toBeVisible();

  await action(page, "synchroniserMaintenant");
  await expect.poll(async () => (await action(page, "attenteSynchronisation")).recus, { timeout: 20_000 }).toBe(0);
});
