// The cashier record as the screens read it from the till state.
export interface Caissier {
  id: string;
  name: string;
  role?: string;
  active?: boolean;
  patron?: boolean;
  // Whether a code is set: the code's fingerprint never leaves the till.
  codePose?: boolean;
  [cle: string]: unknown;
}

export function aUnCode(c: Caissier): boolean {
  return c.codePose === true;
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
