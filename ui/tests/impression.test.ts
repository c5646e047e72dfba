import { expect, test, type Page } from "@playwright/test";
import { lireEscPos } from "./escpos";
import { deux, imprimanteFactice } from "./imprimante_factice";
import { ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// Printing at the till, end to end: the printer set up on "Ticket &
// imprimante", a cash sale printed by itself on a network printer (a fake one
// listening here) and the drawer kicked after it; a reprint is a duplicate; a
// printer that stops answering shows why and holds nothing up.

const banc = unServeurEtUneCaisseParTest();
const TIROIR = [27, 64, 27, 116, 19, 27, 112, 0, 25, 250];

async function scanner(page: Page, code: string) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press("Enter");
}

test("imprimante réseau réglée, vente en espèces : le ticket s'imprime puis le tiroir s'ouvre", async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  const imprimante = await imprimanteFactice();
  try {
    await ouvrirLaVente(page, banc.caisse, banc.serveur);

    // Settings, from the menu.
    await page.getByRole("navigation", { name: "Menu" }).getByRole("link", { name: "Réglages" }).click();
    await page.getByRole("link", { name: /Ticket & imprimante/ }).click();
    const reglages = page.getByRole("form", { name: "Ticket & imprimante" });
    await expect(reglages.getByRole("radio", { name: "Réseau (adresse IP)" })).toBeFocused();
    await reglages.getByLabel("Nom de la boutique").fill("Épicerie Lou");
    await reglages.getByLabel("Lien du QR code (avis, site…)").fill("https://avis.example/lou?b=1");
    await reglages.getByLabel("Imprimer le ticket automatiquement").check();
    await expect(reglages.getByLabel("Ouvrir le tiroir après un paiement en espèces")).toBeChecked();
    await reglages.getByLabel("Adresse IP de l’imprimante").fill("127.0.0.1");
    await reglages.getByLabel("Port").fill("99999");
    await reglages.getByLabel("Port").press("Enter");
    await expect(reglages.getByRole("alert")).toContainText("Port de l'imprimante invalide");
    await reglages.getByLabel("Port").fill(String(imprimante.port));
    await reglages.getByLabel("Port").press("Enter");
    await expect(reglages.getByRole("status")).toHaveText("Réglages enregistrés.");
    // Nothing wider than the small screen.
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);

    await reglages.getByRole("button", { name: "🖨️ Imprimer un ticket de test" }).click();
    await expect(reglages.getByRole("status")).toHaveText("Ticket de test envoyé à l’imprimante.");
    await expect.poll(() => imprimante.travaux.length).toBe(1);
    const essai = lireEscPos(imprimante.travaux[0]);
    expect(essai.lignes).toContain("TICKET DE TEST");
    expect(essai.lignes).toContain("Réglage actuel : 42 colonnes");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("heading", { name: "Réglages", exact: true })).toBeVisible();

    // The drawer by hand, from the session screen.
    await page.goto(banc.caisse.base + "/#/session");
    await page.getByRole("button", { name: "Ouvrir le tiroir" }).click();
    await expect.poll(() => imprimante.travaux.length).toBe(2);
    expect(imprimante.travaux[1]).toEqual(TIROIR);

    // A cash sale: 1,15 + 2,60 = 3,75 €, 5,00 € given.
    await page.goto(banc.caisse.base + "/#/vente");
    await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
    await scanner(page, "3760123400015");
    await expect(page.locator("[data-total]")).toHaveText("1,15 €");
    await scanner(page, "3760123400022");
    await expect(page.locator("[data-total]")).toHaveText("3,75 €");
    await page.getByRole("button", { name: "Encaisser 3,75 €" }).click();
    const paiement = page.getByRole("dialog", { name: /^Paiement/ });
    await paiement.getByLabel("Montant — pour les espèces, saisir ce que le client DONNE").fill("5");
    await paiement.getByRole("button", { name: "💶 Espèces" }).click();
    await paiement.getByRole("button", { name: "Valider l’encaissement" }).click();
    const fin = page.getByRole("dialog", { name: "Vente encaissée" });
    await expect(fin.getByRole("status")).toHaveText("Ticket imprimé.");

    await expect.poll(() => imprimante.travaux.length).toBe(4);
    const ticket = lireEscPos(imprimante.travaux[2]);
    const l = ticket.lignes;
    expect(l).toContain("Épicerie Lou");
    expect(l.some((x) => /^Ticket [A-Z0-9]{6}-\d{4}-000001$/.test(x))).toBe(true);
    expect(l).toContain(deux("1 x Lait demi-écrémé 1 L", "1,15 €"));
    expect(l).toContain(deux("1 x OEufs plein air x6", "2,60 €"));
    expect(l).toContain(deux("TOTAL", "3,75 €", 21));
    expect(l).toContain(deux("TVA 5,5 % (HT 3,55 €)", "0,20 €"));
    expect(l).toContain(deux("Espèces", "3,75 €"));
    expect(l).toContain(deux("Rendu", "1,25 €"));
    expect(l).not.toContain("DUPLICATA");
    expect(ticket.qr).toEqual(["https://avis.example/lou?b=1"]);
    expect(ticket.coupes).toBe(1);
    expect(ticket.tiroirs).toBe(0);
    // Then the drawer, on its own.
    expect(imprimante.travaux[3]).toEqual(TIROIR);

    // Printing again gives a duplicate.
    await fin.getByRole("button", { name: "🖨️ Réimprimer (duplicata)" }).click();
    await expect(fin.getByRole("status")).toHaveText("Duplicata imprimé.");
    await expect.poll(() => imprimante.travaux.length).toBe(5);
    expect(lireEscPos(imprimante.travaux[4]).lignes).toContain("DUPLICATA");

    // The printer goes away: the cashier reads why, may retry, and carries on.
    await new Promise((ok) => imprimante.serveur.close(ok));
    await fin.getByRole("button", { name: "🎁 Ticket cadeau" }).click();
    await expect(fin.getByRole("alert")).toContainText(`connexion à l'imprimante impossible (127.0.0.1:${imprimante.port})`);
    await expect(fin.getByRole("button", { name: "Réessayer" })).toBeEnabled();
    await page.keyboard.press("Escape");
    await expect(fin).toHaveCount(0);
  } finally {
    imprimante.serveur.close();
  }
});
