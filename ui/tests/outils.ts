// Starts the real programs for a browser test: the back-office server with its
// demo shop, and the till headless on a fresh data folder.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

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
  arreter(): void;
}

export async function lancerServeur(): Promise<Serveur> {
  const dossier = mkdtempSync(join(tmpdir(), "kivano-bo-"));
  const base = join(dossier, "bo.db");
  const binaire = join(build, "server", "kivano-backoffice");
  const demo = execFileSync(binaire, ["demo", "--db", base], { encoding: "utf8" });
  const proc = spawn(binaire, ["serve", "--db", base, "--listen", "127.0.0.1:0"], { stdio: "pipe" });
  const m = await attendreLigne(proc, /écoute sur (http:\/\/127\.0\.0\.1:\d+)/);
  return {
    adresse: m[1],
    demo,
    arreter() {
      proc.kill("SIGTERM");
      rmSync(dossier, { recursive: true, force: true });
    },
  };
}

export interface Caisse {
  url: string;
  base: string;
  arreter(): void;
}

export async function lancerCaisse(options: { serveur?: string; environnement?: Record<string, string> } = {}): Promise<Caisse> {
  const donnees = mkdtempSync(join(tmpdir(), "kivano-caisse-"));
  const args = ["--headless", "--data-dir", donnees, "--port", "0"];
  if (options.serveur) args.push("--server", options.serveur);
  const proc = spawn(join(build, "app", "kivano-pos"), args, {
    stdio: "pipe",
    env: { ...process.env, ...(options.environnement ?? {}), DISPLAY: "" },
  });
  const m = await attendreLigne(proc, /ouvrez (http:\/\/127\.0\.0\.1:\d+)(\/connexion#jeton=[0-9a-f]+)/);
  return {
    url: m[1] + m[2],
    base: m[1],
    arreter() {
      proc.kill("SIGTERM");
      setTimeout(() => rmSync(donnees, { recursive: true, force: true }), 500);
    },
  };
}
