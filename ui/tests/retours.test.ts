import { expect, test, type Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { action, etatCaisse as etat, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// A return walked end to end in a real till against the real server: a sale,
// its refund from "Historique" as a credit note, the note spent on the next
// sale, and the figures of the notes, the tickets and the X reading agreeing.

const banc = unServeurEtUneCaisseParTest();
const build = process.env.KIVANO_BUILD_DIR ?? resolve(__dirname, "../../build");

// Grocer's seed catalogue: milk 1,15 €, eggs 2,60 €.
const LAIT = "3760123400015";
const OEUFS = "3760123400022";

async function scannerAuPanier(page: Page, codes: string[]) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (const [i, code] of codes.entries()) {
    await page.keyboard.type(code, { delay: 5 });
    await page.keyboard.press("Enter");
    await expect.poll(async () => ((await etat(page)).cart ?? []).length).toBe(i + 1);
  }
}

// What a barcode scanner set to US key positions types on a French keyboard.
const AZERTY: Record<string, string> = { "1": "&", "2": "é", "3": '"', "4": "'", "5": "(", "6": "-", "7": "è", "8": "_", "9": "ç", "0": "à", "-": ")" };
const enAzerty = (code: string) => [...code].map((c) => AZERTY[c] ?? c).join("");

const paiement = (page: Page) => page.getByRole("dialog", { name: /^Paiement/ });

async function encaisser(page: Page, total: string, regler: () => Promise<void>) {
  await page.getByRole("button", { name: `Encaisser ${total}` }).click();
  await regler();
  await expect(paiement(page)).toContainText("Soldé ✓");
  await paiement(page).getByRole("button", { name: "Valider l’encaissement" }).click();
  await expect(page.getByRole("dialog", { name: "Vente encaissée" })).toBeVisible();
}

// The till's data folder, copied while quiet, read by the outside verifier.
function verifier(dossier: string): string {
  const copie = mkdtempSync(join(tmpdir(), "kivano-verif-"));
  try {
    cpSync(dossier, copie, { recursive: true });
    return execFileSync(join(build, "core", "fiscal", "kivano-verifier"), [copie], { encoding: "utf8" });
  } finally {
    rmSync(copie, { recursive: true, force: true });
  }
}

test("deux articles vendus, l’un rendu en avoir depuis l’historique, l’avoir scanné à la vente suivante : bons, tickets et X concordent", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await scannerAuPanier(page, [LAIT, OEUFS]);
  await encaisser(page, "3,75 €", async () => {
    await paiement(page).getByLabel("Montant — pour les espèces, saisir ce que le client DONNE").fill("3,75");
    await paiement(page).getByRole("button", { name: "💶 Espèces" }).click();
  });
  await page.getByRole("dialog", { name: "Vente encaissée" }).getByRole("button", { name: "Nouvelle vente" }).click();

  // The history opens the sale, which goes to the returns screen.
  await page.goto(banc.caisse.base + "/#/historique");
  await page.getByRole("row", { name: /n° 1/ }).click();
  const detail = page.getByRole("dialog", { name: "Ticket n° 1" });
  await expect(detail).toContainText("3,75 €");
  await detail.getByRole("button", { name: "Rembourser…" }).click();
  await expect(page.getByRole("heading", { name: "Ticket n° 1" })).toBeVisible();
  await page.getByRole("button", { name: "Tout" }).nth(1).click();
  await page.getByRole("combobox", { name: /^Motif/ }).selectOption({ index: 1 });
  await page.getByRole("group", { name: "Rendre en" }).getByRole("button", { name: "Avoir" }).click();
  await page.getByRole("button", { name: "Rembourser", exact: true }).click();
  await expect(page.getByRole("heading", { name: "Remboursement n° 2 scellé" })).toBeVisible();
  const texteAvoir = await page.getByText(/^Avoir BON-/).innerText();
  const code = texteAvoir.match(/BON-[0-9A-Z]{4}-[0-9A-Z]{4}/)![0];
  expect(texteAvoir).toContain("2,60 €");
  // The ticket and the voucher print at once; without a printer the cashier is told, and may retry.
  const echec = page.locator("[data-impression=echec]");
  await expect(echec).toContainText("imprimante");
  await expect(echec.getByRole("button", { name: "Réessayer" })).toBeVisible();
  expect((await action(page, "consulterAvoir", { code })).soldeUtilisableCents).toBe(260);

  // Next sale: the milk paid with the note, scanned on a French keyboard.
  await page.goto(banc.caisse.base + "/#/vente");
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
  await scannerAuPanier(page, [LAIT]);
  await encaisser(page, "1,15 €", async () => {
    await paiement(page).getByRole("button", { name: "🎟️ Avoir" }).click();
    const champ = paiement(page).getByLabel("Code du bon — scannez-le, ou tapez-le");
    await expect(champ).toBeFocused();
    await page.keyboard.type(enAzerty(code), { delay: 5 });
    await page.keyboard.press("Enter");
  });
  const fin = page.getByRole("dialog", { name: "Vente encaissée" });
  const e = await etat(page);
  const reste = e.avoirsReemis[0];
  expect(reste.soldeCents).toBe(145);
  // The remainder's voucher is there to print.
  await expect(fin.getByRole("button", { name: `🖨️ Bon ${reste.code}` })).toBeVisible();
  await fin.getByRole("button", { name: "Nouvelle vente" }).click();
  await expect(action(page, "consulterAvoir", { code })).rejects.toThrow("Bon introuvable");
  expect((await action(page, "consulterAvoir", { code: reste.code })).soldeUtilisableCents).toBe(145);

  // The history reprints the sale as a duplicate and the remainder it issued.
  await page.goto(banc.caisse.base + "/#/historique");
  await page.getByRole("row", { name: /n° 3/ }).click();
  const troisieme = page.getByRole("dialog", { name: "Ticket n° 3" });
  await expect(troisieme.getByRole("button", { name: `🖨️ Bon ${reste.code}` })).toBeVisible();
  await troisieme.getByRole("button", { name: "🖨️ Réimprimer (duplicata)" }).click();
  await expect(troisieme.locator("[data-impression=echec]").getByRole("button", { name: "Réessayer" })).toBeVisible();
  await troisieme.getByRole("button", { name: "Fermer" }).click();

  // Both sealed tickets say the same.
  const rembourse = await action(page, "ticketHistorique", { sequenceNumber: 2 });
  expect(rembourse).toMatchObject({ ticketType: "REFUND", originTicketId: expect.stringMatching(/#1$/) });
  expect(Number(rembourse.totals.totalCents)).toBe(260);
  expect(rembourse.payments.map((p: any) => [p.method, Number(p.amountCents)])).toEqual([["voucher", 260]]);
  const vente = await action(page, "ticketHistorique", { sequenceNumber: 3 });
  expect(vente.payments.map((p: any) => [p.method, Number(p.amountCents)])).toEqual([["voucher", 115]]);

  // The X reading: what the notes took in and gave back is what is still owed on them.
  const x = await action(page, "lectureX");
  expect(Number(x.ticketCount)).toBe(2);
  expect(Number(x.refundCount)).toBe(1);
  expect(Number(x.salesTtcCents)).toBe(375 + 115);
  expect(Number(x.refundsTtcCents)).toBe(260);
  const moyen = (m: string) => Number(x.byPayment.find((p: any) => p.method === m)?.amountCents ?? 0);
  expect(moyen("cash")).toBe(375);
  expect(moyen("voucher")).toBe(-reste.soldeCents);

  // The refund verifies outside the till.
  expect(verifier(banc.caisse.dossier)).toContain("aucune anomalie");
});

test("Retours tient en 1024×700 et se mène au clavier", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await scannerAuPanier(page, [OEUFS]);
  await action(page, "checkout", { payments: [{ method: "cash", amountCents: 260 }] });
  await page.setViewportSize({ width: 1024, height: 700 });

  await page.goto(banc.caisse.base + "/#/retours");
  const numero = page.getByLabel("N° du ticket à rembourser");
  await numero.focus();
  await page.keyboard.type("1");
  await page.keyboard.press("Enter");
  // The number is also looked up among the shop's other tills on the server before it opens.
  await expect(page.getByRole("heading", { name: "Ticket n° 1" })).toBeVisible({ timeout: 15_000 });

  const quantite = page.getByRole("textbox", { name: /^Quantité rendue de / });
  await quantite.focus();
  await page.keyboard.type("1");
  await page.getByRole("combobox", { name: /^Motif/ }).focus();
  await page.keyboard.press("ArrowDown");
  await expect(page.getByRole("combobox", { name: /^Motif/ })).not.toHaveValue("");
  const rembourser = page.getByRole("button", { name: "Rembourser", exact: true });
  for (const c of [quantite, page.getByRole("combobox", { name: /^Motif/ }), page.getByRole("group", { name: "Rendre en" }), rembourser]) {
    await c.scrollIntoViewIfNeeded();
    await expect(c).toBeInViewport();
  }
  await rembourser.focus();
  await page.keyboard.press("Enter");
  await expect(page.getByRole("heading", { name: "Remboursement n° 2 scellé" })).toBeVisible();
  const retour = page.getByRole("button", { name: "Retour à l’historique" });
  await retour.scrollIntoViewIfNeeded();
  await expect(retour).toBeInViewport();
  // Nothing wider than the screen.
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
});

test("un numéro absent de la boutique est annoncé ; le ticket d’une autre caisse pas encore reçu n’est pas rendu", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await page.goto(banc.caisse.base + "/#/retours");
  await page.getByLabel("N° du ticket à rembourser").fill("7");
  await page.getByRole("button", { name: "Ouvrir" }).click();
  await expect(page.getByRole("status")).toContainText("Aucun ticket n° 7 dans la boutique.");

  await page.goto(banc.caisse.base + "/#/retours/REG-AUTRE/7");
  await expect(page.getByRole("alert")).toContainText("Ticket REG-AUTRE-7 introuvable : il n’est pas encore parvenu à cette caisse.");
  await expect(page.getByRole("button", { name: "Rembourser", exact: true })).toBeDisabled();
});
