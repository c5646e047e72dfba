// "Nouvelle mise en service": the current chain is closed, archived and
// declared to the server, and the till restarts on the next generation. The
// run goes on beside the till loop; its step arrives through the state. A run
// stopped midway is resumed here, or abandoned before the server is told.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../api";
import { Dialogue } from "./vente/Dialogue";

interface Suivi {
  enCours: boolean;
  etape?: string;
  faites?: number;
  total?: number;
  registreAncien?: string;
  registreNouveau?: string;
  generation?: number;
  erreur?: string | null;
}

interface Apercu {
  registre: string;
  nouveau: string;
  generation: number;
  conditions: string[];
  noteExemple: string;
  progression: Suivi;
}

const libellesEtapes: Record<string, string> = {
  VERIFIEE: "Bascule vérifiée, engagée au serveur",
  Z_FAIT: "Dernier Z scellé",
  ARCHIVEE: "Archive de toute la chaîne produite",
  SERVEUR: "Archive confirmée, chaîne déclarée close au serveur",
  JET_FIN: "Clôture de la chaîne journalisée",
  TROUSSEAU: "Réglages reportés, génération basculée",
  SESSION: "Session du poste renouvelée",
  TERMINEE: "Terminée",
};
const ordre = Object.keys(libellesEtapes);

export function MiseEnService() {
  const etat = useEtat();
  const [apercu, setApercu] = useState<Apercu | null>(null);
  const [note, setNote] = useState("");
  const [confirmer, setConfirmer] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const suivi = ((etat?.miseEnService as Suivi | null) ?? apercu?.progression ?? null) as Suivi | null;
  const enCours = !!suivi?.enCours;
  const enAttente = !!suivi?.etape && suivi.etape !== "TERMINEE";

  async function relire() {
    try {
      const a = await appelerAction<Apercu>("miseEnServiceApercu", {});
      setApercu(a);
      setNote((n) => n || a.noteExemple);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
    }
  }
  useEffect(() => {
    void relire();
  }, [suivi?.enCours, suivi?.etape]);

  async function faire(nom: string, args: Record<string, unknown> = {}) {
    setMessage(null);
    setConfirmer(false);
    try {
      await appelerAction(nom, args);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
    }
  }

  const rang = suivi?.etape ? ordre.indexOf(suivi.etape) : -1;
  const abandonnable = enAttente && rang < ordre.indexOf("SERVEUR");
  const bloque = !enAttente && (apercu?.conditions.length ?? 0) > 0;
  return (
    <section class="carte" style={{ display: "grid", gap: "8px" }} aria-label="Nouvelle mise en service">
      <h3 style={{ margin: 0 }}>Nouvelle mise en service</h3>
      {apercu && (
        <div>
          Chaîne actuelle {apercu.registre} → nouvelle chaîne {apercu.nouveau} (génération {apercu.generation}).
        </div>
      )}
      {!enAttente && !enCours && (
        <>
          {apercu?.conditions.map((c) => (
            <div role="note" style={{ color: "var(--danger)", whiteSpace: "pre-line" }}>
              {c}
            </div>
          ))}
          <label style={{ display: "grid", gap: "4px" }}>
            Pourquoi cette caisse repart (20 caractères au moins)
            <textarea rows={2} value={note} onInput={(e) => setNote((e.target as HTMLTextAreaElement).value)} />
          </label>
          <div>
            <button class="bouton principal" disabled={bloque} onClick={() => setConfirmer(true)}>
              Clôturer et repartir…
            </button>
          </div>
        </>
      )}
      {(enAttente || enCours) && suivi && (
        <div role="status" aria-live="polite">
          {enCours ? "Mise en service en cours" : "Mise en service interrompue"} — étape {suivi.faites ?? 0} /{" "}
          {suivi.total ?? ordre.length} : {libellesEtapes[suivi.etape ?? ""] ?? "démarrage"}.
          <progress max={suivi.total ?? ordre.length} value={suivi.faites ?? 0} style={{ width: "100%" }} />
        </div>
      )}
      {suivi?.etape === "TERMINEE" && !enCours && (
        <div role="status">La nouvelle chaîne {suivi.registreNouveau} est en service : ticket 1, Z 1, grand total 0.</div>
      )}
      {!enCours && suivi?.erreur && (
        <div role="alert" style={{ color: "var(--danger)", whiteSpace: "pre-line" }}>
          {suivi.erreur}
        </div>
      )}
      {message && (
        <div role="alert" style={{ color: "var(--danger)", whiteSpace: "pre-line" }}>
          {message}
        </div>
      )}
      {enAttente && !enCours && (
        <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
          <button class="bouton principal" onClick={() => void faire("lancerMiseEnService")}>
            Reprendre
          </button>
          {abandonnable && (
            <button class="bouton" onClick={() => void faire("abandonnerMiseEnService")}>
              Abandonner la mise en service
            </button>
          )}
        </div>
      )}
      {confirmer && apercu && (
        <Dialogue
          titre="Nouvelle mise en service de cette caisse ?"
          surFermer={() => setConfirmer(false)}
          gardeFond
          pied={
            <button class="bouton principal danger" onClick={() => void faire("lancerMiseEnService", { note })}>
              Clôturer et repartir
            </button>
          }
        >
          <p>
            La chaîne {apercu.registre} (génération {apercu.generation - 1}) sera clôturée, archivée et déclarée close au
            serveur. Cette caisse repartira sur la chaîne {apercu.nouveau} (génération {apercu.generation}) : ticket 1,
            Z 1, grand total 0.
          </p>
          <p>
            Rien n'est effacé. Catalogue, clients, fidélité, stock et bons restent. Cette opération ne se défait pas.
          </p>
        </Dialogue>
      )}
    </section>
  );
}
