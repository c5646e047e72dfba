// Pieces shared by the pairing screen and the reconnection form: following
// a `kivanoConnect` started by the till, the shop choice and the question
// asked when this till already belongs to another shop.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";

export interface Boutique {
  id: string;
  nom: string;
  est_centrale?: boolean;
}

export interface IssueConnexion {
  etat: "en_cours" | "echec" | "reussie";
  numero: number;
  message?: string;
  kind?: string;
  commerces?: Boutique[];
  precedent?: string;
  nouveau?: string;
}

// Starts a connection and follows its outcome in the till state.
export function useConnexion() {
  const etat = useEtat();
  const [numero, setNumero] = useState<number | null>(null);
  const [erreurDirecte, setErreurDirecte] = useState<string | null>(null);
  const issue = etat?.connexionKivano as IssueConnexion | null | undefined;
  const courante = issue && numero !== null && issue.numero === numero ? issue : null;

  async function lancer(args: Record<string, unknown>) {
    setErreurDirecte(null);
    try {
      const r = await appelerAction<{ numero: number }>("kivanoConnect", args);
      setNumero(r.numero);
    } catch (e) {
      setNumero(null);
      setErreurDirecte(e instanceof Error ? e.message : String(e));
    }
  }
  function oublier() {
    setNumero(null);
    setErreurDirecte(null);
  }
  return {
    lancer,
    oublier,
    enCours: courante?.etat === "en_cours",
    reussie: courante?.etat === "reussie",
    echec: courante?.etat === "echec" ? courante : null,
    erreurDirecte,
  };
}

export function ChoixBoutique({
  boutiques,
  onChoisir,
  onAnnuler,
  occupe,
}: {
  boutiques: Boutique[];
  onChoisir: (id: string) => void;
  onAnnuler: () => void;
  occupe: boolean;
}) {
  return (
    <div style={{ display: "grid", gap: "12px" }}>
      <h2 style={{ margin: 0 }}>Quelle boutique ?</h2>
      <p style={{ margin: 0, lineHeight: 1.5 }}>
        Ce compte gère plusieurs boutiques. Cette caisse sera rattachée à celle que vous choisissez, et tous ses
        tickets y seront rattachés aussi.
      </p>
      {boutiques.map((b) => (
        <button
          key={b.id}
          class="bouton"
          disabled={occupe}
          style={{ textAlign: "left", minHeight: "64px", fontSize: "1.1rem" }}
          onClick={() => onChoisir(b.id)}
        >
          {b.nom}
          {b.est_centrale ? " — centrale" : ""}
        </button>
      ))}
      <button class="bouton" disabled={occupe} onClick={onAnnuler}>
        Retour
      </button>
    </div>
  );
}

export function QuestionConflit({
  onGarder,
  onChanger,
  occupe,
}: {
  onGarder: () => void;
  onChanger: () => void;
  occupe: boolean;
}) {
  return (
    <div role="alertdialog" aria-labelledby="titre-conflit" style={{ display: "grid", gap: "12px" }}>
      <h2 id="titre-conflit" style={{ margin: 0 }}>
        Cette caisse appartient déjà à une autre boutique
      </h2>
      <div style={{ display: "flex", gap: "12px", flexWrap: "wrap" }}>
        <button class="bouton principal" disabled={occupe} onClick={onGarder}>
          Annuler, garder cette boutique
        </button>
        <button class="bouton danger" disabled={occupe} onClick={onChanger}>
          Changer de boutique quand même
        </button>
      </div>
    </div>
  );
}

// Tells the till when the platform loses or finds the network.
export function useReseauPlateforme() {
  useEffect(() => {
    const signaler = () => {
      void appelerAction("reseauPlateforme", { enLigne: navigator.onLine }).catch(() => {});
    };
    signaler();
    window.addEventListener("online", signaler);
    window.addEventListener("offline", signaler);
    return () => {
      window.removeEventListener("online", signaler);
      window.removeEventListener("offline", signaler);
    };
  }, []);
}

// The password field of both sign-in forms.
export function ChampMotDePasse(props: {
  valeur: string;
  occupe: boolean;
  surSaisie: (v: string) => void;
  style: Record<string, string>;
}) {
  return (
    <label style={props.style}>
      Mot de passe
      <input
        type="password"
        value={props.valeur}
        autoComplete="current-password"
        disabled={props.occupe}
        onInput={(e) => props.surSaisie((e.target as HTMLInputElement).value)}
      />
    </label>
  );
}
