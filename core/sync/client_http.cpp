/*
 * Runs the till's HTTP exchanges with libcurl. adresseAutorisee filters each URL, and
 * executerRequeteHttp performs one blocking exchange, mapping libcurl's outcome to an EchecHttp.
 * ClientHttp queues requests for worker threads that call executerRequeteHttp and post each answer
 * to the loop. Cancellation goes through Annulation flags that the progress callback reads. The
 * queue, the list of running cancellations and the stop flag are shared under verrou_.
 */
#include "core/sync/client_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/commun/console.h"

namespace kivano {
namespace {

// 64 MiB cap on an answer body. Past it, the write callback refuses the data and libcurl aborts
// the transfer.
constexpr size_t kCorpsMax = 64u * 1024u * 1024u;

// curl_global_init must run once before any other libcurl call. Every entry point of this file
// calls this first.
void initialiserCurl() {
  static std::once_flag fait;
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string minuscules(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool hoteBouclage(std::string hote) {
  hote = minuscules(hote);
  if (!hote.empty() && hote.front() == '[' && hote.back() == ']') hote = hote.substr(1, hote.size() - 2);
  if (hote == "localhost" || hote == "::1") return true;
  if (hote.rfind("127.", 0) != 0) return false;
  int points = 0;
  for (char c : hote) {
    if (c == '.')
      ++points;
    else if (!std::isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return points == 3;
}

struct Collecte {
  std::string corps;
  std::map<std::string, std::string> entetes;
  bool tropGros = false;
  const Annulation* annulation = nullptr;
  const Annulation* groupe = nullptr;
  // Either the request's own cancellation or its group's stops the transfer.
  bool annulee() const {
    return (annulation && annulation->annulee.load()) || (groupe && groupe->annulee.load());
  }
};

size_t ecrireCorps(char* donnees, size_t taille, size_t n, void* ctx) {
  auto* c = static_cast<Collecte*>(ctx);
  const size_t total = taille * n;
  // Checked before appending, so the body never grows past the cap.
  if (c->corps.size() + total > kCorpsMax) {
    c->tropGros = true;
    return 0;
  }
  c->corps.append(donnees, total);
  return total;
}

size_t ecrireEntete(char* donnees, size_t taille, size_t n, void* ctx) {
  auto* c = static_cast<Collecte*>(ctx);
  const size_t total = taille * n;
  std::string ligne(donnees, total);
  if (ligne.rfind("HTTP/", 0) == 0) c->entetes.clear();  // a new answer (after a 100 Continue)
  const auto deuxPoints = ligne.find(':');
  if (deuxPoints != std::string::npos) {
    std::string nom = minuscules(ligne.substr(0, deuxPoints));
    std::string valeur = ligne.substr(deuxPoints + 1);
    // Surrounding blanks and the CRLF are trimmed, and a blank value gives "". A repeated header
    // name keeps the last value seen.
    const auto debut = valeur.find_first_not_of(" \t");
    const auto fin = valeur.find_last_not_of(" \t\r\n");
    c->entetes[nom] = debut == std::string::npos ? "" : valeur.substr(debut, fin - debut + 1);
  }
  return total;
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. libcurl calls this
// periodically even while no data flows, so a cancel takes effect on a silent connection too.
int progression(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Collecte*>(ctx);
  return c->annulee() ? 1 : 0;
}

}  // namespace

bool adresseAutorisee(const std::string& url) {
  initialiserCurl();
  CURLU* u = curl_url();
  if (!u) return false;
  bool autorisee = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* schema = nullptr;
    char* hote = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &schema, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &hote, 0) == CURLUE_OK) {
      const std::string s = minuscules(schema);
      autorisee = s == "https" || (s == "http" && hoteBouclage(hote));
    }
    curl_free(schema);
    curl_free(hote);
  }
  curl_url_cleanup(u);
  return autorisee;
}

ReponseHttp executerRequeteHttp(const RequeteHttp& requete) {
  initialiserCurl();
  ReponseHttp reponse;
  // A refused address or an already-cancelled request returns without opening a connection.
  if (!adresseAutorisee(requete.url)) {
    reponse.echec = EchecHttp::adresse;
    reponse.detail = "adresse refusée (https exigé hors de cette machine)";
    return reponse;
  }
  if ((requete.annulation && requete.annulation->annulee) || (requete.groupe && requete.groupe->annulee)) {
    reponse.echec = EchecHttp::annule;
    reponse.detail = "annulé";
    return reponse;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    reponse.echec = EchecHttp::reseau;
    reponse.detail = "client HTTP indisponible";
    return reponse;
  }
  Collecte collecte;
  collecte.annulation = requete.annulation.get();
  collecte.groupe = requete.groupe.get();
  char tamponErreur[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, requete.url.c_str());
  // Only http and https, and redirects are not followed, so a redirect cannot take the exchange to
  // an address adresseAutorisee did not check.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which is required when it runs on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A delay of 0 or less sets no time-out; the caller is expected to cancel.
  if (requete.delaiMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(requete.delaiMs));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, tamponErreur);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ecrireCorps);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collecte);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ecrireEntete);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collecte);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progression);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &collecte);
  // The empty string asks for every encoding this libcurl supports, and the body is decoded before
  // ecrireCorps sees it.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");

  struct curl_slist* entetes = nullptr;
  // Removes the "Expect: 100-continue" header libcurl adds to some POST bodies, saving a round
  // trip.
  entetes = curl_slist_append(entetes, "Expect:");
  for (const auto& [nom, valeur] : requete.entetes)
    entetes = curl_slist_append(entetes, (nom + ": " + valeur).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, entetes);

  // A GET without a body is a plain GET. Other methods are sent as given, and a POST without a
  // body still goes out with Content-Length 0.
  if (requete.methode == "GET" && !requete.corps) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (requete.methode != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, requete.methode.c_str());
    if (requete.corps) {
      // The size is set explicitly so a body containing zero bytes is not cut at the first one.
      // libcurl does not copy POSTFIELDS, and `requete` outlives curl_easy_perform.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requete.corps->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requete.corps->data());
    } else if (requete.methode == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    // Any status, including 4xx and 5xx, counts as an answer; callers judge the status themselves.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reponse.status);
    reponse.corps = std::move(collecte.corps);
    reponse.entetes = std::move(collecte.entetes);
  } else {
    // Cancellation is checked first, so a cancelled transfer that failed with another code still
    // reads as `annule`.
    if (collecte.annulee() || code == CURLE_ABORTED_BY_CALLBACK)
      reponse.echec = EchecHttp::annule;
    else if (code == CURLE_OPERATION_TIMEDOUT)
      reponse.echec = EchecHttp::delai;
    else
      reponse.echec = EchecHttp::reseau;
    // libcurl's detailed message is preferred; the generic text for the code is used when the
    // buffer is empty.
    reponse.detail = tamponErreur[0] ? tamponErreur : curl_easy_strerror(code);
    if (collecte.tropGros) reponse.detail = "réponse trop volumineuse";
  }
  curl_slist_free_all(entetes);
  curl_easy_cleanup(curl);
  return reponse;
}

