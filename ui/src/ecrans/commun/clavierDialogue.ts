// Keyboard rules shared by every dialog of the till: on open the focus goes to
// the first field with its value selected (or to the main button), Esc
// closes, Enter in a field validates, and the focus cannot leave for the
// screen behind (a key there would press a button the cashier cannot see).
// Only the topmost dialog (the last one in the page) answers.
import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";

const CHAMPS = "input:not([type=hidden]):not([disabled]):not([type=checkbox]):not([type=radio]), select:not([disabled]), textarea:not([disabled])";

export function dialogueDuDessus(): HTMLElement | null {
  const tous = document.querySelectorAll<HTMLElement>("[role=dialog]");
  return tous.length ? tous[tous.length - 1] : null;
}

export function focaliserPremierChamp(boite: HTMLElement) {
  const champ = boite.querySelector<HTMLInputElement>("[autofocus]:not([disabled])") ?? boite.querySelector<HTMLInputElement>(CHAMPS);
  if (champ) {
    champ.focus();
    if (typeof champ.select === "function" && champ.tagName !== "SELECT") champ.select();
    return;
  }
  const bouton = boite.querySelector<HTMLElement>(".pied .principal:not([disabled])") ?? boite.querySelector<HTMLElement>("button:not([disabled])");
  (bouton ?? boite).focus();
}

export function useClavierDialogue(boite: RefObject<HTMLElement>, options: { surFermer?: () => void; surValider?: () => void }) {
  const rappels = useRef(options);
  rappels.current = options;
  useEffect(() => {
    const el = boite.current;
    if (!el) return;
    if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
    const avant = document.activeElement as HTMLElement | null;
    // Fields that ask for their own focus (autoFocus) keep it.
    if (!el.contains(document.activeElement)) focaliserPremierChamp(el);
    else (document.activeElement as HTMLInputElement).select?.();
    const touche = (ev: KeyboardEvent) => {
      if (dialogueDuDessus() !== el || ev.defaultPrevented) return;
      const cible = ev.target as HTMLElement | null;
      if (ev.key === "Escape" && rappels.current.surFermer) {
        ev.preventDefault();
        rappels.current.surFermer();
      } else if (ev.key === "Enter" && (!cible || !el.contains(cible))) {
        // Enter on something behind the dialog: never let it press that button.
        ev.preventDefault();
        focaliserPremierChamp(el);
      } else if (ev.key === "Enter" && rappels.current.surValider && cible?.matches("input, select")) {
        ev.preventDefault();
        rappels.current.surValider();
      }
    };
    const focus = (ev: FocusEvent) => {
      const cible = ev.target as HTMLElement | null;
      if (dialogueDuDessus() !== el || !cible || el.contains(cible) || cible.closest("[role=dialog], [role=alert]")) return;
      focaliserPremierChamp(el);
    };
    window.addEventListener("keydown", touche);
    document.addEventListener("focusin", focus);
    return () => {
      window.removeEventListener("keydown", touche);
      document.removeEventListener("focusin", focus);
      // Back to where the cashier was, if it is still on screen and not behind another dialog.
      // (Run once this dialog has left the page.)
      setTimeout(() => {
        if (!avant || !avant.isConnected || avant === document.body) return;
        const haut = dialogueDuDessus();
        const actif = document.activeElement;
        const libre = !actif || actif === document.body || !actif.isConnected;
        if (libre && (!haut || haut.contains(avant))) avant.focus({ preventScroll: true });
      }, 0);
    };
  }, []);
}
