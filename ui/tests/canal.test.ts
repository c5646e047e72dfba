import { expect, test } from "@playwright/test";
import { lancerCaisse, type Caisse } from "./outils";

let caisse: Caisse;
test.beforeAll(async () => {
  caisse = await lancerCaisse();
});
test.afterAll(() => caisse?.arreter());

test("l’interface se charge par le canal et garde le jeton hors de l’adresse", async ({ page }) => {
  await page.goto(caisse.url);
  await expect(page).toHaveTitle("Kivano POS");
  await expect(page.locator("#racine")).not.toBeEmpty();
  // The token left the address bar as soon as it was read.
  expect(page.url()).not.toContain("jeton=");
  const reponse = await page.evaluate(async () => (await fetch("/api/state")).status);
  expect(reponse).toBe(401);
});

test("une page sans jeton ne peut pas appeler la caisse", async ({ page }) => {
  await page.goto(caisse.base + "/");
  const statut = await page.evaluate(async () =>
    (await fetch("/api/action/setOnline", { method: "POST", body: "{}" })).status,
  );
  expect(statut).toBe(401);
});
