import { expect, test, type Page } from "@playwright/test";
import { createServer } from "node:net";
import { lireEscPos } from "./escpos";
import { deux, imprimanteFactice } from "./imprimante_factice";
import { action, etatCaisse, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// The end of a day as a cashier lives it, on a network printer (a fake one
// listening here): a few sales, one in training mode, the X reading and a
// control count printed, then the session closed choosing the Z, whose
// figures are shown and printed (a printer that does not answer first: the
// cashier reads why and retries). The next morning's business day is checked
// where the clock can move (core/caisse/tests/impressions_test.cpp).

const banc = unServeurEtUneCaisseParTest();
const LAIT = "3760123400015"; // 1,15 €, 5,5 %
const OEUFS = "3760123400022"; // 2,60 €, 5,5 %

// A port where nothing listens: the printer is switched off.
async function portFerme(): Promise<number> {
  const s = createServer();
  await new Promise<void>((ok) => s.listen(0, "127.0.0.1", ok));
  const adresse = s.address();
  await new Promise((ok) => s.close(ok));
  return typeof adresse === "object" && adresse ? adresse.port : 1;
}

async function scanner(page: Page, code: string) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press("Enter");
}

async function vendre(page: Page, lignes: number, paiement: { method: string; amountCents: number }) {
  await expect.poll(async () => ((await etatCaisse(page)).cart ?? []).length).toBe(lignes);
  return action(page, "checkout", { payments: [paiement] });
}

const reseau = (page: Page, port: number) =>
  action(page, "enregistrerReglagesImpression", { reglages: { printerTransport: "network", printerHost: "127.0.0.1", printerPort: port } });

