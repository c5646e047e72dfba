#pragma once
// What the checkout needs from the rest of the till, one small interface per
// job. The till wires the real ones (core/caisse); tests may pass their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"
#include "core/vente/lignes.h"
#include "core/vente/paiements.h"
#include "core/vente/tarification.h"

namespace kivano {

class BaseLocale;
class EtatCaisse;

class ControleDroitsVente {
 public:
  virtual ~ControleDroitsVente() = default;
  // Throws the refusal (kind "DroitRequisError") when the person on shift lacks `droit`.
  virtual void exiger(const std::string& droit) = 0;
};

class JournalTechniqueVente {
 public:
  virtual ~JournalTechniqueVente() = default;
  // Writes one entry; a failed write is recorded by the journal, never thrown.
  virtual void journaliser(const std::string& type, const Json& payload) = 0;
};

// The fiscal identity and its serial queue.
class ScelleurTickets {
 public:
  virtual ~ScelleurTickets() = default;
  // Runs `f` inside the fiscal queue shared by sealing and journal writes.
  virtual void dansLaFile(const std::function<void()>& f) = 0;
  // Full fiscal state, null before the identity is loaded.
  virtual Json etatFiscal() = 0;
  // Seals and commits one ticket (one retry on a taken sequence number);
  // returns it as stored. The in-memory head is reloaded after a failure.
  virtual Json sceller(const Json& brouillon) = 0;
  // The `fiscal` field of the till state for the current head.
  virtual Json etatPublic() = 0;
};

class BaseActiveVente {
 public:
  virtual ~BaseActiveVente() = default;
  virtual BaseLocale& base() = 0;
  // Id of the shop the open database belongs to.
  virtual std::string commerceId() = 0;
};

class SessionVente {
 public:
  virtual ~SessionVente() = default;
  // Throws "aucune session de caisse ouverte" when none is open.
  virtual void exigerSessionOuverte() = 0;
  // Moves the session's business date to today when due; {sessionId, from, to} or null.
  virtual Json avancerJour() = 0;
  // After the sale: SESSION_DAY_ROLL for a move returned above.
  virtual void journaliserBascule(const Json& bascule) = 0;
};

class StockVente {
 public:
  virtual ~StockVente() = default;
  // Weighted average cost of the shop's stock record, when known.
  virtual std::optional<int64_t> coutMoyenCents(const std::string& variantId) = 0;
  // The catalogue records of the products holding these variants.
  virtual Json produitsDesVariantes(const std::vector<std::string>& variantIds) = 0;
  // Appends stock movements (failures are the caller's to ignore).
  virtual void ajouterMouvements(const std::vector<Json>& mouvements) = 0;
};

struct PlancherVente {
  int64_t horlogeMs = 0;              // machine time
  int64_t scelleMs = 0;               // time to seal
  std::optional<std::string> source;  // "dernier_ticket" / "heure_serveur" when raised
};

class HorodatageVente {
 public:
  virtual ~HorodatageVente() = default;
  // Machine time floored at the last ticket and the last server time − 5 min.
  virtual PlancherVente plancher() = 0;
  // CLOCK_DRIFT payload of a raised timestamp for the sealed sequences.
  virtual Json evenementPlancher(const PlancherVente& p, const std::vector<int64_t>& sequences) = 0;
};

class CommerceVente {
 public:
  virtual ~CommerceVente() = default;
  // The till belongs to the network's central shop (`est_centrale`).
  virtual bool estCentrale() = 0;
};

class RemiseAZeroVente {
 public:
  virtual ~RemiseAZeroVente() = default;
  // Patch returning the sale in progress to its initial values.
  virtual Json champsVenteVides() = 0;
  // Releases the offered discounts claimed by the cart (errors are logged).
  virtual void libererRemisesOffertes() = 0;
};

// Credit notes and gift cards used or sold by a sale.
class AvoirsVente {
 public:
  virtual ~AvoirsVente() = default;
  // Before sealing: what the payments engage on each note within its balance.
  virtual void verifierEngagements(const std::vector<PaiementSaisi>& paiements) = 0;
  // After sealing a sale: notes consumed (remainders reissued), gift cards
  // issued; returns the state fields. Never undoes the sale.
  virtual Json apresVente(const Json& ticket, const std::vector<PaiementSaisi>& paiements) = 0;
};

// What a sealed sale carries to the features that act on it.
// One sealed part of a split bill, with the payments made on it.
struct PartScellee {
  Json ticket;
  std::vector<PaiementSaisi> paiements;
};

struct VenteScellee {
  Json ticket;
  bool formation = false;
  std::vector<PaiementSaisi> paiements;
  Json etatAvant;          // the sale's fields of the till state read at the checks
  int64_t totalCents = 0;  // the sale's total (all parts of a split bill), set for the effects
  // A split bill's parts: notes are consumed and gift cards issued under each part's own ticket.
  std::vector<PartScellee> parts;
};

// Refusal of the customer account checks (blocked account, ceiling, missing
// company data): the account authorisation outlives it.
class RefusCompte : public ErreurMetier {
 public:
  using ErreurMetier::ErreurMetier;
};

// Features the checkout calls but that this till does not have yet: customer
// account checks and charge, loyalty, tables, kitchen, appointments, orders,
// quotes, invoices. Each does nothing by default.
class ExtensionsEncaissement {
 public:
  virtual ~ExtensionsEncaissement() = default;
  // Account checks before sealing (credit entries of `creditCents`); throws RefusCompte.
  virtual void verifierCompte(const Json& /*etat*/, int64_t /*creditCents*/) {}
  // Kitchen ticket of a sealed sale.
  virtual void envoyerCuisine(const VenteScellee&) {}
  // Account charge, loyalty accrual, table close; returns fields for the state patch.
  virtual Json effetsApresVente(const VenteScellee&) { return Json::object(); }
  // Outside the lock: order, quote, appointment, invoice.
  virtual void apresVerrou(const VenteScellee&) {}
};

// Explicit "not built yet" wiring.
class ExtensionsAbsentes final : public ExtensionsEncaissement {};

}  // namespace kivano
