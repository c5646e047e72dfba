// Screen gate of the main window. The rule lives in the till: the state field
// `porte` says which screen to show ("init", "activation", "remplacement",
// "profile", "shift", "session" or "app"), recomputed on every change.
//
// Only the main window mounts this component, so only the main window calls
// `init`; the customer display and the kitchen display read the state the
// main window loaded and show their screen at once.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat, type Etat } from "../api";
import type { NomPorte } from "../etat.gen";
import { afficherErreur } from "../erreurs";
import { ChoixProfil } from "./ChoixProfil";
import { Coquille } from "./Coquille";
import { ErreurDemarrage } from "./ErreurDemarrage";
import { Initialisation } from "./Initialisation";
// Gate screens of the other modules (each declares itself).
import "./Activation";
import "./poste/PriseDePoste";
import "./session/OuvertureSession";
import { ChangementCodeForce } from "./poste/ChangementCode";

export type { NomPorte };

// The screens of pairing, till replacement, shift and session opening come
// with their own modules, which declare themselves here. Those modules import
// this one and run first (import cycle), hence a hoisted `var` filled lazily.
// eslint-disable-next-line no-var
var ecransPorte: Partial<Record<NomPorte, ComponentType>> | undefined;

export function declarerEcranPorte(porte: "activation" | "remplacement" | "shift" | "session", ecran: ComponentType) {
  (ecransPorte ??= {})[porte] = ecran;
}

// Shown only while the screen of a step is not part of this version.
const etapesAVenir: Record<string, { titre: string; texte: string }> = {
  activation: {
    titre: "Activer la caisse",
    texte: "L’activation de la caisse auprès de votre boutique n’est pas encore disponible dans cette version.",
  },
};

function EtapeAVenir({ porte }: { porte: string }) {
  const etape = etapesAVenir[porte];
  return (
    <div class="centre">
      <div class="carte" style={{ maxWidth: "640px", display: "grid", gap: "12px", textAlign: "center" }}>
        <h1 style={{ margin: 0, fontSize: "1.8rem" }}>{etape.titre}</h1>
        <p style={{ margin: 0, lineHeight: 1.5 }}>{etape.texte}</p>
        <p style={{ margin: 0, color: "var(--discret)" }}>
          Mettez la caisse à jour pour continuer. Vos données sont conservées sur ce poste.
        </p>
      </div>
    </div>
  );
}

// The till-replacement question, answered here as a new till while taking
// over a broken till's station is not part of this version.
function QuestionRemplacement() {
  const [enCours, setEnCours] = useState(false);
  async function nouvelle() {
    setEnCours(true);
    try {
      await appelerAction("repondreNouvelleCaisse");
    } catch (e) {
      afficherErreur(e);
    } finally {
      setEnCours(false);
    }
  }
  return (
    <div class="centre">
      <div class="carte" style={{ maxWidth: "680px", display: "grid", gap: "16px" }}>
        <h1 style={{ margin: 0, fontSize: "1.8rem" }}>Ce PC remplace-t-il une caisse en panne ?</h1>
        <p style={{ margin: 0, lineHeight: 1.5 }}>
          Quelle que soit la réponse, ce PC démarre comme une nouvelle caisse : ses tickets, ses clôtures et son journal
          commencent à zéro. Un PC qui remplace une caisse en panne peut reprendre le dernier comptage du tiroir (à
          revérifier pièce par pièce), les réglages et les paniers en attente de l’ancienne caisse.
        </p>
        <p style={{ margin: 0, lineHeight: 1.5, color: "var(--discret)" }}>
          La reprise d’une caisse en panne n’est pas encore possible sur ce poste. Si ce PC remplace une caisse,
          contactez le support avant d’encaisser.
        </p>
        <button class="bouton principal" disabled={enCours} onClick={nouvelle}>
          Non, c’est une nouvelle caisse
        </button>
      </div>
    </div>
  );
}

let initDemande = false;

export function Porte() {
  const etat = useEtat();

  useEffect(() => {
    if (initDemande) return;
    initDemande = true;
    appelerAction("init", { fenetre: "principale" }).catch((e) => {
      // The till stays on the initialisation screen; the failure is logged.
      console.error("[etat] démarrage :", e);
      initDemande = false;
    });
  }, []);

  if (!etat) return <Initialisation />;
  const porte = etat.porte ?? "init";
  const ecran = ecranDeLaPorte(porte, etat);
  // The forced code change follows the person, whatever screen comes next.
  return porte === "session" || porte === "app" ? (
    <>
      {ecran}
      <ChangementCodeForce />
    </>
  ) : (
    ecran
  );
}

function ecranDeLaPorte(porte: NomPorte, etat: Etat) {
  switch (porte) {
    case "init":
      return etat.bootError ? <ErreurDemarrage message={String(etat.bootError)} /> : <Initialisation />;
    case "profile":
      return <ChoixProfil />;
    case "app":
      return <Coquille />;
    default: {
      const Ecran = ecransPorte?.[porte];
      if (Ecran) return <Ecran />;
      return porte === "remplacement" ? <QuestionRemplacement /> : <EtapeAVenir porte={porte} />;
    }
  }
}
