// "Synchronisation": the last pass per domain, what still waits to be sent,
// "Synchroniser maintenant", and the fiscal archive push with its alerts and
// the gestures that clear them. Esc goes back to the settings.
import { useEffect } from "preact/hooks";
import { naviguer } from "../../routeur";
import { EnAttenteEnvoi, StatutArchive } from "../reseau/DetailSynchro";
import { EtatSynchro } from "../reseau/IndicateurReseau";
import "../poste/poste.css";

export function Synchronisation() {
  useEffect(() => {
    const echap = (ev: KeyboardEvent) => {
      if (ev.key === "Escape" && !document.querySelector("[data-dialogue-ouvert]")) naviguer("/reglages");
    };
    window.addEventListener("keydown", echap);
    return () => window.removeEventListener("keydown", echap);
  }, []);
  return (
    <div class="page">
      <h1>Synchronisation</h1>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(340px, 1fr))", gap: "16px", alignItems: "start" }}>
        <section class="carte" aria-label="Dernière synchronisation" style={{ display: "grid", gap: "12px" }}>
          <EtatSynchro
            pied={
              <button class="bouton" onClick={() => naviguer("/reglages")}>
                Retour
              </button>
            }
          />
        </section>
        <section class="carte" aria-label="Envois" style={{ display: "grid", gap: "16px" }}>
          <EnAttenteEnvoi />
          <StatutArchive gestes />
        </section>
      </div>
    </div>
  );
}
