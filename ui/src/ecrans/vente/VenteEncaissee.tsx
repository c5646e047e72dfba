// "Vente encaissée": what the cashier needs right after sealing — the change
// to hand back and the ticket number(s).
import { useEffect, useRef } from "preact/hooks";
import { useEtat } from "../../api";
import { Dialogue } from "./Dialogue";
import { euros } from "./saisie";

export interface Encaissement {
  totalCents: number;
  renduCents: number;
  tickets: { sequenceNumber?: number; ticketType?: string }[];
}

export function DialogueVenteEncaissee(p: { encaissement: Encaissement; surNouvelleVente: () => void }) {
  const nouvelle = useRef<HTMLButtonElement>(null);
  const derniere: any = useEtat()?.lastSale;
  useEffect(() => {
    nouvelle.current?.focus();
    const echap = (ev: KeyboardEvent) => ev.key === "Escape" && p.surNouvelleVente();
    window.addEventListener("keydown", echap);
    return () => window.removeEventListener("keydown", echap);
  }, []);
  const { totalCents, renduCents, tickets } = p.encaissement;
  const numeros = tickets.map((t) => (t.sequenceNumber !== undefined ? `n° ${t.sequenceNumber}` : "")).filter(Boolean);
  const ecole = tickets.some((t) => t.ticketType === "TRAINING");
  return (
    <Dialogue
      titre="Vente encaissée"
      classe="encaissee"
      sansAnnuler
      surFermer={p.surNouvelleVente}
      pied={
        <>
          <button class="bouton" disabled title="L’impression du ticket arrive dans une prochaine version.">
            🖨️ Imprimer le ticket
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
      {ecole && <div class="avertissement">Mode école : ce ticket n’est pas une vente réelle.</div>}
      <p class="discret">L’impression du ticket n’est pas encore disponible sur cette caisse.</p>
    </Dialogue>
  );
}
