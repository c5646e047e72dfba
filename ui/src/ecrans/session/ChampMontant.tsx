// An amount typed in euros, as the cash-session screens ask for it.
import type { JSX } from "preact";
import { useEffect, useRef } from "preact/hooks";

export function ChampMontant(p: {
  libelle: string;
  valeur: string;
  surSaisie: (texte: string) => void;
  indication?: string;
  disabled?: boolean;
  style?: JSX.CSSProperties;
  // Takes the focus on open, its value selected: the first key replaces it.
  focus?: boolean;
}) {
  const champ = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // Not while a dialog (a code to change) waits for the keyboard.
    if (!p.focus || !champ.current || document.querySelector("[role=dialog]")) return;
    champ.current.focus();
    champ.current.select();
  }, []);
  return (
    <label class="champ">
      {p.libelle}
      <input
        ref={champ}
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
