// Network state of the top bar: "En ligne", "Connexion non vérifiée" or
// "Hors ligne", as the till measures it from its exchanges with the server.
// A press opens the last synchronisation's outcome per domain and
// "Synchroniser maintenant".
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { useEtat } from "../../api";
import { Erreur, useEnvoi } from "../envoi";
import { useReseauPlateforme } from "./connexion";
import { EnAttenteEnvoi, StatutArchive } from "./DetailSynchro";

const couleurs: Record<string, string> = {
  en_ligne: "#1e8e3e",
  non_verifie: "#b06000",
  hors_ligne: "#b3261e",
};

const couleursTon: Record<string, string> = {
  ok: "#1e8e3e",
  attention: "#b06000",
  erreur: "#b3261e",
};

type Groupe = { groupe: string; libelle: string; ton: string; texte: string };

function heure(iso: unknown): string | null {
  if (typeof iso !== "string") return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
}

function Pastille({ couleur, taille }: { couleur: string; taille: number }) {
  return (
    <span
      aria-hidden="true"
      style={{ width: `${taille}px`, height: `${taille}px`, borderRadius: "50%", background: couleur, flex: "none" }}
    />
  );
}

// The last pass's outcome per domain and "Synchroniser maintenant"; also
// shown by the settings screen.
export function EtatSynchro(p: { pied?: ComponentChildren }) {
  const etat = useEtat();
  const { erreur, envoyer } = useEnvoi();
  if (!etat) return null;
  const groupes = (etat.synchroGroupes ?? []) as Groupe[];
  const enCours = !!etat.synchroEnCours;
  const passe = etat.dernierePasse as { finishedAt?: string; skippedOffline?: boolean } | null;
  const derniere = heure(passe?.finishedAt);
  const reseau = etat.reseau as { infobulle?: string } | null;
  return (
    <>
      {/* The reassurance of the indicator's tooltip, readable on a touch screen too. */}
      {reseau?.infobulle && <span>{reseau.infobulle}</span>}
      <span style={{ color: "var(--discret)" }}>
        {derniere
          ? `${passe?.skippedOffline ? "Dernier essai" : "Dernière synchronisation"} à ${derniere}`
          : "Pas encore de synchronisation depuis le démarrage."}
      </span>
      {groupes.length > 0 && (
        <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "grid", gap: "8px" }}>
          {groupes.map((g) => (
            <li key={g.groupe} style={{ display: "flex", gap: "8px", alignItems: "baseline" }}>
              <Pastille couleur={couleursTon[g.ton] ?? "var(--discret)"} taille={10} />
              <span>
                <strong>{g.libelle}</strong> — {g.texte}
              </span>
            </li>
          ))}
        </ul>
      )}
      <Erreur texte={erreur} style={{ margin: 0 }} />
      <div style={{ display: "flex", gap: "8px", justifyContent: "flex-end" }}>
        {p.pied}
        {etat.kivanoConnected && (
          <button class="bouton principal" disabled={enCours} onClick={() => envoyer("synchroniserMaintenant")}>
            {enCours ? "Synchronisation en cours…" : "Synchroniser maintenant"}
          </button>
        )}
      </div>
    </>
  );
}

function PanneauSynchro({ onFermer }: { onFermer: () => void }) {
  return (
    <div
      class="carte"
      role="dialog"
      aria-label="Synchronisation"
      style={{
        position: "absolute",
        top: "100%",
        right: 0,
        zIndex: 800,
        width: "380px",
        maxHeight: "calc(100vh - 80px)",
        overflowY: "auto",
        display: "grid",
        gap: "12px",
        boxShadow: "0 8px 24px rgba(0,0,0,0.18)",
      }}
    >
      <strong>Synchronisation</strong>
      <EnAttenteEnvoi />
      <StatutArchive />
      <EtatSynchro
        pied={
          <button class="bouton" onClick={onFermer}>
            Fermer
          </button>
        }
      />
    </div>
  );
}

export function IndicateurReseau() {
  const etat = useEtat();
  const [ouvert, setOuvert] = useState(false);
  useReseauPlateforme();
  const reseau = etat?.reseau as { etat: string; libelle: string; infobulle: string; court: string } | undefined;
  if (!reseau) return null;
  return (
    <span style={{ position: "relative", display: "flex" }}>
      <button
        type="button"
        title={reseau.infobulle}
        aria-label={`${reseau.libelle}. ${reseau.infobulle}`}
        aria-expanded={ouvert}
        onClick={() => setOuvert(!ouvert)}
        style={{
          display: "flex",
          alignItems: "center",
          gap: "8px",
          minHeight: "56px",
          padding: "0 8px",
          background: "none",
          border: "none",
          color: "inherit",
          font: "inherit",
          cursor: "pointer",
          textAlign: "left",
        }}
      >
        <Pastille couleur={couleurs[reseau.etat] ?? "var(--discret)"} taille={14} />
        <span style={{ display: "grid", lineHeight: 1.15 }}>
          <span style={{ fontWeight: 600 }}>{reseau.libelle}</span>
          <small style={{ color: "var(--discret)" }}>{reseau.court}</small>
        </span>
      </button>
      {ouvert && <PanneauSynchro onFermer={() => setOuvert(false)} />}
    </span>
  );
}
