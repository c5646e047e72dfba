// "Intégrité": the till re-reads every fiscal chain and reports what it finds.
import { useState } from "preact/hooks";
import { appelerAction } from "../api";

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

export function IntegriteFiscale() {
  const [resultat, setResultat] = useState<Resultat | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [enCours, setEnCours] = useState(false);

  async function verifier() {
    setEnCours(true);
    setErreur(null);
    try {
      setResultat(await appelerAction<Resultat>("verifierIntegrite", {}));
    } catch (e) {
      setErreur(e instanceof Error ? e.message : String(e));
    } finally {
      setEnCours(false);
    }
  }

  return (
    <section class="carte" style={{ display: "grid", gap: "8px" }}>
      <div>
        La caisse relit ses chaînes fiscales (tickets, clôtures Z, clôtures mensuelles et annuelles, archives,
        journal technique, journal du mode école) et vérifie chaque empreinte, signature et numéro.
      </div>
      <div>
        <button class="bouton principal" onClick={() => void verifier()} disabled={enCours}>
          {enCours ? "Vérification…" : "Vérifier l'intégrité"}
        </button>
      </div>
      {erreur && (
        <div role="alert" style={{ color: "var(--danger)" }}>
          {erreur}
        </div>
      )}
      {resultat && resultat.ok && (
        <div>
          <strong>Chaînes intègres</strong> — {resultat.checked} élément(s) vérifié(s) — aucune altération.
        </div>
      )}
      {resultat && !resultat.ok && (
        <div role="alert">
          <strong style={{ color: "var(--danger)" }}>Falsification détectée</strong> — {resultat.errors.length}{" "}
          anomalie(s) sur {resultat.checked} élément(s).
          <ul style={{ margin: "8px 0 0" }}>
            {resultat.errors.map((a) => (
              <li>
                {a.libelle} #{a.sequenceNumber ?? "—"} — {a.kind} : {a.detail}
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
