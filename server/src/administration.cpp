/*
 * Validates and normalizes shop logins, staff codes, e-mails and register ids, then creates or
 * updates shops, owners, staff members, devices and remote commands through `Stockage`. Each
 * function checks its input first and throws `ErreurMetier` with the text to show;
 * `declarerDepotCaisseWeb` is the one that throws `std::invalid_argument` instead. Updates load
 * the record with `commerceExistant` or `membreExistant`, change fields and write it back inside
 * `st.enTransaction`. The same transaction also holds the uniqueness checks and the write.
 * Password and code change dates go through `nouvelleDateChangement`, so they never stay equal or
 * go back. `installerDemo` composes these functions into a setup that can be run again.
 */
#include "server/src/administration.h"

#include <algorithm>
#include <cctype>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "server/src/securite.h"

namespace kivano::backoffice {
namespace {

// The cast to unsigned char keeps bytes of 128 and above, such as UTF-8 letters, out of undefined
// behaviour in `toupper`.
std::string majuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string sansEspaces(const std::string& s) {
  std::string r;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) r.push_back(c);
  return r;
}

// Trims spaces at both ends only: "  ab c " gives "ab c", and an all-space string gives "".
std::string rogner(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// An empty string counts as hex, so callers must check the length themselves, as `estRegisterId`
// does.
bool estHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Accented Latin letters of French names, as UTF-8, and their plain letter.
std::string sansAccents(const std::string& s) {
  static const std::pair<const char*, char> table[] = {
      {"à", 'a'}, {"â", 'a'}, {"ä", 'a'}, {"é", 'e'}, {"è", 'e'}, {"ê", 'e'}, {"ë", 'e'},
      {"î", 'i'}, {"ï", 'i'}, {"ô", 'o'}, {"ö", 'o'}, {"ù", 'u'}, {"û", 'u'}, {"ü", 'u'},
      {"ç", 'c'}, {"ÿ", 'y'}, {"À", 'A'}, {"Â", 'A'}, {"É", 'E'}, {"È", 'E'}, {"Ê", 'E'},
      {"Î", 'I'}, {"Ô", 'O'}, {"Ù", 'U'}, {"Û", 'U'}, {"Ç", 'C'}};
  std::string r;
  // At each position the table entries are tried in order, and the first whole match is replaced
  // by its letter. A byte that matches no entry is copied as is, so other multi-byte characters
  // pass through unchanged.
  for (size_t i = 0; i < s.size();) {
    bool remplace = false;
    for (const auto& [accent, lettre] : table) {
      const std::string a = accent;
      if (s.compare(i, a.size(), a) == 0) {
        r.push_back(lettre);
        i += a.size();
        remplace = true;
        break;
      }
    }
    if (!remplace) r.push_back(s[i++]);
  }
  return r;
}

// Lower-cases letters and digits and turns each run of other characters into one dash. Leading and
// trailing dashes are dropped. For example, "Café démo" becomes "Cafe demo" and then "cafe-demo";
// a name with no letter or digit gives "boutique".
std::string slugDe(const std::string& nom) {
  std::string slug;
  for (unsigned char c : sansAccents(nom)) {
    if (std::isalnum(c))
      slug.push_back(static_cast<char>(std::tolower(c)));
    else if (!slug.empty() && slug.back() != '-')
      slug.push_back('-');
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "boutique" : slug;
}

// Any text other than "patron" or "manager" gets level 1, so `verifierRole` must run first to
// reject unknown roles.
int niveauDuRole(const std::string& role) { return role == "patron" ? 3 : role == "manager" ? 2 : 1; }

void verifierRole(const std::string& role) {
  if (role != "caissier" && role != "manager" && role != "patron")
    throw ErreurMetier("Rôle inconnu : choisissez caissier, manager ou patron.");
}

// Cashiers get no management right; managers and patrons both get catalogue, discount and stock
// writing.
Json matriceParDefaut() {
  const Json gestion = Json::array({"catalogue_ecrire", "remises_ecrire", "stock"});
  return Json{{"caissier", Json::array()}, {"manager", gestion}, {"patron", gestion}};
}

Membre membreExistant(Stockage& st, const std::string& staffId) {
  auto m = st.membreParId(staffId);
  if (!m) throw ErreurMetier("Équipier introuvable : " + staffId + ".");
  return *m;
}

// A new change date, always later than the previous one so that devices notice it.
int64_t nouvelleDateChangement(int64_t ancienne, int64_t maintenant) {
  return std::max(maintenant, ancienne + 1);
}

}  // namespace

// Spaces are removed anywhere, not just trimmed, and the length is checked afterwards. For
// example, " esm oke-4f2a" gives "ESMOKE-4F2A".
std::optional<std::string> normaliserShopLogin(const std::string& brut) {
  const std::string s = majuscules(sansEspaces(brut));
  if (s.size() < 4 || s.size() > 32 || s.find('-') == std::string::npos) return std::nullopt;
  for (char c : s)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '-'))
      return std::nullopt;
  return s;
}

