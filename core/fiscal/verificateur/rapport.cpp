/*
 * Turns a verification result into the French text report: a single summary line when there is no
 * anomaly, otherwise a header line followed by one line per anomaly, read from the JSON form of
 * the result.
 */
#include "core/fiscal/verificateur/rapport.h"

#include "core/commun/json_acces.h"

namespace kivano {

std::string texteRapport(const ResultatIntegrite& r) {
  const Json j = r.versJson();
  std::string s;
  if (r.ok())
    return "Chaînes intègres : " + std::to_string(r.verifies) + " élément(s) vérifié(s) — aucune anomalie.\n";
  s = "Falsification détectée : " + std::to_string(r.anomalies.size()) + " anomalie(s) sur " +
      std::to_string(r.verifies) + " élément(s).\n";
  // Anomaly lines come from the errors array of the JSON form; a null sequence number prints as a
  // dash.
  for (const auto& e : j["errors"]) {
    const Json& n = e["sequenceNumber"];
    s += "  " + e["libelle"].get<std::string>() + " #" + (n.is_null() ? "—" : valeurEnTexte(n)) + " — " +
         e["kind"].get<std::string>() + " : " + e["detail"].get<std::string>() + "\n";
  }
  return s;
}

}  // namespace kivano
