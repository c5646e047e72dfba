#pragma once
// Completion of a sale (`checkout`): the checks before sealing, the draft,
// the seal through the fiscal queue, the effects after sealing and the reset
// of the sale. The steps are public so that a split bill can check once and
// seal several parts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/vente/brouillon_ticket.h"
#include "core/vente/encaissement_pieces.h"
#include "core/vente/lignes.h"
#include "core/vente/paiements.h"
#include "core/vente/tarification.h"

namespace kivano {

class EtatCaisse;

inline constexpr const char* kRefusCentrale =
    "Ce poste est celui de l’entrepôt : il montre l’écran de vente, mais n’encaisse pas. Un ticket scellé "
    "ici "
    "entrerait définitivement dans la chaîne fiscale de la centrale.";
inline constexpr const char* kRefusEcoleParke =
    "Ce ticket a été mis de côté en mode école : il ne s'encaisse qu'en école. Activez le mode école "
    "(Réglages) pour l'encaisser, ou videz le panier.";

// Training mode in effect: the cart's own mode when it has one, else the till's.
bool formationEffective(const Json& etat);

struct PiecesEncaissement {
  EtatCaisse* etat = nullptr;
  ControleDroitsVente* droits = nullptr;
  JournalTechniqueVente* journal = nullptr;
  ScelleurTickets* scelleur = nullptr;
  BaseActiveVente* base = nullptr;
  SessionVente* session = nullptr;
  StockVente* stock = nullptr;
  HorodatageVente* horodatage = nullptr;
  CommerceVente* commerce = nullptr;
  RemiseAZeroVente* remiseAZero = nullptr;
  ExtensionsEncaissement* extensions = nullptr;
  AvoirsVente* avoirs = nullptr;
};

// What the checks read, for the draft and the effects.
struct VenteVerifiee {
  Json etat;  // the sale's fields of the till state at the checks (no catalogue)
  bool formation = false;
  bool surPlace = true;
  std::vector<CartLine> lignes;  // deposits capped
  CartPricing pricing;
  int64_t totalCents = 0;
  Json operateur;
  Json customerId = nullptr;
  std::map<std::string, int64_t> coutsCents;  // unit cost by variant, when known
};

class Encaissement {
 public:
  // Throws std::invalid_argument naming the first missing piece.
  explicit Encaissement(const PiecesEncaissement& pieces);

  // The `checkout` action: {"payments": [...]} → the sealed ticket.
  Json checkout(const Json& arguments);

  // Steps 3 to 11 on the current state, on the till loop inside the fiscal queue.
  VenteVerifiee verifierAvantScellement(const std::vector<PaiementSaisi>& paiements);
  // The draft, dated at the floored time.
  Json brouillon(const VenteVerifiee& v, const Json& lignesTicket,
                 const std::vector<PaiementSaisi>& paiements, const PlancherVente& plancher);
  // Ticket lines of (a part of) the checked sale, with their unit costs.
  Json lignesTicket(const VenteVerifiee& v, const std::vector<CartLine>& lignes, const CartPricing& pricing);
  // Seals one draft; on failure, the fiscal head shown is the stored one.
  Json sceller(const Json& brouillon);
  // Effects that never undo the sale (stock for `lignes`, extensions, lastSale); returns the state patch.
  Json effetsApresScellement(const VenteVerifiee& v, const std::vector<CartLine>& lignes,
                             const VenteScellee& vente);
  // Empties the sale and writes `patchEffets` with the new fiscal head.
  void remettreAZero(const VenteVerifiee& v, const Json& patchEffets);

  PiecesEncaissement& pieces() { return p_; }

 private:
  PiecesEncaissement p_;
};

}  // namespace kivano
