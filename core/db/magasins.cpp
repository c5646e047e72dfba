/*
 * Implements the store accessors on top of BaseLocale. Magasin wraps one store name, and the free
 * functions fix the store for each fiscal family. Single reads and whole reads go straight to
 * BaseLocale; index reads, clears and the archive bytes run inside an explicit transaction limited
 * to their one store. The fiscal families share apres() for their incremental reads, and the JET
 * family picks its store through journal().
 */
#include "core/db/magasins.h"

#include <algorithm>

#include "core/commun/json_acces.h"

namespace kivano {

std::vector<Json> Magasin::parIndex(const std::string& index, const Plage& plage) {
  return base_.lire({nom_}, [&](Transaction& t) { return t.parIndex(nom_, index, plage); });
}

void Magasin::clear() {
  base_.ecrire({nom_}, [&](Transaction& t) { t.clear(nom_); });
}

namespace {
// Key order is numeric order for integer sequence keys.
std::vector<Json> apres(BaseLocale& base, const char* magasin, int64_t seq) {
  // Shared by every ...AfterSeq function: a range read over the store key from seq upward, relying
  // on the integer key order noted above.
  return base.all(magasin, Plage::auDessus(Json(seq), true));
}
const char* journal(bool formation) { return formation ? magasins::JET_TRAINING : magasins::JET; }
}  // namespace

std::optional<Json> getTicket(BaseLocale& base, int64_t sequenceNumber) {
  return base.get(magasins::TICKETS, Json(sequenceNumber));
}
std::vector<Json> allTickets(BaseLocale& base) { return base.all(magasins::TICKETS); }
std::vector<Json> ticketsAfterSeq(BaseLocale& base, int64_t seq) {
  return apres(base, magasins::TICKETS, seq);
}
std::optional<Json> dernierTicket(BaseLocale& base) {
  // One record is read from the end of the key order; an empty store yields nullopt.
  auto r = base.all(magasins::TICKETS, {}, 1, true);
  if (r.empty()) return std::nullopt;
  return r.front();
}
std::vector<Json> ticketsDuClient(BaseLocale& base, const std::string& customerId) {
  return Magasin(base, magasins::TICKETS).parIndex("by-customer", Plage::seule(customerId));
}
std::vector<Json> allClosures(BaseLocale& base) { return base.all(magasins::CLOSURES); }
std::vector<Json> closuresAfterSeq(BaseLocale& base, int64_t seq) {
  return apres(base, magasins::CLOSURES, seq);
}
std::vector<Json> allPeriodicClosures(BaseLocale& base) { return base.all(magasins::PERIODIC_CLOSURES); }
std::vector<Json> periodicClosuresAfterSeq(BaseLocale& base, int64_t seq) {
  return apres(base, magasins::PERIODIC_CLOSURES, seq);
}
std::vector<Json> allJetEntries(BaseLocale& base, bool formation) { return base.all(journal(formation)); }
std::vector<Json> jetEntriesAfterSeq(BaseLocale& base, int64_t seq, bool formation) {
  return apres(base, journal(formation), seq);
}

std::vector<Json> toutesArchivesLocales(BaseLocale& base) {
  auto archives = base.all(magasins::FISCAL_ARCHIVES);
  auto seq = [](const Json& a) { return entierOu(a, "archiveSeq"); };
  auto cree = [](const Json& a) { return texteDe(a, "createdAtUtc"); };
  // Stable sort, newest first: archiveSeq descending, then createdAtUtc compared as text. For
  // example seqs 3, 5, 5 put both 5s first with the later createdAtUtc ahead, and records equal on
  // both keys keep their store order.
  std::stable_sort(archives.begin(), archives.end(), [&](const Json& a, const Json& b) {
    if (seq(a) != seq(b)) return seq(a) > seq(b);
    return cree(a) > cree(b);
  });
  return archives;
}

std::optional<Json> getArchiveLocale(BaseLocale& base, const std::string& zipSha256) {
  return base.get(magasins::FISCAL_ARCHIVES, zipSha256);
}

void putArchiveOctets(BaseLocale& base, const std::string& zipSha256, const std::vector<uint8_t>& octets) {
  base.ecrire({magasins::ARCHIVE_OCTETS},
              [&](Transaction& t) { t.putOctets(magasins::ARCHIVE_OCTETS, zipSha256, octets); });
}

std::optional<std::vector<uint8_t>> getArchiveOctets(BaseLocale& base, const std::string& zipSha256) {
  return base.lire({magasins::ARCHIVE_OCTETS},
                   [&](Transaction& t) { return t.getOctets(magasins::ARCHIVE_OCTETS, zipSha256); });
}

}  // namespace kivano
