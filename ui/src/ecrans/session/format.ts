// Display helpers of the cash-session screens.
export function jourFrancais(jour: unknown): string {
  if (typeof jour !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(jour)) return "";
  const [a, m, j] = jour.split("-");
  return `${j}/${m}/${a}`;
}

export function heureLocale(iso: unknown): string {
  if (typeof iso !== "string") return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString("fr-FR", { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" });
}

// What the cashier typed, as text for an amount field: 15250 → "152,50".
export function centsEnSaisie(cents: number): string {
  const a = Math.abs(cents);
  return `${cents < 0 ? "-" : ""}${Math.floor(a / 100)},${String(a % 100).padStart(2, "0")}`;
}

export const MONTANT_ILLISIBLE = "Montant illisible — tapez-le en chiffres, par exemple 150 ou 152,50.";

export const libellesMouvement: Record<string, string> = {
  apport: "Apport",
  prelevement: "Prélèvement",
  achat_cash: "Achat cash",
  reglement_ardoise: "Règlement ardoise",
  depot_avance: "Dépôt d'avance",
  rendu_avance: "Avance rendue",
};

export const motifsPrelevement: { cle: string; libelle: string }[] = [
  { cle: "remise_banque", libelle: "Remise en banque" },
  { cle: "achat_divers", libelle: "Achat divers" },
  { cle: "transfert_caisse", libelle: "Transfert vers une autre caisse" },
];
