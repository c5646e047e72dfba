// The cashier record as the screens read it from the till state.
export interface Caissier {
  id: string;
  name: string;
  role?: string;
  active?: boolean;
  patron?: boolean;
  codePose?: boolean;
  pinHash?: string | null;
  pinSalt?: string | null;
  [cle: string]: unknown;
}

// `codePose`, when the till sends it, says it; else both halves of the fingerprint.
export function aUnCode(c: Caissier): boolean {
  if (typeof c.codePose === "boolean") return c.codePose;
  return !!c.pinHash && !!c.pinSalt;
}

// Initials of a tile: first letters of the first two words.
export function initiales(nom: string): string {
  const i = nom
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((m) => m[0])
    .join("")
    .toUpperCase();
  return i || "CA";
}
