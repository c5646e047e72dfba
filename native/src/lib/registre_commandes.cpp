/*
 * Stores command definitions by name and runs calls against them. appeler copies the definition's
 * shared pointer under the table lock, then decodes the JSON record against the declared arguments
 * unless the command takes a raw body. Printer commands then run on a worker pool, and every other
 * genre runs one at a time through a ticket lock. executer rethrows a std::exception from a
 * command as ErreurCommande.
 */
#include "native/src/lib/registre_commandes.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <thread>

#include "core/commun/erreurs.h"

namespace kivano {

// Fixed set of threads draining one FIFO queue of tasks; built with at least one thread, even for
// n = 0.
class PoolTravailleurs {
 public:
  explicit PoolTravailleurs(std::size_t n) {
    for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) {
      fils_.emplace_back([this] { boucle(); });
    }
  }
  // The stop flag is set under the lock before notifying, so no worker can miss it between its
  // check and its wait; then every thread is joined.
  ~PoolTravailleurs() {
    {
      std::lock_guard<std::mutex> g(m_);
      arret_ = true;
    }
    cv_.notify_all();
    for (auto& f : fils_) f.join();
  }
  void soumettre(std::function<void()> tache) {
    {
      std::lock_guard<std::mutex> g(m_);
      taches_.push_back(std::move(tache));
    }
    cv_.notify_one();
  }

