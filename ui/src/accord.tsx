// "Accord sur place": a gesture refused for a missing right opens this dialog;
// a colleague who holds the right types their code, the till records the
// authorisation, and api.ts runs the refused action again once.
import { useEffect, useState } from "preact/hooks";
import { appelerActionSansAccord, ErreurCaisse, surDroitRequis, surResponsableRequis } from "./api";
import { PaveCode } from "./ecrans/poste/PaveCode";

interface Demande {
  droits: string[];
  libelles: string[];
  geste: string;
  repondre: (accorde: boolean) => void;
}

const file: Demande[] = [];
let publier: ((d: Demande | null) => void) | null = null;

function demander(erreur: ErreurCaisse, geste: string): Promise<boolean> {
  const details = erreur.details ?? {};
  const droits: string[] = Array.isArray(details.droits) ? details.droits.map(String) : [];
  if (droits.length === 0 || !publier) return Promise.resolve(false);
  const libelles: string[] = Array.isArray(details.libelles) ? details.libelles.map(String) : [];
  return new Promise((ok) => {
    file.push({ droits, libelles, geste, repondre: ok });
    if (file.length === 1) publier?.(file[0]);
  });
}

function terminer(accorde: boolean) {
  const d = file.shift();
  d?.repondre(accorde);
  publier?.(file[0] ?? null);
}

// « A », « A » et « B », « A », « B » et « C »
export function listeDroits(libelles: string[]): string {
  const q = libelles.map((l) => `« ${l} »`);
  if (q.length <= 1) return q.join("");
  return `${q.slice(0, -1).join(", ")} et ${q[q.length - 1]}`;
}

export function DialogueAccordSurPlace() {
  const [demande, setDemande] = useState<Demande | null>(file[0] ?? null);
  const [message, setMessage] = useState<string | null>(null);
  const [occupe, setOccupe] = useState(false);

  useEffect(() => {
    publier = (d) => {
      setMessage(null);
      setDemande(d);
    };
    surDroitRequis(demander);
    return () => {
      publier = null;
      surDroitRequis(null);
      while (file.length) terminer(false);
    };
  }, []);

  // The pad takes the keyboard: a field left focused behind would swallow the digits.
  useEffect(() => {
    if (demande) (document.activeElement as HTMLElement | null)?.blur?.();
  }, [demande]);

  if (!demande) return null;
  const libelles = demande.libelles.length === demande.droits.length ? demande.libelles : demande.droits;

  async function valider(code: string) {
    if (!demande) return;
    setOccupe(true);
    try {
      await appelerActionSansAccord("accorderSurPlace", { droits: demande.droits, code, geste: demande.geste });
      terminer(true);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
    } finally {
      setOccupe(false);
    }
  }

  return (
    <div class="modale-fond" data-dialogue-ouvert style={{ zIndex: 900 }}>
      <div class="modale" role="dialog" aria-label="Accord sur place" style={{ justifyItems: "center" }}>
        <h2>Accord sur place</h2>
        <p style={{ textAlign: "center" }}>
          Ce geste demande {listeDroits(libelles)}. Un collègue qui a {demande.droits.length > 1 ? "ces droits" : "ce droit"}{" "}
          tape son code.
        </p>
        <PaveCode key={demande.geste + demande.droits.join("|")} occupe={occupe} message={message} surValider={valider} surAnnuler={() => terminer(false)} />
      </div>
    </div>
  );
}

// Old regime: a roster or profile change asks for a manager's code on the spot.
interface DemandeResponsable {
  message: string;
  repondre: (code: string | null) => void;
}
let publierResponsable: ((d: DemandeResponsable | null) => void) | null = null;

export function DialogueCodeResponsable() {
  const [demande, setDemande] = useState<DemandeResponsable | null>(null);

  useEffect(() => {
    publierResponsable = setDemande;
    surResponsableRequis(
      (erreur) =>
        new Promise((ok) => {
          if (!publierResponsable) return ok(null);
          publierResponsable({ message: erreur.message, repondre: ok });
        }),
    );
    return () => {
      publierResponsable = null;
      surResponsableRequis(null);
    };
  }, []);

  useEffect(() => {
    if (demande) (document.activeElement as HTMLElement | null)?.blur?.();
  }, [demande]);

  if (!demande) return null;
  const finir = (code: string | null) => {
    setDemande(null);
    demande.repondre(code);
  };
  return (
    <div class="modale-fond" data-dialogue-ouvert style={{ zIndex: 900 }}>
      <div class="modale" role="dialog" aria-label="Code d’un responsable" style={{ justifyItems: "center" }}>
        <h2>Code d’un responsable</h2>
        <p style={{ textAlign: "center" }}>{demande.message}</p>
        <PaveCode surValider={(code) => finir(code)} surAnnuler={() => finir(null)} />
      </div>
    </div>
  );
}