test("fin de journée : ventes dont une en mode école, lecture X et comptage de contrôle imprimés, Z choisi à la fermeture, montré et imprimé", async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  const imprimante = await imprimanteFactice();
  try {
    await ouvrirLaVente(page, banc.caisse, banc.serveur);
    await reseau(page, imprimante.port);

    // Milk and a 10,00 € basket at 20 %, in cash; eggs by card.
    await scanner(page, LAIT);
    await expect.poll(async () => ((await etatCaisse(page)).cart ?? []).length).toBe(1);
    await action(page, "addFreeLine", { label: "Panier garni", priceCents: 1000, vatRatePpm: 200000 });
    await vendre(page, 2, { method: "cash", amountCents: 1115 });
    await scanner(page, OEUFS);
    await vendre(page, 1, { method: "card", amountCents: 260 });
    // A training sale: sealed, never counted.
    await action(page, "basculerModeEcole", { enabled: true });
    await action(page, "confirmerModeEcole");
    await scanner(page, LAIT);
    const ecole = await vendre(page, 1, { method: "cash", amountCents: 115 });
    expect(JSON.stringify(ecole)).toContain("TRAINING");
    await action(page, "basculerModeEcole", { enabled: false });
    await action(page, "confirmerModeEcole");

    // The X reading, printed from the closures screen.
    await page.goto(banc.caisse.base + "/#/clotures");
    await page.getByRole("button", { name: "Lecture X" }).click();
    const x = page.getByRole("dialog", { name: "Lecture X" });
    await x.getByRole("button", { name: "🖨️ Imprimer la lecture X" }).click();
    await expect(x.getByRole("status")).toHaveText("Lecture X imprimée.");
    await expect.poll(() => imprimante.travaux.length).toBe(1);
    const lx = lireEscPos(imprimante.travaux[0]).lignes;
    expect(lx).toContain("RAPPORT X");
    expect(lx).toContain(deux("Tickets", "2"));
    await x.getByRole("button", { name: "Fermer" }).click();

    // A control count, kept on the session and printed on request.
    await page.goto(banc.caisse.base + "/#/session");
    await page.getByRole("button", { name: "Comptage de contrôle" }).click();
    const controle = page.getByRole("dialog", { name: "Comptage de contrôle" });
    for (const coupure of ["10 €", "1 €", "0,10 €", "0,05 €"]) await controle.getByLabel(`Nombre de ${coupure}`, { exact: true }).fill("1");
    await controle.getByRole("button", { name: "Enregistrer le comptage" }).click();
    await expect(controle).toHaveCount(0);
    await page.getByRole("button", { name: "🖨️ Imprimer le comptage" }).click();
    await expect(page.locator("[data-impression=ok]")).toHaveText("Comptage imprimé.");
    await expect.poll(() => imprimante.travaux.length).toBe(2);
    const c = lireEscPos(imprimante.travaux[1]).lignes;
    expect(c).toContain("COMPTAGE TIROIR");
    expect(c).toContain(deux("Espèces théoriques", "11,15 €"));
    expect(c).toContain(deux("Espèces comptées", "11,15 €"));
    expect(c).toContain(deux("Écart (juste)", "0,00 €"));

    // The printer is off when the day ends.
    await reseau(page, await portFerme());
    await page.getByRole("button", { name: "Fermer la caisse" }).click();
    const comptage = page.getByRole("dialog", { name: "Fermer la caisse" });
    await comptage.getByRole("button", { name: "Montant total" }).click();
    await comptage.getByLabel("Total compté dans le tiroir (€)").fill("11,15");
    await comptage.getByRole("button", { name: "Sceller le Z puis fermer" }).click();
    await expect(comptage.getByRole("status").first()).toContainText("Clôture Z n° 1 scellée");

    // The Z on screen: per rate and per payment method, the training sale left out.
    const taux = comptage.getByRole("table", { name: "TVA des ventes" });
    await expect(taux.locator("tr", { hasText: "20 %" })).toContainText(/8,33\s€.*1,67\s€.*10,00\s€/);
    await expect(taux.locator("tr", { hasText: "5,5 %" })).toContainText(/3,55\s€.*0,20\s€.*3,75\s€/);
    const moyens = comptage.getByRole("table", { name: "Moyens de paiement" });
    await expect(moyens.locator("tr", { hasText: "Espèces" })).toContainText(/1\s*11,15\s€/);
    await expect(moyens.locator("tr", { hasText: "Carte bancaire" })).toContainText(/1\s*2,60\s€/);
    await expect(comptage.getByRole("table", { name: "Chiffres de la clôture" })).toContainText("Ventes hors cartes cadeau (2)");

    // Printing fails, says why, and holds nothing up; once the printer is back, retry.
    await comptage.getByRole("button", { name: "🖨️ Imprimer le Z" }).click();
    await expect(comptage.getByRole("alert")).toContainText("connexion à l'imprimante impossible");
    await reseau(page, imprimante.port);
    await comptage.getByRole("button", { name: "Réessayer" }).click();
    await expect(comptage.locator("[data-impression=ok]")).toHaveText("Clôture Z n° 1 imprimée.");
    await expect.poll(() => imprimante.travaux.length).toBe(3);
    const z = lireEscPos(imprimante.travaux[2]);
    const l = z.lignes;
    expect(l).toContain(deux("Ventes HT", "11,88 €"));
    expect(l).toContain(deux("TVA sur ventes", "1,87 €"));
    expect(l).toContain(deux("   dont TVA 20 % (ventes)", "1,67 €"));
    expect(l).toContain(deux("   dont TVA 5,5 % (ventes)", "0,20 €"));
    expect(l).toContain(deux("Ventes TTC", "13,75 €"));
    expect(l).toContain(deux("Espèces (Nb : 1)", "11,15 €"));
    expect(l.some((s) => /^Carte.* \(Nb : 1\) +2,60 €$/.test(s))).toBe(true);
    expect(l).toContain(deux("Clôture Z n°1", "Tickets 2"));
    // The drawer of the day, with the count that closes it.
    expect(l).toContain(deux("Tiroir à la fermeture", "11,15 €"));
    expect(l).toContain(deux("Fond de caisse du lendemain", "11,15 €"));
    expect(z.coupes).toBe(1);

    // The same count closes the drawer.
    await comptage.getByRole("button", { name: "Fermer la caisse" }).click();
    await expect.poll(async () => (await etatCaisse(page)).session?.status).toBe("closed");
    expect((await etatCaisse(page)).session).toMatchObject({ closingCountedCents: 1115, ecartCents: 0 });
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
  } finally {
    imprimante.serveur.close();
  }
});