// At least one worker runs even when `fils` is 0 or negative.
ClientHttp::ClientHttp(Boucle& boucle, int fils) : boucle_(boucle) {
  initialiserCurl();
  for (int i = 0; i < std::max(1, fils); ++i) fils_.emplace_back([this] { tourner(); });
}

ClientHttp::~ClientHttp() { arreter(); }

// After arreter, requests are dropped and `suite` is never called.
void ClientHttp::envoyer(RequeteHttp requete, std::function<void(ReponseHttp)> suite) {
  {
    std::lock_guard<std::mutex> garde(verrou_);
    if (!arret_) {
      file_.push_back(Travail{std::move(requete), std::move(suite)});
      reveil_.notify_one();
      return;
    }
  }
  // Stopped: the till is closing, nobody waits for the answer any more.
}

// Queued requests are dropped without calling their `suite`. Running ones are cancelled, and their
// workers still post the cancelled answer to the loop before leaving.
void ClientHttp::arreter() {
  std::deque<Travail> restants;
  {
    std::lock_guard<std::mutex> garde(verrou_);
    // A second call after a full stop returns at once.
    if (arret_ && fils_.empty()) return;
    arret_ = true;
    restants.swap(file_);
    for (auto& a : enCours_) a->annuler();
  }
  reveil_.notify_all();
  for (auto& f : fils_)
    if (f.joinable()) f.join();
  fils_.clear();
}

void ClientHttp::tourner() {
  for (;;) {
    Travail travail;
    AnnulationPtr annulation;
    {
      std::unique_lock<std::mutex> verrou(verrou_);
      reveil_.wait(verrou, [this] { return arret_ || !file_.empty(); });
      if (arret_) return;
      travail = std::move(file_.front());
      file_.pop_front();
      // Every running request gets an Annulation, even when the caller gave none, so that arreter
      // can cancel it.
      if (!travail.requete.annulation) travail.requete.annulation = std::make_shared<Annulation>();
      annulation = travail.requete.annulation;
      enCours_.push_back(annulation);
    }
    // Runs outside the lock, so envoyer and the other workers are not blocked during the exchange.
    ReponseHttp reponse = executerRequeteHttp(travail.requete);
    {
      std::lock_guard<std::mutex> garde(verrou_);
      enCours_.erase(std::remove(enCours_.begin(), enCours_.end(), annulation), enCours_.end());
    }
    // The answer always reaches the caller on the loop thread, never on the worker.
    boucle_.poster([suite = std::move(travail.suite), reponse = std::move(reponse)]() mutable {
      suite(std::move(reponse));
    });
  }
}

}  // namespace kivano
