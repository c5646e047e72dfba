/*
 * Runs the desktop shell on Qt WebEngine. executerFenetres builds one web profile whose request
 * interceptor adds the channel's bearer header, then opens the main window on the channel root
 * with fragment "/". Every view's page is a Page, whose createWindow hands each window.open to
 * Fenetres. Fenetres creates a bare page, waits for its first non-empty address, then either wraps
 * it in a new secondary window sized by the fragment or raises the still-open window of that kind
 * and drops the new view. Guarded pointers let a closed window read as null.
 */
#include "app/src/fenetre/fenetre_qt.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <map>

namespace kivano {
namespace {

// Adds the channel token to requests for the channel, and only to them.
class IntercepteurJeton : public QWebEngineUrlRequestInterceptor {
 public:
  // The header value is built once, as "Bearer " followed by the token, and reused for every
  // matching request.
  IntercepteurJeton(QUrl canal, QByteArray jeton) : canal_(std::move(canal)), entete_("Bearer " + jeton) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl& url = info.requestUrl();
    if (url.scheme() == canal_.scheme() && url.host() == canal_.host() && url.port() == canal_.port())
      info.setHttpHeader("Authorization", entete_);
  }

 private:
  QUrl canal_;
  QByteArray entete_;
};

struct GenreFenetre {
  const char* label;
  const char* titre;
  int largeur;
  int hauteur;
};

// The labels serve as window object names and as keys of secondaires_. A kind is recognised by the
// constant's address, so a copied GenreFenetre never counts as the main kind.
const GenreFenetre kPrincipale{"main", "Kivano POS", 1440, 900};
const GenreFenetre kAfficheurClient{"kivano-client-display", "Kivano POS — écran client", 900, 1280};
const GenreFenetre kCuisine{"kivano-kds", "Kivano POS — cuisine", 1280, 800};

// Chooses by fragment alone. For example, "#/client/panier" gives the customer display,
// "#/kds?poste=2" gives the kitchen, and "#/kdsx" falls through to the main kind.
const GenreFenetre& genrePour(const QUrl& url) {
  const QString f = url.fragment();
  if (f.startsWith("/client")) return kAfficheurClient;
  if (f == "/kds" || f.startsWith("/kds?") || f.startsWith("/kds/")) return kCuisine;
  return kPrincipale;
}

class Page;

class Fenetres {
 public:
  explicit Fenetres(QWebEngineProfile* profil) : profil_(profil) {}
  QMainWindow* creer(const GenreFenetre& genre, const QUrl& url);
  QWebEnginePage* nouvellePageSecondaire();
  void placer(QWebEngineView* vue, const QUrl& url);
  QMainWindow* principale() const { return principale_; }

 private:
  QWebEngineProfile* profil_;
  QPointer<QMainWindow> principale_;
  std::map<std::string, QPointer<QMainWindow>> secondaires_;
};

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profil, Fenetres& fenetres, QObject* parent)
      : QWebEnginePage(profil, parent), fenetres_(fenetres) {}

 protected:
  // Every window type is handled the same way: the page that is returned is placed later by
  // nouvellePageSecondaire's urlChanged handler.
  QWebEnginePage* createWindow(WebWindowType) override { return fenetres_.nouvellePageSecondaire(); }

 private:
  Fenetres& fenetres_;
};

QMainWindow* Fenetres::creer(const GenreFenetre& genre, const QUrl& url) {
  auto* fenetre = new QMainWindow();
  fenetre->setObjectName(genre.label);
  fenetre->setWindowTitle(genre.titre);
  fenetre->resize(genre.largeur, genre.hauteur);
  auto* vue = new QWebEngineView(fenetre);
  vue->setPage(new Page(profil_, *this, vue));
  fenetre->setCentralWidget(vue);
  if (&genre == &kPrincipale) {
    fenetre->setMinimumSize(1024, 700);
    principale_ = fenetre;
  } else {
    fenetre->setAttribute(Qt::WA_DeleteOnClose);
    // A second creer for the same secondary kind replaces the entry, and the earlier window is no
    // longer tracked.
    secondaires_[genre.label] = fenetre;
  }
  vue->load(url);
  fenetre->show();
  return fenetre;
}

