// Starts the real programs for a browser test: the back-office server with its
// demo shop, and the till headless on a fresh data folder.
import { expect, test, type Page } from "@playwright/test";
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const build = process.env.KIVANO_BUILD_DIR ?? resolve(__dirname, "../../build");

function attendreLigne(proc: ChildProcess, motif: RegExp, delaiMs = 20_000): Promise<RegExpMatchArray> {
  return new Promise((ok, ko) => {
    let lu = "";
    const minuterie = setTimeout(() => ko(new Error(`rien reçu de ${motif} :\n${lu}`)), delaiMs);
    const lire = (morceau: Buffer) => {
      lu += morceau.toString("utf8");
      const m = lu.match(motif);
      if (m) {
        clearTimeout(minuterie);
        ok(m);
      }
    };
    proc.stdout?.on("data", lire);
    proc.stderr?.on("data", lire);
    proc.on("exit", (code) => {
      clearTimeout(minuterie);
      ko(new Error(`processus terminé (${code}) :\n${lu}`));
    });
  });
}

export interface Serveur {
  adresse: string;
  demo: string;
  // `kivano-backoffice admin` on the running server's database; codes and
  // badges go on standard input.
  admin(args: string[], entree?: string): string;
  // Stops the server, keeping its database; `relancer` starts it again on the same port.
  couper(): void;
  relancer(): Promise<void>;
  arreter(): void;
}

export async function lancerServeur(): Promise<Serveur> {
  const dossier = mkdtempSync(join(tmpdir(), "kivano-bo-"));
  const base = join(dossier, "bo.db");
  const binaire = join(build, "server", "kivano-backoffice");
  const demo = execFileSync(binaire, ["demo", "--db", base], { encoding: "utf8" });
  const servir = (ecoute: string) => spawn(binaire, ["serve", "--db", base, "--listen", ecoute], { stdio: "pipe" });
  let proc: ChildProcess | null = servir("127.0.0.1:0");
  const m = await attendreLigne(proc, /écoute sur (http:\/\/127\.0\.0\.1:(\d+))/);
  const port = m[2];
  return {
    adresse: m[1],
    demo,
    admin(args, entree = "") {
      return execFileSync(binaire, ["admin", "--db", base, ...args], { encoding: "utf8", input: entree });
    },
    couper() {
      proc?.kill("SIGTERM");
      proc = null;
    },
    async relancer() {
      proc = servir(`127.0.0.1:${port}`);
      await attendreLigne(proc, /écoute sur/);
    },
    arreter() {
      proc?.kill("SIGTERM");
      rmSync(dossier, { recursive: true, force: true });
    },
  };
}

export interface Caisse {
  url: string;
  base: string;
  dossier: string; // the till's data folder
  arreter(): void;
}

export async function lancerCaisse(options: { serveur?: string; environnement?: Record<string, string> } = {}): Promise<Caisse> {
  const donnees = mkdtempSync(join(tmpdir(), "kivano-caisse-"));
  // The interface of this checkout, whichever build the binary comes from.
  const args = ["--headless", "--data-dir", donnees, "--port", "0", "--ui-dir", fileURLToPath(new URL("../dist", import.meta.url))];
  if (options.serveur) args.push("--server", options.serveur);
  const proc = spawn(join(build, "app", "kivano-pos"), args, {
    stdio: "pipe",
    env: { ...process.env, ...(options.environnement ?? {}), DISPLAY: "" },
  });
  const m = await attendreLigne(proc, /ouvrez (http:\/\/127\.0\.0\.1:\d+)(\/connexion#jeton=[0-9a-f]+)/);
  return {
    url: m[1] + m[2],
    base: m[1],
    dossier: donnees,
    arreter() {
      proc.kill("SIGTERM");
      setTimeout(() => rmSync(donnees, { recursive: true, force: true }), 500);
    },
  };
}

// A back-office server with its demo shop and a fresh headless till pointed at
// it, for each test of the file that calls this at its top level.
export function unServeurEtUneCaisseParTest(): { serveur: Serveur; caisse: Caisse } {
  const banc = {} as { serveur: Serveur; caisse: Caisse };
  test.beforeEach(async () => {
    banc.serveur = await lancerServeur();
    banc.caisse = await lancerCaisse({ serveur: banc.serveur.adresse });
  });
  test.afterEach(() => {
    banc.caisse?.arreter();
    banc.serveur?.arreter();
  });
  return banc;
}

// ---- Calls to the till from a test page -------------------------------------

// An action as the interface calls it; a refusal rejects with its French text.
export async function action(page: Page, nom: string, args: Record<string, unknown> = {}): Promise<any> {
  return page.evaluate(
    async ([n, a]) => {
      const jeton = sessionStorage.getItem("kivano-jeton");
      const r = await fetch(`/api/action/${n}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${jeton}` },
        body: JSON.stringify(a),
      });
      const corps = await r.json().catch(() => null);
      if (!r.ok) throw new Error(corps?.error ?? `Erreur ${r.status}`);
      return corps;
    },
    [nom, args] as const,
  );
}

