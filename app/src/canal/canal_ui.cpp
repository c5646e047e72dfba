#include "app/src/canal/canal_ui.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/src/canal/serveur_borne.h"
#include "core/commun/console.h"
#include "core/commun/empreintes.h"
#include "core/commun/erreur_ecran.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_borne.h"

namespace kivano {
namespace {

// A 512 MiB body limit for every request; the command route passes it to lireJsonBorne as well.
constexpr size_t kTailleMaxCorps = 512u * 1024u * 1024u;
// Each open event stream holds a worker: the rest must stay free for requests.
constexpr int kFluxMax = 8;

// The content type comes from the extension alone; anything unknown is sent as octet-stream, which
// the nosniff header keeps the browser from reinterpreting.
std::string typeMime(const std::filesystem::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// Writes {"error": message}, adding "kind" only when it is non-empty and "details" only when it is
// not null.
void repondreErreur(httplib::Response& res, int statut, const std::string& message,
                    const std::string& kind = std::string(), const Json& details = nullptr) {
  Json corps{{"error", message}};
  if (!kind.empty()) corps["kind"] = kind;
  if (!details.is_null()) corps["details"] = details;
  res.status = statut;
  res.set_content(corps.dump(), "application/json; charset=utf-8");
}

// A failed action or command: only French text reaches the page.
void repondreErreur(httplib::Response& res, int statut, const ErreurEcran& erreur) {
  res.status = statut;
  res.set_content(erreur.versJson().dump(), "application/json; charset=utf-8");
}

// One listening window of the event stream.
struct Abonne {
  // Guards both messages and ferme; publier, fermerAbonnes and the stream's content provider all
  // take it.
  std::mutex verrou;
  std::condition_variable reveil;
  std::deque<std::string> messages;
  bool ferme = false;
};

}  // namespace

// The raw bytes are wiped once hex-encoded, so only the returned string keeps the token. A failing
// random source throws instead of returning a weak token.
std::string nouveauJeton() {
  unsigned char octets[32];
  if (RAND_bytes(octets, sizeof octets) != 1) throw std::runtime_error("source aléatoire indisponible");
  std::string j = hexMinuscule(octets, sizeof octets);
  OPENSSL_cleanse(octets, sizeof octets);
  return j;
}

// connect-src lists 'self', the channel address and, only when it is non-empty, the server
// address; every other fetch target stays limited to 'self'.
std::string CanalUi::politiqueSecurite(const std::string& adresseCanal, const std::string& adresseServeur) {
  std::string connect = "'self' " + adresseCanal;
  if (!adresseServeur.empty()) connect += " " + adresseServeur;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "img-src 'self' data: blob:; media-src 'self' blob:; connect-src " +
         connect +
         "; frame-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
         "form-action 'none'";
}

struct CanalUi::Impl {
  ConfigurationCanal config;
  ServicesCanal services;
  ServeurBorne serveur;
  std::thread fil;
  // Atomic because demarrer sets it while the handlers read it on worker threads.
  std::atomic<uint16_t> port{0};
  std::mutex verrouAbonnes;
  std::set<std::shared_ptr<Abonne>> abonnes;
  // The number of open event streams, compared against kFluxMax.
  std::atomic<int> flux{0};
  std::atomic<bool> arret{false};

  bool hoteAccepte(const httplib::Request& req) const {
    const std::string p = std::to_string(port.load());
    const std::string hote = req.get_header_value("Host");
    if (hote != "127.0.0.1:" + p && hote != "localhost:" + p) return false;
    if (req.has_header("Origin")) {
      const std::string origine = req.get_header_value("Origin");
      if (origine != "http://127.0.0.1:" + p && origine != "http://localhost:" + p) return false;
    }
    return true;
  }

  // A missing header reads as an empty string and fails the size check. The comparison itself is
  // constant-time over equal lengths.
  bool jetonAccepte(const httplib::Request& req) const {
    const std::string attendu = "Bearer " + config.jeton;
    const std::string recu = req.get_header_value("Authorization");
    return recu.size() == attendu.size() && CRYPTO_memcmp(recu.data(), attendu.data(), recu.size()) == 0;
  }

  void servirFichier(const httplib::Request& req, httplib::Response& res) {
    // "/" and "/connexion" both serve index.html.
    std::string chemin = req.path;
    if (chemin == "/" || chemin == "/connexion") chemin = "/index.html";
    // Only plain file names of the built interface: no sub-folders, no "..".
    const std::string nom = chemin.substr(1);
    if (nom.empty() || nom.find('/') != std::string::npos || nom.find("..") != std::string::npos ||
        nom.find('\\') != std::string::npos) {
      res.status = 404;
      res.set_content("Page introuvable", "text/plain; charset=utf-8");
      return;
    }
    const auto fichier = config.dossierInterface / nom;
    std::ifstream f(fichier, std::ios::binary);
    if (!f) {
      res.status = 404;
      res.set_content("Page introuvable", "text/plain; charset=utf-8");
      return;
    }
    std::ostringstream contenu;
    // The whole file is read into memory before it is sent.
    contenu << f.rdbuf();
    res.set_header(
        "Content-Security-Policy",
        politiqueSecurite("http://127.0.0.1:" + std::to_string(port.load()), config.adresseServeur));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(contenu.str(), typeMime(fichier));
  }

