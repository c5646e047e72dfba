// A date typed the French way (jj/mm/aaaa), whatever the machine's locale:
// the browser's own date field follows the system language. The value in and
// out is "aaaa-mm-jj", or "" while empty or unreadable.
import { useEffect, useState } from "preact/hooks";

export function isoDepuisFrancais(texte: string): string | null {
  const m = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(texte.trim());
  if (!m) return null;
  const [j, mo, a] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const d = new Date(Date.UTC(a, mo - 1, j));
  if (d.getUTCFullYear() !== a || d.getUTCMonth() !== mo - 1 || d.getUTCDate() !== j) return null;
  return `${a}-${String(mo).padStart(2, "0")}-${String(j).padStart(2, "0")}`;
}

export function francaisDepuisIso(iso: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : "";
}

export function ChampDate(p: { libelle: string; valeur: string; surSaisie: (iso: string) => void }) {
  const [texte, setTexte] = useState(francaisDepuisIso(p.valeur));
  // A value set from outside (filters cleared) shows at once.
  useEffect(() => {
    if (isoDepuisFrancais(texte) !== p.valeur && !(p.valeur === "" && texte.trim() !== "" && !isoDepuisFrancais(texte)))
      setTexte(francaisDepuisIso(p.valeur));
  }, [p.valeur]);
  const illisible = texte.trim() !== "" && !isoDepuisFrancais(texte);
  return (
    <div style={{ display: "grid", gap: "2px" }}>
      <label style={{ display: "grid", gap: "4px" }}>
        {p.libelle}
        <input
          type="text"
          inputMode="numeric"
          autoComplete="off"
          placeholder="jj/mm/aaaa"
          size={10}
          value={texte}
          aria-invalid={illisible}
          title={illisible ? "Date illisible : jour/mois/année, par exemple 05/03/2026." : undefined}
          onInput={(e) => {
            const t = (e.target as HTMLInputElement).value;
            setTexte(t);
            p.surSaisie(isoDepuisFrancais(t) ?? "");
          }}
        />
      </label>
      {illisible && <small style={{ color: "var(--danger)" }}>Date illisible : jour/mois/année.</small>}
    </div>
  );
}
