#pragma once
// Sealing a sale, refund or training ticket: the qualification and ticket
// checks (in their fixed order), the totals, the payments-equal-total rule,
// the assembly of the record and its seal through the key mode.
#include <cstdint>
#include <string>

#include "core/commun/commandes_natives.h"
#include "core/commun/erreurs.h"
#include "core/commun/json.h"

namespace kivano {

// The payments do not add up to the ticket total (amounts in cents).
class ReglementsIncoherents : public ErreurMetier {
 public:
  ReglementsIncoherents(int64_t regle, int64_t total);
  int64_t regle() const { return regle_; }
  int64_t total() const { return total_; }

 private:
  int64_t regle_;
  int64_t total_;
};

// Checks of a refund's `correction` ("Qualification refusée : …"); nothing when absent.
void verifierQualification(const Json& ticketNonScelle);
// Payment instruments, meal-voucher excess, deposit lines, fine prices ("Ticket refusé : …").
void verifierTicketAvantTotaux(const Json& ticketNonScelle);
// Eco-participation and format fields, on the lines with their totals.
void verifierLignesCalculees(const Json& lignesCalculees);

// Checks, totals and assembly, without the seal: the record as it will be
// canonicalised (amounts as texts, sequenceNumber = lastSequence + 1,
// prevHash = headHash, registerId and softwareVersion).
Json assemblerTicket(const Json& ticketNonScelle, const Json& etatFiscal);

// assemblerTicket + the seal of the key mode. Writes nothing.
Json scellerTicket(const Json& ticketNonScelle, const Json& etatFiscal, CommandesNatives& natives);

// Deep copy where amount texts under amount names become integers (for the totals).
Json montantsEnEntiers(const Json& valeur);

}  // namespace kivano
