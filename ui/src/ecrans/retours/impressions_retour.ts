// The printouts of a refund: its ticket with the credit notes it issued.
import { type ChoixImpression, boutonsBons } from "../../impression/BoutonsImpression";

// The refund ticket with its vouchers in one go, then each voucher alone.
export function boutonsRemboursement(r: any): ChoixImpression[] {
  const bons = [r.avoir, r.avoirGeste].filter((a) => a && a.id);
  const ticket = { document: "ticket", args: { sequenceNumber: r.refund.sequenceNumber } };
  return [
    {
      libelle: bons.length ? "Ticket de remboursement et bon" : "Ticket de remboursement",
      impressions: [ticket, ...bons.map((a) => ({ document: "bon", args: { avoirId: a.id } }))],
      fait: bons.length ? "Ticket et bon imprimés." : "Ticket imprimé.",
    },
    ...(bons.length ? boutonsBons(bons) : []),
  ];
}