// Unlike the shop login, only the ends are trimmed, so an inner space fails the A-Z/0-9 check. "
// lea " gives "LEA".
std::optional<std::string> normaliserStaffCode(const std::string& brut) {
  const std::string s = majuscules(rogner(brut));
  if (s.size() < 2 || s.size() > 32) return std::nullopt;
  for (char c : s)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))))
      return std::nullopt;
  return s;
}

// Lower-cased after trimming. Accepted only with at most 254 characters, exactly one '@' that is
// neither first nor last, a '.' somewhere after it, and no space or control character.
std::optional<std::string> normaliserEmail(const std::string& brut) {
  std::string s = rogner(brut);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = s.find('@');
  if (s.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= s.size() ||
      s.find('@', at + 1) != std::string::npos || s.find('.', at) == std::string::npos)
    return std::nullopt;
  for (unsigned char c : s)
    if (std::isspace(c) || std::iscntrl(c)) return std::nullopt;
  return s;
}

// 28 characters: the 4 of "REG-" followed by 24 hex digits.
bool estRegisterId(const std::string& t) {
  return t.size() == 28 && t.rfind("REG-", 0) == 0 && estHex(t.substr(4));
}

void verifierMotDePasseNouveau(const std::string& motDePasse) {
  if (motDePasse.size() < 8) throw ErreurMetier("Le mot de passe doit faire au moins 8 caractères.");
  if (motDePasse.size() > 256) throw ErreurMetier("Le mot de passe doit faire au plus 256 caractères.");
}

std::string motDePasseAleatoire() { return base64Url(octetsAleatoires(12)); }

// The raw text is tried as an id first and only then as a normalized shop login, so "demo-4f2a"
// also finds the shop whose login is "DEMO-4F2A".
Commerce commerceExistant(Stockage& st, const std::string& idOuShopLogin) {
  if (auto c = st.commerceParId(idOuShopLogin)) return *c;
  if (auto login = normaliserShopLogin(idOuShopLogin))
    if (auto c = st.commerceParShopLogin(*login)) return *c;
  throw ErreurMetier("Boutique introuvable : " + idOuShopLogin + ".");
}

// All validation and the slow password hashing happen before the transaction. The transaction
// holds only the login uniqueness check and the insert.
Commerce creerCommerce(Stockage& st, const std::string& nom, const std::optional<std::string>& shopLogin,
                       const std::string& motDePasse, bool estCentrale, int64_t maintenant) {
  const std::string nomPropre = rogner(nom);
  if (nomPropre.empty()) throw ErreurMetier("Le nom de la boutique est obligatoire.");
  verifierMotDePasseNouveau(motDePasse);
  Commerce c;
  if (shopLogin) {
    auto login = normaliserShopLogin(*shopLogin);
    if (!login)
      throw ErreurMetier(
          "Identifiant de boutique invalide : 4 à 32 lettres, chiffres ou tirets, avec au moins un tiret "
          "(ex. ESMOKE-4F2A).");
    c.shopLogin = *login;
  } else {
    // Without a login, up to 8 ASCII letters or digits of the accent-stripped name are upper-cased
    // and a random hex suffix is added. For example, "Café démo" gives "CAFEDEMO-" followed by
    // that suffix.
    std::string racine;
    for (unsigned char ch : sansAccents(nomPropre))
      if (std::isalnum(ch) && ch < 128 && racine.size() < 8)
        racine.push_back(static_cast<char>(std::toupper(ch)));
    if (racine.empty()) racine = "BOUTIQUE";
    c.shopLogin = racine + "-" + majuscules(hexAleatoire(2));
  }
  c.id = "com-" + hexAleatoire(10);
  c.nom = nomPropre;
  c.slug = slugDe(nomPropre);
  c.motDePasseHache = hacherMotDePasse(motDePasse);
  c.motDePasseChangeLe = maintenant;
  c.estCentrale = estCentrale;
  c.circuitCentrale = Json{{"circuit", nullptr}, {"factures_recues", false}};
  c.matriceDroits = matriceParDefaut();
  // If the drawn login is already taken, creation fails with the error below rather than drawing
  // again.
  st.enTransaction([&] {
    if (st.commerceParShopLogin(c.shopLogin))
      throw ErreurMetier("Cet identifiant de boutique est déjà pris.");
    st.creerCommerce(c);
  });
  return c;
}

