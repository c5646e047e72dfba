import { expect, test } from "@playwright/test";
import { ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// Every screen of the menu at the smallest supported window and at a common
// laptop size: nothing wider than the window, no control cut off at the
// right edge, and the keyboard reaches a control from the page.

const banc = unServeurEtUneCaisseParTest();
const TAILLES = [
  { width: 1024, height: 700 },
  { width: 1366, height: 768 },
];

test("chaque écran du menu tient dans 1024×700 et 1366×768 et se parcourt au clavier", async ({ page }) => {
  test.setTimeout(120_000);
  await page.setViewportSize(TAILLES[0]);
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  const menu = page.getByRole("navigation", { name: "Menu" });
  const liens = await menu.getByRole("link").evaluateAll((as) => as.map((a) => (a as HTMLAnchorElement).getAttribute("href") ?? ""));
  // Screens reached from inside others rather than from the menu.
  const interieurs = ["#/clotures", "#/reglages/ticket-imprimante", "#/promotions"];
  const ecrans = [...new Set([...liens.filter((h) => h.startsWith("#/")), ...interieurs])];
  expect(ecrans).toContain("#/vente");
  for (const t of TAILLES) {
    await page.setViewportSize(t);
    for (const ecran of ecrans) {
      await page.goto(banc.caisse.base + "/" + ecran);
      await expect(menu).toBeVisible();
      await expect(page.locator("main")).not.toBeEmpty();
      await page.waitForTimeout(300); // the screen's first answers
      const ou = `${ecran} à ${t.width}×${t.height}`;
      const debordement = await page.evaluate(() => {
        const largeur = window.innerWidth;
        const coupes = [...document.querySelectorAll("button, a, input, select, textarea")]
          .filter((el) => {
            const r = el.getBoundingClientRect();
            const style = getComputedStyle(el);
            return r.width > 0 && r.height > 0 && style.visibility !== "hidden" && r.right > largeur + 0.5;
          })
          .map((el) => (el.textContent || el.getAttribute("aria-label") || el.tagName).trim().slice(0, 40));
        const main = document.querySelector("main")!;
        return { page: Math.max(document.documentElement.scrollWidth - largeur, main.scrollWidth - main.clientWidth), coupes };
      });
      expect(debordement.page, `largeur de la page, ${ou}`).toBeLessThanOrEqual(0);
      expect(debordement.coupes, `contrôles coupés à droite, ${ou}`).toEqual([]);
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => document.activeElement !== document.body && document.activeElement !== null), `Tab, ${ou}`).toBe(true);
    }
  }
});
