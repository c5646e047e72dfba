// Application shell: the top bar, the navigation menu and the screen of the
// current path. A menu entry appears only when its screen is built (it is in
// the routes table); unknown paths go back to "/".
import { useEffect } from "preact/hooks";
import { appelerAction, ouvrirFenetre, useEtat } from "../api";
import { afficherErreur } from "../erreurs";
import { correspond, naviguer, useChemin } from "../routeur";
import { profilDe, useProfils } from "./ChoixProfil";
import { BandeauDeconnecte } from "./reseau/BandeauDeconnecte";
import { IndicateurReseau } from "./reseau/IndicateurReseau";
import { useAccesEcrans } from "./poste/acces";
import { routes } from "./routes";
import { useGardePanier } from "./commun/GardePanier";
import "./commun/commun.css";

interface EntreeMenu {
  libelle: string;
  chemin: string;
  gestion?: boolean; // management group
  surPlace?: boolean; // only for profiles with eat-in
  rendezVous?: boolean; // only with the appointment module
  centrale?: boolean; // only for shops of a head-office network
}

export const menu: EntreeMenu[] = [
  { libelle: "Vente", chemin: "/vente" },
  { libelle: "Tableau de bord", chemin: "/dashboard-ventes" },
  { libelle: "Statistiques", chemin: "/statistiques" },
  { libelle: "Tables", chemin: "/tables", surPlace: true },
  { libelle: "Catalogue", chemin: "/catalogue" },
  { libelle: "Pages de vente", chemin: "/grille" },
  { libelle: "Stock", chemin: "/stock" },
  { libelle: "Stock réseau", chemin: "/stock-reseau", centrale: true },
  { libelle: "Planning", chemin: "/planning" },
  { libelle: "Agenda", chemin: "/agenda", rendezVous: true },
  { libelle: "Imports", chemin: "/imports" },
  { libelle: "Historique", chemin: "/historique" },
  { libelle: "Clients", chemin: "/fiche" },
  { libelle: "Factures de caisse", chemin: "/factures" },
  { libelle: "Retours", chemin: "/retours" },
  { libelle: "Commandes", chemin: "/commandes" },
  { libelle: "Devis", chemin: "/devis" },
  { libelle: "Session / Z", chemin: "/session" },
  { libelle: "Rapports & documents", chemin: "/rapports-documents" },
  { libelle: "Vérification / Journal", chemin: "/verification" },
  { libelle: "Réglages", chemin: "/reglages" },
  { libelle: "Commande centrale", chemin: "/commande-centrale", gestion: true, centrale: true },
  { libelle: "Suivre mes commandes", chemin: "/mes-commandes", gestion: true, centrale: true },
  { libelle: "Réception", chemin: "/reception", gestion: true, centrale: true },
  { libelle: "Achats", chemin: "/achats", gestion: true },
  { libelle: "Réception fournisseur", chemin: "/reception-fournisseur", gestion: true },
  { libelle: "Entrée de stock", chemin: "/entree-stock", gestion: true },
  { libelle: "Inventaire", chemin: "/inventaire", gestion: true },
  { libelle: "Souffrance", chemin: "/souffrance", gestion: true },
  { libelle: "Rapports", chemin: "/rapports-stock", gestion: true },
  { libelle: "Palmarès", chemin: "/palmares", gestion: true },
  { libelle: "Qui a fait quoi", chemin: "/activite", gestion: true },
  { libelle: "Comptes clients", chemin: "/comptes-clients", gestion: true },
  { libelle: "Journal des ventes en caisse", chemin: "/export-compta", gestion: true },
  { libelle: "Caissiers", chemin: "/caissiers", gestion: true },
  { libelle: "Qui voit quoi", chemin: "/droits", gestion: true },
];

