import { expect, test } from "@playwright/test";
import { action, activerAvecLaBoutiqueDemo, etatCaisse, unServeurEtUneCaisseParTest } from "./outils";

// "Nouvelle mise en service" on a small screen, by keyboard: the note, the
// confirmation, the steps shown as they go, then the till on its new chain.

const banc = unServeurEtUneCaisseParTest();

test("mise en service confirmée au clavier jusqu’à la nouvelle chaîne", async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.goto(banc.caisse.url);
  await activerAvecLaBoutiqueDemo(page, banc.serveur);
  await action(page, "setProfile", { profileKey: "epicerie" });
  const e = await etatCaisse(page);
  const caissier = (e.cashiers ?? []).find((c: any) => c.id === "cash-default") ?? (e.cashiers ?? [])[0];
  await action(page, "takeShift", { cashierId: caissier?.id, pin: "" });
  const ancien = (await etatCaisse(page)).fiscal.registerId;
  // Offered on the session opening screen, the till being closed.
  await expect(page.getByRole("heading", { name: "Ouverture de session" })).toBeVisible();
  await page.getByText("Nouvelle mise en service de cette caisse").focus();
  await page.keyboard.press("Enter");

  const panneau = page.getByRole("region", { name: "Nouvelle mise en service" });
  await expect(panneau).toContainText("génération 2");
  const note = panneau.getByLabel("Pourquoi cette caisse repart (20 caractères au moins)");
  await note.focus();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("Poste remplacé après la panne de mars");
  await panneau.getByRole("button", { name: "Clôturer et repartir…" }).focus();
  await page.keyboard.press("Enter");
  const dialogue = page.getByRole("dialog", { name: "Nouvelle mise en service de cette caisse ?" });
  await expect(dialogue).toContainText("Cette opération ne se défait pas.");
  await dialogue.getByRole("button", { name: "Clôturer et repartir" }).focus();
  await page.keyboard.press("Enter");

  await expect.poll(async () => (await etatCaisse(page)).miseEnService?.etape, { timeout: 60_000 }).toBe("TERMINEE");
  const fin = (await etatCaisse(page)).miseEnService;
  expect(fin.erreur ?? null).toBeNull();
  expect(fin.registreAncien).toBe(ancien);
  await expect.poll(async () => (await etatCaisse(page)).fiscal?.registerId, { timeout: 20_000 }).toBe(fin.registreNouveau);
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
});
