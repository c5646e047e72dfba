#pragma once
// Storage of the back-office server. SQLite is the default backend; a network
// of shops can plug another one (PostgreSQL) behind the same interface.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/src/modele.h"

namespace kivano::backoffice {

class Stockage {
 public:
  virtual ~Stockage() = default;

  // Runs fn as one transaction: everything or nothing. Nested calls join the outer one.
  virtual void enTransaction(const std::function<void()>& fn) = 0;

  // Server secrets (signing key), created on first read. Never in the database:
  // the SQLite store keeps them in "<database>.cles", readable by its owner only.
  virtual std::string cleServeur(const std::string& nom, const std::function<std::string()>& creer) = 0;

  virtual void creerCommerce(const Commerce& c) = 0;
  virtual void majCommerce(const Commerce& c) = 0;
  virtual std::optional<Commerce> commerceParId(const std::string& id) = 0;
  virtual std::optional<Commerce> commerceParShopLogin(const std::string& shopLogin) = 0;
  virtual std::vector<Commerce> commerces() = 0;

  virtual void creerProprietaire(const Proprietaire& p) = 0;
  virtual void majProprietaire(const Proprietaire& p) = 0;  // commerces list included
  virtual std::optional<Proprietaire> proprietaireParId(const std::string& id) = 0;
  virtual std::optional<Proprietaire> proprietaireParEmail(const std::string& email) = 0;

  virtual void creerMembre(const Membre& m) = 0;
  virtual void majMembre(const Membre& m) = 0;
  virtual std::optional<Membre> membreParId(const std::string& id) = 0;
  // Every shop's member with this code (codes are unique within a shop only).
  virtual std::vector<Membre> membresParCode(const std::string& staffCode) = 0;
  virtual std::vector<Membre> membresDuCommerce(const std::string& commerceId) = 0;

  // Role profiles stored for the shop (a role without one closes nothing).
  virtual std::vector<Profil> profilsDuCommerce(const std::string& commerceId) = 0;
  virtual void ecrireProfil(const Profil& p) = 0;  // created or replaced

  virtual void creerPoste(const Poste& p) = 0;
  virtual void majPoste(const Poste& p) = 0;
  virtual std::optional<Poste> posteParId(const std::string& id) = 0;
  virtual std::optional<Poste> posteParJetonHache(const std::string& jetonHache) = 0;
  virtual std::vector<Poste> postes(const std::optional<std::string>& commerceId) = 0;

  virtual void creerCommande(const CommandeDistante& c) = 0;
  virtual void majCommande(const CommandeDistante& c) = 0;
  virtual std::optional<CommandeDistante> commandeParId(const std::string& id) = 0;
  // Commands not answered yet for this till, oldest first.
  virtual std::vector<CommandeDistante> commandesEnAttente(const std::string& commerceId,
                                                           const std::string& registerId) = 0;

  // What a till reported in its signal; only the last few are kept per till.
  virtual void enregistrerSignal(const std::string& commerceId, const std::string& registerId, int64_t recuLe,
                                 const Json& corps) = 0;
  virtual std::optional<Json> dernierSignal(const std::string& registerId) = 0;

  // Credit notes of the network by code; the record as the tills send it.
  virtual std::optional<AvoirServeur> avoirParCode(const std::string& code) = 0;
  virtual void ecrireAvoir(const AvoirServeur& a) = 0;  // created or replaced
  // The shop's notes changed after `apres` (ms), oldest change first, 1000 at most.
  virtual std::vector<AvoirServeur> avoirsDuCommerce(const std::string& commerceId, int64_t apres) = 0;
  // Credit-note operations already applied, by the till's reference: the answer given.
  virtual std::optional<Json> operationAvoir(const std::string& ref) = 0;
  virtual void noterOperationAvoir(const std::string& ref, const Json& reponse) = 0;
  virtual std::optional<VerrouRemboursement> verrouRemboursement(const std::string& originRef) = 0;
  virtual void poserVerrouRemboursement(const VerrouRemboursement& v) = 0;
  virtual void leverVerrouRemboursement(const std::string& originRef) = 0;
  // Customer files, in the body the tills read (`id`, `commerce_id`, `prenom`…).
  // Every write gives the file the next change sequence, which the customer pull follows.
  virtual void ecrireClient(const Json& fiche) = 0;
  virtual std::optional<Json> clientParId(const std::string& id) = 0;
  // Files of the shop changed after `seq`, oldest change first: {seq, fiche}.
  virtual std::vector<std::pair<int64_t, Json>> clientsModifies(const std::string& commerceId, int64_t seq,
                                                                int limite) = 0;
  // Live files whose name, phone or card contains `texte` (lower case).
  virtual std::vector<Json> chercherClients(const std::string& commerceId, const std::string& texte,
                                            int limite) = 0;
  // Loyalty credits already applied, by `pos_ref`, with the answer given then.
  virtual std::optional<Json> creditFidelite(const std::string& posRef) = 0;
  virtual void ecrireCreditFidelite(const std::string& posRef, const std::string& commerceId,
                                    const std::string& clientId, int64_t recuLe, const Json& reponse) = 0;
  // Visits: the sequence `s` is given here.
  virtual int64_t ajouterPassage(const std::string& commerceId, Json passage) = 0;
  virtual std::vector<Json> passagesDepuis(const std::string& commerceId, int64_t s, int limite) = 0;
  // The shop's loyalty programme, as `loyalty-config` answers it.
  virtual std::optional<Json> programmeFidelite(const std::string& commerceId) = 0;
  virtual void ecrireProgrammeFidelite(const std::string& commerceId, const Json& corps) = 0;

