#pragma once
// Native commands, called by name with one JSON record of named arguments.
// The record is decoded against the command's declared arguments before the
// command runs; fiscal, archive and file commands run one at a time in arrival
// order, printer commands on a small pool of worker threads.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"

namespace kivano {

enum class TypeArgument {
  Texte,
  Booleen,
  Entier32,  // unsigned 32-bit
  Entier16,  // unsigned 16-bit
  Octets,    // array of byte values
  Choix,     // a text among `valeurs`
};

struct ArgumentAttendu {
  std::string nom;
  TypeArgument type = TypeArgument::Texte;
  std::vector<std::string> valeurs = {};
};

enum class GenreCommande { Serie, Impression };

// What a command receives. `arguments` is null when the request carried a raw
// binary body (then `corps` holds it); otherwise it is the decoded record.
struct AppelNatif {
  const Json& arguments;
  const std::vector<uint8_t>& corps;
  const std::map<std::string, std::string>& entetes;
  // Header lookup, case-insensitive; nullptr when absent.
  const std::string* entete(const std::string& nom) const;
};

using ExecutionCommande = std::function<ReponseNative(const AppelNatif&)>;

class PoolTravailleurs;

class RegistreCommandes {
 public:
  explicit RegistreCommandes(std::size_t travailleursImpression = 2);
  ~RegistreCommandes();
  RegistreCommandes(const RegistreCommandes&) = delete;
  RegistreCommandes& operator=(const RegistreCommandes&) = delete;

  // `corpsBrut`: the command takes a raw body and headers, its arguments are
  // not decoded (archive_ecrire).
  void enregistrer(const std::string& nom, std::vector<ArgumentAttendu> arguments, GenreCommande genre,
                   ExecutionCommande execution, bool corpsBrut = false);
  bool existe(const std::string& nom) const;
  std::vector<std::string> noms() const;

  // Runs the command. Throws ErreurCommande with the command's text; an
  // unknown command or an undecodable record never reaches a command.
  ReponseNative appeler(const std::string& nom, const Json& arguments, const std::vector<uint8_t>& corps = {},
                        const std::map<std::string, std::string>& entetes = {});

 private:
  struct Definition {
    std::vector<ArgumentAttendu> arguments;
    GenreCommande genre;
    ExecutionCommande execution;
    bool corpsBrut;
  };
  void decoder(const std::string& nom, const Definition& def, const Json& arguments) const;
  ReponseNative executer(const Definition& def, const AppelNatif& appel);

  mutable std::mutex verrouTable_;
  std::map<std::string, std::shared_ptr<Definition>> table_;

  // Ticket lock: serial commands run strictly in arrival order.
  std::mutex verrouSerie_;
  std::condition_variable tourSerie_;
  uint64_t prochainTicket_ = 0;
  uint64_t ticketServi_ = 0;

  std::unique_ptr<PoolTravailleurs> pool_;
};

// Core code reaches the commands in process through this adapter.
class CommandesNativesRegistre : public CommandesNatives {
 public:
  explicit CommandesNativesRegistre(RegistreCommandes& registre) : registre_(registre) {}
  ReponseNative appeler(const std::string& nom, const Json& arguments, const std::vector<uint8_t>& corps = {},
                        const std::map<std::string, std::string>& entetes = {}) override {
    return registre_.appeler(nom, arguments, corps, entetes);
  }

 private:
  RegistreCommandes& registre_;
};

}  // namespace kivano
