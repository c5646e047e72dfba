/*
 * Converts records to and from the transport form and fingerprints them. Both directions use one
 * recursive rewrite that copies objects and arrays and replaces only the values a rule claims. The
 * fingerprint is the SHA-256 of the canonical dump.
 */
#include "core/sync/forme_transport.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/commun/empreintes.h"
#include "core/commun/erreurs.h"

namespace kivano {
namespace {

constexpr int64_t kEntierSurMax = (int64_t{1} << 53) - 1;  // largest integer a double holds exactly

// A marker is an object with exactly that one key holding a string; {"$b":"1","x":2} stays an
// ordinary object.
bool marque(const Json& v, const char* cle) {
  return v.is_object() && v.size() == 1 && v.contains(cle) && v[cle].is_string();
}

}  // namespace

namespace {

// Rebuilds `v`, replacing each value that `remplacer` answers for.
template <class F>
Json reecrire(const Json& v, const F& remplacer) {
  if (auto r = remplacer(v)) return *r;
  if (v.is_object()) {
    Json r = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) r[it.key()] = reecrire(it.value(), remplacer);
    return r;
  }
  if (v.is_array()) {
    Json r = Json::array();
    for (const auto& e : v) r.push_back(reecrire(e, remplacer));
    return r;
  }
  return v;
}

}  // namespace

Json versFormeTransport(const Json& enregistrement) {
  return reecrire(enregistrement, [](const Json& v) -> std::optional<Json> {
    // Integers beyond ±(2^53−1) become decimal text. For example, 9007199254740993 becomes
    // {"$b":"9007199254740993"}, while 9007199254740991 stays a number.
    if (v.is_number_unsigned()) {
      const auto n = v.get<uint64_t>();
      if (n > static_cast<uint64_t>(kEntierSurMax)) return Json{{"$b", std::to_string(n)}};
    } else if (v.is_number_integer()) {
      const auto n = v.get<int64_t>();
      if (n > kEntierSurMax || n < -kEntierSurMax) return Json{{"$b", std::to_string(n)}};
    }
    return std::nullopt;
  });
}

Json depuisFormeTransport(const Json& transporte) {
  return reecrire(transporte, [](const Json& v) -> std::optional<Json> {
    // A date marker yields its ISO text unchanged.
    if (marque(v, "$d")) return v["$d"];
    if (!marque(v, "$b")) return std::nullopt;
    const std::string& texte = v["$b"].get_ref<const std::string&>();
    int64_t n = 0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    // The whole text must parse as an int64: "12a", "" or a value beyond the int64 range raise
    // ErreurMetier, quoting at most 40 characters.
    if (ec != std::errc() || fin != texte.data() + texte.size() || texte.empty())
      throw ErreurMetier("Enregistrement reçu illisible : entier « " + texte.substr(0, 40) + " » invalide.");
    return Json(n);
  });
}

// Our JSON objects keep their members sorted, and dump() writes no spaces.
std::string texteCanoniqueTransport(const Json& enregistrement) {
  // Invalid UTF-8 is replaced instead of throwing, so any string still gets a fingerprint.
  return enregistrement.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string empreinteEnregistrement(const Json& enregistrement) {
  return sha256Hex(texteCanoniqueTransport(enregistrement));
}

}  // namespace kivano
