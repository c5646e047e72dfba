// "Session de caisse": the open session, its cash movements and the expected
// cash; movements by hand, control count and closing.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { naviguer } from "../../routeur";
import { Erreur, message, useEnvoi } from "../envoi";
import { ouvrirTiroir } from "../../impression/envoi";
import { euros, lireMontantCents } from "../vente/saisie";
import { DialogueComptage } from "./Comptage";
import { useGardePanier } from "../commun/GardePanier";
import { PaveNumerique } from "../commun/PaveNumerique";
import { useClavierDialogue } from "../commun/clavierDialogue";
import { heureLocale, jourFrancais, libellesMouvement, MONTANT_ILLISIBLE, motifsPrelevement } from "./format";
import { ChampMontant } from "./ChampMontant";
import { BoutonImpression } from "../../impression/BoutonsImpression";
import "../poste/poste.css";

type TypeMouvement = "apport" | "prelevement" | "achat_cash";

function DialogueMouvement(p: { type: TypeMouvement; surFermer: () => void }) {
  const [montant, setMontant] = useState("");
  const [motif, setMotif] = useState("");
  const [raison, setRaison] = useState<string | null>(null);
  const { erreur, setErreur, occupe, envoyer } = useEnvoi(p.surFermer);

  function valider(ev: Event) {
    ev.preventDefault();
    const cents = lireMontantCents(montant);
    if (cents === null) return setErreur(MONTANT_ILLISIBLE);
    envoyer("addCashMovement", { type: p.type, amountCents: cents, motif, reason: p.type === "prelevement" ? raison : null });
  }

  const titre = libellesMouvement[p.type];
  const boite = useRef<HTMLFormElement>(null);
  useClavierDialogue(boite, { surFermer: () => !occupe && p.surFermer() });
  return (
    <div class="modale-fond" data-dialogue-ouvert>
      <form ref={boite} class="modale" role="dialog" aria-label={titre} onSubmit={valider}>
        <h2>{titre}</h2>
        <ChampMontant libelle="Montant (€)" valeur={montant} surSaisie={setMontant} />
        <PaveNumerique enLigne />
        {p.type === "prelevement" && (
          <div class="champ">
            Motif du prélèvement
            <div class="choix-segment" role="group" aria-label="Motif du prélèvement">
              {motifsPrelevement.map((m) => (
                <button type="button" key={m.cle} class="bouton" aria-pressed={raison === m.cle} onClick={() => setRaison(m.cle)}>
                  {m.libelle}
                </button>
              ))}
            </div>
          </div>
        )}
        <label class="champ">
          Commentaire (facultatif)
          <input type="text" value={motif} onInput={(e) => setMotif((e.target as HTMLInputElement).value)} />
        </label>
        <Erreur texte={erreur} />
        <div class="pied">
          <button type="button" class="bouton" disabled={occupe} onClick={p.surFermer}>
            Annuler
          </button>
          <button type="submit" class="bouton principal" disabled={occupe}>
            Enregistrer
          </button>
        </div>
      </form>
    </div>
  );
}

type Ouvert = { genre: "mouvement"; type: TypeMouvement } | { genre: "comptage"; but: "cloture" | "controle" } | null;

