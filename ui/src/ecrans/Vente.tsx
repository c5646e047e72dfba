// Sale screen: category tabs and tiles, search, barcode scan (keyboard-wedge
// scanner without clicking a field), variant/format/quantity dialogs, and
// the cart panel.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../api";
import { afficherErreur, effacerErreur } from "../erreurs";
import {
  type Article,
  DialogueArticleLibre,
  DialogueCarteCadeau,
  DialogueChoixScan,
  DialogueFormat,
  DialogueQuantiteLibre,
  DialogueQuantiteMesuree,
  DialogueVariantes,
} from "./vente/dialogues";
import { PanierVente } from "./vente/Panier";
import { routes } from "./routes";
import { naviguer } from "../routeur";
import { euros } from "./vente/saisie";
import { useScanDansChamp, useScanner } from "./vente/scanner";
import "./vente/vente.css";

interface Tuile {
  productId: string;
  name: string;
  emoji: string;
  category: string;
  variantes: Article[];
}

type DialogueOuvert =
  | { genre: "format"; article: Article }
  | { genre: "mesure"; article: Article }
  | { genre: "libre"; article: Article }
  | { genre: "choix"; code: string; candidats: Article[] }
  | { genre: "variantes"; titre: string; variantes: Article[] }
  | { genre: "articleLibre" }
  | { genre: "carteCadeau" };

// The unknown-code message sends the cashier to the catalogue ("Créer sa
// fiche"); a till without the catalogue screen points at what exists instead.
const VERS_CATALOGUE = "Créez sa fiche depuis le catalogue avant de le vendre.";
function sansEcranAbsent(e: unknown): unknown {
  if (!(e instanceof Error) || !e.message.includes(VERS_CATALOGUE) || routes.some((r) => r.chemin === "/catalogue")) return e;
  return new Error(e.message.replace(VERS_CATALOGUE, "Vérifiez le code, ou vendez l’article avec « Article libre »."));
}

