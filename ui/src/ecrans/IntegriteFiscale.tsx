// "Intégrité": the till re-reads every fiscal chain and reports what it finds.
// The check runs beside the till loop: its progress arrives through the state
// while the cashier keeps selling.
import { useState } from "preact/hooks";
import { appelerAction, useEtat } from "../api";

interface Anomalie {
  sequenceNumber: number | null;
  kind: string;
  detail: string;
  chain: string;
  libelle: string;
}

interface Resultat {
  ok: boolean;
  checked: number;
  errors: Anomalie[];
}

interface Progression {
  enCours: boolean;
  etape?: string;
  faits?: number;
  total?: number;
  erreur?: string;
}

const libellesEtapes: Record<string, string> = {
  lecture: "lecture des chaînes",
  tickets: "tickets",
  closures: "clôtures Z",
  jet: "journal technique",
  jet_training: "journal école",
  periodic: "clôtures périodiques",
  cross: "cohérence croisée",
};

function Rapport({ resultat }: { resultat: Resultat }) {
  if (resultat.ok)
    return (
      <div role="status">
        <strong>Chaînes intègres</strong> — {resultat.checked} élément(s) vérifié(s) — aucune altération.
      </div>
    );
  return (
    <div role="alert">
      <strong style={{ color: "var(--danger)" }}>Falsification détectée</strong> — {resultat.errors.length}{" "}
      anomalie(s) sur {resultat.checked} élément(s).
      <ul style={{ margin: "8px 0 0", maxHeight: "240px", overflowY: "auto" }}>
        {resultat.errors.map((a) => (
          <li>
            {a.libelle} #{a.sequenceNumber ?? "—"} — {a.kind} : {a.detail}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function IntegriteFiscale() {
  const etat = useEtat();
  const [simulation, setSimulation] = useState<Resultat | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const suivi = (etat?.verificationIntegrite ?? null) as (Progression & Partial<Resultat>) | null;
  const enCours = !!suivi?.enCours;

  async function lancer(nom: string) {
    setErreur(null);
    setSimulation(null);
    try {
      const r = await appelerAction<Resultat>(nom, {});
      if (nom === "simulerFalsification") setSimulation(r);
    } catch (e) {
      setErreur(e instanceof Error ? e.message : String(e));
    }
  }

  const pourcent = suivi?.total ? Math.floor(((suivi.faits ?? 0) * 100) / suivi.total) : null;
  return (
    <section class="carte" style={{ display: "grid", gap: "8px" }}>
      <div>
        La caisse relit ses six chaînes fiscales (tickets, clôtures Z, clôtures mensuelles et annuelles, archives,
        journal technique, journal du mode école) et vérifie chaque empreinte, signature, numéro et couverture.
      </div>
      <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
        <button class="bouton principal" onClick={() => void lancer("lancerVerificationIntegrite")} disabled={enCours}>
          {enCours ? "Vérification…" : "Vérifier l'intégrité"}
        </button>
        <button class="bouton" onClick={() => void lancer("simulerFalsification")} disabled={enCours}>
          Simuler une falsification
        </button>
      </div>
      {enCours && (
        <div role="status" aria-live="polite">
          Vérification en cours — {libellesEtapes[suivi?.etape ?? ""] ?? suivi?.etape}
          {pourcent !== null && ` : ${suivi?.faits} / ${suivi?.total} (${pourcent} %)`}. Vous pouvez continuer à
          encaisser.
          {pourcent !== null && <progress max={100} value={pourcent} style={{ width: "100%" }} />}
        </div>
      )}
      {erreur && (
        <div role="alert" style={{ color: "var(--danger)" }}>
          {erreur}
        </div>
      )}
      {!enCours && suivi?.erreur && (
        <div role="alert" style={{ color: "var(--danger)" }}>
          {suivi.erreur}
        </div>
      )}
      {!enCours && suivi && typeof suivi.ok === "boolean" && <Rapport resultat={suivi as Resultat} />}
      {simulation && (
        <div>
          <em>Simulation (copie en mémoire, rien n’est enregistré) :</em>
          <Rapport resultat={simulation} />
        </div>
      )}
    </section>
  );
}
