// An amount typed in euros, as the cash-session screens ask for it.
import type { JSX } from "preact";

export function ChampMontant(p: {
  libelle: string;
  valeur: string;
  surSaisie: (texte: string) => void;
  indication?: string;
  disabled?: boolean;
  style?: JSX.CSSProperties;
}) {
  return (
    <label class="champ">
      {p.libelle}
      <input
        type="text"
        inputMode="decimal"
        autoComplete="off"
        placeholder={p.indication ?? "par exemple 150 ou 152,50"}
        value={p.valeur}
        disabled={p.disabled}
        style={p.style}
        onInput={(e) => p.surSaisie((e.target as HTMLInputElement).value)}
      />
    </label>
  );
}
