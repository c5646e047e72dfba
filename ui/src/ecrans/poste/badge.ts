// Badge reader (keyboard wedge): it types "KVB-…" very fast, usually followed
// by Enter. While the shift screen is shown, those keys are taken before any
// code pad sees them; slow typing is left alone.
import { useLayoutEffect, useRef } from "preact/hooks";

const ECART_MAX_MS = 80;
const FIN_APRES_MS = 150;
const PREFIXE = "KVB";

export function useLecteurBadge(actif: boolean, surBadge: (badge: string) => void) {
  const rappel = useRef(surBadge);
  rappel.current = surBadge;
  useLayoutEffect(() => {
    if (!actif) return;
    let tampon = "";
    let dernier = 0;
    let minuterie: ReturnType<typeof setTimeout> | null = null;
    const oublier = () => {
      tampon = "";
      if (minuterie) clearTimeout(minuterie);
      minuterie = null;
    };
    const finir = () => {
      const lu = tampon;
      oublier();
      if (lu.length > PREFIXE.length && lu.toUpperCase().startsWith(PREFIXE)) rappel.current(lu);
    };
    const touche = (ev: KeyboardEvent) => {
      if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
      const maintenant = ev.timeStamp || performance.now();
      if (tampon && maintenant - dernier > ECART_MAX_MS) oublier();
      if (!tampon) {
        if (ev.key !== "K" && ev.key !== "k") return;
      } else if (ev.key === "Enter") {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        finir();
        return;
      } else if (ev.key.length !== 1) {
        return;
      }
      const suivant = tampon + ev.key;
      const debut = suivant.slice(0, PREFIXE.length).toUpperCase();
      if (!PREFIXE.startsWith(debut)) {
        oublier();
        return;
      }
      ev.preventDefault();
      ev.stopImmediatePropagation();
      tampon = suivant;
      dernier = maintenant;
      if (minuterie) clearTimeout(minuterie);
      minuterie = setTimeout(finir, FIN_APRES_MS);
    };
    // Capture phase: the pad's own listener must not receive the badge's digits.
    window.addEventListener("keydown", touche, true);
    return () => {
      window.removeEventListener("keydown", touche, true);
      oublier();
    };
  }, [actif]);
}