// Every listed shop must exist, given by id or shop login; one unknown shop throws and nothing is
// created. The same shop given twice, by id and by login, is stored once.
Proprietaire creerProprietaire(Stockage& st, const std::string& email, const std::string& motDePasse,
                               const std::vector<std::string>& commerces, int64_t maintenant) {
  auto adresse = normaliserEmail(email);
  if (!adresse) throw ErreurMetier("Adresse e-mail invalide.");
  verifierMotDePasseNouveau(motDePasse);
  Proprietaire p;
  p.id = "prp-" + hexAleatoire(8);
  p.email = *adresse;
  p.motDePasseHache = hacherMotDePasse(motDePasse);
  p.motDePasseChangeLe = maintenant;
  st.enTransaction([&] {
    if (st.proprietaireParEmail(p.email))
      throw ErreurMetier("Un compte existe déjà avec cette adresse e-mail.");
    for (const auto& c : commerces) {
      const std::string id = commerceExistant(st, c).id;
      if (std::find(p.commerces.begin(), p.commerces.end(), id) == p.commerces.end())
        p.commerces.push_back(id);
    }
    st.creerProprietaire(p);
  });
  return p;
}

// Attaching an already attached shop returns without writing, so the call can be repeated.
void rattacherProprietaire(Stockage& st, const std::string& email, const std::string& commerce) {
  st.enTransaction([&] {
    auto p = st.proprietaireParEmail(normaliserEmail(email).value_or(""));
    if (!p) throw ErreurMetier("Aucun compte avec cette adresse e-mail.");
    const std::string id = commerceExistant(st, commerce).id;
    if (std::find(p->commerces.begin(), p->commerces.end(), id) != p->commerces.end()) return;
    p->commerces.push_back(id);
    st.majProprietaire(*p);
  });
}

// A staff code only has to be unique inside its shop. `membresParCode` returns matches from every
// shop, so the loop filters on `commerceId`.
Membre creerMembre(Stockage& st, const std::string& commerce, const std::string& staffCode,
                   const std::string& prenom, const std::optional<std::string>& nom, const std::string& role,
                   const std::string& motDePasse, int64_t maintenant) {
  auto code = normaliserStaffCode(staffCode);
  if (!code) throw ErreurMetier("Identifiant équipier invalide : 2 à 32 lettres ou chiffres, sans tiret.");
  if (rogner(prenom).empty()) throw ErreurMetier("Le prénom est obligatoire.");
  verifierRole(role);
  verifierMotDePasseNouveau(motDePasse);
  Membre m;
  m.id = "stf-" + hexAleatoire(8);
  m.staffCode = *code;
  m.prenom = rogner(prenom);
  // The last name is kept only when it is not blank after trimming; otherwise `nom` stays unset.
  if (nom && !rogner(*nom).empty()) m.nom = rogner(*nom);
  m.role = role;
  m.niveau = niveauDuRole(role);
  m.motDePasseHache = hacherMotDePasse(motDePasse);
  m.motDePasseChangeLe = maintenant;
  st.enTransaction([&] {
    m.commerceId = commerceExistant(st, commerce).id;
    for (const auto& autre : st.membresParCode(m.staffCode))
      if (autre.commerceId == m.commerceId)
        throw ErreurMetier("Cet identifiant équipier est déjà pris dans cette boutique.");
    st.creerMembre(m);
  });
  return m;
}

// Changing a role also bumps the shop's rights version, so the shop's tills must renew their
// session before the new level applies.
void changerRoleMembre(Stockage& st, const std::string& staffId, const std::string& role) {
  verifierRole(role);
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.role = role;
    m.niveau = niveauDuRole(role);
    st.majMembre(m);
    perimerDroits(st, m.commerceId);
  });
}

