// Keyboard-wedge scanner: the sale screen listens to keys while no dialog is
// open and the focus is not in a text field, and tells a scan (fast keys)
// from someone typing.
import { useEffect, useRef } from "preact/hooks";

function dansUnChamp(cible: EventTarget | null): boolean {
  const el = cible as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  // A switch or a checkbox does not take typed text: the scan goes on.
  if (tag === "input") return !["checkbox", "radio", "button", "submit", "range", "color"].includes((el as HTMLInputElement).type);
  return tag === "textarea" || tag === "select" || el.isContentEditable;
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
      // When the key was pressed, not when the page got round to it: a busy
      // page must not split a scan into "typing".
      const maintenant = ev.timeStamp || performance.now();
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

// Inside a text field (the payment amount), a scan arrives as a burst of keys
// a few milliseconds apart. The burst is kept out of the field and handed over
// as a scan; a short burst that is not a scan (fast typing) goes back into the
// field. The returned key handler says whether it took the key, Enter included.
const RAFALE_MS = 40;
const FIN_RAFALE_MS = 100;

export function useScanDansChamp(lire: () => string, remplacer: (texte: string) => void, surScan: (code: string) => void) {
  const e = useRef({ dernier: -Infinity, derniereTouche: "", avant: "", rafale: null as string | null, base: "", minuterie: 0 as ReturnType<typeof setTimeout> | 0 });
  const rappels = useRef({ lire, remplacer, surScan });
  rappels.current = { lire, remplacer, surScan };
  useEffect(() => () => {
    if (e.current.minuterie) clearTimeout(e.current.minuterie);
  }, []);
  const finir = () => {
    const s = e.current;
    if (s.minuterie) clearTimeout(s.minuterie);
    s.minuterie = 0;
    const code = s.rafale ?? "";
    s.rafale = null;
    if (estUnScan(code)) rappels.current.surScan(code);
    else rappels.current.remplacer(s.base + code);
  };
  const armer = () => {
    const s = e.current;
    if (s.minuterie) clearTimeout(s.minuterie);
    s.minuterie = setTimeout(finir, FIN_RAFALE_MS);
  };
  return (ev: KeyboardEvent): boolean => {
    const s = e.current;
    if (ev.key === "Enter") {
      if (s.rafale === null) return false;
      ev.preventDefault();
      finir();
      return true;
    }
    if (ev.ctrlKey || ev.altKey || ev.metaKey || ev.key.length !== 1) return false;
    const maintenant = ev.timeStamp || performance.now();
    const rapide = maintenant - s.dernier < RAFALE_MS;
    s.dernier = maintenant;
    if (s.rafale !== null) {
      if (rapide) {
        ev.preventDefault();
        s.rafale += ev.key;
        armer();
        return true;
      }
      finir();
    } else if (rapide && s.derniereTouche) {
      ev.preventDefault();
      s.rafale = s.derniereTouche + ev.key;
      s.base = s.avant;
      s.derniereTouche = "";
      rappels.current.remplacer(s.base);
      armer();
      return true;
    }
    s.avant = rappels.current.lire();
    s.derniereTouche = ev.key;
    return false;
  };
}
