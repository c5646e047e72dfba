import { expect, test, type Locator, type Page } from "@playwright/test";
import { action, produitsDeLaGrille, activerAvecLaBoutiqueDemo, etatCaisse as etat, ouvrirLaVente, unServeurEtUneCaisseParTest } from "./outils";

// The till as staff use it: every control of the sale screen and of its
// dialogs inside the window at the smallest supported size and at a common
// laptop size, the keyboard alone from scan to payment, and no cart lost by
// locking the till.

const banc = unServeurEtUneCaisseParTest();

const TAILLES = [
  { width: 1024, height: 700 },
  { width: 1366, height: 768 },
];

// Adds n different lines: the seed catalogue's simple articles, then free
// lines at three VAT rates (a longer recap).
async function remplirPanier(page: Page, n: number) {
  const produits: any[] = await produitsDeLaGrille(page);
  const simples = produits.filter((p) => {
    const v = (p.variants ?? []).filter((x: any) => x.actif !== false);
    return v.length === 1 && !v[0].soldByMeasure && !(v[0].formats ?? []).length && !(p.modifierGroupIds ?? []).length;
  });
  for (const p of simples.slice(0, n)) {
    const v = p.variants.find((x: any) => x.actif !== false);
    await action(page, "preparerAjout", { productId: p.id, variantId: v.id });
  }
  const taux = [200000, 100000, 55000];
  for (let i = simples.length; i < n; i++)
    await action(page, "addFreeLine", { label: `Article libre numéro ${i}`, priceCents: 150 + i, vatRatePpm: taux[i % 3] });
}

// Fails when any part of the element is outside the window or hidden by
// something scrolled over it.
async function visibleEnEntier(page: Page, el: Locator, quoi: string) {
  const fenetre = page.viewportSize()!;
  await expect(el, quoi).toBeVisible();
  const b = (await el.boundingBox())!;
  const ou = `${quoi} à ${fenetre.width}×${fenetre.height} : ${JSON.stringify(b)}`;
  expect(b.x >= 0 && b.y >= 0 && b.x + b.width <= fenetre.width + 0.5 && b.y + b.height <= fenetre.height + 0.5, ou).toBe(true);
}

// Lines of the cart shown whole inside its scrolling area.
async function lignesVisibles(page: Page): Promise<number> {
  return page.evaluate(() => {
    const zone = document.querySelector(".vente-lignes")!.getBoundingClientRect();
    return [...document.querySelectorAll(".vente-lignes .ligne")].filter((l) => {
      const r = l.getBoundingClientRect();
      return r.top >= zone.top - 0.5 && r.bottom <= zone.bottom + 0.5;
    }).length;
  });
}

test("l’écran de vente et ses dialogues tiennent dans la fenêtre de 1024×700 à 1366×768", async ({ page }) => {
  await page.setViewportSize(TAILLES[0]);
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await remplirPanier(page, 8);
  const panier = page.getByRole("region", { name: "Panier" });
  for (const t of TAILLES) {
    await page.setViewportSize(t);
    const controles: [Locator, string][] = [
      [page.getByRole("button", { name: "Verrouiller" }), "Verrouiller"],
      [page.getByRole("button", { name: "Écran client" }), "Écran client"],
      [page.getByLabel("Rechercher un article"), "la recherche"],
      [page.getByRole("button", { name: "Article libre", exact: true }), "Article libre"],
      [page.getByRole("button", { name: /Carte cadeau/ }), "Carte cadeau"],
      [panier.getByRole("button", { name: /^En attente/ }), "En attente"],
      [panier.locator(".total"), "le total"],
      [panier.getByRole("button", { name: "Remise ticket" }), "Remise ticket"],
      [panier.getByRole("button", { name: "Mettre en attente" }), "Mettre en attente"],
      [panier.getByRole("button", { name: "Diviser" }), "Diviser"],
      [panier.getByRole("button", { name: /^Encaisser/ }), "Encaisser"],
    ];
    for (const [el, quoi] of controles) await visibleEnEntier(page, el, quoi);
    // The page itself never scrolls sideways or down: the cart scrolls inside.
    const debord = await page.evaluate(() => ({ l: document.documentElement.scrollWidth - innerWidth, h: document.documentElement.scrollHeight - innerHeight }));
    expect(debord, `débordement à ${t.width}×${t.height}`).toEqual({ l: 0, h: 0 });
    expect(await lignesVisibles(page), `lignes du panier visibles à ${t.width}×${t.height}`).toBeGreaterThanOrEqual(t.width >= 1366 ? 6 : 5);
    await page.screenshot({ path: test.info().outputPath(`vente-${t.width}.png`) });

    // Each dialog of the cart, its buttons and its pad inside the window.
    for (const [ouvrir, titre] of [
      [panier.getByRole("button", { name: "Remise ticket" }), "Ajouter une remise"],
      [panier.getByRole("button", { name: /^Quantité / }).first(), /^Quantité — /],
      [panier.getByRole("button", { name: /^Encaisser/ }), "Paiement"],
    ] as [Locator, string | RegExp][]) {
      await ouvrir.click();
      const dialogue = page.getByRole("dialog", { name: titre });
      await expect(dialogue).toBeVisible();
      await page.screenshot({ path: test.info().outputPath(`dialogue-${t.width}-${String(titre).replace(/\W+/g, "")}.png`) });
      for (const b of await dialogue.getByRole("button").all()) await visibleEnEntier(page, b, `bouton « ${await b.textContent()} » de « ${titre} »`);
      await page.keyboard.press("Escape");
      await expect(dialogue).toBeHidden();
    }
  }
});