// Enabling or disabling a member also bumps the rights version, so tills pick up the change.
void activerMembre(Stockage& st, const std::string& staffId, bool actif) {
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.actif = actif;
    st.majMembre(m);
    perimerDroits(st, m.commerceId);
  });
}

// The hash is computed before the transaction opens. The transaction then holds only the lookup
// and the write.
void changerMotDePasseCommerce(Stockage& st, const std::string& commerce, const std::string& motDePasse,
                               int64_t maintenant) {
  verifierMotDePasseNouveau(motDePasse);
  const std::string hache = hacherMotDePasse(motDePasse);
  st.enTransaction([&] {
    Commerce c = commerceExistant(st, commerce);
    c.motDePasseHache = hache;
    c.motDePasseChangeLe = nouvelleDateChangement(c.motDePasseChangeLe, maintenant);
    st.majCommerce(c);
  });
}

void changerMotDePasseProprietaire(Stockage& st, const std::string& email, const std::string& motDePasse,
                                   int64_t maintenant) {
  verifierMotDePasseNouveau(motDePasse);
  const std::string hache = hacherMotDePasse(motDePasse);
  st.enTransaction([&] {
    auto p = st.proprietaireParEmail(normaliserEmail(email).value_or(""));
    if (!p) throw ErreurMetier("Aucun compte avec cette adresse e-mail.");
    p->motDePasseHache = hache;
    p->motDePasseChangeLe = nouvelleDateChangement(p->motDePasseChangeLe, maintenant);
    st.majProprietaire(*p);
  });
}

void changerMotDePasseMembre(Stockage& st, const std::string& staffId, const std::string& motDePasse,
                             int64_t maintenant) {
  verifierMotDePasseNouveau(motDePasse);
  const std::string hache = hacherMotDePasse(motDePasse);
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.motDePasseHache = hache;
    m.motDePasseChangeLe = nouvelleDateChangement(m.motDePasseChangeLe, maintenant);
    st.majMembre(m);
  });
}

// A register id targets every device recorded with it; any other text is looked up as a single
// device id. Devices that are already revoked are skipped and not counted.
int revoquerPostes(Stockage& st, const std::string& posteOuRegistre, const std::string& motif,
                   int64_t maintenant) {
  int n = 0;
  st.enTransaction([&] {
    std::vector<Poste> cibles;
    if (estRegisterId(posteOuRegistre)) {
      for (auto& p : st.postes(std::nullopt))
        if (p.registerId == posteOuRegistre) cibles.push_back(p);
    } else if (auto p = st.posteParId(posteOuRegistre)) {
      cibles.push_back(*p);
    }
    for (auto& p : cibles) {
      if (p.revoqueLe) continue;
      p.revoqueLe = maintenant;
      p.motifRevocation = motif;
      st.majPoste(p);
      ++n;
    }
  });
  // Thrown after the transaction, when nothing was written. An unknown target and one whose
  // devices are all revoked give the same error.
  if (n == 0) throw ErreurMetier("Aucun poste actif ne correspond à " + posteOuRegistre + ".");
  return n;
}

// Increments `versionDroits`; tills of the shop must renew their session before their next call
// goes through.
void perimerDroits(Stockage& st, const std::string& commerce) {
  st.enTransaction([&] {
    Commerce c = commerceExistant(st, commerce);
    ++c.versionDroits;
    st.majCommerce(c);
  });
}

