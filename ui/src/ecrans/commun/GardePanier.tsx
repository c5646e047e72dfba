// A gesture that would empty the cart in progress (lock, close the session,
// change shop) asks first and offers to park it: the parked ticket waits under
// « En attente » on the sale screen.
import { useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { afficherErreur } from "../../erreurs";
import { Dialogue } from "../vente/Dialogue";
import { euros } from "../vente/saisie";

export interface Geste {
  // "Verrouiller la caisse"
  titre: string;
  // "verrouiller"
  verbe: string;
}

const majuscule = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

export function useGardePanier() {
  const etat = useEtat();
  const [demande, setDemande] = useState<{ geste: Geste; suite: () => unknown } | null>(null);
  const lignes: any[] = etat?.cart ?? [];

  // Runs `suite` at once when the cart is empty, else after the question.
  const garder = (geste: Geste, suite: () => unknown) => {
    if (lignes.length === 0) return void suite();
    setDemande({ geste, suite });
  };

  const fermer = () => setDemande(null);
  const continuer = async (garderLePanier: boolean) => {
    const d = demande;
    if (!d) return;
    try {
      if (garderLePanier) await appelerAction("parkCart");
    } catch (e) {
      // Not parked: nothing else happens, the cart stays on screen.
      afficherErreur(e);
      return fermer();
    }
    fermer();
    await d.suite();
  };

  const articles = lignes.length;
  const total = etat?.recapPanier?.totals?.totalCents;
  const dialogue = demande && (
    <Dialogue
      titre={demande.geste.titre}
      surFermer={fermer}
      pied={
        <>
          <button class="bouton" onClick={() => void continuer(false)}>
            {majuscule(demande.geste.verbe)} sans le mettre en attente
          </button>
          <button class="bouton principal" onClick={() => void continuer(true)}>
            Mettre en attente et {demande.geste.verbe}
          </button>
        </>
      }
    >
      <p style={{ margin: 0 }}>
        Le panier contient {articles} ligne{articles > 1 ? "s" : ""}
        {typeof total === "number" ? ` (${euros(total)})` : ""}. Mettez-le en attente pour le reprendre ensuite depuis « En attente » sur l’écran de vente.
      </p>
    </Dialogue>
  );
  return { garder, dialogue };
}
