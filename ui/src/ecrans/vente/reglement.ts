// What the payment dialog does with what the cashier types: the entry a
// method button adds, the change to give back, the notices to show. The till
// checks the payments again when it completes the sale.
import { MONTANT_ILLISIBLE, euros, lireMontantCents } from "./saisie";

export type Methode = "cash" | "card" | "check" | "transfer" | "voucher" | "gift_card" | "meal_voucher" | "meal_card" | "credit";

export interface Entree {
  method: Methode;
  amountCents: number;
  avoirId?: string;
  excedentNonRenduCents?: number;
}

export const LIBELLES: Record<Methode, string> = {
  cash: "Espèces",
  card: "Carte",
  check: "Chèque",
  transfer: "Virement",
  voucher: "Avoir",
  gift_card: "Carte cadeau",
  meal_voucher: "TR papier",
  meal_card: "TR carte",
  credit: "Sur compte",
};

export const PLAFOND_TITRES_PAPIER_CENTS = 2500;

export const MONTANT_DONNE_REQUIS = "Saisissez le montant donné par le client.";
export const MONTANT_DONNE_NUL = "Le montant donné doit être supérieur à zéro.";
export const MONTANT_NUL = "Le montant doit être supérieur à zéro.";
export const DEJA_SOLDE = "Le ticket est déjà soldé.";
export const BON_DEJA_APPLIQUE = "Ce bon est déjà appliqué à ce paiement.";
export const BON_ENGAGE_AILLEURS = "Ce bon est déjà entièrement engagé sur les autres parts de ce partage.";

export const somme = (entrees: Entree[]) => entrees.reduce((s, e) => s + e.amountCents, 0);
export const reste = (totalCents: number, entrees: Entree[]) => Math.max(0, totalCents - somme(entrees));

// Shortcuts of the amount field, as text to put in it.
export const demi = (cents: number) => Math.floor(cents / 2);

export type Ajout =
  | { ok: false; message: string }
  | { ok: true; entree: Entree; renduCents: number; avis: string | null };

// The entry a method button adds for the typed text (empty = the remaining amount).
export function ajouter(totalCents: number, entrees: Entree[], methode: Methode, texte: string): Ajout {
  const r = reste(totalCents, entrees);
  if (r <= 0) return { ok: false, message: DEJA_SOLDE };
  const vide = texte.trim() === "";
  if (vide && methode === "cash") return { ok: false, message: MONTANT_DONNE_REQUIS };
  const a = vide ? r : lireMontantCents(texte);
  if (a === null) return { ok: false, message: MONTANT_ILLISIBLE };
  if (a <= 0) return { ok: false, message: methode === "cash" ? MONTANT_DONNE_NUL : MONTANT_NUL };
  const montant = Math.min(a, r);
  const entree: Entree = { method: methode, amountCents: montant };
  let renduCents = 0;
  let avis: string | null = null;
  if (methode === "cash") renduCents = a - montant;
  if (methode === "meal_voucher" && a > r) {
    entree.excedentNonRenduCents = a - r;
    avis = `Titre-restaurant de ${euros(a)} pour ${euros(r)} restant dû : ${euros(a - r)} ne seront pas rendus (la monnaie ne se rend pas sur un titre-restaurant).`;
  }
  return { ok: true, entree, renduCents, avis };
}

// A credit note or gift card found by its code: the till decides which of the
// two it is and what can be used of it.
export interface Bon {
  avoirId: string;
  carteCadeau: boolean;
  soldeUtilisableCents: number;
}

// `engageAilleursCents`: what the other parts of a split already take from this note.
export function ajouterBon(totalCents: number, entrees: Entree[], bon: Bon, engageAilleursCents = 0): Ajout {
  const r = reste(totalCents, entrees);
  if (r <= 0) return { ok: false, message: DEJA_SOLDE };
  if (entrees.some((e) => e.avoirId === bon.avoirId)) return { ok: false, message: BON_DEJA_APPLIQUE };
  const utilisable = bon.soldeUtilisableCents - engageAilleursCents;
  if (utilisable <= 0) return { ok: false, message: BON_ENGAGE_AILLEURS };
  const entree: Entree = { method: bon.carteCadeau ? "gift_card" : "voucher", amountCents: Math.min(utilisable, r), avoirId: bon.avoirId };
  return { ok: true, entree, renduCents: 0, avis: null };
}

// Paper meal vouchers above the daily ceiling of one employee: a warning only.
export function avertissementTitres(entrees: Entree[]): string | null {
  const papier = entrees.filter((e) => e.method === "meal_voucher").reduce((s, e) => s + e.amountCents + (e.excedentNonRenduCents ?? 0), 0);
  if (papier <= PLAFOND_TITRES_PAPIER_CENTS) return null;
  const plafond = euros(PLAFOND_TITRES_PAPIER_CENTS);
  return `Plus de ${plafond} en titres-restaurant papier sur ce ticket : le plafond journalier d'un salarié est de ${plafond}.`;
}

// What each credit note is already engaged for, summed over payment lists.
export function engagements(listes: Entree[][]): Map<string, number> {
  const m = new Map<string, number>();
  for (const l of listes) for (const e of l) if (e.avoirId) m.set(e.avoirId, (m.get(e.avoirId) ?? 0) + e.amountCents);
  return m;
}
