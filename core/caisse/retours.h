#pragma once
// Refunds on the till: `refundTicket` (return of some lines or total
// cancellation of a sealed sale), `retourSansTicket` (always paid back in
// credit note), the return reasons and the stock and damaged-goods effects.
// A refund is sealed with its credit note and damaged-goods entries in one
// transaction.
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;

// Active and inactive reasons: the `meta` list completed with the system ones.
std::vector<Json> motifsDeRetour(BaseLocale& base);

// {ticketSeq, registerId?, lines: [{lineId, qtyMilli}], forme, nature?, motifCode, motifLibelle,
//  motifCommentaire?, marchandiseRecuperee?, avoirVouluCents?, avoirMotif?} →
// {refund, avoir, avoirFailed, gesteNonEmisCents, compte, avoirGeste, avoirBloque, fidelite, consignes}.
Json refundTicket(Caisse& caisse, const Json& demande, const Json& autorisePar = nullptr);

// {lignes, motifCode, motifLibelle, motifCommentaire?, refAncienTicket?, customerId?} → {refund, avoir}.
Json retourSansTicket(Caisse& caisse, const Json& demande);

// Registers refundTicket, retourSansTicket, lignesRemboursables and motifsRetour.
void installerRetours(Caisse& caisse);

}  // namespace kivano
