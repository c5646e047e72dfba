// Actions that talk to the back-office site answer at once {enCours, numero}
// and put their outcome in a till state field ({etat, numero, message…}).
// This hook starts such an action and follows its outcome.
import { useState } from "preact/hooks";
import { appelerAction, useEtat, type Etat } from "../../api";
import type { IssueServeur } from "../../etat.gen";

export type Suivi = IssueServeur;

export function useActionSuivie(champ: keyof Etat) {
  const etat = useEtat();
  const [numero, setNumero] = useState<number | null>(null);
  const [refus, setRefus] = useState<string | null>(null);
  const [envoi, setEnvoi] = useState(false);
  const courant = (etat?.[champ] ?? null) as Suivi | null;
  const suivi = numero !== null && courant && courant.numero === numero ? courant : null;

  async function lancer(nom: string, args: Record<string, unknown> = {}) {
    setRefus(null);
    setEnvoi(true);
    try {
      const r: any = await appelerAction(nom, args);
      setNumero(typeof r?.numero === "number" ? r.numero : null);
    } catch (e) {
      setNumero(null);
      setRefus(e instanceof Error ? e.message : String(e));
    } finally {
      setEnvoi(false);
    }
  }

  return {
    lancer,
    suivi,
    // The last outcome of that field, whoever started it.
    dernier: courant,
    enCours: envoi || suivi?.etat === "en_cours",
    erreur: refus ?? (suivi?.etat === "echec" ? (suivi.message ?? "Le site a refusé la demande.") : null),
    reussi: suivi !== null && suivi.etat !== "en_cours" && suivi.etat !== "echec",
  };
}