// The screens built on this till: the menu's, in its order, then those that
// open from another screen (listed by "Réglages").
export function ecransDeLaCaisse(): { libelle: string; chemin: string; horsMenu: boolean }[] {
  const construit = (c: string) => routes.some((r) => r.chemin === c);
  return [
    ...menu.filter((e) => construit(e.chemin)).map((e) => ({ libelle: e.libelle, chemin: e.chemin, horsMenu: false })),
    ...routes
      .filter((r) => !r.chemin.includes(":") && !menu.some((e) => e.chemin === r.chemin))
      .map((r) => ({ libelle: r.titre, chemin: r.chemin, horsMenu: true })),
  ];
}

// Network, appointment and rights context of the shop. The head-office link
// and the appointment module are not known to this till yet: their entries
// stay hidden. The operator's rights filter the rest once they exist.
export interface ContexteMenu {
  surPlace: boolean;
  rendezVous: boolean;
  centrale: boolean;
  autorise: (chemin: string) => boolean;
}

export function entreesVisibles(ctx: ContexteMenu): EntreeMenu[] {
  return menu.filter(
    (e) =>
      routes.some((r) => r.chemin === e.chemin) &&
      (!e.surPlace || ctx.surPlace) &&
      (!e.rendezVous || ctx.rendezVous) &&
      (!e.centrale || ctx.centrale) &&
      ctx.autorise(e.chemin),
  );
}

function trouverRoute(chemin: string) {
  for (const r of routes) {
    const params = correspond(r.chemin, chemin);
    if (params) return { route: r, params };
  }
  return null;
}

const styleBarre = {
  display: "flex",
  alignItems: "center",
  gap: "12px",
  flexWrap: "nowrap" as const,
  padding: "8px 16px",
  background: "var(--surface)",
  borderBottom: "1px solid var(--bord)",
  minHeight: "72px",
};

function Interrupteur({ horsLigne }: { horsLigne: boolean }) {
  return (
    <label
      style={{ display: "flex", alignItems: "center", gap: "8px", minHeight: "56px", cursor: "pointer", whiteSpace: "nowrap" }}
      title="Ne mesure rien et ne coupe rien : sert à s’exercer comme si le réseau était coupé."
    >
      <input
        type="checkbox"
        role="switch"
        checked={horsLigne}
        aria-label="Simuler hors ligne"
        style={{ width: "32px", height: "32px" }}
        onChange={() => appelerAction("setOnline", { online: horsLigne }).catch(afficherErreur)}
      />
      <span class="libelle-interrupteur">Simuler hors ligne</span>
    </label>
  );
}

function dateCommerciale(jour: unknown): string {
  if (typeof jour !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(jour)) return "";
  const [a, m, j] = jour.split("-");
  return `${j}/${m}/${a}`;
}