std::string ajouterCommandeDistante(Stockage& st, const std::string& registerId, const std::string& nature,
                                    int64_t maintenant) {
  if (!estRegisterId(registerId))
    throw ErreurMetier("Identifiant de caisse invalide (REG- suivi de 24 chiffres hexadécimaux).");
  // The nature must be 1 to 40 characters, each a lowercase ASCII letter or an underscore.
  if (nature.empty() || nature.size() > 40 ||
      !std::all_of(nature.begin(), nature.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
    throw ErreurMetier("Nature de commande invalide (ex. mettre_a_jour, renvoyer_diagnostic).");
  CommandeDistante c;
  c.id = "cmd-" + hexAleatoire(8);
  c.registerId = registerId;
  c.nature = nature;
  c.creeLe = maintenant;
  // The command goes to the shop of the most recently created device with this register id.
  // Because of `>=`, a tie on `creeLe` goes to the later device in the list.
  st.enTransaction([&] {
    std::optional<Poste> dernier;
    for (auto& p : st.postes(std::nullopt))
      if (p.registerId == registerId && (!dernier || p.creeLe >= dernier->creeLe)) dernier = p;
    if (!dernier) throw ErreurMetier("Aucune caisse connue avec l'identifiant " + registerId + ".");
    c.commerceId = dernier->commerceId;
    st.creerCommande(c);
  });
  return c.id;
}

// Built once on first call, then returned by reference; its order is the order in which keys are
// listed.
const std::vector<std::string>& catalogueDroits() {
  static const std::vector<std::string> cles = {"vendre",
                                                "rembourser_annuler",
                                                "remise_manuelle",
                                                "ouvrir_tiroir",
                                                "cloturer_caisse",
                                                "crediter_sans_vente",
                                                "clients_voir_creer",
                                                "clients_modifier",
                                                "ardoises",
                                                "ventes_voir",
                                                "marges_voir",
                                                "compta_exporter",
                                                "produit_corriger",
                                                "prix_changer",
                                                "produit_creer_supprimer",
                                                "promotions_gerer",
                                                "stock_voir",
                                                "stock_corriger",
                                                "centrale_commander",
                                                "centrale_prepa",
                                                "centrale_fournisseurs",
                                                "centrale_prix_boutiques",
                                                "centrale_facturer",
                                                "planning_voir",
                                                "planning_modifier",
                                                "agenda_voir_equipe",
                                                "rdv_gerer",
                                                "journal_voir",
                                                "boutique_infos",
                                                "postes_caisse"};
  return cles;
}

bool estDroitConnu(const std::string& cle) {
  const auto& c = catalogueDroits();
  return std::find(c.begin(), c.end(), cle) != c.end();
}

// Always returns the three profiles in the order caissier, manager, patron. A stored profile
// replaces the closed lists only where its field is a JSON array. If several stored rows share an
// id, the last one wins.
std::vector<Profil> profilsDuCommerce(Stockage& st, const std::string& commerceId) {
  std::vector<Profil> r;
  const auto stockes = st.profilsDuCommerce(commerceId);
  for (const auto& [id, nom] : {std::pair<const char*, const char*>{"caissier", "Caissier"},
                                {"manager", "Manager"},
                                {"patron", "Patron"}}) {
    Profil p;
    p.commerceId = commerceId;
    p.id = id;
    p.nom = nom;
    p.niveau = niveauDuRole(id);
    for (const auto& s : stockes)
      if (s.id == p.id) {
        if (s.cheminsFermes.is_array()) p.cheminsFermes = s.cheminsFermes;
        if (s.blocsFermes.is_array()) p.blocsFermes = s.blocsFermes;
      }
    r.push_back(std::move(p));
  }
  return r;
}

// A member whose role matches none of the three profiles keeps its closed screens and blocks
// unchanged.
void appliquerProfil(Stockage& st, Membre& m) {
  for (const auto& p : profilsDuCommerce(st, m.commerceId))
    if (p.id == m.role) {
      m.cheminsFermes = p.cheminsFermes;
      m.blocsFermes = p.blocsFermes;
    }
}

// A missing previous change date counts as 0, so the first code set takes `maintenant` as its
// date.
void poserEmpreinteMembre(Stockage& st, const std::string& staffId, const EmpreinteCode& empreinte,
                          bool doitChanger, int64_t maintenant) {
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.codeSel = empreinte.sel;
    m.codeHash = empreinte.hash;
    m.codeChangeLe = nouvelleDateChangement(m.codeChangeLe.value_or(0), maintenant);
    m.doitChanger = doitChanger;
    st.majMembre(m);
  });
}

void poserCodeMembre(Stockage& st, const std::string& staffId, const std::string& code, bool doitChanger,
                     int64_t maintenant) {
  if (!codeBienForme(code)) throw ErreurMetier("Le code doit faire 4 ou 6 chiffres.");
  poserEmpreinteMembre(st, staffId, empreinteCode(code), doitChanger, maintenant);
}

// Removing the code still moves the change date forward, so devices notice the removal.
void retirerCodeMembre(Stockage& st, const std::string& staffId, int64_t maintenant) {
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.codeSel.reset();
    m.codeHash.reset();
    m.codeChangeLe = nouvelleDateChangement(m.codeChangeLe.value_or(0), maintenant);
    m.doitChanger = false;
    st.majMembre(m);
  });
}

