// "Historique": the register's tickets of one business day, searched by
// number, amount or article. The till pages the list; a ticket opens here and
// a sale goes to "Retours".
import { useEffect, useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { type ChoixImpression, BoutonsImpression, boutonsBons } from "../../impression/BoutonsImpression";
import { naviguer } from "../../routeur";
import { Erreur } from "../envoi";
import { euros } from "../vente/saisie";
import { libelleMoyen } from "./choix_retour";
import { TableTicketsBoutique, type Trouve } from "./RechercheTicket";
import "../poste/poste.css";

interface Resume {
  sequenceNumber: number;
  registerId: string;
  ticketType: string;
  timestampUtc: string;
  totalCents: number;
  lignes: number;
  moyens: string[];
  originTicketId: string | null;
  operatorLabel: string;
}
interface Page {
  jour: string;
  tickets: Resume[];
  autresCaisses?: Trouve[];
  page: number;
  pages: number;
  total: number;
}

const heure = (iso: string) => new Date(iso).toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
const genre = (t: string) => (t === "REFUND" ? "Remboursement" : t === "TRAINING" ? "École" : "Vente");

// A ticket reprints as a duplicate; the notes it issued (gift cards, remainders,
// a refund's credit note) reprint with what is left on them.
function reimpressions(seq: number, bons: { id: string; code: string; carteCadeau?: boolean; statut?: string }[]): ChoixImpression[] {
  return [
    { libelle: "Réimprimer (duplicata)", impressions: [{ document: "ticket", args: { sequenceNumber: seq, forme: "duplicata" } }], fait: "Duplicata imprimé." },
    ...boutonsBons(bons.filter((b) => b.statut === "actif")),
  ];
}

function Detail(p: { seq: number; surFermer: () => void }) {
  const [ticket, setTicket] = useState<any>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [bons, setBons] = useState<any[]>([]);
  useEffect(() => {
    appelerAction("ticketHistorique", { sequenceNumber: p.seq }).then(setTicket, (e) => setErreur(String(e?.message ?? e)));
    appelerAction<any[]>("bonsDuTicket", { sequenceNumber: p.seq }).then(setBons, () => setBons([]));
  }, [p.seq]);
  return (
    <div class="modale-fond" data-dialogue-ouvert>
      <div class="modale" role="dialog" aria-label={`Ticket n° ${p.seq}`}>
        <h2>Ticket n° {p.seq}</h2>
        <Erreur texte={erreur} />
        {ticket && (
          <>
            <p class="discret">
              {genre(ticket.ticketType)} · {heure(ticket.timestampUtc)} · {ticket.operatorLabel}
              {ticket.originTicketId ? ` · rembourse ${ticket.originTicketId}` : ""}
            </p>
            <table class="tableau">
              <tbody>
                {(ticket.lines ?? []).map((l: any, i: number) => (
                  <tr key={i}>
                    <td>{l.label}</td>
                    <td>{Number(l.qtyMilli) / 1000}</td>
                    <td>{euros(Number(l.lineTotalCents) - Number(l.discountCents ?? 0))}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p>
              Total <strong>{euros(Number(ticket.totals?.totalCents ?? 0))}</strong> —{" "}
              {(ticket.payments ?? []).map((m: any) => `${libelleMoyen(m.method)} ${euros(Number(m.amountCents))}`).join(", ")}
            </p>
            <BoutonsImpression boutons={reimpressions(p.seq, bons)} />
          </>
        )}
        <div class="pied">
          <button type="button" class="bouton" onClick={p.surFermer}>
            Fermer
          </button>
          {ticket?.ticketType === "SALE" && (
            <button type="button" class="bouton principal" onClick={() => naviguer(`/retours/${p.seq}`)}>
              Rembourser…
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function Historique() {
  const [jour, setJour] = useState("");
  const [recherche, setRecherche] = useState("");
  const [page, setPage] = useState(1);
  const [resultat, setResultat] = useState<Page | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [ouvert, setOuvert] = useState<number | null>(null);

  useEffect(() => {
    const args: Record<string, unknown> = { page, recherche };
    if (jour) args.jour = jour;
    appelerAction<Page>("historiqueTickets", args).then(
      (r) => {
        setResultat(r);
        setErreur(null);
        if (!jour) setJour(r.jour);
      },
      (e) => setErreur(String(e?.message ?? e)),
    );
  }, [jour, recherche, page]);

  return (
    <div class="page">
      <h1>Historique</h1>
      <div class="carte" style={{ display: "flex", gap: "12px", flexWrap: "wrap" }}>
        <label class="champ">
          Journée
          <input type="date" value={jour} onInput={(e) => (setJour((e.target as HTMLInputElement).value), setPage(1))} />
        </label>
        <label class="champ" style={{ flex: 1 }}>
          Rechercher (n° de ticket, montant ou article)
          <input type="search" value={recherche} onInput={(e) => (setRecherche((e.target as HTMLInputElement).value), setPage(1))} />
        </label>
      </div>
      <Erreur texte={erreur} />
      {resultat && (
        <>
          <p class="discret">
            {resultat.total} ticket(s) — page {resultat.page} / {resultat.pages}
          </p>
          <table class="tableau">
            <tbody>
              {resultat.tickets.map((t) => (
                <tr key={t.sequenceNumber} onClick={() => setOuvert(t.sequenceNumber)} style={{ cursor: "pointer" }}>
                  <td>n° {t.sequenceNumber}</td>
                  <td>{heure(t.timestampUtc)}</td>
                  <td>{genre(t.ticketType)}</td>
                  <td>{t.lignes} ligne(s)</td>
                  <td>{t.moyens.map(libelleMoyen).join(", ")}</td>
                  <td>
                    <strong>{euros(t.totalCents)}</strong>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {(resultat.autresCaisses ?? []).length > 0 && <TableTicketsBoutique tickets={resultat.autresCaisses ?? []} libelle="Autres caisses de la boutique" />}
          <div class="pied">
            <button type="button" class="bouton" disabled={page <= 1} onClick={() => setPage(page - 1)}>
              ← Plus récents
            </button>
            <button type="button" class="bouton" disabled={page >= resultat.pages} onClick={() => setPage(page + 1)}>
              Plus anciens →
            </button>
          </div>
        </>
      )}
      {ouvert !== null && <Detail seq={ouvert} surFermer={() => setOuvert(null)} />}
    </div>
  );
}