// Barcodes of the grocer's seed catalogue: milk 1,15 €, eggs 2,60 €.
const LAIT = "3760123400015";
const OEUFS = "3760123400022";

async function scanner(page: Page, code: string) {
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press("Enter");
}

const quantites = async (page: Page) => ((await etat(page)).cart ?? []).map((l: any) => l.qtyMilli / 1000);

test("au clavier seul, du scan au dialogue de paiement ; le scan arrive quel que soit le focus", async ({ page }) => {
  await page.setViewportSize(TAILLES[0]);
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  // Focus on a menu link: the scan still reaches the sale, Enter does not follow the link.
  await page.getByRole("link", { name: "Session / Z" }).focus();
  await scanner(page, LAIT);
  await expect.poll(() => quantites(page)).toEqual([1]);
  await expect(page).toHaveURL(/#\/vente$/);
  // Focus on the offline switch (a checkbox): still a scan.
  await page.getByRole("switch", { name: "Simuler hors ligne" }).focus();
  await scanner(page, LAIT);
  await expect.poll(() => quantites(page)).toEqual([2]);
  // Focus in the search field: the scanned code is a scan, not a search.
  await page.getByLabel("Rechercher un article").focus();
  await scanner(page, OEUFS);
  await expect.poll(() => quantites(page)).toEqual([2, 1]);
  await expect(page.getByLabel("Rechercher un article")).toHaveValue("");
  // Even with a word being typed in it: the scan goes to the cart, the word stays.
  await page.keyboard.type("riz", { delay: 120 });
  await scanner(page, OEUFS);
  await expect.poll(() => quantites(page)).toEqual([2, 2]);
  await expect(page.getByLabel("Rechercher un article")).toHaveValue("riz");
  await page.getByLabel("Rechercher un article").fill("");

  // The quantity dialog: focus in the field with its value selected, the
  // typed number replaces it, Enter validates; the button behind is not pressed again.
  const bouton = page.getByRole("button", { name: /^Quantité Lait/ });
  await bouton.focus();
  await page.keyboard.press("Enter");
  const dialogue = page.getByRole("dialog", { name: /^Quantité — / });
  await expect(dialogue.getByLabel("Quantité")).toBeFocused();
  expect(await dialogue.getByLabel("Quantité").evaluate((c: HTMLInputElement) => [c.selectionStart, c.selectionEnd])).toEqual([0, 1]);
  await page.keyboard.type("3");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect.poll(() => quantites(page)).toEqual([3, 2]);
  await expect(bouton).toBeFocused();

  // Esc closes a dialog without doing anything.
  await page.keyboard.press("Enter");
  await expect(dialogue).toBeVisible();
  await page.keyboard.type("9");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect.poll(() => quantites(page)).toEqual([3, 2]);

  // A scan with a cart button focused adds the article and does not press the button.
  await scanner(page, OEUFS);
  await expect.poll(() => quantites(page)).toEqual([3, 3]);
  await expect(page.getByRole("dialog")).toHaveCount(0);

  await page.keyboard.press("F9");
  const paiement = page.getByRole("dialog", { name: /^Paiement/ });
  await expect(paiement.getByLabel("Montant — pour les espèces, saisir ce que le client DONNE")).toBeFocused();
  await expect(paiement.locator("[data-paiement-total]")).toHaveText("11,25 €");
});

test("le pavé numérique écrit dans le champ du dialogue", async ({ page }) => {
  await page.setViewportSize(TAILLES[1]);
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await page.getByRole("button", { name: /Carte cadeau/ }).click();
  const dialogue = page.getByRole("dialog", { name: "Carte cadeau" });
  const pave = dialogue.getByRole("group", { name: "Pavé numérique" });
  for (const t of ["2", "5", "Virgule", "5", "0", "Effacer le dernier chiffre"]) await pave.getByRole("button", { name: t, exact: true }).click();
  await expect(dialogue.getByLabel("Montant (€)")).toHaveValue("25,5");
  await expect(dialogue.getByLabel("Montant (€)")).toBeFocused();
  await dialogue.getByRole("button", { name: "Ajouter" }).click();
  await expect(page.locator("[data-total]")).toHaveText("25,50 €");
});

test("verrouiller avec un panier demande d’abord et propose de le mettre en attente", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await scanner(page, LAIT);
  await expect.poll(() => quantites(page)).toEqual([1]);

  await page.getByRole("button", { name: "Verrouiller" }).click();
  const question = page.getByRole("dialog", { name: "Verrouiller la caisse" });
  await expect(question).toContainText("Le panier contient 1 ligne (1,15 €)");
  // Annuler: nothing happens.
  await question.getByRole("button", { name: "Annuler" }).click();
  expect((await etat(page)).operator).toBeTruthy();
  expect(await quantites(page)).toEqual([1]);

  await page.getByRole("button", { name: "Verrouiller" }).click();
  await question.getByRole("button", { name: "Mettre en attente et verrouiller" }).click();
  await expect.poll(async () => (await etat(page)).operator ?? null).toBeNull();
  const e = await etat(page);
  expect(e.cart).toEqual([]);
  expect(e.parkedCarts).toHaveLength(1);
  expect(e.parkedCarts[0].lines[0].label).toContain("Lait");
});

