// Labels and choices of the returns screens.
export const FORMES: { cle: string; libelle: string }[] = [
  { cle: "especes", libelle: "Espèces" },
  { cle: "cb", libelle: "Carte bancaire" },
  { cle: "avoir", libelle: "Avoir" },
  { cle: "virement", libelle: "Virement" },
  { cle: "cheque", libelle: "Chèque" },
];

const MOYENS: Record<string, string> = {
  cash: "Espèces",
  card: "Carte",
  check: "Chèque",
  transfer: "Virement",
  voucher: "Avoir",
  gift_card: "Carte cadeau",
  credit: "Compte client",
  meal_voucher: "TR papier",
  meal_card: "TR carte",
  online: "En ligne",
};
export const libelleMoyen = (m: string) => MOYENS[m] ?? m;

export interface LigneRemboursable {
  lineId: string;
  label: string;
  soldQtyMilli: number;
  refundedQtyMilli: number;
  unitPriceCents: number | string;
}

// Quantities typed per line ("1", "0,5") → the request's lines; null when one is unreadable or too large.
export function lignesDemandees(lignes: LigneRemboursable[], saisies: Record<string, string>) {
  const r: { lineId: string; qtyMilli: number }[] = [];
  for (const l of lignes) {
    const t = (saisies[l.lineId] ?? "").trim().replace(",", ".");
    if (!t) continue;
    if (!/^\d+(\.\d{1,3})?$/.test(t)) return null;
    const q = Math.round(Number(t) * 1000);
    if (q === 0) continue;
    if (q > l.soldQtyMilli - l.refundedQtyMilli) return null;
    r.push({ lineId: l.lineId, qtyMilli: q });
  }
  return r;
}

export const CAISSE_PAS_A_JOUR = "Mettez la caisse à jour avant de rembourser le ticket d’une autre caisse.";

// What the answer to the refund lock allows: a refusal stops; a till not up to
// date with the server may refund its own tickets only; without the server the
// refund goes on without lock.
export function suiteDuVerrou(s: { etat: string; message?: string }, autreCaisse: boolean): { continuer: true } | { continuer: false; message: string } {
  if (s.etat === "refuse") return { continuer: false, message: s.message ?? "Remboursement refusé." };
  if (s.etat === "pas_a_jour" && autreCaisse) return { continuer: false, message: s.message ?? CAISSE_PAS_A_JOUR };
  return { continuer: true };
}