// The badge is normalized and fingerprinted before the transaction. Uniqueness is checked only
// within the member's shop, and only when a badge is set; nullopt clears the badge without a
// check.
void poserBadgeMembre(Stockage& st, const std::string& staffId, const std::optional<std::string>& badge) {
  std::optional<std::string> empreinte;
  if (badge) {
    auto normalise = normaliserBadge(*badge);
    if (!normalise)
      throw ErreurMetier(
          "Badge invalide : KVB- suivi de 12 caractères parmi 23456789ABCDEFGHJKMNPQRSTUVWXYZ.");
    empreinte = empreinteBadge(*normalise);
  }
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    if (empreinte)
      for (const auto& autre : st.membresDuCommerce(m.commerceId))
        if (autre.id != m.id && autre.badgeEmpreinte == empreinte)
          throw ErreurMetier("Ce badge est déjà attribué à un autre équipier de la boutique.");
    m.badgeEmpreinte = empreinte;
    st.majMembre(m);
  });
}

// Splits on commas and trims each key. Blank pieces are skipped and repeats are kept once. For
// example, " vendre, ,stock_voir,vendre" gives ["vendre","stock_voir"]. Any unknown key throws
// before anything is written.
void fixerDroitsMembre(Stockage& st, const std::string& staffId, const std::string& droits) {
  Json liste = Json::array();
  size_t debut = 0;
  // `<=` lets the piece after the last comma be read. After that piece, `debut` becomes size + 1
  // and the loop ends; for "" it reads one empty piece and stores an empty list.
  while (debut <= droits.size()) {
    // When no comma remains, `find` returns npos, and the `min` turns it into the end of the
    // string.
    const size_t fin = std::min(droits.find(',', debut), droits.size());
    const std::string cle = rogner(droits.substr(debut, fin - debut));
    if (!cle.empty()) {
      if (!estDroitConnu(cle)) throw ErreurMetier("Droit inconnu : " + cle + ".");
      if (std::find(liste.begin(), liste.end(), cle) == liste.end()) liste.push_back(cle);
    }
    debut = fin + 1;
  }
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.droitsNouveau = liste;
    st.majMembre(m);
  });
}

void fixerPatronMembre(Stockage& st, const std::string& staffId, bool patron) {
  st.enTransaction([&] {
    Membre m = membreExistant(st, staffId);
    m.patron = patron;
    st.majMembre(m);
  });
}

// Only "ancien" and "nouveau" are accepted.
void fixerRegimeCommerce(Stockage& st, const std::string& commerce, const std::string& regime) {
  if (regime != "ancien" && regime != "nouveau")
    throw ErreurMetier("Régime de droits inconnu : choisissez ancien ou nouveau.");
  st.enTransaction([&] {
    Commerce c = commerceExistant(st, commerce);
    c.regimeDroits = regime;
    st.majCommerce(c);
  });
}

void fixerTicketPrenomSeul(Stockage& st, const std::string& commerce, bool prenomSeul) {
  st.enTransaction([&] {
    Commerce c = commerceExistant(st, commerce);
    c.ticketPrenomSeul = prenomSeul;
    st.majCommerce(c);
  });
}

// Each of the 4 digits comes from one random byte modulo 10. The second code is drawn again until
// it differs from the first.
CodesDemo tirerCodesDemo() {
  auto tirer = [] {
    std::string code;
    for (unsigned char o : octetsAleatoires(4)) code.push_back(static_cast<char>('0' + o % 10));
    return code;
  };
  CodesDemo c;
  c.code = tirer();
  do c.code2 = tirer();
  while (c.code2 == c.code);
  c.empreinte = empreinteCode(c.code);
  c.empreinte2 = empreinteCode(c.code2);
  return c;
}

