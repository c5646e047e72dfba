// The interface's only link to the till: actions and native commands over
// the loopback channel, and the till state kept fresh by server-sent events.
import { useEffect, useState } from "preact/hooks";
import type { EtatCaisse } from "./etat.gen";

const CLE_JETON = "kivano-jeton";

// The launcher hands the per-launch token in the fragment of the first
// address ("#jeton=…"); it is kept for this window only and removed from the
// address bar at once. Inside the desktop window the shell adds the header
// itself and no token is needed here.
function lireJeton(): string | null {
  const m = /(?:^#|[#&])jeton=([0-9a-f]+)/.exec(window.location.hash);
  if (m) {
    sessionStorage.setItem(CLE_JETON, m[1]);
    history.replaceState(null, "", window.location.pathname + "#/");
  }
  return sessionStorage.getItem(CLE_JETON);
}
const jeton = lireJeton();

function entetes(extra: Record<string, string> = {}): Record<string, string> {
  const h: Record<string, string> = { ...extra };
  if (jeton) h["Authorization"] = `Bearer ${jeton}`;
  return h;
}

export class ErreurCaisse extends Error {
  kind: string;
  details: any;
  constructor(message: string, kind = "Error", details: any = null) {
    super(message);
    this.kind = kind;
    this.details = details;
  }
}

async function poster(chemin: string, args: unknown): Promise<any> {
  let reponse: Response;
  try {
    reponse = await fetch(chemin, {
      method: "POST",
      headers: entetes({ "Content-Type": "application/json" }),
      body: JSON.stringify(args ?? {}),
    });
  } catch {
    throw new ErreurCaisse("La caisse ne répond plus : relancez l’application.");
  }
  const texte = await reponse.text();
  let corps: any = null;
  try {
    corps = texte ? JSON.parse(texte) : null;
  } catch {
    corps = null;
  }
  if (!reponse.ok) {
    const message = corps && typeof corps.error === "string" ? corps.error : `Erreur ${reponse.status}`;
    throw new ErreurCaisse(message, corps?.kind ?? "Error", corps?.details ?? null);
  }
  return corps;
}

// A gesture refused for a missing right (new regime) is offered to a
// colleague's code ("Accord sur place", accord.tsx); once granted, the refused
// action runs again once and the caller gets that answer.
type DemandeAccord = (erreur: ErreurCaisse, geste: string) => Promise<boolean>;
let demanderAccord: DemandeAccord | null = null;

export function surDroitRequis(f: DemandeAccord | null) {
  demanderAccord = f;
}

// A roster or profile change refused for want of a manager (old regime) asks
// for a manager's code; the action then runs again once with it.
type DemandeCodeResponsable = (erreur: ErreurCaisse) => Promise<string | null>;
let demanderCodeResponsable: DemandeCodeResponsable | null = null;

export function surResponsableRequis(f: DemandeCodeResponsable | null) {
  demanderCodeResponsable = f;
}

export function appelerActionSansAccord<T = any>(nom: string, args: Record<string, unknown> = {}): Promise<T> {
  return poster(`/api/action/${encodeURIComponent(nom)}`, args);
}

export async function appelerAction<T = any>(nom: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await appelerActionSansAccord<T>(nom, args);
  } catch (e) {
    if (e instanceof ErreurCaisse && e.kind === "ResponsableRequis" && demanderCodeResponsable) {
      const code = await demanderCodeResponsable(e);
      if (code === null) throw e;
      return appelerActionSansAccord<T>(nom, { ...args, codeResponsable: code });
    }
    if (!(e instanceof ErreurCaisse) || e.kind !== "DroitRequisError" || !demanderAccord) throw e;
    if (!(await demanderAccord(e, nom))) throw e;
    return appelerActionSansAccord<T>(nom, args);
  }
}

export function appelerCommande<T = any>(nom: string, args: Record<string, unknown> = {}): Promise<T> {
  return poster(`/api/command/${encodeURIComponent(nom)}`, args);
}

// ---- Till state -----------------------------------------------------------

// Generated from the core's field declarations (ui/src/etat.gen.ts).
export type Etat = EtatCaisse;
let etat: Etat | null = null;
let version = -1;
const abonnes = new Set<(e: Etat) => void>();
const abonnesReglages = new Set<(cle: string, valeur: string | null) => void>();
const abonnesDiffusion = new Set<(canal: string, message: unknown) => void>();

function publier() {
  if (!etat) return;
  const copie = etat;
  abonnes.forEach((f) => f(copie));
}

// The till refuses this window (no token: an address typed or reopened by
// hand). Asking again would never succeed: the window says so and stops.
class AccesRefuse extends Error {}
let refuse = false;
const abonnesRefus = new Set<() => void>();

export function useAccesRefuse(): boolean {
  const [v, setV] = useState(refuse);
  useEffect(() => {
    const f = () => setV(true);
    abonnesRefus.add(f);
    if (refuse) setV(true);
    return () => {
      abonnesRefus.delete(f);
    };
  }, []);
  return v;
}

