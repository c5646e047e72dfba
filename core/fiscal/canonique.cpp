/*
 * Turns a Json value into one fixed text for hashing and signing: ecrire walks the value, numbers
 * get their shortest round-trip digits and strings minimal escapes, object keys are sorted by
 * UTF-16 code units, discarded members are dropped and binary values refused. normaliserMontants
 * rewrites integers held under amount names as decimal text, and lireMontant reads them back in
 * either form. Signing derives the Ed25519 pair from a hex seed on every call, signs the ASCII
 * hash text and wipes the secret. Verification checks hex shapes first and answers false instead
 * of throwing.
 */
#include "core/fiscal/canonique.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/commun/texte.h"

namespace kivano {

namespace {

const char* const kHex = "0123456789abcdef";

void ajouterU16(std::string& out, uint32_t unite) {
  out += "\\u";
  out += kHex[(unite >> 12) & 0xF];
  out += kHex[(unite >> 8) & 0xF];
  out += kHex[(unite >> 4) & 0xF];
  out += kHex[unite & 0xF];
}

// Decodes one UTF-8 sequence at s[i] (surrogate code points accepted, as a
// string may carry a lone surrogate encoded the generalised way). Returns the
// length read, 0 when the bytes are not UTF-8.
size_t decoderUtf8(std::string_view s, size_t i, uint32_t& cp) {
  // ASCII bytes return at once; a lead byte sets the sequence length, its payload bits and the
  // smallest code point that length may encode.
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not UTF-8.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms fail the min check (C0 80 would give 0 < 0x80), and lead bytes F5 and above
  // decode past 0x10FFFF and fail as well.
  if (cp < min || cp > 0x10FFFF) return 0;
  return n;
}

void ecrireTexte(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII is copied with only the quote and backslash escaped; 0x7F also falls here
    // and is copied as is.
    if (c >= 0x20 && c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20) {
      switch (c) {
        case 0x08:
          out += "\\b";
          break;
        case 0x0C:
          out += "\\f";
          break;
        case 0x0A:
          out += "\\n";
          break;
        case 0x0D:
          out += "\\r";
          break;
        case 0x09:
          out += "\\t";
          break;
        default:
          ajouterU16(out, c);
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = decoderUtf8(s, i, cp);
    if (n == 0) throw ErreurCanonique("canonicalJson: texte UTF-8 invalide");
    // Surrogate code points reach here only from their 3-byte encodings, which decoderUtf8
    // accepts.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate followed by a low one is one character: written as itself.
      uint32_t suivant = 0;
      size_t m = 0;
      if (cp <= 0xDBFF && i + n < s.size() && (m = decoderUtf8(s, i + n, suivant)) != 0 &&
          suivant >= 0xDC00 && suivant <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as one
        // 4-byte sequence.
        ajouterUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (suivant - 0xDC00));
        i += n + m;
        continue;
      }
      // A lone or out-of-order surrogate is written as an escape, so the output stays valid UTF-8.
      ajouterU16(out, cp);
      i += n;
      continue;
    }
    // Any other valid sequence is copied byte for byte.
    out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
}

// Key order: UTF-16 code units ascending. UTF-8 byte order is code point
// order, which differs only between U+E000..U+FFFF and the supplementary planes.
std::u16string versUtf16(std::string_view s) {
  std::u16string r;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    size_t n = decoderUtf8(s, i, cp);
    // A byte that is not UTF-8 counts as one unit of its own value, so sorting never throws;
    // ecrireTexte still refuses such a key when it writes it.
    if (n == 0) {
      cp = static_cast<unsigned char>(s[i]);
      n = 1;
    }
    // Supplementary code points become a surrogate pair: U+1F600 gives D83D DE00, which sorts
    // below U+E000..U+FFFF.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return r;
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool avantUtf16(const std::string* a, const std::string* b) {
  // For two ASCII keys, byte order and UTF-16 order agree, so the conversion is skipped.
  if (ascii(*a) && ascii(*b)) return *a < *b;
  return versUtf16(*a) < versUtf16(*b);
}

// Gives binary and discarded values their names for the refusal text; every other type uses the
// library's own type name.
std::string nomType(const Json& v) {
  switch (v.type()) {
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      return "undefined";
    default:
      return v.type_name();
  }
}

// Always throws; the style only picks the wording.
void refuser(const Json& v, StyleRefus style) {
  if (style == StyleRefus::Archive)
    throw ErreurCanonique("canonicalJson: type non sérialisable (" + nomType(v) + ")");
  throw ErreurCanonique("canonicalJson: type non supporté: " + nomType(v));
}

// The shortest digits that read back as the same double, laid out the way a
// JSON writer lays out a number: plain from 1e-6 up to 1e21, exponent beyond
// ("1e-7", "1.5e+21"), -0 as 0.
void ecrireNombre(std::string& out, double d) {
  // NaN and infinities have no JSON form.
  if (!std::isfinite(d)) throw ErreurCanonique("canonicalJson: nombre non fini interdit");
  // Both 0 and -0 compare equal to 0, and both are written as 0.
  if (d == 0) {
    out += '0';
    return;
  }
  char tampon[64];
  // Scientific form with no precision gives the shortest digits that read back as d.
  auto [fin, ec] = std::to_chars(tampon, tampon + sizeof tampon, d, std::chars_format::scientific);
  std::string_view sci(tampon, static_cast<size_t>(fin - tampon));  // "-1.2345e+17"
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string chiffres;
  for (char c : sci.substr(0, e))
    if (c != '.') chiffres += c;
  int exposant = 0;
  // Skips a '+' sign but keeps '-', so "1e-07" yields -7.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exposant);
  const int k = static_cast<int>(chiffres.size());
  const int n = exposant + 1;  // position of the decimal point
  // 100 is "1e+02": k = 1 and n = 3, so "1" is followed by two zeros.
  if (k <= n && n <= 21) {
    out += chiffres;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(chiffres, 0, static_cast<size_t>(n));
    out += '.';
    out.append(chiffres, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += chiffres;
  } else {
    // 1e-7 has n = -6 and 1.5e21 has n = 22, both outside the plain ranges, so they become "1e-7"
    // and "1.5e+21".
    out += chiffres[0];
    if (k > 1) {
      out += '.';
      out.append(chiffres, 1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(n - 1));
  }
}

void ecrire(std::string& out, const Json& v, StyleRefus style) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      // Integers keep their exact digits through to_string and never pass through a double.
      out += std::to_string(v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      ecrireNombre(out, v.get<double>());
      return;
    case Json::value_t::string:
      ecrireTexte(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool premier = true;
      for (const auto& e : v) {
        if (!premier) out += ',';
        premier = false;
        ecrire(out, e, style);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> membres;
      membres.reserve(v.size());
      bool toutAscii = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Discarded members are left out of the text, which is how an absent field disappears.
        if (it.value().is_discarded()) continue;
        membres.emplace_back(&it.key(), &it.value());
        toutAscii = toutAscii && ascii(it.key());
      }
      // The underlying map is already in byte order, which is the right order for ASCII keys.
      if (!toutAscii)
        std::stable_sort(membres.begin(), membres.end(),
                         [](const auto& a, const auto& b) { return avantUtf16(a.first, b.first); });
      out += '{';
      bool premier = true;
      for (const auto& [cle, val] : membres) {
        if (!premier) out += ',';
        premier = false;
        ecrireTexte(out, *cle);
        out += ':';
        ecrire(out, *val, style);
      }
      out += '}';
      return;
    }
    default:
      // Binary values, and discarded values found inside an array, are refused here.
      refuser(v, style);
  }
}

bool finitPar(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

// Odd length or any non-hex digit gives an empty vector; "0aFf" gives {0x0a, 0xff}.
std::vector<uint8_t> decoderHexa(std::string_view texte) {
  std::vector<uint8_t> r;
  if (texte.size() % 2) return {};
  r.reserve(texte.size() / 2);
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < texte.size(); i += 2) {
    int h = val(texte[i]), l = val(texte[i + 1]);
    if (h < 0 || l < 0) return {};
    r.push_back(static_cast<uint8_t>(h * 16 + l));
  }
  return r;
}

void initialiserSodium() {
  // A function-local static is initialised once even with several threads; a failed init is
  // remembered and throws on every call.
  static const bool pret = sodium_init() >= 0;
  if (!pret) throw std::runtime_error("libsodium indisponible");
}

}  // namespace

std::string texteCanonique(const Json& valeur, StyleRefus style) {
  std::string out;
  // This is only an initial capacity; the text grows as needed.
  out.reserve(1024);
  // A discarded value at the top has no text and is refused; below the top, discarded object
  // members are dropped instead.
  if (valeur.is_discarded()) refuser(valeur, style);
  ecrire(out, valeur, style);
  return out;
}

void ajouterTexteCanonique(std::string& out, std::string_view texte) { ecrireTexte(out, texte); }

bool estNomMontant(std::string_view nom) {
  // Names ending in "MilliCents" also end in "Cents" and are covered by that test.
  return finitPar(nom, "Cents") || finitPar(nom, "Milli") || finitPar(nom, "Ppm");
}

std::string texteMontant(int64_t montant) { return std::to_string(montant); }

bool lireMontant(const Json& v, int64_t& sortie) {
  if (v.is_number_integer()) {
    // Unsigned values above INT64_MAX do not fit the output and are refused.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    sortie = v.get<int64_t>();
    return true;
  }
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  const char* debut = s.data();
  const char* fin = s.data() + s.size();
  // Each value is accepted in only one text form: "-150" reads as -150, while "", "-", "-0",
  // "007", "+5" and " 1" are refused.
  if (s.empty() || s == "-0") return false;
  // Decimal digits with an optional leading minus, no leading zero.
  const size_t chiffres = s[0] == '-' ? 1 : 0;
  if (s.size() == chiffres) return false;
  if (s[chiffres] == '0' && s.size() > chiffres + 1) return false;
  for (size_t i = chiffres; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  // Digits that overflow int64_t make from_chars fail, so the result is false.
  auto [p, ec] = std::from_chars(debut, fin, sortie);
  return ec == std::errc() && p == fin;
}

namespace {
Json texteEntier(const Json& e) {
  // The unsigned branch keeps values above INT64_MAX exact.
  return e.is_number_unsigned() ? Json(std::to_string(e.get<uint64_t>()))
                                : Json(texteMontant(e.get<int64_t>()));
}
}  // namespace

Json normaliserMontantNomme(std::string_view nom, const Json& v) {
  if (estNomMontant(nom)) {
    // Only integers change; a double under an amount name is returned unchanged.
    if (v.is_number_integer()) return texteEntier(v);
    if (v.is_array()) {
      Json a = Json::array();
      // In an array under an amount name, integer elements become text and anything else is
      // normalised as a nested value.
      for (const auto& e : v) a.push_back(e.is_number_integer() ? texteEntier(e) : normaliserMontants(e));
      return a;
    }
  }
  // Values under other names are only walked for nested amounts.
  if (v.is_object() || v.is_array()) return normaliserMontants(v);
  return v;
}

Json normaliserMontants(const Json& valeur) {
  if (valeur.is_array()) {
    Json r = Json::array();
    for (const auto& e : valeur) r.push_back(normaliserMontants(e));
    return r;
  }
  // Scalars outside an amount name come back unchanged.
  if (!valeur.is_object()) return valeur;
  Json r = Json::object();
  for (auto it = valeur.begin(); it != valeur.end(); ++it)
    r[it.key()] = normaliserMontantNomme(it.key(), it.value());
  return r;
}

bool estHexa(std::string_view texte, size_t longueur) {
  // Requires the exact length and hex digits in either case.
  if (texte.size() != longueur) return false;
  return std::all_of(texte.begin(), texte.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string enMinuscules(std::string_view texte) {
  // Only ASCII letters change; every other byte passes through.
  std::string r(texte);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

namespace {
struct PaireCles {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  // The secret key is wiped whenever the pair leaves scope, including when an exception unwinds
  // past it.
  ~PaireCles() { sodium_memzero(sk, sizeof sk); }
};

void derivePaire(std::string_view privateKeyHex, PaireCles& paire) {
  // 64 hex digits decode to the 32-byte seed that libsodium's seed derivation reads.
  if (!estHexa(privateKeyHex, 64)) throw std::invalid_argument("clé privée mal formée");
  initialiserSodium();
  auto seed = decoderHexa(privateKeyHex);
  crypto_sign_seed_keypair(paire.pk, paire.sk, seed.data());
  // The decoded copy of the seed is wiped once the pair holds the keys.
  sodium_memzero(seed.data(), seed.size());
}
}  // namespace

std::string signerHash(std::string_view hashHex, std::string_view privateKeyHex) {
  PaireCles paire;
  derivePaire(privateKeyHex, paire);
  uint8_t sig[crypto_sign_BYTES];
  // The message is the 64 ASCII bytes of the hash text, not the 32 bytes it encodes.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(hashHex.data()), hashHex.size(),
                       paire.sk);
  // The 64 signature bytes give 128 lowercase hex digits.
  return hexa(sig, sizeof sig);
}

std::string clePubliqueDepuisSeed(std::string_view privateKeyHex) {
  PaireCles paire;
  derivePaire(privateKeyHex, paire);
  return hexa(paire.pk, sizeof paire.pk);
}

bool verifierSignature(std::string_view hashHex, std::string_view signatureHex,
                       std::string_view publicKeyHex) {
  // The shapes are checked first, so the decoded key and signature always have the 32 and 64 bytes
  // libsodium reads.
  if (!estHexa(signatureHex, 128) || !estHexa(publicKeyHex, 64)) return false;
  try {
    initialiserSodium();
  } catch (...) {
    return false;
  }
  auto sig = decoderHexa(signatureHex);
  auto pk = decoderHexa(publicKeyHex);
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(hashHex.data()),
                                     hashHex.size(), pk.data()) == 0;
}

}  // namespace kivano
