// The one sending step of every print button: the till builds the bytes of a
// printout ("preparerImpression"), they go to the printer through the native
// command it names (print_tcp or print_spooler, run off the till loop), and
// the outcome goes back to the till, which journals a printer failure once.
// A failure never throws: the caller shows `message` and may offer to retry.
import { appelerAction, appelerCommande } from "../api";

export type CodeEchec = "web-only" | "not-configured" | "transport";

export interface ResultatImpression {
  ok: boolean;
  code?: CodeEchec;
  message?: string;
  rien?: boolean; // nothing to print (no drawer to open after a card sale)
  forme?: string; // the ticket's printed form ("original", "duplicata", "cadeau")
}

export const HORS_APPLICATION = "Impression disponible uniquement sur l'application caisse.";
export const ERREUR_INCONNUE = "Erreur d'impression inconnue.";

// The till's own channel serves the interface on the loopback address only: a
// page loaded from anywhere else is not inside the till application.
export function dansLApplication(adresse: Location = window.location): boolean {
  return adresse.hostname === "127.0.0.1";
}

const texte = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : "");

// `document` is one of the till's printouts ("ticket", "test", "tiroir",
// "tiroir_encaissement", and those other screens add); refusals of the till
// (unknown ticket, missing right) reject like any action.
export async function imprimer(document: string, args: Record<string, unknown> = {}, action = "preparerImpression"): Promise<ResultatImpression> {
  if (!dansLApplication()) return { ok: false, code: "web-only", message: HORS_APPLICATION };
  const p = await appelerAction<any>(action, { ...args, document });
  if (p.rien) return { ok: true, rien: true };
  if (p.code === "not-configured") return { ok: false, code: "not-configured", message: p.message, forme: p.forme };
  let resultat: ResultatImpression;
  try {
    await appelerCommande(p.commande, { ...p.arguments, data: p.octets });
    resultat = { ok: true, forme: p.forme };
  } catch (e) {
    resultat = { ok: false, code: "transport", message: texte(e) || ERREUR_INCONNUE, forme: p.forme };
  }
  // The outcome only feeds the journal: losing it must not hide the print's own result.
  await appelerAction("resultatImpression", { suivi: p.suivi, ok: resultat.ok, message: resultat.message ?? "" }).catch(() => undefined);
  return resultat;
}

export const ouvrirTiroir = () => imprimer("tiroir", {}, "ouvrirTiroir");