export function Coquille() {
  const etat = useEtat();
  const chemin = useChemin();
  const profils = useProfils();
  const profil = profilDe(profils, etat?.profileKey);
  const surPlace = !!profil?.modules.onSitePickup;
  const trouve = chemin === "/" ? null : trouverRoute(chemin);
  const cheminSeul = chemin.split("?")[0];
  const horsMenu = trouve && !menu.some((e) => e.chemin === cheminSeul) ? [cheminSeul] : [];
  const acces = useAccesEcrans([...menu.map((e) => e.chemin), ...horsMenu]);
  const { garder, dialogue: questionPanier } = useGardePanier();
  const visibles = entreesVisibles({ surPlace, rendezVous: false, centrale: false, autorise: (c) => acces?.[c] === true });

  useEffect(() => {
    if (chemin === "/") {
      const accueil = visibles[0]?.chemin;
      if (accueil) naviguer(accueil);
    } else if (!trouve) {
      naviguer("/");
    }
  }, [chemin, trouve === null, visibles[0]?.chemin]);

  if (!etat) return null;
  const registre: string = etat.fiscal?.registerId ?? "";
  const jour = dateCommerciale(etat.session?.businessDate);
  const operateur = etat.operator;
  const generaux = visibles.filter((e) => !e.gestion);
  const gestion = visibles.filter((e) => e.gestion);

  const lien = (e: EntreeMenu) => {
    const actif = chemin === e.chemin || chemin.startsWith(e.chemin + "/");
    return (
      <a
        key={e.chemin}
        href={`#${e.chemin}`}
        aria-current={actif ? "page" : undefined}
        style={{
          display: "flex",
          alignItems: "center",
          minHeight: "52px",
          padding: "0 16px",
          borderRadius: "10px",
          textDecoration: "none",
          color: actif ? "var(--accent-texte)" : "var(--texte)",
          background: actif ? "var(--accent)" : "transparent",
        }}
      >
        {e.libelle}
      </a>
    );
  };

  return (
    <div style={{ display: "grid", gridTemplateRows: "auto auto 1fr", minHeight: "100vh" }}>
      <header style={styleBarre}>
        {profil && (
          <span
            class="badge-profil"
            style={{ display: "flex", alignItems: "center", gap: "8px", fontWeight: 600, minWidth: 0, flex: "0 1 auto" }}
            title={`${profil.libelle} — ${profil.accroche}`}
          >
            <span style={{ fontSize: "1.6rem" }} aria-hidden="true">
              {profil.emoji}
            </span>
            <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{profil.libelle}</span>
          </span>
        )}
        <span
          style={{
            color: "var(--discret)",
            display: "grid",
            lineHeight: 1.2,
            minWidth: "60px",
            flex: "1 1 270px",
            fontSize: "0.85rem",
          }}
        >
          {registre && (
            <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }} title={registre}>
              {registre}
            </span>
          )}
          {jour && <span>Journée du {jour}</span>}
        </span>
        <button class="bouton" style={{ flex: "none" }} onClick={() => ouvrirFenetre("kivano-client-display")}>
          Écran client
        </button>
        {surPlace && (
          <button class="bouton" style={{ flex: "none" }} onClick={() => ouvrirFenetre("kivano-kds")}>
            Écran cuisine
          </button>
        )}
        <IndicateurReseau />
        <Interrupteur horsLigne={etat.online === false} />
        {operateur && (
          <span style={{ display: "flex", alignItems: "center", gap: "8px", whiteSpace: "nowrap" }} title={operateur.name}>
            <span
              aria-hidden="true"
              style={{
                width: "44px",
                height: "44px",
                borderRadius: "50%",
                display: "grid",
                placeItems: "center",
                background: "var(--accent)",
                color: "var(--accent-texte)",
                fontWeight: 700,
              }}
            >
              {operateur.initials}
            </span>
            <span class="masque-si-etroit">{operateur.name}</span>
            <button
              class="bouton"
              onClick={() => garder({ titre: "Verrouiller la caisse", verbe: "verrouiller" }, () => appelerAction("lockShift").catch(afficherErreur))}
            >
              Verrouiller
            </button>
          </span>
        )}
      </header>
      <div>
        <BandeauDeconnecte />
      </div>
      <div class="coquille-corps">
        <nav
          aria-label="Menu"
          style={{
            borderRight: "1px solid var(--bord)",
            padding: "12px 8px",
            overflowY: "auto",
            display: "grid",
            alignContent: "start",
            gap: "4px",
          }}
        >
          {generaux.map(lien)}
          {gestion.length > 0 && (
            <div style={{ margin: "16px 16px 4px", color: "var(--discret)", fontSize: "0.9rem" }}>Gestion</div>
          )}
          {gestion.map(lien)}
        </nav>
        <main style={{ minWidth: 0, overflow: "auto" }}>
          {trouve && acces?.[cheminSeul] === false ? (
            <div class="centre" style={{ minHeight: "60vh" }}>
              <div class="chargement">Cet écran n’est pas ouvert à la personne au poste.</div>
            </div>
          ) : trouve ? (
            acces && <trouve.route.composant params={trouve.params} />
          ) : (
            visibles.length === 0 && (
              <div class="centre" style={{ minHeight: "60vh" }}>
                <div class="chargement">La caisse est prête.</div>
              </div>
            )
          )}
        </main>
      </div>
      {questionPanier}
    </div>
  );
}
