// "Retours": pick the lines and quantities of a sale to give back, the reason,
// the refund method and, in credit note, another amount. The refund runs under
// the server's refund lock when the till can get it. Also the gracious credit note.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { naviguer } from "../../routeur";
import { BoutonsImpression, boutonsBons } from "../../impression/BoutonsImpression";
import { boutonsRemboursement } from "./impressions_retour";
import { ChampsMotif, type MotifRetour } from "./ChampsMotif";
import { Erreur, useEnvoi } from "../envoi";
import { useActionSuivie } from "../poste/suivi";
import { euros, lireMontantCents } from "../vente/saisie";
import { RetourSansTicket } from "./RetourSansTicket";
import { FORMES, lignesDemandees, suiteDuVerrou, type LigneRemboursable } from "./choix_retour";
import { RechercheTicket } from "./RechercheTicket";
import "../poste/poste.css";

interface Motif extends MotifRetour {
  effet: string;
}

function AvoirGracieux() {
  const [montant, setMontant] = useState("");
  const [motif, setMotif] = useState("");
  const [emis, setEmis] = useState<any>(null);
  const { erreur, setErreur, occupe, executer } = useEnvoi();
  return (
    <form
      class="carte"
      style={{ display: "grid", gap: "10px" }}
      onSubmit={(e) => {
        e.preventDefault();
        const cents = lireMontantCents(montant);
        if (cents === null) return setErreur("Montant illisible — chiffres et deux décimales au plus (ex. 20 ou 19,90).");
        void executer(async () => setEmis(await appelerAction("emettreAvoirGracieux", { montantCents: cents, motif })));
      }}
    >
      <h2>Avoir gracieux</h2>
      <label class="champ">
        Montant (€)
        <input type="text" inputMode="decimal" value={montant} onInput={(e) => setMontant((e.target as HTMLInputElement).value)} />
      </label>
      <label class="champ">
        Raison (journalisée)
        <input type="text" value={motif} onInput={(e) => setMotif((e.target as HTMLInputElement).value)} />
      </label>
      <Erreur texte={erreur} />
      {emis && (
        <>
          <p role="status">
            Avoir {emis.code} de {euros(emis.montantCents)} émis.
          </p>
          <BoutonsImpression key={emis.id} boutons={boutonsBons([emis])} auto={0} />
        </>
      )}
      <div class="pied">
        <button type="submit" class="bouton principal" disabled={occupe}>
          Émettre l’avoir
        </button>
      </div>
    </form>
  );
}