// Shops, the owner and the staff are looked up by their fixed logins and reused when present.
// Passwords are rewritten only when they no longer verify. The staff always get the codes from `c`
// and their rights overwritten, so each run ends in the same state apart from the codes.
IdentifiantsDemo installerDemo(Stockage& st, int64_t maintenant, const CodesDemo* codes) {
  IdentifiantsDemo d;
  d.motDePasse = "kivano-demo";
  d.commerceNom = "Boutique démo";
  d.shopLogin = "DEMO-4F2A";
  d.commerce2Nom = "Café démo";
  d.shopLogin2 = "DEMO-CAFE";
  d.email = "demo@kivano.test";
  d.staffCode = "LEA";
  d.staffCode2 = "TOM";
  // Passing `codes` lets callers reuse codes that are already fingerprinted instead of drawing and
  // hashing new ones.
  const CodesDemo c = codes ? *codes : tirerCodesDemo();
  st.enTransaction([&] {
    auto assurerCommerce = [&](const std::string& nom, const std::string& login) {
      // Passwords are reset only when changed, so that paired demo tills stay paired.
      if (auto c = st.commerceParShopLogin(login)) {
        if (!verifierMotDePasse(d.motDePasse, c->motDePasseHache))
          changerMotDePasseCommerce(st, login, d.motDePasse, maintenant);
        return c->id;
      }
      return creerCommerce(st, nom, login, d.motDePasse, false, maintenant).id;
    };
    d.commerceId = assurerCommerce(d.commerceNom, d.shopLogin);
    d.commerce2Id = assurerCommerce(d.commerce2Nom, d.shopLogin2);
    // An existing owner is re-attached to both shops; `rattacherProprietaire` skips a shop that is
    // already attached.
    if (auto p = st.proprietaireParEmail(d.email)) {
      if (!verifierMotDePasse(d.motDePasse, p->motDePasseHache))
        changerMotDePasseProprietaire(st, d.email, d.motDePasse, maintenant);
      rattacherProprietaire(st, d.email, d.commerceId);
      rattacherProprietaire(st, d.email, d.commerce2Id);
    } else {
      creerProprietaire(st, d.email, d.motDePasse, {d.commerceId, d.commerce2Id}, maintenant);
    }
    // Looks for the staff code only in the first demo shop, which is where both demo staff members
    // are created.
    auto assurerMembre = [&](const std::string& code, const std::string& prenom, const std::string& nom,
                             const std::string& role) {
      for (const auto& m : st.membresParCode(code))
        if (m.commerceId == d.commerceId) {
          if (!verifierMotDePasse(d.motDePasse, m.motDePasseHache))
            changerMotDePasseMembre(st, m.id, d.motDePasse, maintenant);
          return m.id;
        }
      return creerMembre(st, d.commerceId, code, prenom, nom, role, d.motDePasse, maintenant).id;
    };
    d.staffId = assurerMembre(d.staffCode, "Léa", "Martin", "manager");
    d.staffId2 = assurerMembre(d.staffCode2, "Tom", "Durand", "caissier");
    // Both codes are set with `doitChanger` false, so the demo staff are not asked to replace
    // them.
    poserEmpreinteMembre(st, d.staffId, c.empreinte, false, maintenant);
    poserEmpreinteMembre(st, d.staffId2, c.empreinte2, false, maintenant);
    fixerDroitsMembre(st, d.staffId,
                      "vendre,rembourser_annuler,remise_manuelle,ouvrir_tiroir,cloturer_caisse,"
                      "clients_voir_creer,clients_modifier,ventes_voir,stock_voir,stock_corriger");
    fixerDroitsMembre(st, d.staffId2, "vendre,clients_voir_creer");
  });
  d.codeCaisse = c.code;
  d.codeCaisse2 = c.code2;
  return d;
}

// Checks only the register id format and a positive amount; the deposit starts with status
// "en_attente". Unlike the other functions here, refusals are `std::invalid_argument`.
DepotCaisseWeb declarerDepotCaisseWeb(Stockage& st, const std::string& commerceId,
                                      const std::string& registerIdPoste, int64_t montantCents) {
  if (!estRegisterId(registerIdPoste)) throw std::invalid_argument("registre invalide : " + registerIdPoste);
  if (montantCents <= 0) throw std::invalid_argument("montant invalide");
  DepotCaisseWeb d{"DCW-" + hexAleatoire(12), commerceId, registerIdPoste, "en_attente", "", {}};
  d.corps = Json{{"id", d.id},
                 {"registerIdPoste", registerIdPoste},
                 {"statut", "en_attente"},
                 {"montantCents", montantCents},
                 {"declareLe", isoUtc(maintenantMs())}};
  st.ecrireDepotCaisseWeb(d);
  return d;
}

}  // namespace kivano::backoffice
