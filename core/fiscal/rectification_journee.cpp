/*
 * Finds daily closures (Z) whose last ticket falls on a later business day than the sealed period,
 * and journals a JOURNEE_RECTIFIEE entry for each one without touching the closure.
 * rectificationsDuJournal indexes existing rectifications by closureSeq so a Z is rectified only
 * once. rectifierJourneesTardives gathers candidates in one read transaction, then checks each
 * with refusRectification before writing through the context's journal. Days are YYYY-MM-DD text
 * compared as strings, and the signing day is taken in local time.
 */
#include "core/fiscal/rectification_journee.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"

namespace kivano {

namespace {

// Milliseconds are cut to seconds and converted with localtime_r. The buffer is far longer than
// the ten characters written.
std::string dateLocale(int64_t epochMs) {
  const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
  std::tm l{};
  localtime_r(&t, &l);
  char tampon[48];
  std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02d", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday);
  return tampon;
}

// Only the shape is checked: a month of 13 would pass.
bool estDate(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

}  // namespace

// Checks run in order: no tickets covered, already rectified, not a later date, then after the
// signing day. The new day must fall after the period and no later than the local day the Z was
// signed. An unreadable createdAtUtc is refused.
std::optional<std::string> refusRectification(const Json& z, const std::string& nouvelle,
                                              bool dejaRectifiee) {
  if (!entierOpt(z, "seqTo"))
    return "Cette clôture ne couvre aucun ticket : il n’y a aucune vente à redater.";
  if (dejaRectifiee)
    return "La journée de cette clôture a déjà été rectifiée : une rectification ne se refait pas.";
  if (!estDate(nouvelle) || nouvelle <= texteDe(z, "period"))
    return "La nouvelle journée doit être une date (AAAA-MM-JJ) postérieure à la journée scellée.";
  const auto signee = lireIso(texteDe(z, "createdAtUtc"));
  if (!signee || nouvelle > dateLocale(*signee))
    return "La nouvelle journée ne peut pas être postérieure au jour où la clôture a été signée.";
  return std::nullopt;
}

Json rectificationsDuJournal(BaseLocale& base) {
  Json r = Json::object();
  base.lire({magasins::JET}, [&](Transaction& t) {
    // The raw text is searched for the event name before any parsing, to avoid parsing every
    // entry. Binary records are skipped, and returning true keeps the scan going.
    t.parcourirTextes(magasins::JET, Plage::tout(), [&](std::string_view texte, bool binaire) {
      if (binaire || texte.find("JOURNEE_RECTIFIEE") == std::string_view::npos) return true;
      try {
        const Json e = Json::parse(texte);
        // The name may appear inside another entry's payload, so the type is checked again after
        // parsing.
        if (texteDe(e, "eventType") != "JOURNEE_RECTIFIEE") return true;
        Json p = Json::parse(texteDe(e, "payloadCanonical"));
        p["occurredAtUtc"] = valeurOuNul(e, "occurredAtUtc");
        const std::string seq = valeurEnTexteDe(p, "closureSeq");
        // Only the first entry the scan meets for each closureSeq is kept, so later ones for the
        // same Z are ignored.
        if (!seq.empty() && !r.contains(seq)) r[seq] = p;
      } catch (const std::exception&) {
      }
      return true;
    });
  });
  return r;
}

int rectifierJourneesTardives(ContexteCloture& c) {
  int faites = 0;
  try {
    // Any exception thrown below is caught and logged, and the count reached so far is returned.
    const Json deja = rectificationsDuJournal(c.base);
    // Only a Z signed after its day can be late; their last tickets are read in one go.
    std::vector<std::pair<Json, Json>> candidats;
    c.base.lire({magasins::CLOSURES, magasins::TICKETS}, [&](Transaction& t) {
      t.parcourir(magasins::CLOSURES, Plage::tout(), [&](const Json&, const Json& z) {
        const auto seqTo = entierOpt(z, "seqTo");
        const auto signee = lireIso(texteDe(z, "createdAtUtc"));
        // Skipped here: a Z with no seqTo, an unreadable signing time, a Z signed on or before its
        // own day, and a Z already rectified.
        if (!seqTo || !signee || dateLocale(*signee) <= texteDe(z, "period") ||
            deja.contains(valeurEnTexteDe(z, "closureSeq")))
          return true;
        // seqTo is the Z's last ticket number. When that ticket is not found, the Z is dropped.
        if (auto ticket = t.get(magasins::TICKETS, Json(*seqTo))) candidats.emplace_back(z, *ticket);
        return true;
      });
    });
    for (const auto& [z, ticket] : candidats) {
      const std::string cle = valeurEnTexteDe(z, "closureSeq");
      const auto quand = lireIso(texteDe(ticket, "timestampUtc"));
      if (!quand) continue;
      // The business day of the last ticket comes from the context's jourCommercial. A Z whose new
      // day is not later than its period is left alone.
      const std::string nouvelle = c.jourCommercial(*quand);
      if (nouvelle <= texteDe(z, "period")) continue;
      // dejaRectifiee is passed as false because rectified closures were filtered out above.
      if (auto refus = refusRectification(z, nouvelle, false)) {
        consoleErreur("fiscal", "Z " + cle + " : rectification de journée refusée : " + *refus);
        continue;
      }
      // Entries are written after the read transaction has ended, one per accepted Z, each with
      // apresCloture set to true.
      c.journal("JOURNEE_RECTIFIEE", Json{{"registerId", valeurOuNul(z, "registerId")},
                                          {"closureSeq", valeurOuNul(z, "closureSeq")},
                                          {"closureHash", valeurOuNul(z, "hash")},
                                          {"seqFrom", valeurOuNul(z, "seqFrom")},
                                          {"seqTo", valeurOuNul(z, "seqTo")},
                                          {"ancienne", valeurOuNul(z, "period")},
                                          {"nouvelle", nouvelle},
                                          {"motif", MOTIF_JOURNEE_TARDIVE},
                                          {"apresCloture", true}});
      ++faites;
    }
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("rectification des journées interrompue : ") + e.what());
  }
  return faites;
}

}  // namespace kivano
