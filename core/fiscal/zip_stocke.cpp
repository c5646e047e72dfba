/*
 * Writes ZIP archives of stored entries and reads them back. EcrivainZip writes each entry's local
 * header and then its bytes, remembering the entry's name, CRC, size and offset. `terminer` must
 * then be called once, after the last entry, to write the central directory and end record from
 * that list. Fixed time and date fields keep the bytes identical for identical content. LecteurZip
 * finds the end record in the last 22 bytes, walks the central directory, checks each local header
 * and works out where each entry's data starts, which `lire` then streams.
 */
#include "core/fiscal/zip_stocke.h"

#include <array>
#include <stdexcept>

namespace kivano {
namespace {

// Built once, on the first call, as the byte-wise lookup table of the reflected CRC-32 that ZIP
// headers carry.
const std::array<uint32_t, 256>& tableCrc() {
  static const std::array<uint32_t, 256> t = [] {
    std::array<uint32_t, 256> r{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      r[i] = c;
    }
    return r;
  }();
  return t;
}

// ZIP fields are little-endian: low byte first.
void u16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void u32(std::string& s, uint32_t v) {
  u16(s, static_cast<uint16_t>(v & 0xffff));
  u16(s, static_cast<uint16_t>(v >> 16));
}
uint16_t l16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t l32(const unsigned char* p) { return l16(p) | (static_cast<uint32_t>(l16(p + 2)) << 16); }

// Largest value a 32-bit size or offset field can hold.
constexpr uint64_t kMax = 0xFFFFFFFFull;

}  // namespace

// The inversion on entry and exit lets calls chain: feeding "ab" in two calls from 0 gives the
// same CRC as one call on "ab". With n = 0, `crc` comes back unchanged.
uint32_t crc32Maj(uint32_t crc, const char* octets, size_t n) {
  const auto& t = tableCrc();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = t[(crc ^ static_cast<unsigned char>(octets[i])) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// The limits are checked before anything is written, so an oversize entry leaves the stream
// untouched. Otherwise the entry is listed for the central directory at the current offset.
void EcrivainZip::entete(const std::string& nom, uint32_t crc, uint64_t taille) {
  if (taille > kMax || position_ > kMax || nom.size() > 0xffff)
    throw std::runtime_error("archive trop volumineuse pour un ZIP sans extension 64 bits");
  entrees_.push_back({nom, crc, static_cast<uint32_t>(taille), static_cast<uint32_t>(position_)});
  std::string h;
  u32(h, 0x04034b50);
  u16(h, 20);  // version needed
  u16(h, 0);   // flags
  u16(h, 0);   // stored
  u16(h, 0);   // time
  u16(h, 33);  // date: 1 January 1980
  u32(h, crc);
  u32(h, static_cast<uint32_t>(taille));
  u32(h, static_cast<uint32_t>(taille));
  u16(h, static_cast<uint16_t>(nom.size()));
  u16(h, 0);
  h += nom;
  sortie_.write(h.data(), static_cast<std::streamsize>(h.size()));
  // Counts the data bytes as well, so the caller must write exactly `taille` bytes right after the
  // header, or every later offset is wrong.
  position_ += h.size() + taille;
}

void EcrivainZip::texte(const std::string& nom, std::string_view contenu) {
  entete(nom, crc32Maj(0, contenu.data(), contenu.size()), contenu.size());
  sortie_.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
}

// The header is written first with the given CRC, which is never recomputed here. The file is then
// copied in 64 KiB blocks. A byte count that differs from `taille` throws, but only after the
// header and the copied bytes are already in the stream.
void EcrivainZip::fichier(const std::string& nom, const std::filesystem::path& source, uint64_t taille,
                          uint32_t crc) {
  entete(nom, crc, taille);
  std::ifstream in(source, std::ios::binary);
  std::vector<char> bloc(1 << 16);
  uint64_t copie = 0;
  while (in) {
    in.read(bloc.data(), static_cast<std::streamsize>(bloc.size()));
    const auto n = in.gcount();
    if (n <= 0) break;
    sortie_.write(bloc.data(), n);
    copie += static_cast<uint64_t>(n);
  }
  if (copie != taille) throw std::runtime_error("fichier de travail de l’archive tronqué : " + nom);
}

// Writes one central entry per local header, with the same fields, and then the end record. The
// directory starts at `position_`, the offset just past the last entry's data.
void EcrivainZip::terminer() {
  std::string d;
  for (const auto& e : entrees_) {
    u32(d, 0x02014b50);
    u16(d, 20);  // made by
    u16(d, 20);  // needed
    u16(d, 0);
    u16(d, 0);
    u16(d, 0);
    u16(d, 33);
    u32(d, e.crc);
    u32(d, e.taille);
    u32(d, e.taille);
    u16(d, static_cast<uint16_t>(e.nom.size()));
    u16(d, 0);  // extra
    u16(d, 0);  // comment
    u16(d, 0);  // disk
    u16(d, 0);  // internal attributes
    u32(d, 0);  // external attributes
    u32(d, e.decalage);
    d += e.nom;
  }
  if (position_ + d.size() > kMax)
    throw std::runtime_error("archive trop volumineuse pour un ZIP sans extension 64 bits");
  std::string fin;
  u32(fin, 0x06054b50);
  u16(fin, 0);
  u16(fin, 0);
  u16(fin, static_cast<uint16_t>(entrees_.size()));
  u16(fin, static_cast<uint16_t>(entrees_.size()));
  u32(fin, static_cast<uint32_t>(d.size()));
  u32(fin, static_cast<uint32_t>(position_));
  u16(fin, 0);
  sortie_.write(d.data(), static_cast<std::streamsize>(d.size()));
  sortie_.write(fin.data(), static_cast<std::streamsize>(fin.size()));
  sortie_.flush();
  // Stream state is checked only here, after the flush, so a failed write from any earlier entry
  // surfaces at this point.
  if (!sortie_) throw std::runtime_error("écriture de l’archive interrompue");
}

// The end record is read from exactly the last 22 bytes, its size with no archive comment. An
// archive carrying a comment is therefore rejected.
LecteurZip::LecteurZip(const std::filesystem::path& fichier) : f_(fichier, std::ios::binary) {
  if (!f_) throw std::runtime_error("fichier introuvable ou illisible");
  f_.seekg(0, std::ios::end);
  const auto taille = static_cast<uint64_t>(f_.tellg());
  unsigned char fin[22];
  if (taille < 22) throw std::runtime_error("ZIP invalide : enregistrement de fin introuvable");
  f_.seekg(static_cast<std::streamoff>(taille - 22));
  f_.read(reinterpret_cast<char*>(fin), 22);
  if (!f_ || l32(fin) != 0x06054b50)
    throw std::runtime_error("ZIP invalide : enregistrement de fin introuvable");
  // End-record fields: entry count at offset 10, directory size at 12 and directory start at 16.
  const uint16_t nombre = l16(fin + 10);
  const uint32_t tailleDir = l32(fin + 12), debutDir = l32(fin + 16);
  // The directory must end before the end record. The sum is taken in 64 bits so it cannot wrap.
  if (static_cast<uint64_t>(debutDir) + tailleDir > taille - 22)
    throw std::runtime_error("ZIP invalide : entrée centrale corrompue");
  std::string dir(tailleDir, '\0');
  f_.seekg(debutDir);
  f_.read(dir.data(), tailleDir);
  const auto* p = reinterpret_cast<const unsigned char*>(dir.data());
  size_t i = 0;
  // Each central entry is 46 fixed bytes followed by its name, extra field and comment. Both the
  // fixed part and the variable lengths are bounds-checked against the directory read.
  for (uint16_t k = 0; k < nombre; ++k) {
    if (i + 46 > dir.size() || l32(p + i) != 0x02014b50)
      throw std::runtime_error("ZIP invalide : entrée centrale corrompue");
    EntreeZip e;
    e.methode = l16(p + i + 10);
    e.crc = l32(p + i + 16);
    e.tailleCompressee = l32(p + i + 20);
    e.taille = l32(p + i + 24);
    const uint16_t n = l16(p + i + 28), x = l16(p + i + 30), c = l16(p + i + 32);
    const uint32_t local = l32(p + i + 42);
    if (i + 46 + n + x + c > dir.size()) throw std::runtime_error("ZIP invalide : entrée centrale corrompue");
    e.nom.assign(dir.data() + i + 46, n);
    i += 46 + n + x + c;
    // The data start comes from the local header's own name and extra lengths, at offsets 26 and
    // 28, because these may differ from the central entry.
    unsigned char h[30];
    f_.seekg(local);
    f_.read(reinterpret_cast<char*>(h), 30);
    if (!f_ || l32(h) != 0x04034b50)
      throw std::runtime_error("ZIP invalide : entrée locale corrompue — " + e.nom);
    e.debutDonnees = local + 30 + l16(h + 26) + l16(h + 28);
    // The entry's data must end before the central directory starts.
    if (e.debutDonnees + e.tailleCompressee > debutDir)
      throw std::runtime_error("ZIP invalide : entrée hors du fichier — " + e.nom);
    entrees_.push_back(std::move(e));
  }
}

// Linear search; with duplicate names, the first listed entry wins.
const EntreeZip* LecteurZip::trouver(const std::string& nom) const {
  for (const auto& e : entrees_)
    if (e.nom == nom) return &e;
  return nullptr;
}

// Only method 0 (stored) is read. clear() resets an end-of-file state left by earlier reads before
// seeking. A short read throws; `bloc` returning false stops early without error.
void LecteurZip::lire(const EntreeZip& e, const std::function<bool(std::string_view)>& bloc) {
  if (e.methode != 0) throw std::runtime_error("entrée compressée non prise en charge — " + e.nom);
  f_.clear();
  f_.seekg(static_cast<std::streamoff>(e.debutDonnees));
  std::vector<char> tampon(1 << 16);
  uint64_t reste = e.tailleCompressee;
  while (reste > 0) {
    const auto n = static_cast<std::streamsize>(std::min<uint64_t>(reste, tampon.size()));
    f_.read(tampon.data(), n);
    if (f_.gcount() != n) throw std::runtime_error("lecture interrompue — " + e.nom);
    reste -= static_cast<uint64_t>(n);
    if (!bloc(std::string_view(tampon.data(), static_cast<size_t>(n)))) return;
  }
}

// The cap is checked on the compressed size before any read. For stored entries that size equals
// the data size.
std::string LecteurZip::lireTout(const EntreeZip& e, size_t plafond) {
  if (e.tailleCompressee > plafond) throw std::runtime_error("entrée trop volumineuse — " + e.nom);
  std::string s;
  lire(e, [&](std::string_view b) {
    s.append(b);
    return true;
  });
  return s;
}

}  // namespace kivano
