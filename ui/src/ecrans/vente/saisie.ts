// Reading what the cashier types and showing amounts, the French way.
// Everything is integers: cents, milli-cents, thousandths, ppm.

// Decimal text → integer of 10^-decimales units; null when unreadable.
export function lireDecimal(texte: string, decimales: number): number | null {
  const t = texte.trim().replace(/\s/g, "");
  const m = /^(\d*)(?:[,.](\d*))?$/.exec(t);
  if (!m || (m[1] === "" && (m[2] ?? "") === "")) return null;
  const frac = m[2] ?? "";
  if (frac.length > decimales) return null;
  const entier = m[1] === "" ? 0 : Number(m[1]);
  if (!Number.isSafeInteger(entier)) return null;
  const v = entier * 10 ** decimales + Number((frac + "0".repeat(decimales)).slice(0, decimales) || "0");
  return Number.isSafeInteger(v) ? v : null;
}

export const MONTANT_ILLISIBLE = "Montant illisible — chiffres et deux décimales au plus (ex. 20 ou 19,90).";
export const POURCENTAGE_ILLISIBLE = "Pourcentage illisible — chiffres et deux décimales au plus (ex. 10 ou 12,5).";
export const PRIX_ILLISIBLE = "Prix illisible — chiffres et cinq décimales au plus (ex. 0,45 ou 0,457).";
export const QUANTITE_ILLISIBLE = "Quantité illisible — chiffres et trois décimales au plus (ex. 1 ou 1,250).";

export const lireMontantCents = (t: string) => lireDecimal(t, 2);
export const lirePrixMilliCents = (t: string) => lireDecimal(t, 5);
// Percentage with two decimals → ppm.
export function lirePourcentagePpm(t: string): number | null {
  const c = lireDecimal(t, 2);
  return c === null ? null : c * 100;
}
// Measured quantity: digits and one comma, at most 7 characters, 3 decimals.
export function lireQuantiteMesuree(t: string): number | null {
  const s = t.trim();
  if (s.length === 0 || s.length > 7 || !/^\d*(,\d*)?$/.test(s)) return null;
  return lireDecimal(s, 3);
}

function groupes(n: number): string {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, " ");
}

export function euros(cents: number): string {
  // The minus sign, not the hyphen.
  const signe = cents < 0 ? "−" : "";
  const a = Math.abs(cents);
  return `${signe}${groupes(Math.floor(a / 100))},${String(a % 100).padStart(2, "0")} €`;
}

export function prixFin(milli: number): string {
  const a = Math.abs(milli);
  let frac = String(a % 100000).padStart(5, "0");
  while (frac.length > 2 && frac.endsWith("0")) frac = frac.slice(0, -1);
  return `${milli < 0 ? "−" : ""}${groupes(Math.floor(a / 100000))},${frac} €`;
}

export function tauxPourcent(ppm: number): string {
  // At most one decimal, half to even on the hundredths of a percent.
  const q = Math.floor(ppm / 1000);
  const r = ppm % 1000;
  const dixiemes = r > 500 || (r === 500 && q % 2 === 1) ? q + 1 : q;
  const d = dixiemes % 10;
  return `${Math.floor(dixiemes / 10)}${d ? "," + d : ""} %`;
}

export function quantite(milli: number): string {
  const a = Math.abs(milli);
  let frac = String(a % 1000).padStart(3, "0").replace(/0+$/, "");
  return `${milli < 0 ? "-" : ""}${Math.floor(a / 1000)}${frac ? "," + frac : ""}`;
}

export const libelleUnite: Record<string, string> = { piece: "pièce", kg: "kg", g: "g", l: "L", cl: "cl", ml: "ml", m: "m" };

export const TAUX_TVA: { ppm: number; libelle: string }[] = [
  { ppm: 200000, libelle: "20 %" },
  { ppm: 100000, libelle: "10 %" },
  { ppm: 55000, libelle: "5,5 %" },
  { ppm: 21000, libelle: "2,1 %" },
  { ppm: 0, libelle: "0 %" },
];
