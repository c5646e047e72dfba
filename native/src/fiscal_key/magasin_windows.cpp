/*
 * Implements the Windows Credential Manager store: each entry is a generic credential whose target
 * name is the entry's target name and whose user name is the account, both converted from UTF-8 to
 * UTF-16. The secret is kept as UTF-16 without a terminator and converted back to UTF-8 on read;
 * invalid input in either direction throws EchecMagasin. Credential buffers returned by or handed
 * to the API are zeroed before release.
 */
#include "native/src/fiscal_key/magasin_windows.h"

#include <wincred.h>
#include <windows.h>

#include <string>
#include <vector>

namespace kivano {
namespace {

// Reports only the numeric Win32 code.
std::string messageSysteme(DWORD code) {
  return "erreur Windows " + std::to_string(static_cast<unsigned long>(code));
}

std::wstring large(const std::string& s) {
  // An empty input returns at once: a zero length would make the size query return 0, which the
  // check below reads as invalid UTF-8.
  if (s.empty()) return {};
  // The first call, with no buffer, returns the needed count of UTF-16 units; the second fills a
  // string of that size.
  int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) throw EchecMagasin("texte UTF-8 invalide");
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), r.data(), n);
  return r;
}

std::string etroit(const wchar_t* s, std::size_t longueur) {
  if (longueur == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, static_cast<int>(longueur), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) throw EchecMagasin("secret UTF-16 invalide");
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, static_cast<int>(longueur), r.data(), n, nullptr,
                      nullptr);
  return r;
}

}  // namespace

void MagasinWindows::ouvrir(const EntreeSecret& entree) {
  if (entree.compte.empty()) throw EchecMagasin("compte vide");
  (void)large(entree.cible());
}

std::optional<std::string> MagasinWindows::lire(const EntreeSecret& entree) {
  const std::wstring cible = large(entree.cible());
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(cible.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD code = GetLastError();
    // Only ERROR_NOT_FOUND means absent; other failures throw with the code.
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    throw EchecMagasin(messageSysteme(code));
  }
  std::string r;
  try {
    // The blob size is in bytes; dividing by sizeof(wchar_t) gives UTF-16 units, for example 128
    // bytes give 64 units.
    r = etroit(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
               cred->CredentialBlobSize / sizeof(wchar_t));
  } catch (...) {
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    throw;
  }
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return r;
}

void MagasinWindows::ecrire(const EntreeSecret& entree, const std::string& texte) {
  std::wstring cible = large(entree.cible());
  std::wstring utilisateur = large(entree.compte);
  std::wstring secret = large(texte);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = cible.data();
  cred.UserName = utilisateur.data();
  // Size in bytes with no terminator: a 64-character secret takes 128 bytes.
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  BOOL ok = CredWriteW(&cred, 0);
  // The error code is saved before SecureZeroMemory so the wipe cannot change what is reported.
  DWORD code = ok ? 0 : GetLastError();
  SecureZeroMemory(secret.data(), secret.size() * sizeof(wchar_t));
  if (!ok) throw EchecMagasin(messageSysteme(code));
}

}  // namespace kivano
