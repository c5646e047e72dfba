// Which screens the person on shift may open, as the till decides it
// (`accesEcrans`); asked again whenever the person or the regime changes.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { afficherErreur } from "../../erreurs";

export function useAccesEcrans(chemins: string[]): Record<string, boolean> | null {
  const etat = useEtat();
  const [acces, setAcces] = useState<{ cle: string; valeurs: Record<string, boolean> } | null>(null);
  const liste = Array.from(new Set(chemins)).sort();
  const cle = [etat?.operator?.id ?? "", etat?.versionOperateur ?? "", etat?.regimeDroits ?? "", liste.join(" ")].join("|");

  useEffect(() => {
    let actif = true;
    appelerAction<Record<string, boolean>>("accesEcrans", { chemins: liste }).then(
      (r) => actif && setAcces({ cle, valeurs: r ?? {} }),
      (e) => {
        if (!actif) return;
        setAcces({ cle, valeurs: {} });
        afficherErreur(e);
      },
    );
    return () => {
      actif = false;
    };
  }, [cle]);

  // An answer for another person or another list is not shown.
  return acces && acces.cle === cle ? acces.valeurs : null;
}
