#pragma once
// What the refund and the return without ticket share: the reasons, where
// the goods go, the damaged-goods entries, the stock movements and the seal
// that writes the refund with its records in one transaction.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;
class Transaction;

// A reason added by the shop ({libelle, effet}) or removed ({code}: a system
// reason is only deactivated); returns the list as stored.
Json ajouterMotifRetour(BaseLocale& base, const Json& arguments);
Json retirerMotifRetour(BaseLocale& base, const Json& arguments);

// The reason of that code (effect "souffrance" by default when unknown).
Json motifDuCode(BaseLocale& base, const std::string& code);

enum class DestinationMarchandise { Rien, Stock, Souffrance };
DestinationMarchandise destinationMarchandise(const std::string& effet, std::optional<bool> recuperee);

// Trimmed text.
std::string texteNettoye(const std::string& s);

// Whether a line of `ticket` moves stock (a variant, not a gift card, not a
// variant marked untracked in `produits`).
bool ligneSuivieEnStock(const Json& ligne, const Json& produits);

std::vector<Json> entreesSouffrance(const Json& refund, const Json& produits, const std::string& commerceId,
                                    const std::string& motifCode, const std::string& commentaire,
                                    const std::string& caissier);
std::vector<Json> mouvementsDeRetour(const Json& refund, const Json& produits, const std::string& commerceId,
                                     const Json& operateurId);

// Seals the draft and runs `ecrire` in the transaction of the ticket and its head.
Json scellerAvecEcritures(Caisse& caisse, const Json& brouillon,
                          const std::function<void(Transaction&, const Json& ticketScelle)>& ecrire);

}  // namespace kivano
