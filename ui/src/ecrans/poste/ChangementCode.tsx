// Forced change of one's own code after taking the shift (`codeAChanger`):
// the new code twice, then `changerMonCode`. The old regime lets the cashier
// put it off ("Plus tard").
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import type { ChangementCode } from "../../etat.gen";
import { PaveCode } from "./PaveCode";
import "./poste.css";

type Etape = "actuel" | "nouveau" | "confirmer";

const texteEtape: Record<Etape, string> = {
  actuel: "Tapez d’abord votre code actuel.",
  nouveau: "Choisissez votre nouveau code (4 ou 6 chiffres).",
  confirmer: "Retapez le nouveau code pour le confirmer.",
};

export function ChangementCodeForce() {
  const etat = useEtat();
  const demande = etat?.codeAChanger;
  if (!etat?.operator || !demande) return null;
  // Remount for each request so a previous attempt leaves nothing behind.
  return (
    <Dialogue
      key={`${demande.cashierId}-${etat.versionOperateur ?? ""}`}
      demande={demande}
      ancien={etat.regimeDroits !== "nouveau"}
      suivi={etat.changementCode ?? null}
    />
  );
}

// Outcome of the exchange with the site, followed in the till state.
type SuiviChangement = ChangementCode;

// When the till still holds the code typed at shift taking (`codeConnu`), the
// current code is not asked again: the till fills it in itself.
function Dialogue(p: { demande: { cashierId?: string; codeConnu?: boolean }; ancien: boolean; suivi: SuiviChangement | null }) {
  const connu = p.demande.codeConnu === true;
  const [etape, setEtape] = useState<Etape>(connu ? "nouveau" : "actuel");
  const [actuel, setActuel] = useState("");
  const [nouveau, setNouveau] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [occupe, setOccupe] = useState(false);
  const [numero, setNumero] = useState<number | null>(null);
  const suivi = numero !== null && p.suivi?.numero === numero ? p.suivi : null;
  const attente = suivi?.etat === "en_cours";

  // A refusal of the site: back to the choice of the new code.
  useEffect(() => {
    if (suivi?.etat !== "echec") return;
    setMessage(suivi.message ?? "Le code n’a pas été changé.");
    setNumero(null);
    setNouveau("");
    setEtape(connu ? "nouveau" : "actuel");
  }, [suivi?.etat]);

  async function envoyer(confirmation: string) {
    if (confirmation !== nouveau) {
      setMessage("Les deux codes tapés ne sont pas les mêmes. Recommencez.");
      setNouveau("");
      setEtape("nouveau");
      return;
    }
    setOccupe(true);
    try {
      const r: any = await appelerAction("changerMonCode", connu ? { nouveauCode: nouveau } : { codeActuel: actuel, nouveauCode: nouveau });
      if (typeof r?.numero === "number") setNumero(r.numero);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
      setNouveau("");
      setEtape(connu ? "nouveau" : "actuel");
    } finally {
      setOccupe(false);
    }
  }

  async function simple(nom: string) {
    setOccupe(true);
    try {
      await appelerAction(nom);
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
    } finally {
      setOccupe(false);
    }
  }

  function valider(code: string) {
    if (etape === "actuel") {
      setActuel(code);
      setMessage(null);
      setEtape("nouveau");
    } else if (etape === "nouveau") {
      setNouveau(code);
      setMessage(null);
      setEtape("confirmer");
    } else {
      void envoyer(code);
    }
  }

  return (
    <div class="modale-fond" data-dialogue-ouvert>
      <div class="modale" role="dialog" aria-label="Changez votre code" style={{ justifyItems: "center" }}>
        <h2>Changez votre code</h2>
        <p style={{ textAlign: "center" }}>
          Votre responsable vous demande de choisir un code personnel.{" "}
          {attente ? "Enregistrement du nouveau code auprès du site…" : texteEtape[etape]}
        </p>
        <PaveCode occupe={occupe || attente} message={message} surValider={valider} />
        <div class="pied">
          {p.ancien && (
            <button class="bouton" disabled={occupe || attente} onClick={() => simple("effacerCodeAChanger")}>
              Plus tard
            </button>
          )}
          <button class="bouton" disabled={occupe} onClick={() => simple("lockShift")}>
            Rendre le poste
          </button>
        </div>
      </div>
    </div>
  );
}
