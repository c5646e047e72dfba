// "Ouverture de session": the float the till proposes, with its sentence, an
// amount field, and "Ouvrir la caisse".
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { Erreur, message, useEnvoi } from "../envoi";
import { lireMontantCents } from "../vente/saisie";
import { declarerEcranPorte } from "../Porte";
import { centsEnSaisie, MONTANT_ILLISIBLE } from "./format";
import { ChampMontant } from "./ChampMontant";
import "../poste/poste.css";
import { PaveNumerique } from "../commun/PaveNumerique";
import { MiseEnService } from "../MiseEnService";


export function OuvertureSession() {
  const etat = useEtat();
  const [texte, setTexte] = useState<string | null>(null);
  const [montant, setMontant] = useState("");
  const { erreur, setErreur, occupe, envoyer } = useEnvoi();
  const [horloge, setHorloge] = useState<string[]>([]);

  useEffect(() => {
    let actif = true;
    appelerAction<{ montantCents: number | null; texte: string }>("proposerFondOuverture").then(
      (r) => {
        if (!actif) return;
        setTexte(r?.texte ?? "");
        if (typeof r?.montantCents === "number") setMontant((m) => m || centsEnSaisie(r.montantCents!));
      },
      (e) => actif && setErreur(message(e)),
    );
    // Clock warnings: explained here, the cashier may still open.
    appelerAction<{ messages?: string[] }>("avertissementHorlogeOuverture").then(
      (r) => actif && setHorloge(Array.isArray(r?.messages) ? r.messages.map(String) : []),
      () => {},
    );
    return () => {
      actif = false;
    };
  }, []);

  function ouvrir(ev: Event) {
    ev.preventDefault();
    const cents = lireMontantCents(montant);
    if (cents === null) return setErreur(MONTANT_ILLISIBLE);
    // The warnings were shown: opening acknowledges them in the journal.
    envoyer("openSession", { openingFloatCents: cents, acquitterHorloge: horloge.length > 0 });
  }

  const rendre = () => envoyer("lockShift");

  const personne = etat?.operator?.name;
  return (
    <div class="centre">
      <form class="carte" style={{ width: "min(600px, 100%)", display: "grid", gap: "18px" }} onSubmit={ouvrir}>
        <div style={{ display: "grid", gap: "8px" }}>
          <h1 style={{ margin: 0, fontSize: "1.8rem" }}>Ouverture de session</h1>
          {personne && <p style={{ margin: 0, color: "var(--discret)" }}>Au poste : {personne}</p>}
        </div>
        <p style={{ margin: 0, lineHeight: 1.5 }} data-proposition>
          {texte ?? "Recherche du dernier fond de caisse…"}
        </p>
        {horloge.map((m) => (
          <p key={m} class="avertissement" style={{ margin: 0, lineHeight: 1.4 }}>
            {m}
          </p>
        ))}
        <ChampMontant
          libelle="Fond de caisse (€)"
          focus
          valeur={montant}
          surSaisie={setMontant}
          disabled={occupe}
          style={{ fontSize: "1.4rem", minHeight: "64px" }}
        />
        <PaveNumerique enLigne />
        <Erreur texte={erreur} style={{ margin: 0, lineHeight: 1.4 }} />
        <button type="submit" class="bouton principal" disabled={occupe} style={{ minHeight: "64px", fontSize: "1.15rem" }}>
          Ouvrir la caisse
        </button>
        <button type="button" class="bouton" disabled={occupe} onClick={rendre}>
          Changer de caissier
        </button>
      </form>
      <details class="carte" style={{ width: "min(600px, 100%)" }} open={!!etat?.miseEnService?.etape}>
        <summary>Nouvelle mise en service de cette caisse</summary>
        <MiseEnService />
      </details>
    </div>
  );
}

declarerEcranPorte("session", OuvertureSession);