 private:
  void boucle() {
    for (;;) {
      std::function<void()> tache;
      {
        std::unique_lock<std::mutex> g(m_);
        // Wakes on stop or work; queued tasks still run after stop, and a worker returns only once
        // the queue is empty.
        cv_.wait(g, [this] { return arret_ || !taches_.empty(); });
        if (taches_.empty()) return;
        tache = std::move(taches_.front());
        taches_.pop_front();
      }
      // Run outside the lock so other workers can take tasks meanwhile.
      tache();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> taches_;
  bool arret_ = false;
  std::vector<std::thread> fils_;
};

namespace {

std::string minuscules(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

const char* libelleType(TypeArgument t) {
  switch (t) {
    case TypeArgument::Texte:
    case TypeArgument::Choix:
      return "texte";
    case TypeArgument::Booleen:
      return "booleen";
    case TypeArgument::Entier32:
      return "entier de 0 a 4294967295";
    case TypeArgument::Entier16:
      return "entier de 0 a 65535";
    case TypeArgument::Octets:
      return "liste d octets";
  }
  return "valeur";
}

bool entierDans(const Json& v, uint64_t max) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= max;
  if (v.is_number_integer()) return v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= max;
  return false;
}

bool conforme(const ArgumentAttendu& a, const Json& v) {
  switch (a.type) {
    case TypeArgument::Texte:
      return v.is_string();
    case TypeArgument::Choix:
      return v.is_string();
    case TypeArgument::Booleen:
      return v.is_boolean();
    case TypeArgument::Entier32:
      return entierDans(v, 0xFFFFFFFFull);
    case TypeArgument::Entier16:
      return entierDans(v, 0xFFFFull);
    case TypeArgument::Octets:
      if (!v.is_array()) return false;
      return std::all_of(v.begin(), v.end(), [](const Json& o) { return entierDans(o, 255); });
  }
  return false;
}

}  // namespace

// Exact key first, then a linear case-insensitive scan; among keys differing only in case, the
// first in map order wins.
const std::string* AppelNatif::entete(const std::string& nom) const {
  auto it = entetes.find(nom);
  if (it != entetes.end()) return &it->second;
  const std::string cherche = minuscules(nom);
  for (const auto& [cle, valeur] : entetes) {
    if (minuscules(cle) == cherche) return &valeur;
  }
  return nullptr;
}

RegistreCommandes::RegistreCommandes(std::size_t travailleursImpression)
    : pool_(std::make_unique<PoolTravailleurs>(travailleursImpression)) {}

RegistreCommandes::~RegistreCommandes() = default;

void RegistreCommandes::enregistrer(const std::string& nom, std::vector<ArgumentAttendu> arguments,
                                    GenreCommande genre, ExecutionCommande execution, bool corpsBrut) {
  auto def =
      std::make_shared<Definition>(Definition{std::move(arguments), genre, std::move(execution), corpsBrut});
  std::lock_guard<std::mutex> g(verrouTable_);
  // A repeated name replaces the definition; calls already running keep the old one through their
  // own shared pointer.
  table_[nom] = std::move(def);
}

bool RegistreCommandes::existe(const std::string& nom) const {
  std::lock_guard<std::mutex> g(verrouTable_);
  return table_.count(nom) > 0;
}

// Names come back sorted, in the map's order.
std::vector<std::string> RegistreCommandes::noms() const {
  std::lock_guard<std::mutex> g(verrouTable_);
  std::vector<std::string> r;
  for (const auto& [nom, def] : table_) r.push_back(nom);
  return r;
}

void RegistreCommandes::decoder(const std::string& nom, const Definition& def, const Json& arguments) const {
  const std::string prefixe = "ARGUMENTS_INVALIDES : commande " + nom + ", ";
  // A command that declares no arguments accepts null as well as an object; every other record
  // must be an object. Undeclared keys are not checked.
  const bool sansArguments = def.arguments.empty() && arguments.is_null();
  if (!arguments.is_object() && !sansArguments) {
    throw ErreurCommande(prefixe + "un enregistrement d arguments nommes est attendu");
  }
  if (sansArguments) return;
  for (const auto& a : def.arguments) {
    auto it = arguments.find(a.nom);
    if (it == arguments.end()) throw ErreurCommande(prefixe + "argument " + a.nom + " absent");
    if (!conforme(a, *it)) {
      throw ErreurCommande(prefixe + "argument " + a.nom + " : " + libelleType(a.type) + " attendu");
    }
    if (a.type == TypeArgument::Choix &&
        std::find(a.valeurs.begin(), a.valeurs.end(), it->get<std::string>()) == a.valeurs.end()) {
      throw ErreurCommande(prefixe + "argument " + a.nom + " : valeur " + it->get<std::string>() +
                           " inconnue");
    }
  }
}

ReponseNative RegistreCommandes::executer(const Definition& def, const AppelNatif& appel) {
  try {
    return def.execution(appel);
  } catch (const ErreurCommande&) {
    throw;
  } catch (const std::exception& e) {
    // A command never ends the process: anything unexpected becomes its answer.
    throw ErreurCommande(std::string("ERREUR_INTERNE : ") + e.what());
  }
}

ReponseNative RegistreCommandes::appeler(const std::string& nom, const Json& arguments,
                                         const std::vector<uint8_t>& corps,
                                         const std::map<std::string, std::string>& entetes) {
  std::shared_ptr<Definition> def;
  {
    std::lock_guard<std::mutex> g(verrouTable_);
    auto it = table_.find(nom);
    if (it == table_.end()) throw ErreurCommande("COMMANDE_INCONNUE : " + nom);
    def = it->second;
  }
  // Raw-body commands skip decoding, so their arguments reach them unchecked.
  if (!def->corpsBrut) decoder(nom, *def, arguments);
  AppelNatif appel{arguments, corps, entetes};

  if (def->genre == GenreCommande::Impression) {
    auto tache = std::make_shared<std::packaged_task<ReponseNative()>>(
        [this, def, &appel] { return executer(*def, appel); });
    auto resultat = tache->get_future();
    pool_->soumettre([tache] { (*tache)(); });
    return resultat.get();
  }

  // Tickets follow lock order: callers holding 0, 1 and 2 run in that order, each waiting until
  // ticketServi_ equals its own number. The lock is released while the command runs so later
  // callers can still take tickets.
  std::unique_lock<std::mutex> g(verrouSerie_);
  const uint64_t ticket = prochainTicket_++;
  tourSerie_.wait(g, [&] { return ticketServi_ == ticket; });
  g.unlock();
  // Advances the served ticket in its destructor, so the queue moves on even when the command
  // throws.
  struct Suivant {
    RegistreCommandes& r;
    ~Suivant() {
      {
        std::lock_guard<std::mutex> l(r.verrouSerie_);
        ++r.ticketServi_;
      }
      // notify_all, because only the waiter holding the next ticket may proceed.
      r.tourSerie_.notify_all();
    }
  } suivant{*this};
  return executer(*def, appel);
}

}  // namespace kivano
