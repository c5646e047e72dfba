// On-screen numeric pad for touch screens: it types into the field of its
// dialog that has the focus (else the first numeric field), as the keyboard
// would, so a dialog needs no wiring beyond placing it. Its buttons never take
// the focus away from the field.
import { useRef } from "preact/hooks";

const TOUCHES = ["7", "8", "9", "4", "5", "6", "1", "2", "3", ",", "0", "⌫"];

function champCible(depuis: HTMLElement): HTMLInputElement | null {
  const boite = depuis.closest<HTMLElement>("[role=dialog]") ?? document.body;
  const actif = document.activeElement as HTMLInputElement | null;
  if (actif && actif.tagName === "INPUT" && boite.contains(actif)) return actif;
  return boite.querySelector<HTMLInputElement>("input[inputmode=decimal], input[inputmode=numeric]");
}

// Sets the value the way typing does, so the screen's onInput sees it.
function ecrire(champ: HTMLInputElement, valeur: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  setter?.call(champ, valeur);
  champ.dispatchEvent(new Event("input", { bubbles: true }));
}

// `enLigne`: two rows of six keys, for a dialog short of height.
export function PaveNumerique(p: { sansVirgule?: boolean; enLigne?: boolean }) {
  const racine = useRef<HTMLDivElement>(null);
  const taper = (t: string) => {
    if (!racine.current) return;
    const champ = champCible(racine.current);
    if (!champ) return;
    champ.focus();
    const v = champ.value;
    // A selected value (as on open) is replaced by the first key.
    const debut = champ.selectionStart ?? v.length;
    const fin = champ.selectionEnd ?? v.length;
    let nouveau: string;
    let curseur: number;
    if (t === "⌫") {
      const de = debut === fin ? Math.max(0, debut - 1) : debut;
      nouveau = v.slice(0, de) + v.slice(fin);
      curseur = de;
    } else if (t === "C") {
      nouveau = "";
      curseur = 0;
    } else {
      nouveau = v.slice(0, debut) + t + v.slice(fin);
      curseur = debut + t.length;
    }
    ecrire(champ, nouveau);
    try {
      champ.setSelectionRange(curseur, curseur);
    } catch {
      // Fields without a caret (number inputs) keep the browser's own.
    }
  };
  const touches = p.sansVirgule ? TOUCHES.map((t) => (t === "," ? "C" : t)) : TOUCHES;
  return (
    <div class={`pave-numerique ${p.enLigne ? "en-ligne" : ""}`} ref={racine} role="group" aria-label="Pavé numérique">
      {touches.map((t) => (
        <button
          type="button"
          class="bouton"
          tabIndex={-1}
          aria-label={t === "⌫" ? "Effacer le dernier chiffre" : t === "C" ? "Tout effacer" : t === "," ? "Virgule" : undefined}
          title={t === "⌫" ? "Effacer le dernier chiffre" : undefined}
          onPointerDown={(e) => e.preventDefault()}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => taper(t)}
        >
          {t}
        </button>
      ))}
    </div>
  );
}
