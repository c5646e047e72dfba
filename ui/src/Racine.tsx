// Root of every window: the customer display and the kitchen display show
// their screen at once; the main window goes through the gate.
import { useEtat } from "./api";
import { BandeauErreur } from "./erreurs";
import { typeFenetre } from "./routeur";
import { Initialisation } from "./ecrans/Initialisation";

export function Racine() {
  const etat = useEtat();
  const fenetre = typeFenetre();
  if (!etat) return <Initialisation />;
  return (
    <>
      {fenetre === "principale" ? <Initialisation /> : <Initialisation />}
      <BandeauErreur />
    </>
  );
}