  void installerRoutes() {
    serveur.set_payload_max_length(kTailleMaxCorps);
    // No SO_REUSEPORT: a port another program listens on must stay its own.
    serveur.set_socket_options([](socket_t sock) {
      int oui = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
    });
    // The host check runs before the token check, so a foreign origin gets 403 even with a valid
    // token. Returning Unhandled passes the request on to the routes.
    serveur.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!hoteAccepte(req)) {
        repondreErreur(res, 403, "Requête refusée : origine étrangère au poste.");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.path.rfind("/api/", 0) == 0 && !jetonAccepte(req)) {
        repondreErreur(res, 401, "Requête refusée : jeton de session de la caisse absent ou invalide.");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    serveur.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(services.etat().dump(), "application/json; charset=utf-8");
    });

    serveur.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
      // fetch_add returns the previous count: with 8 streams already open, the increment is undone
      // and 503 is sent. Otherwise the count is released in the stream's done callback.
      if (flux.fetch_add(1) >= kFluxMax) {
        --flux;
        repondreErreur(res, 503,
                       "Trop de fenêtres suivent la caisse : fermez-en une puis rechargez la page.");
        return;
      }
      auto abonne = std::make_shared<Abonne>();
      {
        std::lock_guard<std::mutex> garde(verrouAbonnes);
        abonnes.insert(abonne);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, abonne](size_t, httplib::DataSink& sink) {
            // Each call waits up to 15 s for a message or a close. On a timeout with nothing
            // queued it writes the SSE comment ": vivant", whose failed write detects a closed
            // window. The subscriber's lock is held while writing, so publier waits on a slow
            // stream.
            std::unique_lock<std::mutex> verrou(abonne->verrou);
            abonne->reveil.wait_for(verrou, std::chrono::seconds(15),
                                    [&] { return !abonne->messages.empty() || abonne->ferme; });
            // Returning false ends the stream; arret also ends streams that were not marked
            // closed.
            if (abonne->ferme || arret) return false;
            if (abonne->messages.empty()) {
              static const std::string vivant = ": vivant\n\n";
              return sink.write(vivant.data(), vivant.size());
            }
            while (!abonne->messages.empty()) {
              std::string m = std::move(abonne->messages.front());
              abonne->messages.pop_front();
              if (!sink.write(m.data(), m.size())) return false;
            }
            return true;
          },
          [this, abonne](bool) {
            // Runs however the stream ended, removing the subscriber and freeing its slot in flux.
            std::lock_guard<std::mutex> garde(verrouAbonnes);
            abonnes.erase(abonne);
            --flux;
          });
    });

    serveur.Post(R"(/api/action/([A-Za-z0-9_]+))", [this](const httplib::Request& req,
                                                          httplib::Response& res) {
      // Action names are limited to [A-Za-z0-9_]+ by the route pattern; an empty body stands for
      // {}.
      const std::string nom = req.matches[1];
      Json arguments;
      try {
        arguments = req.body.empty() ? Json::object() : lireJsonBorne(req.body);
      } catch (const ErreurJson& e) {
        consoleErreur("canal", "action " + nom + " : " + e.detail());
        repondreErreur(res, 400, e.what(), "Error");
        return;
      }
      // Valid JSON that is not an object, such as [] or 5, is refused.
      if (!arguments.is_object()) {
        repondreErreur(res, 400, "Requête illisible : les arguments doivent former un objet JSON.", "Error");
        return;
      }
      try {
        Json resultat = services.action(nom, arguments);
        res.set_content(resultat.dump(), "application/json; charset=utf-8");
      } catch (...) {
        repondreErreur(res, 400, erreurPourEcran("canal", "action " + nom));
      }
    });

    serveur.Post(R"(/api/command/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string nom = req.matches[1];
      Json arguments = Json::object();
      std::vector<uint8_t> corps;
      std::map<std::string, std::string> entetes;
      const std::string typeContenu = req.get_header_value("Content-Type");
      // An octet-stream body is passed raw, and only the register-id and zip-sha256 headers are
      // forwarded with it. Any other content type is parsed as JSON, and an empty body keeps {}.
      if (typeContenu.rfind("application/octet-stream", 0) == 0) {
        corps.assign(req.body.begin(), req.body.end());
        for (const char* cle : {"register-id", "zip-sha256"})
          if (req.has_header(cle)) entetes[cle] = req.get_header_value(cle);
      } else {
        try {
          if (!req.body.empty()) arguments = lireJsonBorne(req.body, kProfondeurJsonMax, kTailleMaxCorps);
        } catch (const ErreurJson& e) {
          consoleErreur("canal", "commande " + nom + " : " + e.detail());
          repondreErreur(res, 400, e.what());
          return;
        }
      }
      try {
        ReponseNative r = services.commande(nom, arguments, corps, entetes);
        if (r.binaire) {
          res.set_content(std::string(r.octets.begin(), r.octets.end()), "application/octet-stream");
        } else {
          res.set_content(r.valeur.dump(), "application/json; charset=utf-8");
        }
      } catch (const ErreurCommande& e) {
        // The command's own text is its answer: the interface matches its codes
        // and shows the printer's failures to the cashier.
        consoleErreur("canal", "commande " + nom + " : " + e.what());
        repondreErreur(res, 400, e.what(), "ErreurCommande");
      } catch (...) {
        repondreErreur(res, 400, erreurPourEcran("canal", "commande " + nom));
      }
    });

    // Answers with a JSON 404 for GET paths under /api/ that no earlier route matched.
    serveur.Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
      repondreErreur(res, 404, "Adresse inconnue de la caisse.");
    });
    // Only single-segment paths reach servirFichier, which applies its own name checks.
    serveur.Get(R"(/[^/]*)",
                [this](const httplib::Request& req, httplib::Response& res) { servirFichier(req, res); });
  }

  // Takes verrouAbonnes and then each subscriber's lock, the same order publier uses, so the two
  // cannot deadlock each other.
  void fermerAbonnes() {
    std::lock_guard<std::mutex> garde(verrouAbonnes);
    for (auto& a : abonnes) {
      std::lock_guard<std::mutex> g(a->verrou);
      a->ferme = true;
      a->reveil.notify_all();
    }
  }
};

