// Code pad of 4 or 6 digits: large keys for the touch screen, and the
// physical keyboard (digits, Backspace, Enter, Escape). The pad does not know
// the length of the code it asks for: it sends on Enter / OK, and by itself
// once 6 digits are typed.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import "./poste.css";

export const LONGUEUR_MAX = 6;

function dansUnChamp(cible: EventTarget | null): boolean {
  const el = cible as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable;
}

export interface ProprietesPave {
  // Called with the typed code; the pad empties itself afterwards.
  surValider: (code: string) => void | Promise<unknown>;
  surAnnuler?: () => void;
  message?: string | null;
  occupe?: boolean;
  actif?: boolean;
  libelle?: string;
  libelleValider?: string;
}

export function PaveCode(p: ProprietesPave) {
  const [code, setCode] = useState("");
  const actif = p.actif !== false;
  const etat = useRef({ code, occupe: !!p.occupe, p });
  etat.current = { code, occupe: !!p.occupe, p };

  const valider = (c: string) => {
    if (!c || etat.current.occupe) return;
    setCode("");
    void etat.current.p.surValider(c);
  };
  const taper = (chiffre: string) => {
    if (etat.current.occupe) return;
    const suivant = (etat.current.code + chiffre).slice(0, LONGUEUR_MAX);
    etat.current.code = suivant;
    if (suivant.length === LONGUEUR_MAX) valider(suivant);
    else setCode(suivant);
  };
  const effacer = () => {
    etat.current.code = etat.current.code.slice(0, -1);
    setCode(etat.current.code);
  };

  // Registered as soon as the pad is on screen: keys typed right after it
  // opens are not lost.
  useLayoutEffect(() => {
    if (!actif) return;
    const touche = (ev: KeyboardEvent) => {
      if (ev.ctrlKey || ev.altKey || ev.metaKey || dansUnChamp(ev.target)) return;
      if (/^[0-9]$/.test(ev.key)) {
        ev.preventDefault();
        taper(ev.key);
      } else if (ev.key === "Backspace") {
        ev.preventDefault();
        effacer();
      } else if (ev.key === "Enter") {
        ev.preventDefault();
        valider(etat.current.code);
      } else if (ev.key === "Escape" && etat.current.p.surAnnuler) {
        ev.preventDefault();
        etat.current.p.surAnnuler();
      }
    };
    window.addEventListener("keydown", touche);
    return () => window.removeEventListener("keydown", touche);
  }, [actif]);

  const libelle = p.libelle ?? "Code à 4 ou 6 chiffres";
  return (
    <div class="pave" role="group" aria-label={libelle}>
      <div class="pave-affichage" aria-live="polite" data-chiffres={code.length}>
        {code.length === 0 ? libelle : Array.from(code).map((_, i) => <span key={i} class="pave-point" aria-hidden="true" />)}
        {code.length > 0 && <span class="visuellement-cache">{code.length} chiffre(s) tapé(s)</span>}
      </div>
      {p.message && (
        <p class="poste-message" role="alert">
          {p.message}
        </p>
      )}
      <div class="pave-touches">
        {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((c) => (
          <button key={c} type="button" class="bouton" disabled={p.occupe} onClick={() => taper(c)}>
            {c}
          </button>
        ))}
        <button type="button" class="bouton" aria-label="Effacer" disabled={p.occupe || code.length === 0} onClick={effacer}>
          ⌫
        </button>
        <button type="button" class="bouton" disabled={p.occupe} onClick={() => taper("0")}>
          0
        </button>
        <button
          type="button"
          class="bouton principal"
          disabled={p.occupe || code.length === 0}
          onClick={() => valider(etat.current.code)}
        >
          {p.libelleValider ?? "OK"}
        </button>
      </div>
      {p.surAnnuler && (
        <div class="pave-pied">
          <button type="button" class="bouton" onClick={p.surAnnuler}>
            Annuler
          </button>
        </div>
      )}
    </div>
  );
}
