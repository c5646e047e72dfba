// What still waits to reach the server and the state of the fiscal archive
// push: shown by the "Synchronisation" settings page and by the network
// indicator's panel. The acknowledgement and resume buttons call the till,
// which checks the right of the person on shift.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { Erreur, useEnvoi } from "../envoi";

interface Attente {
  stock: number;
  recus: number;
  fiscal: number | null;
}

const pluriel = (n: number, un: string, plusieurs: string) => `${n} ${n > 1 ? plusieurs : un}`;

// Asked again after every pass.
export function useAttenteSynchro(): Attente | null {
  const etat = useEtat();
  const [attente, setAttente] = useState<Attente | null>(null);
  const repere = `${etat?.dernierePasse?.finishedAt ?? ""}|${etat?.fiscalSyncStatus?.at ?? ""}|${etat?.profileKey ?? ""}`;
  useEffect(() => {
    let actif = true;
    appelerAction<Attente>("attenteSynchronisation").then(
      (r) => actif && setAttente(r),
      () => actif && setAttente(null),
    );
    return () => {
      actif = false;
    };
  }, [repere]);
  return attente;
}

export function EnAttenteEnvoi() {
  const attente = useAttenteSynchro();
  if (!attente) return null;
  const lignes = [
    pluriel(attente.stock, "mouvement de stock", "mouvements de stock"),
    pluriel(attente.recus, "ticket à envoyer par e-mail", "tickets à envoyer par e-mail"),
  ];
  if (typeof attente.fiscal === "number")
    lignes.push(pluriel(attente.fiscal, "enregistrement fiscal", "enregistrements fiscaux"));
  const rien = attente.stock === 0 && attente.recus === 0 && !attente.fiscal;
  return (
    <div aria-label="En attente d’envoi" role="group">
      <strong>En attente d’envoi</strong>
      {rien ? (
        <p style={{ margin: "4px 0 0" }}>Rien n’attend : tout est parti au serveur.</p>
      ) : (
        <ul style={{ margin: "4px 0 0", paddingLeft: "20px" }}>
          {lignes.map((l) => (
            <li key={l}>{l}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface StatutFiscal {
  at?: string;
  ok?: boolean;
  error?: string;
  pending?: number;
  chainIssues?: number;
  rejets?: { kind: string; seq: number; reason: string }[];
  blocage?: "fork_de_chaine" | "cle_divergente" | "seq_discordant";
  signatureAlerte?: { code: string; nb: number; message: string; recueLe: string };
}

const blocages: Record<string, [string, string]> = {
  fork_de_chaine: [
    "Ce poste porte la même identité de caisse qu’un autre",
    "La chaîne concernée (tickets, clôtures ou journal) n’archive plus tant qu’il n’a pas été ré-appairé : tout reste scellé ici, mais l’archive du cloud ne le reçoit pas. Contactez le support pour le ré-appairer, puis « Reprendre l’archivage » dans Réglages.",
  ],
  cle_divergente: [
    "La clé de signature de ce poste ne correspond pas à celle du cloud",
    "Ce poste signe avec une clé différente de celle enregistrée pour ce registre. Prévenez votre responsable. Le cloud refuse d’archiver ses tickets tant que le support n’a pas vérifié le poste (tout reste scellé ici) ; la caisse ne réessaie qu’une fois par heure.",
  ],
  seq_discordant: [
    "Le numéro de ticket déclaré ne concorde pas avec le numéro scellé",
    "Le cloud refuse ce lot et la caisse n’insiste pas. Contactez le support avant la prochaine clôture : réessayer ne changerait rien.",
  ],
};

// The banner of the archive push, by priority: a block, else an alert.
export function avisArchive(s: StatutFiscal | null | undefined): { titre: string; textes: string[] } | null {
  if (!s) return null;
  const alerte = s.signatureAlerte;
  const bloc = s.blocage ? blocages[s.blocage] : undefined;
  if (bloc) return { titre: bloc[0], textes: [bloc[1], ...(alerte?.message ? [alerte.message] : [])] };
  if (alerte)
    return {
      titre: alerte.code === "EMPREINTE_NON_CONFORME" ? "Empreinte non conforme" : "Signature électronique non conforme",
      textes: [alerte.message, "Un responsable acquitte cette alerte dans Réglages."],
    };
  return null;
}

function heure(iso: unknown): string | null {
  if (typeof iso !== "string") return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d.toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" });
}

export function StatutArchive(p: { gestes?: boolean }) {
  const etat = useEtat();
  const { erreur, occupe, envoyer } = useEnvoi();
  const s = etat?.fiscalSyncStatus as StatutFiscal | null | undefined;
  const avis = avisArchive(s);
  const le = heure(s?.at);
  const rejets = s?.rejets ?? [];
  return (
    <div role="group" aria-label="Archive fiscale" style={{ display: "grid", gap: "6px" }}>
      <strong>Archive fiscale</strong>
      <span>
        {!s || !le
          ? "Pas encore d’envoi à l’archive du cloud."
          : s.ok
            ? `À jour au ${le}.`
            : `Dernier envoi le ${le} : ${s.error ? "échec, la caisse réessaiera." : "arrêté."}`}
      </span>
      {avis && (
        <div role="alert" style={{ borderLeft: "4px solid var(--danger)", paddingLeft: "8px" }}>
          <strong>{avis.titre}</strong>
          {avis.textes.map((t) => (
            <p key={t} style={{ margin: "4px 0 0" }}>
              {t}
            </p>
          ))}
        </div>
      )}
      {!!s?.chainIssues && (
        <span>{`${s.chainIssues} trou(s) ou rupture(s) de chaîne constaté(s) par le cloud à la réception — le rapport le verra.`}</span>
      )}
      {rejets.length > 0 && (
        <span>{`${rejets.length} enregistrement(s) refusé(s) par le cloud : un autre poste porte la même identité de caisse, et l’archivage de ce poste est arrêté devant eux.`}</span>
      )}
      {p.gestes && (
        <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
          {s?.signatureAlerte && (
            <button class="bouton" disabled={occupe} onClick={() => envoyer("acquitterAlerteFiscale")}>
              {s.signatureAlerte.code === "EMPREINTE_NON_CONFORME"
                ? "✓ J’ai prévenu le support (acquitter l’alerte d’empreinte)"
                : "✓ J’ai prévenu le support (acquitter l’alerte de signature)"}
            </button>
          )}
          {s?.blocage === "fork_de_chaine" && rejets.length > 0 && (
            <button class="bouton" disabled={occupe} onClick={() => envoyer("reprendreArchivage")}>
              ▶ Reprendre l’archivage (après ré-appairage par le support)
            </button>
          )}
        </div>
      )}
      <Erreur texte={erreur} style={{ margin: 0 }} />
    </div>
  );
}
