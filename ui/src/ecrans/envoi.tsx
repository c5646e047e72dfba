// What every form of the screens does when it calls the till: one call at a
// time (buttons greyed meanwhile), the refusal's French text shown as is.
import type { JSX } from "preact";
import { useRef, useState } from "preact/hooks";
import { useClavierDialogue } from "./commun/clavierDialogue";
import { appelerAction } from "../api";

export const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useEnvoi(surFini?: () => void) {
  const [erreur, setErreur] = useState<string | null>(null);
  const [occupe, setOccupe] = useState(false);
  // Runs `travail`; `surFini` follows a success, a refusal shows its text.
  async function executer(travail: () => Promise<unknown>): Promise<boolean> {
    setOccupe(true);
    setErreur(null);
    try {
      await travail();
      surFini?.();
      return true;
    } catch (e) {
      setErreur(message(e));
      return false;
    } finally {
      setOccupe(false);
    }
  }
  const envoyer = (nom: string, args: Record<string, unknown> = {}) => executer(() => appelerAction(nom, args));
  return { erreur, setErreur, occupe, executer, envoyer };
}

export function Erreur(p: { texte: string | null; style?: JSX.CSSProperties }) {
  return p.texte ? (
    <p role="alert" style={{ color: "var(--danger)", ...p.style }}>
      {p.texte}
    </p>
  ) : null;
}

// A modal box with the dialogs' keyboard rules; Esc closes it when `surFermer` is given.
export function Modale(p: { titre: string; children: any; surFermer?: () => void }) {
  const boite = useRef<HTMLDivElement>(null);
  useClavierDialogue(boite, { surFermer: p.surFermer });
  return (
    <div class="modale-fond" data-dialogue-ouvert>
      <div ref={boite} class="modale" role="dialog" aria-label={p.titre}>
        <h2>{p.titre}</h2>
        {p.children}
      </div>
    </div>
  );
}