export function Vente() {
  const etat = useEtat();
  const [categorie, setCategorie] = useState("");
  const [page, setPage] = useState(0);
  const [grille, setGrille] = useState<{ tuiles: Tuile[]; total: number; page: number; pages: number; categories: string[] } | null>(null);
  const [texte, setTexte] = useState("");
  const [resultats, setResultats] = useState<Article[] | null>(null);
  const [dialogue, setDialogue] = useState<DialogueOuvert | null>(null);
  const [avertissement, setAvertissement] = useState<string | null>(null);
  const [codeInconnu, setCodeInconnu] = useState<string | null>(null);
  // A card unknown here, looked up on the server: its outcome.
  const [rechercheCarte, setRechercheCarte] = useState<number | null>(null);
  const issueCarte: any = etat?.rechercheCarte;
  useEffect(() => {
    if (rechercheCarte === null || !issueCarte || issueCarte.numero !== rechercheCarte || issueCarte.etat === "en_cours") return;
    setRechercheCarte(null);
    setAvertissement(issueCarte.etat === "echec" ? issueCarte.message : null);
  }, [issueCarte, rechercheCarte]);

  // The catalogue stays in the till: a change bumps its version and the page is asked again.
  useEffect(() => {
    appelerAction("grilleArticles", { categorie, page }).then(setGrille, afficherErreur);
  }, [categorie, page, etat?.catalogueVersion]);
  const changerCategorie = (c: string) => {
    setCategorie(c);
    setPage(0);
  };

  useEffect(() => {
    const t = texte.trim();
    if (!t) return setResultats(null);
    const minuterie = setTimeout(() => {
      appelerAction<{ articles: Article[] }>("rechercherArticles", { texte: t }).then((r) => setResultats(r.articles), afficherErreur);
    }, 150);
    return () => clearTimeout(minuterie);
  }, [texte]);

  // What the till answers to an add: done, or a dialog to open.
  const suite = (r: any) => {
    effacerErreur();
    if (!r) return;
    setAvertissement(r.avertissement ?? null);
    if (r.statut === "format") setDialogue({ genre: "format", article: r });
    else if (r.statut === "quantite") setDialogue({ genre: "mesure", article: r });
    else if (r.statut === "choix") setDialogue({ genre: "choix", code: r.code, candidats: r.candidats });
  };

  const scanner = (code: string) => {
    // A loyalty card attaches its customer; anything else is an article.
    if (/^fid[^a-z0-9]/i.test(code)) {
      appelerAction("scannerCarteClient", { code }).then((r: any) => {
        setAvertissement(r?.enCours ? `Carte ${code.toUpperCase()} : recherche sur la plateforme…` : null);
        if (r?.enCours) setRechercheCarte(r.numero);
      }, afficherErreur);
      return;
    }
    setCodeInconnu(null);
    appelerAction("scannerCode", { code }).then(suite, (e) => {
      setAvertissement(null);
      const erreur = sansEcranAbsent(e);
      if (erreur instanceof Error && erreur.message.includes(VERS_CATALOGUE)) setCodeInconnu(code);
      afficherErreur(erreur);
    });
  };
  useScanner(!dialogue, scanner);
  // A scan while the search field has the focus (even with text in it) is a scan.
  const scanDansRecherche = useScanDansChamp(() => texte, setTexte, scanner);

  const choisir = (a: Article) => {
    setDialogue(null);
    appelerAction("preparerAjout", { productId: a.productId, variantId: a.variantId }).then(suite, afficherErreur);
  };

  const toucherTuile = (t: Tuile) => {
    if (t.variantes.length === 1) choisir(t.variantes[0]);
    else setDialogue({ genre: "variantes", titre: `${t.emoji} ${t.name}`, variantes: t.variantes });
  };

  const validerRecherche = () => {
    const t = texte.trim();
    // A code typed in the search field: 6 digits or more.
    if (/^\d{6,}$/.test(t)) {
      setTexte("");
      scanner(t);
    } else if (resultats && resultats.length === 1) {
      choisir(resultats[0]);
      setTexte("");
    }
  };

  if (!etat) return null;
  const fermer = () => setDialogue(null);
  return (
    <div class="vente">
      <div class="vente-gauche">
        <div class="vente-barre">
          <input
            type="search"
            placeholder="Rechercher un article ou taper un code-barres"
            aria-label="Rechercher un article"
            value={texte}
            onInput={(e) => setTexte((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (scanDansRecherche(e)) return;
              if (e.key === "Enter") validerRecherche();
            }}
          />
          <button class="bouton" onClick={() => setDialogue({ genre: "articleLibre" })}>
            Article libre
          </button>
          <button class="bouton" onClick={() => setDialogue({ genre: "carteCadeau" })}>
            🎁 Carte cadeau
          </button>
        </div>
        {codeInconnu && (
          <div class="avertissement" role="status">
            Code {codeInconnu} inconnu de la caisse.{" "}
            <button class="bouton principal" onClick={() => naviguer(`/catalogue/creer/${encodeURIComponent(codeInconnu)}`)}>
              Créer sa fiche
            </button>
          </div>
        )}
        {avertissement && (
          <div class="avertissement" role="status">
            {avertissement}
          </div>
        )}
        {!resultats && grille && (
          <div class="vente-onglets" role="tablist">
            <button class={`bouton ${categorie === "" ? "actif" : ""}`} role="tab" aria-selected={categorie === ""} onClick={() => changerCategorie("")}>
              Tout
            </button>
            {grille.categories.map((c) => (
              <button class={`bouton ${categorie === c ? "actif" : ""}`} role="tab" aria-selected={categorie === c} onClick={() => changerCategorie(c)}>
                {c}
              </button>
            ))}
          </div>
        )}
        <div class="vente-tuiles">
          {resultats
            ? resultats.map((a) => (
                <button class="tuile" onClick={() => choisir(a)}>
                  <span class="emoji">{a.emoji}</span>
                  <span>{a.label}</span>
                  <span class="prix">{euros(a.prixCents)}</span>
                </button>
              ))
            : grille?.tuiles.map((t) => (
                <button class="tuile" onClick={() => toucherTuile(t)}>
                  <span class="emoji">{t.emoji}</span>
                  <span>{t.name}</span>
                  <span class="prix">
                    {t.variantes.length === 1 ? euros(t.variantes[0].prixCents) : `${t.variantes.length} déclinaisons`}
                  </span>
                </button>
              ))}
        </div>
        {resultats && resultats.length === 0 && <p style={{ color: "var(--discret)" }}>Aucun article ne correspond.</p>}
        {!resultats && grille && grille.pages > 1 && (
          <div class="vente-pages">
            <button class="bouton" disabled={grille.page <= 0} onClick={() => setPage(grille.page - 1)} aria-label="Page précédente">
              ◀
            </button>
            <span>
              Page {grille.page + 1} sur {grille.pages} · {grille.total} articles
            </span>
            <button class="bouton" disabled={grille.page + 1 >= grille.pages} onClick={() => setPage(grille.page + 1)} aria-label="Page suivante">
              ▶
            </button>
          </div>
        )}
      </div>
      <PanierVente etat={etat} />
      {dialogue?.genre === "format" && (
        <DialogueFormat article={dialogue.article} surFermer={fermer} surAutreQuantite={() => setDialogue({ genre: "libre", article: dialogue.article })} />
      )}
      {dialogue?.genre === "mesure" && <DialogueQuantiteMesuree article={dialogue.article} surFermer={fermer} />}
      {dialogue?.genre === "libre" && <DialogueQuantiteLibre article={dialogue.article} surFermer={fermer} />}
      {dialogue?.genre === "choix" && <DialogueChoixScan code={dialogue.code} candidats={dialogue.candidats} surFermer={fermer} surResultat={suite} />}
      {dialogue?.genre === "variantes" && <DialogueVariantes titre={dialogue.titre} variantes={dialogue.variantes} surFermer={fermer} surChoix={choisir} />}
      {dialogue?.genre === "articleLibre" && <DialogueArticleLibre surFermer={fermer} />}
      {dialogue?.genre === "carteCadeau" && <DialogueCarteCadeau surFermer={fermer} />}
    </div>
  );
}
