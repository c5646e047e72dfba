// Root of every window: the customer display and the kitchen display show
// their screen at once, without gates; the main window goes through the gate.
import { useEtat } from "./api";
import { DialogueAccordSurPlace, DialogueCodeResponsable } from "./accord";
import { BandeauErreur } from "./erreurs";
import { typeFenetre } from "./routeur";
import { Initialisation } from "./ecrans/Initialisation";
import { Porte } from "./ecrans/Porte";
import { AfficheurClient } from "./ecrans/AfficheurClient";
import { EcranCuisine } from "./ecrans/EcranCuisine";

export function Racine() {
  const etat = useEtat();
  const fenetre = typeFenetre();
  let ecran;
  if (fenetre === "client") ecran = etat ? <AfficheurClient /> : <Initialisation />;
  else if (fenetre === "kds") ecran = etat ? <EcranCuisine /> : <Initialisation />;
  else ecran = <Porte />;
  return (
    <>
      {ecran}
      {fenetre === "principale" && <DialogueAccordSurPlace />}
      {fenetre === "principale" && <DialogueCodeResponsable />}
      <BandeauErreur />
    </>
  );
}