// window.open from the interface: the page is created first, its address
// arrives just after; the window gets its size and title from the fragment.
// A second request for a window already open brings that one forward.
QWebEnginePage* Fenetres::nouvellePageSecondaire() {
  auto* vue = new QWebEngineView();
  auto* page = new Page(profil_, *this, vue);
  vue->setPage(page);
  QObject::connect(page, &QWebEnginePage::urlChanged, vue, [this, vue](const QUrl& url) {
    // The "place" property makes placement happen once per view, so later navigations inside that
    // window open nothing new. Empty addresses are ignored while waiting for the real one.
    if (vue->property("place").toBool() || url.isEmpty()) return;
    vue->setProperty("place", true);
    placer(vue, url);
  });
  return page;
}

void Fenetres::placer(QWebEngineView* vue, const QUrl& url) {
  const GenreFenetre& genre = genrePour(url);
  auto existante = secondaires_.find(genre.label);
  // The main kind is never reused: a window.open resolving to it always gets a new window, tracked
  // under "main" in secondaires_ rather than in principale_. A window closed earlier has been
  // deleted by WA_DeleteOnClose, so its QPointer is null and a new one is made.
  if (&genre != &kPrincipale && existante != secondaires_.end() && existante->second) {
    existante->second->showNormal();
    existante->second->raise();
    existante->second->activateWindow();
    // Deletion is deferred because this runs inside the view's own page signal.
    vue->deleteLater();
    return;
  }
  auto* fenetre = new QMainWindow();
  fenetre->setObjectName(genre.label);
  fenetre->setWindowTitle(genre.titre);
  fenetre->resize(genre.largeur, genre.hauteur);
  fenetre->setAttribute(Qt::WA_DeleteOnClose);
  // The window becomes the view's parent here, so the view is deleted with it.
  fenetre->setCentralWidget(vue);
  secondaires_[genre.label] = fenetre;
  fenetre->show();
}

}  // namespace

int executerFenetres(int argc, char** argv, const ConfigurationFenetres& config,
                     const std::function<void(std::function<void()> montrer)>& surPret) {
  QApplication::setApplicationName("Kivano POS");
  QApplication::setApplicationVersion("0.2.292");
  QApplication::setOrganizationDomain("kivano.pos");
  // French whatever the machine's language: dates, numbers and the web view's own controls.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  QApplication app(argc, argv);
  // The last window closing does not quit. Quitting is tied instead to the main window's
  // destruction, which its WA_DeleteOnClose triggers on close.
  app.setQuitOnLastWindowClosed(false);

  const QUrl canal(QString::fromStdString(config.adresseCanal));
  // An in-memory profile: no page, cache or address of the till is stored by the web view.
  auto* profil = new QWebEngineProfile(&app);
  profil->setHttpAcceptLanguage(QStringLiteral("fr-FR,fr"));
  auto* intercepteur = new IntercepteurJeton(canal, QByteArray::fromStdString(config.jeton));
  // Parented to the profile, which is itself parented to the application, so both are deleted with
  // it.
  intercepteur->setParent(profil);
  profil->setUrlRequestInterceptor(intercepteur);

  Fenetres fenetres(profil);
  QUrl accueil = canal;
  accueil.setPath("/");
  // The interface routes by fragment, so the main window starts on route "/".
  accueil.setFragment("/");
  QMainWindow* principale = fenetres.creer(kPrincipale, accueil);
  // Closing the main window ends the program, secondary windows included.
  QObject::connect(principale, &QObject::destroyed, &app, &QApplication::quit);
  principale->setAttribute(Qt::WA_DeleteOnClose);

  if (surPret) {
    // The guarded pointer turns a raise requested after the main window is gone into a no-op.
    QPointer<QMainWindow> cible = principale;
    surPret([cible] {
      // montrer can be called from another thread (the single-instance guard's), so the widget
      // calls are queued onto the Qt thread.
      QMetaObject::invokeMethod(
          qApp,
          [cible] {
            if (!cible) return;
            cible->showNormal();
            cible->raise();
            cible->activateWindow();
          },
          Qt::QueuedConnection);
    });
  }
  return app.exec();
}

}  // namespace kivano
