/*
 * Stores each meta value as a record of the meta store keyed by its string key, and adds checked
 * readers over it. metaEnTransaction does the read, the computation and the write inside one write
 * transaction on that store.
 */
#include "core/db/meta.h"

namespace kivano {

std::optional<Json> metaGet(BaseLocale& base, const std::string& cle) { return base.get(META, cle); }

void metaSet(BaseLocale& base, const std::string& cle, const Json& valeur) {
  base.put(META, valeur, Json(cle));
}

void metaDelete(BaseLocale& base, const std::string& cle) { base.remove(META, cle); }

Json metaEnTransaction(BaseLocale& base, const std::vector<std::string>& cles,
                       const std::function<EcritureMeta(const ValeursMeta&)>& calcul) {
  return base.ecrire({META}, [&](Transaction& t) {
    ValeursMeta valeurs;
    // Absent keys reach calcul as nullopt. Writes are applied before deletions, so a key listed in
    // both ends up deleted.
    for (const auto& c : cles) valeurs[c] = t.get(META, c);
    EcritureMeta e = calcul(valeurs);
    for (const auto& [c, v] : e.ecrire) t.put(META, v, Json(c));
    for (const auto& c : e.supprimer) t.remove(META, c);
    return e.resultat;
  });
}

int64_t metaEntierPositif(BaseLocale& base, const std::string& cle) {
  auto v = metaGet(base, cle);
  if (!v || !v->is_number_integer()) return 0;
  // Unsigned values above INT64_MAX read as 0 instead of wrapping to a negative number.
  if (v->is_number_unsigned())
    return v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? 0 : v->get<int64_t>();
  int64_t n = v->get<int64_t>();
  return n < 0 ? 0 : n;
}

std::optional<Json> lireCurseurTicketsBoutique(BaseLocale& base) {
  auto v = metaGet(base, SYNC_CURSOR_TICKETS_BOUTIQUE);
  if (!v || !v->is_object()) return std::nullopt;
  auto a = v->find("created_at");
  auto b = v->find("id");
  if (a == v->end() || b == v->end() || !a->is_string() || !b->is_string()) return std::nullopt;
  return Json{{"created_at", *a}, {"id", *b}};
}

}  // namespace kivano
