#pragma once
// The fiscal key service: each register's Ed25519 seed lives in the credential
// store and is used only here, for the length of one call.
#include <functional>
#include <memory>
#include <string>

#include "core/commun/json.h"
#include "native/src/fiscal_key/canonique.h"
#include "native/src/fiscal_key/ed25519.h"
#include "native/src/fiscal_key/magasin_secrets.h"

namespace kivano {

class ServiceCleFiscale {
 public:
  // `espace` gives the fiscal namespace or throws ErreurCommande
  // (ESPACE_FISCAL_NON_INITIALISE); by default the process-wide one.
  explicit ServiceCleFiscale(std::shared_ptr<MagasinSecrets> magasin,
                             std::function<std::string()> espace = {});

  Json statut(const std::string& registerId);
  Json initialiser(const std::string& registerId, bool registreNeuf);
  Json migrer(const std::string& registerId, std::string privateKeyHex,
              const std::string& expectedPublicKeyHex);
  Json signer(const std::string& registerId, DomaineSignature domaine, std::string_view canonique);
  static bool verifier(std::string_view hashHex, std::string_view signatureHex,
                       std::string_view publicKeyHex);

  // Load key: fills `paire` or throws ErreurCommande (identifier rule,
  // namespace, opening, CLE_ABSENTE, CLE_CORROMPUE).
  void chargerCle(const std::string& registerId, ed25519::Paire& paire);

  MagasinSecrets& magasin() { return *magasin_; }
  std::string espace() const { return espace_(); }

 private:
  enum class Chargement { Chargee, Absente, EchecLecture, Corrompue };
  struct Resultat {
    Chargement etat;
    std::string message;  // read failure
  };
  EntreeSecret ouvrirEntree(const std::string& registerId);
  Resultat charger(const EntreeSecret& entree, ed25519::Paire& paire);
  void leverSiNonChargee(const Resultat& r, const std::string& registerId, const std::string& espace);
  Json enregistrementStatut(const std::string& registerId, const ed25519::Paire* paire, const char* outcome);
  void ecrireGraine(const EntreeSecret& entree, const ed25519::Paire& paire);

  std::shared_ptr<MagasinSecrets> magasin_;
  std::function<std::string()> espace_;
};

// "registerId invalide" unless 1 to 128 bytes and, beyond one byte, not
// starting with "__".
void verifierRegisterIdCle(const std::string& registerId);
std::string identifiantCle(const ed25519::ClePublique& publique);

}  // namespace kivano