export function Session() {
  const etat = useEtat();
  const [attendu, setAttendu] = useState<number | null>(null);
  const [ouvert, setOuvert] = useState<Ouvert>(null);
  const { garder, dialogue: questionPanier } = useGardePanier();
  const [info, setInfo] = useState<string | null>(null);
  const [tiroir, setTiroir] = useState<string | null>(null);
  const session = etat?.session;
  const mouvements: any[] = Array.isArray(etat?.cashMovements) ? etat!.cashMovements : [];

  useEffect(() => {
    if (!session || session.status !== "open") return;
    appelerAction("previewTheoreticalCash").then(
      (r: any) => setAttendu(typeof r === "number" ? r : typeof r?.theoreticalCashCents === "number" ? r.theoreticalCashCents : null),
      () => setAttendu(null),
    );
  }, [session?.id, mouvements.length, etat?.lastSale]);

  if (!etat) return null;
  if (!session || session.status !== "open")
    return (
      <div class="page">
        <h1>Session de caisse</h1>
        <p class="discret">Aucune session de caisse ouverte.</p>
        <div class="rangee">
          <button class="bouton" onClick={() => naviguer("/clotures")}>
            Clôtures Z et lecture X
          </button>
        </div>
      </div>
    );

  const nomDe = (id: unknown) => (etat.cashiers ?? []).find((c: any) => c.id === id)?.name ?? (typeof id === "string" ? id : "");
  const raisonDe = (r: unknown) => motifsPrelevement.find((m) => m.cle === r)?.libelle;
  const controle = session.comptageEnCours?.saisiA;

  return (
    <div class="page">
      <h1>Session de caisse</h1>
      <div class="carte" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(200px, 1fr))", gap: "12px" }}>
        <div>
          <div class="discret">Journée</div>
          <strong>{jourFrancais(session.businessDate)}</strong>
        </div>
        <div>
          <div class="discret">Fond d’ouverture</div>
          <strong>{euros(session.openingFloatCents ?? 0)}</strong>
        </div>
        <div>
          <div class="discret">Ouverte le</div>
          <strong>{heureLocale(session.openedAt)}</strong>
        </div>
        <div>
          <div class="discret">Par</div>
          <strong>{nomDe(session.operatorId)}</strong>
        </div>
        <div>
          <div class="discret">Espèces attendues</div>
          <strong data-montant="attendu">{attendu === null ? "—" : euros(attendu)}</strong>
        </div>
      </div>
      {controle && (
        <div class="rangee" style={{ alignItems: "center" }}>
          <span class="discret">Dernier comptage de contrôle : {heureLocale(controle)}</span>
          <BoutonImpression key={controle} document="comptage" libelle="Imprimer le comptage" reussi="Comptage imprimé." />
        </div>
      )}
      <div class="rangee">
        <button class="bouton" onClick={() => setOuvert({ genre: "mouvement", type: "apport" })}>
          Apport
        </button>
        <button class="bouton" onClick={() => setOuvert({ genre: "mouvement", type: "prelevement" })}>
          Prélèvement
        </button>
        <button class="bouton" onClick={() => setOuvert({ genre: "mouvement", type: "achat_cash" })}>
          Achat cash
        </button>
        <button class="bouton" onClick={() => setOuvert({ genre: "comptage", but: "controle" })}>
          Comptage de contrôle
        </button>
        <button class="bouton" onClick={() => naviguer("/clotures")}>
          Clôtures Z et lecture X
        </button>
        <button
          class="bouton"
          onClick={() => {
            setTiroir(null);
            ouvrirTiroir().then(
              (r) => setTiroir(r.ok ? null : `Tiroir : ${r.message}`),
              (e) => setTiroir(`Tiroir : ${message(e)}`),
            );
          }}
        >
          Ouvrir le tiroir
        </button>
        <button
          class="bouton principal"
          onClick={() => garder({ titre: "Fermer la caisse", verbe: "fermer la caisse" }, () => setOuvert({ genre: "comptage", but: "cloture" }))}
        >
          Fermer la caisse
        </button>
      </div>
      {info && (
        <p role="status" style={{ margin: 0 }}>
          {info}
        </p>
      )}
      <Erreur texte={tiroir} style={{ margin: 0 }} />
      <section class="carte">
        <h2 style={{ marginTop: 0, fontSize: "1.2rem" }}>Mouvements d’espèces</h2>
        {mouvements.length === 0 ? (
          <p class="discret" style={{ margin: 0 }}>
            Aucun mouvement sur cette session.
          </p>
        ) : (
          <table class="liste-simple" aria-label="Mouvements d’espèces">
            <thead>
              <tr>
                <th>Heure</th>
                <th>Type</th>
                <th>Détail</th>
                <th class="montant">Montant</th>
              </tr>
            </thead>
            <tbody>
              {mouvements.map((m) => (
                <tr key={m.id}>
                  <td>{heureLocale(m.createdAt)}</td>
                  <td>{libellesMouvement[m.type] ?? m.type}</td>
                  <td>{[raisonDe(m.reason), m.motif].filter(Boolean).join(" — ")}</td>
                  <td class="montant">{euros(m.amountCents ?? 0)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      {questionPanier}
      {ouvert?.genre === "mouvement" && <DialogueMouvement type={ouvert.type} surFermer={() => setOuvert(null)} />}
      {ouvert?.genre === "comptage" && (
        <DialogueComptage
          but={ouvert.but}
          surFermer={() => setOuvert(null)}
          surFini={() => ouvert.but === "controle" && setInfo("Comptage de contrôle enregistré.")}
        />
      )}
    </div>
  );
}