async function chargerEtat() {
  const r = await fetch("/api/state", { headers: entetes() });
  if (r.status === 401 || r.status === 403) throw new AccesRefuse();
  if (!r.ok) throw new Error(`état illisible (${r.status})`);
  const corps = await r.json();
  etat = corps.etat;
  version = corps.version;
  publier();
}

function appliquerEvenement(type: string, donnees: any) {
  if (type === "etat") {
    if (etat && donnees.version <= version) return;  // already in the snapshot
    if (!etat || donnees.version !== version + 1) {
      // A gap: read the whole state again rather than guess.
      void chargerEtat();
      return;
    }
    const suivant: any = { ...etat, ...donnees.patch };
    // A list field (the cart…) comes as the one span of lines that changed.
    for (const [champ, d] of Object.entries<any>(donnees.lignes ?? {})) {
      const avant = (etat as any)[champ];
      if (!Array.isArray(avant) || d.debut + d.retires > avant.length) {
        void chargerEtat();
        return;
      }
      const apres = avant.slice();
      apres.splice(d.debut, d.retires, ...d.ajouts);
      suivant[champ] = apres;
    }
    etat = suivant;
    version = donnees.version;
    publier();
  } else if (type === "reglage") {
    abonnesReglages.forEach((f) => f(donnees.cle, donnees.valeur ?? null));
  } else if (type === "diffusion") {
    abonnesDiffusion.forEach((f) => f(donnees.canal, donnees.message));
  }
}

// Server-sent events read through fetch so the token travels in a header.
async function ecouter() {
  for (;;) {
    try {
      await chargerEtat();
      const r = await fetch("/api/events", { headers: entetes({ Accept: "text/event-stream" }) });
      if (!r.ok || !r.body) throw new Error("flux refusé");
      const lecteur = r.body.pipeThrough(new TextDecoderStream()).getReader();
      let tampon = "";
      for (;;) {
        const { value, done } = await lecteur.read();
        if (done) break;
        tampon += value;
        let fin: number;
        while ((fin = tampon.indexOf("\n\n")) >= 0) {
          const bloc = tampon.slice(0, fin);
          tampon = tampon.slice(fin + 2);
          let type = "message";
          let donnees = "";
          for (const ligne of bloc.split("\n")) {
            if (ligne.startsWith("event:")) type = ligne.slice(6).trim();
            else if (ligne.startsWith("data:")) donnees += ligne.slice(5).trim();
          }
          if (donnees) appliquerEvenement(type, JSON.parse(donnees));
        }
      }
    } catch (e) {
      if (e instanceof AccesRefuse) {
        refuse = true;
        abonnesRefus.forEach((f) => f());
        return;
      }
      // The till restarted or the link dropped: try again shortly.
    }
    await new Promise((r) => setTimeout(r, 1000));
  }
}

let demarre = false;
export function demarrerSynchronisationEtat() {
  if (demarre) return;
  demarre = true;
  void ecouter();
}

// The outcome an action that talks to the server puts in `champ` under `numero`
// ({etat, numero…}, see ecrans/poste/suivi.ts), once it is no longer "en_cours".
export function attendreSuivi(champ: keyof Etat, numero: number, delaiMs = 20000): Promise<any> {
  return new Promise((resoudre, rejeter) => {
    const voir = (e: Etat) => {
      const s: any = (e as any)?.[champ];
      if (!s || s.numero !== numero || s.etat === "en_cours") return false;
      abonnes.delete(voir);
      clearTimeout(minuteur);
      resoudre(s);
      return true;
    };
    const minuteur = setTimeout(() => {
      abonnes.delete(voir);
      rejeter(new Error("Le serveur ne répond pas : réessayez dans un instant."));
    }, delaiMs);
    if (!(etat && voir(etat))) abonnes.add(voir);
  });
}

export function useEtat(): Etat | null {
  const [valeur, setValeur] = useState<Etat | null>(etat);
  useEffect(() => {
    abonnes.add(setValeur);
    if (etat !== valeur) setValeur(etat);
    return () => {
      abonnes.delete(setValeur);
    };
  }, []);
  return valeur;
}

export function surReglage(f: (cle: string, valeur: string | null) => void): () => void {
  abonnesReglages.add(f);
  return () => abonnesReglages.delete(f);
}

export function surDiffusion(f: (canal: string, message: unknown) => void): () => void {
  abonnesDiffusion.add(f);
  return () => abonnesDiffusion.delete(f);
}

// Asks the desktop shell (or the browser) to open a second window.
export function ouvrirFenetre(nom: "kivano-client-display" | "kivano-kds") {
  const fragment = nom === "kivano-client-display" ? "#/client" : "#/kds";
  const [l, h] = nom === "kivano-client-display" ? [900, 1280] : [1280, 800];
  window.open(`/${fragment}`, nom, `width=${l},height=${h}`);
}
