/*
 * Serves the back office over HTTP, or HTTPS when given a certificate, with cpp-httplib on a
 * background thread. Every request of the five registered methods goes to one handler, which turns
 * it into a RequeteApi for ApiPos. Impl holds the state that test hooks and request threads share.
 * The global fault, its delay and the clock offset are atomics; the per-path counters and the
 * per-path fault sit under the mutex. arreter wakes any simulated slow answer through the
 * condition variable, stops and joins the server thread, then drops the server; the destructor
 * calls it.
 */
#include "server/src/serveur.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/commun/console.h"
#include "server/src/api.h"

namespace kivano::backoffice {

struct ServeurBackoffice::Impl {
  std::shared_ptr<Stockage> stockage;
  OptionsServeur options;
  std::unique_ptr<ApiPos> api;
  std::unique_ptr<httplib::Server> http;
  std::thread fil;
  int port = 0;
  bool tls = false;

  // The fault is stored as an int so hooks can swap it atomically while requests run.
  std::atomic<int> panne{0};
  std::atomic<int64_t> delaiPanneMs{0};
  std::atomic<int64_t> decalageMs{0};

  std::mutex m;
  std::condition_variable cv;
  bool arret = false;
  std::map<std::string, int> compteurs;
  std::string cheminPanne;  // guarded by m
  int panneApres = 0;
  Panne panneChemin = Panne::Aucune;

  // Epoch ms plus the test offset. ApiPos reads it through a lambda, so a new offset applies on
  // its next call.
  int64_t maintenant() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + decalageMs.load();
  }

