/*
 * Routes the tills' customer and loyalty requests. estRouteClients tells whether a path belongs
 * here, and traiterClients dispatches it to the loyalty functions or to storage for a till already
 * authenticated for its shop. Any RefusFidelite thrown on the way becomes an error answer with its
 * status, code and complement. Routes match on the exact path and method, plus a PATCH on a single
 * customer id. The two sync pulls page by a sequence cursor that the till sends back as since_seq.
 */
#include "server/src/api_clients.h"

#include <algorithm>
#include <set>
#include <string>

#include "server/src/fidelite.h"

namespace kivano::backoffice {
namespace {

constexpr int kPageClients = 500;
constexpr int kPagePassages = 500;
constexpr int kRechercheMax = 25;
// Most ids one sorties request may check.
constexpr size_t kSortiesMax = 1000;

struct Route {
  const char* methode;
  const char* chemin;
};
// estRouteClients matches on the path alone, so a known path with the wrong method is claimed
// here, and traiterClients then returns nullopt for it.
constexpr Route kRoutes[] = {{"GET", "/api/pos/loyalty-config"},  {"GET", "/api/pos/clients/search"},
                             {"POST", "/api/pos/clients"},        {"POST", "/api/pos/credit"},
                             {"GET", "/api/pos/sync/clients"},    {"GET", "/api/pos/sync/passages"},
                             {"POST", "/api/pos/clients/fusion"}, {"POST", "/api/pos/sync/clients/sorties"},
                             {"POST", "/api/pos/credit/annuler"}};

ReponseApi ok(Json corps) {
  ReponseApi r;
  r.corps = std::move(corps);
  return r;
}

ReponseApi refus(const RefusFidelite& e) {
  ReponseApi r;
  r.statut = e.statut;
  // The complement is copied first, so error and code overwrite any keys of the same name in it.
  r.corps = e.complement.is_object() ? e.complement : Json::object();
  r.corps["error"] = e.what();
  r.corps["code"] = e.code;
  return r;
}

// The cursor of a pull: an integer ≥ 0, 0 when absent.
std::optional<int64_t> curseur(const RequeteApi& r) {
  auto it = r.parametres.find("since_seq");
  // Absent or empty means start from 0; at most 18 digits, so std::stoll cannot overflow; anything
  // else gives nullopt and a 400.
  if (it == r.parametres.end() || it->second.empty()) return 0;
  if (it->second.size() > 18 || it->second.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(it->second);
}

ReponseApi curseurIllisible() {
  ReponseApi r;
  r.statut = 400;
  r.corps = {{"error", "Curseur illisible."}, {"code", "requete_invalide"}};
  return r;
}

}  // namespace

constexpr const char* kFiche = "/api/pos/clients/";

// The id of "PATCH /api/pos/clients/{id}", empty for any other request.
static std::string ficheModifiee(const std::string& methode, const std::string& chemin) {
  // Example: "PATCH /api/pos/clients/abc" gives "abc"; "/api/pos/clients/abc/x" or a bare
  // "/api/pos/clients/" gives "", which is not a file edit.
  if (methode != "PATCH" || chemin.rfind(kFiche, 0) != 0) return "";
  const std::string id = chemin.substr(std::string(kFiche).size());
  return id.find('/') == std::string::npos ? id : "";
}

bool estRouteClients(const std::string& methode, const std::string& chemin) {
  if (!ficheModifiee(methode, chemin).empty()) return true;
  return std::any_of(std::begin(kRoutes), std::end(kRoutes),
                     [&](const Route& x) { return chemin == x.chemin; });
}

std::optional<ReponseApi> traiterClients(Stockage& st, const Commerce& c, const RequeteApi& r,
                                         const Json& corps, int64_t maintenant) {
  if (const std::string id = ficheModifiee(r.methode, r.chemin); !id.empty()) {
    try {
      return ok(modifierClient(st, c, id, corps));
    } catch (const RefusFidelite& e) {
      return refus(e);
    }
  }
  const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& x) {
    return r.chemin == x.chemin && r.methode == x.methode;
  });
  if (route == std::end(kRoutes)) return std::nullopt;
  const std::string chemin = r.chemin;
  try {
    if (chemin == "/api/pos/loyalty-config") return ok(programmeDuCommerce(st, c));
    if (chemin == "/api/pos/clients/search") {
      auto it = r.parametres.find("q");
      // The query is cut to 64 characters; under 2 characters it returns an empty list without
      // searching.
      const std::string q = it == r.parametres.end() ? "" : it->second.substr(0, 64);
      Json liste = Json::array();
      if (q.size() >= 2)
        for (Json& f : st.chercherClients(c.id, q, kRechercheMax)) liste.push_back(std::move(f));
      return ok(liste);
    }
    if (chemin == "/api/pos/clients") return ok(creerClient(st, c, corps, maintenant));
    if (chemin == "/api/pos/credit") {
      // The approving colleague of the sale, kept with its visit.
      Json credit = corps;
      // The header value is kept to 64 characters, and only when the body is an object.
      if (auto it = r.entetes.find("x-kivano-autorise-par"); it != r.entetes.end() && credit.is_object())
        credit["autorise_par"] = it->second.substr(0, 64);
      return ok(crediter(st, c, credit, maintenant));
    }
    if (chemin == "/api/pos/credit/annuler") return ok(annulerCredit(st, c, corps, maintenant));
    if (chemin == "/api/pos/clients/fusion") {
      const auto texte = [&](const char* k) {
        return corps.value(k, Json("")).is_string() ? corps[k].get<std::string>() : "";
      };
      // Both files must exist and belong to this shop before the merge; a missing "a" or "b" is
      // looked up as an empty id.
      for (const std::string& id : {texte("a"), texte("b")}) {
        auto f = st.clientParId(id);
        if (!f || f->value("commerce_id", Json("")) != c.id)
          throw RefusFidelite(404, "client_introuvable", "Fiche client introuvable.");
      }
      return ok(fusionnerClients(st, texte("a"), texte("b"), maintenant));
    }
    if (chemin == "/api/pos/sync/clients") {
      auto depuis = curseur(r);
      if (!depuis) return curseurIllisible();
      Json clients = Json::array();
      int64_t suivant = *depuis;
      for (auto& [seq, f] : st.clientsModifies(c.id, *depuis, kPageClients)) {
        // next_seq is the last returned sequence, or the sent cursor when nothing is new, so the
        // till can send it back unchanged.
        suivant = seq;
        clients.push_back(std::move(f));
      }
      return ok({{"next_seq", suivant}, {"clients", clients}, {"perimetre", c.id}});
    }
    if (chemin == "/api/pos/sync/passages") {
      auto depuis = curseur(r);
      if (!depuis) return curseurIllisible();
      Json passages = Json::array();
      int64_t suivant = *depuis;
      for (Json& p : st.passagesDepuis(c.id, *depuis, kPagePassages)) {
        // Each visit carries its sequence in "s".
        suivant = p["s"].get<int64_t>();
        passages.push_back(std::move(p));
      }
      return ok({{"next_seq", suivant}, {"passages", passages}});
    }
    if (chemin == "/api/pos/sync/clients/sorties") {
      const Json& connus = corps.value("connus", Json::array());
      if (!connus.is_array() || connus.size() > kSortiesMax)
        throw RefusFidelite(400, "requete_invalide", "Liste de clients illisible.");
      Json sorties = Json::array();
      // Lists the ids the till holds that no longer exist or now belong to another shop, so the
      // till can drop them; entries that are not strings are skipped.
      for (const Json& id : connus) {
        if (!id.is_string()) continue;
        auto f = st.clientParId(id.get<std::string>());
        if (!f || f->value("commerce_id", Json("")) != c.id) sorties.push_back(id);
      }
      return ok({{"sorties", sorties}});
    }
  } catch (const RefusFidelite& e) {
    return refus(e);
  }
  return std::nullopt;
}

}  // namespace kivano::backoffice
