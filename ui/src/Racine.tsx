// Root of every window: the customer display and the kitchen display show
// their screen at once, without gates; the main window goes through the gate.
import { useAccesRefuse, useEtat } from "./api";
import { DialogueAccordSurPlace, DialogueCodeResponsable } from "./accord";
import { BandeauErreur } from "./erreurs";
import { typeFenetre } from "./routeur";
import { Initialisation } from "./ecrans/Initialisation";
import { Porte } from "./ecrans/Porte";
import { AfficheurClient } from "./ecrans/AfficheurClient";
import { EcranCuisine } from "./ecrans/EcranCuisine";

// A display window opened by hand (typed address, reopened tab) has no access
// to the till: it says where it opens from.
function SansAcces({ fenetre }: { fenetre: "client" | "kds" }) {
  const bouton = fenetre === "client" ? "Écran client" : "Écran cuisine";
  return (
    <div class="centre" style={{ flexDirection: "column", gap: "12px", textAlign: "center" }}>
      <div style={{ fontSize: "1.6rem", fontWeight: 600 }}>Cet écran s’ouvre depuis la caisse</div>
      <p style={{ margin: 0, maxWidth: "36em" }}>
        Sur la caisse, touchez le bouton « {bouton} » dans la barre du haut : cette fenêtre s’ouvre alors toute seule, reliée à la caisse. Vous pouvez fermer
        celle-ci.
      </p>
    </div>
  );
}

export function Racine() {
  const etat = useEtat();
  const fenetre = typeFenetre();
  const refuse = useAccesRefuse();
  let ecran;
  if (fenetre !== "principale" && !etat && refuse) ecran = <SansAcces fenetre={fenetre} />;
  else if (fenetre === "client") ecran = etat ? <AfficheurClient /> : <Initialisation />;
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
