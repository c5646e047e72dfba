// Keyboard-wedge scanner: the sale screen listens to keys while no dialog is
// open and the focus is not in a text field, and tells a scan (fast keys)
// from someone typing.
import { useEffect, useRef } from "preact/hooks";

function dansUnChamp(cible: EventTarget | null): boolean {
  const el = cible as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable;
}

// Accepted as a scan: 4 characters or more, no white space, and a digit, a
// loyalty card code ("fid", one separator, 5+ letters or digits) or a voucher code.
export function estUnScan(tampon: string): boolean {
  if (tampon.length < 4 || /\s/.test(tampon)) return false;
  return /\d/.test(tampon) || /^fid[-_:.]?[a-z0-9]{5,}$/i.test(tampon) || /^BON-[A-Z0-9]{4}-[A-Z0-9]{4}$/i.test(tampon);
}

export function useScanner(actif: boolean, surScan: (code: string) => void) {
  const etat = useRef({ tampon: "", dernier: 0, minuterie: 0 as unknown as ReturnType<typeof setTimeout> | 0 });
  const rappel = useRef(surScan);
  rappel.current = surScan;
  useEffect(() => {
    if (!actif) return;
    const finir = () => {
      const e = etat.current;
      if (e.minuterie) clearTimeout(e.minuterie);
      e.minuterie = 0;
      const code = e.tampon;
      e.tampon = "";
      if (estUnScan(code)) rappel.current(code);
    };
    const touche = (ev: KeyboardEvent) => {
      if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
      if (dansUnChamp(ev.target) || document.querySelector("[data-dialogue-ouvert]")) return;
      const e = etat.current;
      const maintenant = performance.now();
      if (ev.key === "Enter") {
        if (e.tampon) {
          ev.preventDefault();
          finir();
        }
        return;
      }
      if (ev.key.length !== 1) return;
      const delai = maintenant - e.dernier;
      const limite = e.tampon.length >= 3 ? 400 : 60;
      if (!e.tampon || delai > limite) e.tampon = "";
      e.tampon += ev.key;
      e.dernier = maintenant;
      if (e.minuterie) clearTimeout(e.minuterie);
      e.minuterie = setTimeout(finir, (e.tampon.length >= 3 ? 420 : 120) + 20);
    };
    window.addEventListener("keydown", touche);
    return () => {
      window.removeEventListener("keydown", touche);
      if (etat.current.minuterie) clearTimeout(etat.current.minuterie);
    };
  }, [actif]);
}
