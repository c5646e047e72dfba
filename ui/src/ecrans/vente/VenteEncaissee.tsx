// "Vente encaissée": what the cashier needs right after sealing — the change
// to hand back, the ticket number(s) and the printouts. The drawer opens by
// itself after a cash payment when the print settings ask for it, after the
// ticket when it prints by itself. A print that fails says why and can be
// tried again; it never holds up the next sale.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { BoutonsImpression, boutonsBons } from "../../impression/BoutonsImpression";
import { imprimer, type ResultatImpression } from "../../impression/envoi";
import { Dialogue } from "./Dialogue";
import { RecuParEmail } from "./RecuParEmail";
import { euros } from "./saisie";

export interface Encaissement {
  totalCents: number;
  renduCents: number;
  tickets: { sequenceNumber?: number; ticketType?: string }[];
}

type Forme = "original" | "cadeau";
interface Compte {
  texte: string;
  echec: boolean;
  reprise?: () => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function DialogueVenteEncaissee(p: { encaissement: Encaissement; surNouvelleVente: () => void }) {
  const nouvelle = useRef<HTMLButtonElement>(null);
  const { totalCents, renduCents, tickets } = p.encaissement;
  const sequences = tickets.map((t) => t.sequenceNumber).filter((n): n is number => typeof n === "number");
  const [imprime, setImprime] = useState(false);
  const [enCours, setEnCours] = useState(false);
  const [compte, setCompte] = useState<Compte | null>(null);
  const [tiroir, setTiroir] = useState<string | null>(null);

  // The ticket(s) of the sale in one form; the first successful original
  // makes every later print a duplicate (the till decides).
  async function imprimerTickets(forme: Forme): Promise<boolean> {
    setEnCours(true);
    setCompte(null);
    let dernier: ResultatImpression = { ok: true };
    try {
      for (const n of sequences) {
        dernier = await imprimer("ticket", { sequenceNumber: n, forme, renduCents: sequences.length === 1 ? renduCents : 0 });
        if (!dernier.ok) break;
      }
    } catch (e) {
      dernier = { ok: false, message: message(e) };
    } finally {
      setEnCours(false);
    }
    if (dernier.ok) {
      if (forme === "original") setImprime(true);
      setCompte({ texte: forme === "cadeau" ? "Ticket cadeau imprimé." : dernier.forme === "duplicata" ? "Duplicata imprimé." : "Ticket imprimé.", echec: false });
    } else {
      setCompte({ texte: dernier.message ?? "", echec: true, reprise: () => void imprimerTickets(forme) });
    }
    return dernier.ok;
  }

  async function ouvrirTiroirSiEspeces() {
    try {
      const r = await imprimer("tiroir_encaissement", { sequenceNumbers: sequences });
      if (!r.ok && r.code === "transport") setTiroir(`Tiroir : ${r.message}`);
    } catch (e) {
      setTiroir(`Tiroir : ${message(e)}`);
    }
  }

  const etat: any = useEtat();
  const derniere: any = etat?.lastSale;
  // Gift cards sold and remainders of the credit notes spent: the customer takes their vouchers.
  const bons = [...(etat?.cartesEmises ?? []), ...(etat?.avoirsReemis ?? [])].filter((a: any) => a?.id && a?.code);
  useEffect(() => {
    nouvelle.current?.focus();
    const echap = (ev: KeyboardEvent) => ev.key === "Escape" && p.surNouvelleVente();
    window.addEventListener("keydown", echap);
    if (sequences.length > 0)
      void (async () => {
        const reglages = await appelerAction<any>("reglagesImpression").catch(() => null);
        if (reglages?.autoPrintTicket) await imprimerTickets("original");
        await ouvrirTiroirSiEspeces();
      })();
    return () => window.removeEventListener("keydown", echap);
  }, []);

  const numeros = tickets.map((t) => (t.sequenceNumber !== undefined ? `n° ${t.sequenceNumber}` : "")).filter(Boolean);
  const ecole = tickets.some((t) => t.ticketType === "TRAINING");
  const sansTicket = sequences.length === 0;
  return (
    <Dialogue
      titre="Vente encaissée"
      classe="encaissee"
      sansAnnuler
      surFermer={p.surNouvelleVente}
      pied={
        <>
          <button class="bouton" disabled={enCours || sansTicket} onClick={() => void imprimerTickets("original")}>
            {imprime ? "🖨️ Réimprimer (duplicata)" : "🖨️ Imprimer le ticket"}
          </button>
          <button class="bouton" disabled={enCours || sansTicket} onClick={() => void imprimerTickets("cadeau")}>
            🎁 Ticket cadeau
          </button>
          <button ref={nouvelle} class="bouton principal" onClick={p.surNouvelleVente}>
            Nouvelle vente
          </button>
        </>
      }
    >
      <dl class="paiement-totaux">
        <div>
          <dt>Total</dt>
          <dd>{euros(totalCents)}</dd>
        </div>
        <div class="paiement-reste">
          <dt>Rendu monnaie</dt>
          <dd data-rendu-final>{euros(renduCents)}</dd>
        </div>
        <div>
          <dt>{tickets.length > 1 ? `Tickets (${tickets.length})` : "Ticket"}</dt>
          <dd data-tickets>{numeros.join(", ")}</dd>
        </div>
      </dl>
      {derniere?.customerName && derniere.programType && (
        <p class="fidelite" data-fidelite-vente>
          🎁 {derniere.customerName} :{" "}
          {derniere.programType === "stamps"
            ? `+${derniere.loyaltyEarned} tampon${derniere.loyaltyEarned > 1 ? "s" : ""}`
            : `+${derniere.loyaltyEarned} point${derniere.loyaltyEarned > 1 ? "s" : ""}`}
          {derniere.soldeTampons != null && derniere.programType === "stamps" ? ` — carte : ${derniere.soldeTampons} tampons` : ""}
          {derniere.soldePoints != null && derniere.programType === "points" ? ` — solde : ${derniere.soldePoints} points` : ""}
          {(derniere.cadeaux ?? []).length > 0 ? ` — offert : ${derniere.cadeaux.join(", ")}` : ""}
        </p>
      )}
      {bons.length > 0 && <BoutonsImpression boutons={boutonsBons(bons)} />}
      {!sansTicket && !ecole && <RecuParEmail sequences={sequences} />}
      {ecole && <div class="avertissement">Mode école : ce ticket n’est pas une vente réelle.</div>}
      {enCours && <p class="discret" role="status">Impression en cours…</p>}
      {compte && (
        <div role={compte.echec ? "alert" : "status"} data-impression={compte.echec ? "echec" : "ok"} style={{ display: "flex", gap: "12px", alignItems: "center", flexWrap: "wrap" }}>
          <span style={compte.echec ? { color: "var(--danger)" } : undefined}>{compte.texte}</span>
          {compte.reprise && (
            <button class="bouton" disabled={enCours} onClick={compte.reprise}>
              Réessayer
            </button>
          )}
        </div>
      )}
      {tiroir && (
        <p role="alert" style={{ color: "var(--danger)" }}>
          {tiroir}
        </p>
      )}
    </Dialogue>
  );
}
