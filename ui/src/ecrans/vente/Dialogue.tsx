// A modal dialog; while one is open the scanner listener stays quiet. A tap
// beside it closes it, unless it holds work a stray tap must not lose
// (`gardeFond`: only its buttons and Esc close it). The focus goes to its
// first field, Esc closes it, Enter in a field calls `surValider`; `pave`
// adds the on-screen numeric pad beside the fields ("entier": no comma).
import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import { useClavierDialogue } from "../commun/clavierDialogue";
import { PaveNumerique } from "../commun/PaveNumerique";
import "../commun/commun.css";

export function Dialogue(props: {
  titre: string;
  surFermer: () => void;
  surValider?: () => void;
  children: ComponentChildren;
  pied?: ComponentChildren;
  classe?: string;
  sansAnnuler?: boolean;
  gardeFond?: boolean;
  pave?: boolean | "entier";
}) {
  const boite = useRef<HTMLDivElement>(null);
  useClavierDialogue(boite, { surFermer: props.surFermer, surValider: props.surValider });
  return (
    <div class="dialogue-fond" data-dialogue-ouvert onClick={(e) => !props.gardeFond && e.target === e.currentTarget && props.surFermer()}>
      <div ref={boite} class={`dialogue ${props.pave ? "dialogue-pave" : ""} ${props.classe ?? ""}`} role="dialog" aria-label={props.titre}>
        <h2>{props.titre}</h2>
        {props.pave ? (
          <div class="avec-pave">
            <div class="champs-pave">{props.children}</div>
            <PaveNumerique sansVirgule={props.pave === "entier"} />
          </div>
        ) : (
          props.children
        )}
        <div class="pied">
          {props.pied}
          {!props.sansAnnuler && (
            <button class="bouton" onClick={props.surFermer}>
              Annuler
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
