import { expect, test } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { action, activerAvecLaBoutiqueDemo, etatCaisse, lancerCaisse, lancerServeur } from "./outils";

// These tests restart the till on the same data folder, so they start it
// themselves rather than through lancerCaisse (which uses a fresh folder).
const build = process.env.KIVANO_BUILD_DIR ?? resolve(__dirname, "../../build");

function demarrer(donnees: string): Promise<{ url: string; proc: ChildProcess }> {
  const proc = spawn(join(build, "app", "kivano-pos"), ["--headless", "--data-dir", donnees, "--port", "0"], {
    stdio: "pipe",
    env: { ...process.env, DISPLAY: "" },
  });
  return new Promise((ok, ko) => {
    let lu = "";
    const minuterie = setTimeout(() => ko(new Error(`la caisse n’a pas démarré :\n${lu}`)), 20_000);
    const lire = (morceau: Buffer) => {
      lu += morceau.toString("utf8");
      const m = lu.match(/ouvrez (http:\/\/127\.0\.0\.1:\d+\/connexion#jeton=[0-9a-f]+)/);
      if (m) {
        clearTimeout(minuterie);
        ok({ url: m[1], proc });
      }
    };
    proc.stdout?.on("data", lire);
    proc.stderr?.on("data", lire);
  });
}

function arreter(proc: ChildProcess): Promise<void> {
  return new Promise((ok) => {
    proc.on("exit", () => ok());
    proc.kill("SIGTERM");
  });
}

function trouver(dossier: string, nom: string): string | null {
  for (const entree of readdirSync(dossier)) {
    const chemin = join(dossier, entree);
    if (entree === nom) return chemin;
    if (statSync(chemin).isDirectory()) {
      const trouve = trouver(chemin, nom);
      if (trouve) return trouve;
    }
  }
  return null;
}

let donnees: string;
test.beforeEach(() => {
  donnees = mkdtempSync(join(tmpdir(), "kivano-porte-"));
});
test.afterEach(() => rmSync(donnees, { recursive: true, force: true }));

test("un poste jamais activé démarre sur « Activer la caisse »", async ({ page }) => {
  const { url, proc } = await demarrer(donnees);
  try {
    await page.goto(url);
    await expect(page.getByRole("heading", { name: "Activer la caisse" })).toBeVisible();
    await expect(page.getByText("La caisse ne peut pas ouvrir")).toHaveCount(0);

    // The customer display reads the state the main window loaded: no gate, no boot.
    const actions: string[] = [];
    page.context().on("request", (r) => {
      if (r.url().includes("/api/action/")) actions.push(r.url());
    });
    const [client] = await Promise.all([
      page.waitForEvent("popup"),
      page.evaluate(() => window.open("/#/client", "kivano-client-display", "width=900,height=1280")),
    ]);
    await client.waitForLoadState();
    await client.waitForTimeout(1000);
    await expect(client.getByRole("heading", { name: "Activer la caisse" })).toHaveCount(0);
    expect(actions.filter((u) => u.endsWith("/api/action/init"))).toEqual([]);
  } finally {
    await arreter(proc);
  }
});

test("sans identité fiscale la caisse ne s’ouvre pas et ne montre jamais la vente", async ({ page }) => {
  // First start creates the local database; it is then made unreadable.
  let { url, proc } = await demarrer(donnees);
  await page.goto(url);
  await expect(page.getByRole("heading", { name: "Activer la caisse" })).toBeVisible();
  await arreter(proc);
  const base = trouver(donnees, "kivano-pos-local.sqlite");
  expect(base).not.toBeNull();
  for (const suffixe of ["", "-wal", "-shm"]) rmSync(base + suffixe, { force: true });
  mkdirSync(base!);

  ({ url, proc } = await demarrer(donnees));
  try {
    await page.goto(url);
    await expect(page.getByRole("heading", { name: "La caisse ne peut pas ouvrir" })).toBeVisible();
    await expect(page.getByText("L’identité fiscale de ce poste n’a pas pu être établie.", { exact: false })).toBeVisible();
    await expect(page.locator("pre")).not.toBeEmpty();
    await expect(page.getByText("Communiquez ce message au support.", { exact: false })).toBeVisible();
    await page.goto(url.replace(/connexion#.*$/, "#/vente"));
    await expect(page.getByRole("heading", { name: "Activer la caisse" })).toHaveCount(0);
    await expect(page.getByRole("navigation", { name: "Menu" })).toHaveCount(0);
  } finally {
    await arreter(proc);
  }
});

test("premier démarrage : activation, nouvelle caisse, choix du commerce", async ({ page }) => {
  const serveur = await lancerServeur();
  const caisse = await lancerCaisse({ serveur: serveur.adresse });
  try {
    await page.goto(caisse.url);
    // A fresh shop database: the replacement question comes first.
    await activerAvecLaBoutiqueDemo(page, serveur);
    await expect(page.getByRole("heading", { name: "Quel est votre commerce ?" })).toBeVisible();
    await expect(page.locator("[data-profil]")).toHaveCount(9);
    await page.locator('[data-profil="boulangerie"]').click();
    await expect(page.getByRole("heading", { name: "Qui prend le poste ?" })).toBeVisible();

    // A reload of the page keeps the till where it was: no second boot.
    await page.reload();
    await expect(page.getByRole("heading", { name: "Qui prend le poste ?" })).toBeVisible();
    const etat = await etatCaisse(page);
    expect(etat.profileKey).toBe("boulangerie");
    expect(etat.onSite).toBe(false);
    // The state carries a catalogue version, not the catalogue: the grid is asked for.
    expect(etat.products).toBeUndefined();
    expect(etat.catalogueVersion).toBeGreaterThan(0);
    const grille = await action(page, "grilleArticles", {});
    expect(grille.tuiles.map((t: any) => t.name)).toContain("Croissant");
  } finally {
    caisse.arreter();
    serveur.arreter();
  }
});