// `registre`: another till of the shop, whose ticket came through the shop mirror.
function Remboursement(p: { seq: number; registre?: string }) {
  const [ticket, setTicket] = useState<any>(null);
  const [avertissement, setAvertissement] = useState("");
  const [lignes, setLignes] = useState<LigneRemboursable[]>([]);
  const [motifs, setMotifs] = useState<Motif[]>([]);
  const [saisies, setSaisies] = useState<Record<string, string>>({});
  const [motif, setMotif] = useState("");
  const [commentaire, setCommentaire] = useState("");
  const [recuperee, setRecuperee] = useState<"" | "oui" | "non">("");
  const [forme, setForme] = useState("especes");
  const [annulation, setAnnulation] = useState(false);
  const [autreMontant, setAutreMontant] = useState("");
  const [avoirMotif, setAvoirMotif] = useState("");
  const [resultat, setResultat] = useState<any>(null);
  const { erreur, setErreur, occupe, executer } = useEnvoi();
  const verrou = useActionSuivie("verrouRemboursement");
  const cartes = useActionSuivie("annulationCartes");
  const [demande, setDemande] = useState<Record<string, unknown> | null>(null);

  useEffect(() => {
    appelerAction("lignesRemboursables", { ticketSeq: p.seq, ...(p.registre ? { registerId: p.registre } : {}) }).then(
      (r: any) => {
        setTicket(r.ticket);
        setLignes(r.lignes);
        setAvertissement(r.avertissement ?? "");
      },
      (e) => setErreur(String(e?.message ?? e)),
    );
    appelerAction<Motif[]>("motifsRetour").then(setMotifs, () => setMotifs([]));
  }, [p.seq, p.registre]);

  const monRegistre: string = (useEtat() as any)?.fiscal?.registerId ?? "";
  const origine = ticket ? `${ticket.registerId}#${p.seq}` : "";
  const autreCaisse = !!ticket && !!monRegistre && ticket.registerId !== monRegistre;

  // Gift cards given back: the server cancels them first, then the lock is asked.
  useEffect(() => {
    const s = cartes.suivi;
    if (!demande || !s || s.etat === "en_cours") return;
    if (s.etat !== "reussi") {
      setDemande(null);
      return setErreur(s.message ?? "La carte n’a pas pu être annulée, rien n’a été rendu.");
    }
    void verrou.lancer("verrouRemboursement", { originRef: origine });
  }, [cartes.suivi?.etat, cartes.suivi?.numero]);

  // Once the lock is answered: refund, then release whatever happened.
  useEffect(() => {
    const s = verrou.suivi;
    if (!demande || !s || s.etat === "en_cours") return;
    const d = demande;
    setDemande(null);
    const suite = suiteDuVerrou(s, autreCaisse);
    if (!suite.continuer) return setErreur(suite.message);
    void executer(async () => {
      try {
        setResultat(await appelerAction("refundTicket", d));
      } finally {
        void appelerAction("verrouRemboursement", { originRef: origine, liberer: true }).catch(() => undefined);
      }
    });
  }, [verrou.suivi?.etat, verrou.suivi?.numero]);

  function valider(e: Event) {
    e.preventDefault();
    const choisies = lignesDemandees(lignes, saisies);
    if (choisies === null) return setErreur("Quantité illisible ou supérieure au reste remboursable.");
    const m = motifs.find((x) => x.code === motif);
    if (!m) return setErreur("Choisissez le motif du retour.");
    const d: Record<string, unknown> = {
      ticketSeq: p.seq,
      ...(autreCaisse ? { registerId: ticket.registerId } : {}),
      lines: choisies,
      forme,
      nature: annulation ? "ANNULATION_TOTALE" : "RETOUR",
      motifCode: m.code,
      motifLibelle: m.libelle,
      motifCommentaire: commentaire,
    };
    if (recuperee) d.marchandiseRecuperee = recuperee === "oui";
    if (forme === "avoir" && autreMontant.trim()) {
      const c = lireMontantCents(autreMontant);
      if (c === null) return setErreur("Montant d’avoir illisible.");
      d.avoirVouluCents = c;
      d.avoirMotif = avoirMotif;
    }
    setErreur(null);
    setDemande(d);
    const avecCartes = choisies.some((c) => ticket?.lines?.[Number(c.lineId)]?.giftCardIssue);
    if (avecCartes) void cartes.lancer("annulerCartesRetour", { ticketSeq: p.seq, lines: choisies });
    else void verrou.lancer("verrouRemboursement", { originRef: origine });
  }

  if (resultat)
    return (
      <div class="carte" role="status">
        <h2>Remboursement n° {resultat.refund.sequenceNumber} scellé</h2>
        <p>Rendu : {euros(Number(resultat.refund.totals.totalCents))}</p>
        {resultat.avoir && (
          <p>
            Avoir {resultat.avoir.code} de {euros(resultat.avoir.montantCents)}
          </p>
        )}
        {resultat.avoirGeste && <p>Avoir gracieux {resultat.avoirGeste.code} de {euros(resultat.avoirGeste.montantCents)}</p>}
        {(resultat.consignes ?? []).map((c: string) => (
          <p key={c}>{c}</p>
        ))}
        {resultat.fidelite?.message && <p data-fidelite-retour>{resultat.fidelite.message}</p>}
        <BoutonsImpression boutons={boutonsRemboursement(resultat)} auto={0} />
        <div class="pied">
          <button type="button" class="bouton principal" onClick={() => naviguer("/historique")}>
            Retour à l’historique
          </button>
        </div>
      </div>
    );

  return (
    <form class="carte" style={{ display: "grid", gap: "10px" }} onSubmit={valider}>
      <h2>Ticket n° {p.seq}</h2>
      {autreCaisse && <p class="discret">Caisse d’origine : {ticket.registerId}</p>}
      {autreCaisse && avertissement && (
        <div class="avertissement" role="note" data-autres-caisses>
          {avertissement}
        </div>
      )}
      <table class="tableau">
        <tbody>
          {lignes.map((l) => {
            const reste = (l.soldQtyMilli - l.refundedQtyMilli) / 1000;
            return (
              <tr key={l.lineId}>
                <td>{l.label}</td>
                <td>
                  {reste} / {l.soldQtyMilli / 1000} restant(s)
                </td>
                <td>
                  <input
                    type="text"
                    inputMode="decimal"
                    aria-label={`Quantité rendue de ${l.label}`}
                    disabled={reste <= 0}
                    value={saisies[l.lineId] ?? ""}
                    onInput={(e) => setSaisies({ ...saisies, [l.lineId]: (e.target as HTMLInputElement).value })}
                  />
                </td>
                <td>
                  <button type="button" class="bouton" disabled={reste <= 0} onClick={() => setSaisies({ ...saisies, [l.lineId]: String(reste) })}>
                    Tout
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <label style={{ display: "flex", gap: "10px", alignItems: "center" }}>
        <input type="checkbox" checked={annulation} onChange={() => setAnnulation(!annulation)} />
        Annulation totale du ticket
      </label>
      <ChampsMotif motifs={motifs} motif={motif} surMotif={setMotif} commentaire={commentaire} surCommentaire={setCommentaire} />
      <label class="champ">
        Marchandise récupérée
        <select value={recuperee} onChange={(e) => setRecuperee((e.target as HTMLSelectElement).value as "" | "oui" | "non")}>
          <option value="">Selon le motif</option>
          <option value="oui">Oui</option>
          <option value="non">Non</option>
        </select>
      </label>
      <div class="champ">
        Rendre en
        <div class="choix-segment" role="group" aria-label="Rendre en">
          {FORMES.map((f) => (
            <button type="button" key={f.cle} class="bouton" aria-pressed={forme === f.cle} onClick={() => setForme(f.cle)}>
              {f.libelle}
            </button>
          ))}
        </div>
      </div>
      {forme === "avoir" && (
        <>
          <label class="champ">
            Avoir d’un autre montant (€, facultatif)
            <input type="text" inputMode="decimal" value={autreMontant} onInput={(e) => setAutreMontant((e.target as HTMLInputElement).value)} />
          </label>
          <label class="champ">
            Raison de l’écart
            <input type="text" value={avoirMotif} onInput={(e) => setAvoirMotif((e.target as HTMLInputElement).value)} />
          </label>
        </>
      )}
      <Erreur texte={erreur ?? cartes.erreur ?? verrou.erreur} />
      <div class="pied">
        <button type="submit" class="bouton principal" disabled={occupe || verrou.enCours || cartes.enCours || !ticket}>
          Rembourser
        </button>
      </div>
    </form>
  );
}

export function Retours(p: { params: Record<string, string> }) {
  const [motifs, setMotifs] = useState<Motif[]>([]);
  useEffect(() => {
    appelerAction<Motif[]>("motifsRetour").then(setMotifs, () => setMotifs([]));
  }, []);
  const seq = Number(p.params.seq);
  const ouvert = Number.isInteger(seq) && seq > 0;
  return (
    <div class="page">
      <h1>Retours</h1>
      {ouvert ? <Remboursement key={`${p.params.registre ?? ""}#${seq}`} seq={seq} registre={p.params.registre} /> : <RechercheTicket />}
      {!ouvert && <RetourSansTicket motifs={motifs} />}
      <AvoirGracieux />
    </div>
  );
}