CanalUi::CanalUi(ConfigurationCanal configuration, ServicesCanal services) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(configuration);
  impl_->services = std::move(services);
  // Routes are installed here, before demarrer binds and starts listening.
  impl_->installerRoutes();
}

CanalUi::~CanalUi() { arreter(); }

// With portImpose, a non-zero port is bound exactly or the call throws, and 0 takes any free port.
// Otherwise portParDefaut and the next 19 ports are tried (8786 to 8805 by default) before any
// free port is taken. A failed bind_to_any_port gives a negative value and is caught below.
uint16_t CanalUi::demarrer() {
  auto& s = impl_->serveur;
  int port = -1;
  if (impl_->config.portImpose) {
    if (impl_->config.port != 0 && !s.bind_to_port("127.0.0.1", impl_->config.port))
      throw std::runtime_error("le port " + std::to_string(impl_->config.port) +
                               " est déjà occupé sur 127.0.0.1 : choisissez-en un autre avec --port");
    port = impl_->config.port != 0 ? impl_->config.port : s.bind_to_any_port("127.0.0.1");
  } else {
    for (int essai = 0; essai < 20 && port < 0; ++essai) {
      const int candidat = impl_->config.portParDefaut + essai;
      if (s.bind_to_port("127.0.0.1", candidat)) port = candidat;
    }
    if (port < 0) port = s.bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) throw std::runtime_error("aucun port libre sur 127.0.0.1 pour le canal de l’interface");
  impl_->port = static_cast<uint16_t>(port);
  // The listen backlog is widened only after the socket is bound.
  s.elargirFileAttente();
  // Spins until the server is running, so callers can connect as soon as the port is returned.
  impl_->fil = std::thread([this] { impl_->serveur.listen_after_bind(); });
  while (!impl_->serveur.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return impl_->port;
}

void CanalUi::arreter() {
  if (!impl_) return;
  // arret is set before the subscribers are woken, so each woken provider returns false and frees
  // its worker before the server stops. A second call finds the thread already joined.
  impl_->arret = true;
  impl_->fermerAbonnes();
  impl_->serveur.stop();
  if (impl_->fil.joinable()) impl_->fil.join();
}

uint16_t CanalUi::port() const { return impl_->port; }

std::string CanalUi::adresse() const { return "http://127.0.0.1:" + std::to_string(impl_->port.load()); }

void CanalUi::publier(const std::string& type, const Json& donnees) {
  // The message is formatted once in SSE framing, e.g. "event: etat\ndata: {...}\n\n", and each
  // subscriber queues its own copy. With no subscribers, the event is dropped.
  const std::string message = "event: " + type + "\ndata: " + donnees.dump() + "\n\n";
  std::lock_guard<std::mutex> garde(impl_->verrouAbonnes);
  for (auto& a : impl_->abonnes) {
    std::lock_guard<std::mutex> g(a->verrou);
    a->messages.push_back(message);
    a->reveil.notify_all();
  }
}

}  // namespace kivano
