// A modal dialog; while one is open the scanner listener stays quiet. A tap
// beside it closes it, unless it holds work a stray tap must not lose
// (`gardeFond`: only its buttons and Esc close it).
import type { ComponentChildren } from "preact";

export function Dialogue(props: { titre: string; surFermer: () => void; children: ComponentChildren; pied?: ComponentChildren; classe?: string; sansAnnuler?: boolean; gardeFond?: boolean }) {
  return (
    <div class="dialogue-fond" data-dialogue-ouvert onClick={(e) => !props.gardeFond && e.target === e.currentTarget && props.surFermer()}>
      <div class={`dialogue ${props.classe ?? ""}`} role="dialog" aria-label={props.titre}>
        <h2>{props.titre}</h2>
        {props.children}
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