  // The shop's catalogue rows in their wire form, by kind ("products", "variants",
  // "barcodes", "categories"). Every write gives the row the next change sequence,
  // which the catalogue pull follows; `code` (a barcode, a variant's SKU, or empty)
  // is what must stay unique among the kind's live rows.
  virtual void ecrireLigneCatalogue(const std::string& commerceId, const std::string& genre,
                                    const Json& ligne, const std::string& code) = 0;
  virtual std::optional<Json> ligneCatalogue(const std::string& commerceId, const std::string& genre,
                                             const std::string& id) = 0;
  // Ids of the kind's live rows holding `code`.
  virtual std::vector<std::string> idsParCodeCatalogue(const std::string& commerceId,
                                                       const std::string& genre, const std::string& code) = 0;
  // Rows changed after `seq`, oldest change first: {seq, genre, row}.
  virtual std::vector<LigneCatalogueModifiee> lignesCatalogueDepuis(const std::string& commerceId,
                                                                    int64_t seq, int limite) = 0;
  // Fiscal archive: the public key each register signs with (the first one
  // it presented), and its records by chain and sequence.
  virtual std::optional<std::string> cleFiscale(const std::string& registerId) = 0;
  // The shop a register's first key was received for.
  virtual std::optional<std::string> commerceDuRegistre(const std::string& registerId) = 0;
  virtual void ecrireCleFiscale(const std::string& registerId, const std::string& commerceId,
                                const std::string& cle) = 0;
  virtual std::optional<EnregistrementFiscal> enregistrementFiscal(const std::string& registerId,
                                                                   const std::string& kind, int64_t seq) = 0;
  // The record of highest sequence of that chain.
  virtual std::optional<EnregistrementFiscal> teteFiscale(const std::string& registerId,
                                                          const std::string& kind) = 0;
  virtual void ecrireEnregistrementFiscal(const EnregistrementFiscal& e) = 0;
  // The shop's sealed tickets of other registers than `sauf`, in the order they
  // were received, after (`recuApres` ms, `idApres`): the id is
  // "{registerId}#{sequence on 12 digits}", so that text order follows it.
  virtual std::vector<TicketBoutique> ticketsBoutique(const std::string& commerceId, const std::string& sauf,
                                                      int64_t recuApres, const std::string& idApres,
                                                      int limite) = 0;
  // The shop's sealed tickets of that sequence number, every register (50 at most).
  virtual std::vector<TicketBoutique> ticketsParNumero(const std::string& commerceId, int64_t seq) = 0;
  // Per register of the shop, the last time it reported (signal or fiscal push), in ms.
  virtual std::vector<std::pair<std::string, int64_t>> derniersRapports(const std::string& commerceId) = 0;

  // Web-till deposits.
  virtual std::optional<DepotCaisseWeb> depotCaisseWeb(const std::string& id) = 0;
  virtual std::optional<DepotCaisseWeb> depotParMouvement(const std::string& mouvementId) = 0;
  // Oldest first.
  virtual std::vector<DepotCaisseWeb> depotsCaisseWeb(const std::string& commerceId,
                                                      const std::string& registerId,
                                                      const std::string& statut) = 0;
  virtual void ecrireDepotCaisseWeb(const DepotCaisseWeb& d) = 0;  // created or replaced

  // A till's backup, item by item: `valeur` null deletes the item.
  virtual void ecrireElementSauvegarde(const std::string& registerId, const std::string& categorie,
                                       const std::string& cle, const Json& valeur, int64_t le) = 0;
  // {categorie, cle, valeur} of a till's backup, by category then key.
  virtual std::vector<Json> sauvegardeDuPoste(const std::string& registerId) = 0;
  // Stock: the movements the tills sent, by shop and the till's id, and one
  // level per shop and variant {variant_id, quantite_milli, seuil_min_milli,
  // seuil_maj_le}; every level write gives it the next change sequence.
  virtual bool mouvementStockConnu(const std::string& commerceId, const std::string& id) = 0;
  virtual void ecrireMouvementStock(const std::string& commerceId, const std::string& registerId,
                                    const Json& mouvement, int64_t recuLe) = 0;
  virtual std::optional<Json> niveauStock(const std::string& commerceId, const std::string& variantId) = 0;
  virtual void ecrireNiveauStock(const std::string& commerceId, const Json& niveau) = 0;
  // Levels changed after `seq`, oldest change first: {seq, niveau}.
  virtual std::vector<std::pair<int64_t, Json>> niveauxStockDepuis(const std::string& commerceId, int64_t seq,
                                                                   int limite) = 0;
  virtual int64_t sommetStock(const std::string& commerceId) = 0;  // 0 without levels

  // E-mail receipts asked by the tills, by the till's request id.
  virtual std::optional<Json> recuEmail(const std::string& commerceId, const std::string& id) = 0;
  virtual void ecrireRecuEmail(const std::string& commerceId, const std::string& id, const Json& recu,
                               int64_t recuLe) = 0;

  virtual EssaisConnexion essais(const std::string& sujet) = 0;
  virtual void ecrireEssais(const std::string& sujet, const EssaisConnexion& e) = 0;
  virtual void effacerEssais(const std::string& sujet) = 0;
};

// SQLite in WAL mode; the file is created when missing.
std::unique_ptr<Stockage> ouvrirStockageSqlite(const std::string& chemin);

}  // namespace kivano::backoffice