  void repondre(const httplib::Request& req, httplib::Response& res) {
    auto p = static_cast<Panne>(panne.load());
    {
      std::lock_guard<std::mutex> g(m);
      // The count includes this request. With panneApres = 2, the first two requests on
      // cheminPanne pass and the third gets panneChemin, which overrides the global fault.
      const int n = ++compteurs[req.path];
      if (req.path == cheminPanne && n > panneApres) p = panneChemin;
    }
    // Faults only hit /api/ paths; other paths are answered normally.
    const bool api_ = req.path.rfind("/api/", 0) == 0;
    if (api_ && p == Panne::Lente) {
      std::unique_lock<std::mutex> g(m);
      // Waits out the delay unless arreter sets arret first; the wait releases m meanwhile.
      cv.wait_for(g, std::chrono::milliseconds(delaiPanneMs.load()), [&] { return arret; });
    }
    ReponseApi r;
    if (api_ && p == Panne::Erreur500) {
      r.statut = 500;
      // A simulated 500 never calls ApiPos, so the request has no effect beyond the counter.
      r.corps = Json{{"error", "Panne simulée du serveur."}};
    } else {
      RequeteApi requete;
      requete.methode = req.method;
      requete.chemin = req.path;
      requete.corps = req.body;
      for (const auto& [nom, valeur] : req.params) requete.parametres.emplace(nom, valeur);
      for (const auto& [nom, valeur] : req.headers) {
        std::string n = nom;
        // Header names are lowered so ApiPos can look them up under one spelling.
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        requete.entetes[n] = valeur;
      }
      r = api->traiter(requete);
    }
    res.status = r.statut;
    // Invalid UTF-8 in strings is replaced instead of making dump throw.
    res.set_content(r.corps.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
    // req.path holds no query string and the body is not logged.
    if (options.journaliser)
      consoleInfo("backoffice", req.method + " " + req.path + " " + std::to_string(r.statut));
  }
};

ServeurBackoffice::ServeurBackoffice(std::shared_ptr<Stockage> stockage, OptionsServeur options)
    : impl_(std::make_unique<Impl>()) {
  impl_->stockage = std::move(stockage);
  impl_->options = options;
  impl_->port = options.port;
  impl_->panne = static_cast<int>(options.panne);
  impl_->delaiPanneMs = options.delaiPanneMs;
  impl_->decalageMs = options.decalageHorlogeMs;
  // The lambda captures this, so ApiPos always reads the live clock offset.
  impl_->api = std::make_unique<ApiPos>(*impl_->stockage, options, [this] { return impl_->maintenant(); });
}

ServeurBackoffice::~ServeurBackoffice() { arreter(); }

void ServeurBackoffice::demarrer() {
  if (enMarche()) return;
  auto& o = impl_->options;
  // Setting only one of the certificate and the key is refused; both together select an SSLServer.
  if (!o.certificatTls.empty() || !o.cleTls.empty()) {
    if (o.certificatTls.empty() || o.cleTls.empty())
      throw std::runtime_error("Le certificat et la clé TLS vont ensemble (--tls-cert et --tls-key).");
    auto s = std::make_unique<httplib::SSLServer>(o.certificatTls.c_str(), o.cleTls.c_str());
    if (!s->is_valid()) throw std::runtime_error("Certificat ou clé TLS illisible.");
    impl_->http = std::move(s);
    impl_->tls = true;
  } else {
    impl_->http = std::make_unique<httplib::Server>();
  }
  auto& http = *impl_->http;
  // Bodies over 2 MiB are refused, idle keep-alive connections close after 2 s, and reads and
  // writes time out after 30 s.
  http.set_payload_max_length(2 * 1024 * 1024);
  http.set_keep_alive_timeout(2);
  http.set_read_timeout(30, 0);
  http.set_write_timeout(30, 0);
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->repondre(req, res); };
  // ".*" sends every path to repondre; ApiPos does the routing.
  http.Get(".*", h);
  http.Post(".*", h);
  http.Put(".*", h);
  http.Patch(".*", h);
  http.Delete(".*", h);
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // Cleared so that a server restarted after arreter does not cut slow answers short at once.
    impl_->arret = false;
  }
  // Port 0 takes any free port and keeps it, so port() and adresse() report the real one.
  if (impl_->port == 0) {
    const int port = http.bind_to_any_port(o.hote);
    if (port <= 0) throw std::runtime_error("Impossible d'écouter sur " + o.hote + ".");
    impl_->port = port;
  } else if (!http.bind_to_port(o.hote, impl_->port)) {
    throw std::runtime_error("Impossible d'écouter sur " + o.hote + ":" + std::to_string(impl_->port) +
                             " (port déjà pris ?).");
  }
  // Binding happens above on the calling thread so that bind errors are thrown from demarrer; this
  // thread only runs the accept loop.
  impl_->fil = std::thread([this] { impl_->http->listen_after_bind(); });
  // stop() is a no-op until the loop runs: wait for it so that a quick arreter() cannot hang.
  for (int i = 0; i < 5000 && !http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ServeurBackoffice::arreter() {
  // Does nothing when the server was never started or is already stopped, which lets the
  // destructor call it unconditionally.
  if (!impl_ || !impl_->http) return;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // Set under m so a waiter in repondre cannot miss it between its predicate check and its wait.
    impl_->arret = true;
  }
  impl_->cv.notify_all();
  impl_->http->stop();
  if (impl_->fil.joinable()) impl_->fil.join();
  // Dropping the server makes enMarche false and lets demarrer build a fresh one.
  impl_->http.reset();
}

bool ServeurBackoffice::enMarche() const { return impl_->http != nullptr; }
int ServeurBackoffice::port() const { return impl_->port; }

std::string ServeurBackoffice::adresse() const {
  std::string hote = impl_->options.hote;
  if (hote.find(':') != std::string::npos) hote = "[" + hote + "]";
  return std::string(impl_->tls ? "https://" : "http://") + hote + ":" + std::to_string(impl_->port);
}

void ServeurBackoffice::fixerPanne(Panne panne, int64_t delaiMs) {
  // The delay is stored before the fault, so a request that sees the new fault also reads the new
  // delay.
  impl_->delaiPanneMs = delaiMs;
  impl_->panne = static_cast<int>(panne);
}

void ServeurBackoffice::fixerPanneApres(const std::string& chemin, int apres, Panne panne) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->cheminPanne = chemin;
  impl_->panneApres = apres;
  impl_->panneChemin = panne;
}

void ServeurBackoffice::fixerDecalageHorlogeMs(int64_t decalage) { impl_->decalageMs = decalage; }

int ServeurBackoffice::compteurRequetes(const std::string& chemin) const {
  std::lock_guard<std::mutex> g(impl_->m);
  auto it = impl_->compteurs.find(chemin);
  // A path never requested counts 0.
  return it == impl_->compteurs.end() ? 0 : it->second;
}

int64_t ServeurBackoffice::maintenant() const { return impl_->maintenant(); }

}  // namespace kivano::backoffice
