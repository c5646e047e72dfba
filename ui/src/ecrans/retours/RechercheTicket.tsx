// A ticket to refund, found by its number across the shop: this till's, the
// other tills' already received and, online, those of the server's archive.
// A single refundable match opens at once; otherwise the matches are listed
// with their till of origin.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { naviguer } from "../../routeur";
import { Erreur } from "../envoi";
import { euros } from "../vente/saisie";

export interface Trouve {
  registerId: string;
  sequenceNumber: number;
  ticketType: string;
  businessDate: string;
  totalCents: number;
  origine: "locale" | "miroir" | "archive";
  remboursable: boolean;
  message?: string;
}

const chemin = (t: Trouve) => (t.origine === "locale" ? `/retours/${t.sequenceNumber}` : `/retours/${encodeURIComponent(t.registerId)}/${t.sequenceNumber}`);
const caisse = (t: Trouve) => (t.origine === "locale" ? "Cette caisse" : t.registerId);
const genre = (t: string) => (t === "REFUND" ? "Remboursement" : t === "TRAINING" ? "École" : "Vente");

// The shop's tickets of one number, with their till of origin and a way to refund each sale.
export function TableTicketsBoutique(p: { tickets: Trouve[]; libelle: string }) {
  return (
    <table class="tableau" aria-label={p.libelle}>
      <thead>
        <tr>
          <th>Caisse d’origine</th>
          <th>Ticket</th>
          <th>Journée</th>
          <th>Total</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {p.tickets.map((t) => (
          <tr key={`${t.registerId}#${t.sequenceNumber}`}>
            <td>{caisse(t)}</td>
            <td>
              {genre(t.ticketType)} n° {t.sequenceNumber}
            </td>
            <td>{t.businessDate}</td>
            <td>{euros(Number(t.totalCents))}</td>
            <td>
              {t.remboursable ? (
                <button type="button" class="bouton" onClick={() => naviguer(chemin(t))}>
                  Rembourser…
                </button>
              ) : (
                t.message && <span role="note">{t.message}</span>
              )}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function RechercheTicket() {
  const [numero, setNumero] = useState("");
  const [demande, setDemande] = useState<{ numero: number; enCours: boolean; trouves: Trouve[]; cherche: string } | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const suivi: any = (useEtat() as any)?.rechercheTicketBoutique ?? null;
  const reponse = demande?.enCours && suivi?.numero === demande.numero && suivi.etat !== "en_cours" ? suivi : null;
  const enCours = !!demande?.enCours && !reponse;
  const trouves: Trouve[] = reponse?.trouves ?? demande?.trouves ?? [];
  const avis = reponse?.etat === "echec" ? (reponse.message as string) : null;

  useEffect(() => {
    if (!demande || enCours) return;
    if (trouves.length === 1 && trouves[0].remboursable) naviguer(chemin(trouves[0]));
  }, [demande?.numero, enCours]);

  function chercher(e: Event) {
    e.preventDefault();
    const n = numero.trim();
    if (!/^\d+$/.test(n)) return setErreur("Numéro de ticket illisible : des chiffres sont attendus.");
    setErreur(null);
    appelerAction<any>("chercherTicketBoutique", { numero: n }).then(
      (r) => setDemande({ numero: r.numero, enCours: !!r.enCours, trouves: r.trouves ?? [], cherche: n }),
      (x) => setErreur(String(x?.message ?? x)),
    );
  }

  return (
    <form class="carte" style={{ display: "grid", gap: "10px" }} onSubmit={chercher}>
      <label class="champ">
        N° du ticket à rembourser
        <input type="text" inputMode="numeric" value={numero} onInput={(e) => setNumero((e.target as HTMLInputElement).value)} />
      </label>
      <Erreur texte={erreur} />
      {enCours && <p role="status">Recherche dans les caisses de la boutique…</p>}
      {avis && (
        <p class="discret" role="note">
          {avis}
        </p>
      )}
      {demande && !enCours && trouves.length === 0 && <p role="status">Aucun ticket n° {demande.cherche} dans la boutique.</p>}
      {demande && !enCours && trouves.length > 0 && <TableTicketsBoutique tickets={trouves} libelle="Tickets trouvés" />}
      <div class="pied">
        <button type="button" class="bouton" onClick={() => naviguer("/historique")}>
          Chercher dans l’historique
        </button>
        <button type="submit" class="bouton principal">
          Ouvrir
        </button>
      </div>
    </form>
  );
}