export async function etatCaisse(page: Page): Promise<any> {
  return page.evaluate(async () => {
    const jeton = sessionStorage.getItem("kivano-jeton");
    return (await (await fetch("/api/state", { headers: { Authorization: `Bearer ${jeton}` } })).json()).etat;
  });
}

// The product records of the tiles the sale grid shows (first page): the
// state carries no catalogue, the till answers per page and per sheet.
export async function produitsDeLaGrille(page: Page): Promise<any[]> {
  const grille = await action(page, "grilleArticles", {});
  return Promise.all(grille.tuiles.map((t: any) => action(page, "catalogueFiche", { id: t.productId })));
}

// Pairs the till with the demo shop of the server by its shop identifier, as
// a cashier would, and answers the replacement question as a new till: the
// gate then asks for the business profile.
export async function activerAvecLaBoutiqueDemo(page: Page, serveur: Serveur) {
  const motDePasse = serveur.demo.match(/mot de passe de tous les comptes : (\S+)\)/)![1];
  const boutique = serveur.demo.match(/Identifiant de la boutique : (\S+)/)![1];
  // The first screen waits for the till's start, slower on a loaded machine.
  await expect(page.getByRole("heading", { name: "Activer la caisse" })).toBeVisible({ timeout: 20_000 });
  await page.getByRole("tab", { name: /Identifiant boutique/ }).click();
  await page.getByLabel("Identifiant de la boutique (ex. ESMOKE-4F2A)").fill(boutique);
  await page.getByLabel("Mot de passe").fill(motDePasse);
  await page.getByRole("button", { name: "Activer la caisse" }).click();
  await expect(page.getByRole("heading", { name: "Ce PC remplace-t-il une caisse en panne ?" })).toBeVisible();
  await page.getByRole("button", { name: "Non, c’est une nouvelle caisse" }).click();
  await expect(page.getByRole("heading", { name: "Quel est votre commerce ?" })).toBeVisible();
}

// Walks the gate with the till's own actions (profile, shift, session) up to
// the sale screen of the grocer's profile.
export async function ouvrirLaVente(page: Page, caisse: Caisse, serveur: Serveur) {
  await page.goto(caisse.url);
  await activerAvecLaBoutiqueDemo(page, serveur);
  await action(page, "setProfile", { profileKey: "epicerie" });
  const e = await etatCaisse(page);
  if (!e.operator) {
    // The default cashier of a fresh till has no code.
    const caissier = (e.cashiers ?? []).find((c: any) => c.id === "cash-default") ?? (e.cashiers ?? [])[0];
    await action(page, "takeShift", { cashierId: caissier?.id, pin: "" });
  }
  if ((await etatCaisse(page)).session?.status !== "open") await action(page, "openSession", { openingFloatCents: 0 });
  await page.goto(caisse.base + "/#/vente");
  await expect(page.getByRole("region", { name: "Panier" })).toBeVisible();
}

// One article scanned on the sale screen and paid in cash, exactly.
export async function venteEspecesAuScanner(page: Page, code: string, especesCents: number) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press("Enter");
  await expect.poll(async () => ((await etatCaisse(page)).cart ?? []).length).toBe(1);
  await action(page, "checkout", { payments: [{ method: "cash", amountCents: especesCents }] });
}