test("épicerie : pas de « Sur place », un code inconnu propose de créer sa fiche et s’efface au scan suivant", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Sur place" })).toHaveCount(0);
  await expect(page.getByRole("button", { name: "À emporter" })).toHaveCount(0);

  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await scanner(page, "98765432101");
  const alerte = page.getByRole("alert");
  await expect(alerte).toContainText("Code-barres inconnu : 98765432101.");
  await expect(alerte).toContainText("Créez sa fiche depuis le catalogue");
  await expect(page.getByRole("button", { name: "Créer sa fiche" })).toBeVisible();
  await scanner(page, LAIT);
  await expect.poll(() => quantites(page)).toEqual([1]);
  await expect(alerte).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Créer sa fiche" })).toHaveCount(0);
});

test("un écran client ouvert sans la caisse dit comment l’ouvrir", async ({ browser }) => {
  // A fresh context: no token from the till's window.
  const contexte = await browser.newContext();
  const page = await contexte.newPage();
  await page.goto(banc.caisse.base + "/#/client");
  await expect(page.getByText("Cet écran s’ouvre depuis la caisse")).toBeVisible();
  await expect(page.getByText(/touchez le bouton «\s?Écran client\s?»/)).toBeVisible();
  await contexte.close();
});

test("« Réglages » s’ouvre du menu et mène aux écrans hors menu ; verrouiller de là demande aussi", async ({ page }) => {
  await page.setViewportSize(TAILLES[0]);
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await scanner(page, LAIT);
  await expect.poll(() => quantites(page)).toEqual([1]);
  await page.getByRole("navigation", { name: "Menu" }).getByRole("link", { name: "Réglages" }).click();
  await expect(page.getByRole("heading", { name: "Réglages" })).toBeVisible();
  for (const s of ["Poste", "Boutique", "Synchronisation", "Version"]) await expect(page.getByRole("region", { name: s })).toBeVisible();
  await expect(page.getByRole("region", { name: "Version" })).toContainText(/Kivano POS \d+\.\d+\.\d+/);
  await page.screenshot({ path: test.info().outputPath("reglages-1024.png"), fullPage: true });
  await page.getByRole("region", { name: "Poste" }).getByRole("button", { name: "Verrouiller" }).click();
  await expect(page.getByRole("dialog", { name: "Verrouiller la caisse" })).toBeVisible();
  await page.keyboard.press("Escape");
  expect((await etat(page)).operator).toBeTruthy();
  // Promotions has no menu entry: it opens from here.
  await page.getByRole("navigation", { name: "Autres écrans" }).getByRole("link", { name: "Promotions" }).click();
  await expect(page).toHaveURL(/#\/promotions$/);
});

test("le journal parle français : libellés des champs et des valeurs, dates jj/mm/aaaa", async ({ page }) => {
  await ouvrirLaVente(page, banc.caisse, banc.serveur);
  await action(page, "addCashMovement", { type: "achat_cash", amountCents: 500, motif: "café", reason: null });
  await page.goto(banc.caisse.base + "/#/verification");
  const journal = page.locator("ol");
  await expect(journal.locator("li.carte").filter({ hasText: "Ouverture de session" })).toContainText("Fond de caisse");
  await expect(journal.locator("li.carte").filter({ hasText: "Sortie d’espèces" })).toContainText("achat payé en espèces");
  const texte = await journal.innerText();
  for (const brut of ["openedAt", "openingFloatCents", "operatorId", "achat_cash", "NATIVE_ACTIVE", "keyMode", "cloud"])
    expect(texte, `« ${brut} » à l’écran`).not.toContain(brut);
  await expect(journal.locator("li.carte").filter({ hasText: "Ouverture de session" })).toContainText(/Ouverte le\s*\d{2}\/\d{2}\/\d{4}/);
  // Dates typed the French way, whatever the machine's language.
  const filtres = page.locator("form").filter({ hasText: "Événement" });
  const du = filtres.getByLabel("Du", { exact: true });
  await expect(du).toHaveAttribute("placeholder", "jj/mm/aaaa");
  await du.fill("31/02/2026");
  await expect(page.getByText("Date illisible")).toBeVisible();
  const jour = new Date().toLocaleDateString("fr-FR", { day: "2-digit", month: "2-digit", year: "numeric" });
  await du.fill(jour);
  await filtres.getByLabel("Au", { exact: true }).fill(jour);
  await page.getByRole("button", { name: "Filtrer" }).click();
  await expect(journal.locator("li.carte").filter({ hasText: "Sortie d’espèces" })).toBeVisible();
});

test("de la prise de poste au paiement sans souris", async ({ page }) => {
  await page.setViewportSize(TAILLES[0]);
  await page.goto(banc.caisse.url);
  await activerAvecLaBoutiqueDemo(page, banc.serveur);
  await page.locator('[data-profil="epicerie"]').focus();
  await page.keyboard.press("Enter");
  // The shift: the first tile has the focus; Tab to the default cashier (no code), Enter takes it.
  await expect(page.locator(".poste-tuile").first()).toBeFocused({ timeout: 20_000 });
  const caissier = page.locator('.poste-tuile[data-caissier="cash-default"]');
  for (let i = 0; i < 10 && !(await caissier.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press("Tab");
  await expect(caissier).toBeFocused();
  await page.keyboard.press("Enter");
  // The float: the field has the focus.
  const fond = page.getByLabel("Fond de caisse (€)");
  await expect(fond).toBeFocused();
  await page.keyboard.type("0");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
  await scanner(page, LAIT);
  await expect.poll(() => quantites(page)).toEqual([1]);
  await page.keyboard.press("F9");
  await expect(page.getByRole("dialog", { name: /^Paiement/ })).toBeVisible();
});
