// The shop's catalogue at the till: a page of articles with search and
// filters, the product sheet (variants, formats, barcodes, price and VAT),
// "Créer sa fiche" for an unknown scanned barcode, and the server's refusals.
// Edits are kept at the till and sent at the next synchronisation.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../api";
import { afficherErreur } from "../erreurs";
import { naviguer } from "../routeur";
import { Dialogue } from "./vente/Dialogue";
import "./vente/vente.css";

interface Resume {
  id: string;
  name: string;
  category: string;
  marque: string | null;
  emoji: string;
  variantes: number;
  prixCents: number | null;
  codes: string[];
  archive: boolean;
}
interface Refus {
  motif: string;
  table: string;
  id: string;
  reference?: string;
  raison?: string;
  vuLe: string;
}
interface Liste {
  articles: Resume[];
  total: number;
  page: number;
  pages: number;
  categories: string[];
  refus: Refus[];
  rayons: { id: string; nom: string }[];
  peutModifier: boolean;
}

const TAUX: [number, string][] = [
  [200000, "20 %"],
  [100000, "10 %"],
  [55000, "5,5 %"],
  [21000, "2,1 %"],
  [0, "0 %"],
];
const FILTRES: [string, string][] = [
  ["tous", "Tous"],
  ["archives", "Archivés"],
  ["sans_code", "Sans code-barres"],
];

const euros = (c: number | null) => (c === null ? "—" : `${(c / 100).toFixed(2).replace(".", ",")} €`);
function centsDepuisTexte(t: string): number | null {
  const m = /^\s*(\d{1,5})(?:[,.](\d{1,2}))?\s*$/.exec(t);
  if (!m) return null;
  return Number(m[1]) * 100 + Number((m[2] ?? "").padEnd(2, "0"));
}
const texteEuros = (c: number) => (c / 100).toFixed(2).replace(".", ",");

function libelleRefus(r: Refus): string {
  const raisons: Record<string, string> = {
    code_deja_pris: "ce code est déjà celui d'un autre article",
    doublon_dans_le_lot: "code en double dans l'envoi",
    variante_inconnue: "déclinaison inconnue du serveur",
  };
  if (r.motif === "perime") return "une modification plus récente existe sur le serveur : la vôtre a été remplacée";
  if (r.motif === "reference") return `${r.reference ?? ""} refusé : ${raisons[r.raison ?? ""] ?? r.raison}`;
  return r.raison ?? r.motif;
}

function Fiche(p: { id: string; peutModifier: boolean; rayons: { id: string; nom: string }[]; surFermer: () => void }) {
  const [produit, setProduit] = useState<any>(null);
  const [prix, setPrix] = useState<Record<string, string>>({});
  const [nouveauCode, setNouveauCode] = useState<Record<string, string>>({});
  const [message, setMessage] = useState("");
  useEffect(() => {
    appelerAction<any>("catalogueFiche", { id: p.id }).then((x) => {
      setProduit(x);
      const textes: Record<string, string> = {};
      for (const v of x.variants ?? []) textes[v.id] = texteEuros(v.priceCents ?? 0);
      setPrix(textes);
    }, afficherErreur);
  }, [p.id]);
  if (!produit) return null;
  const variantes: any[] = (produit.variants ?? []).filter((v: any) => !v.deletedAt);
  const majVariante = (id: string, champ: string, valeur: unknown) =>
    setProduit({ ...produit, variants: produit.variants.map((v: any) => (v.id === id ? { ...v, [champ]: valeur } : v)) });
  const enregistrer = () => {
    const copie = { ...produit, variants: produit.variants.map((v: any) => ({ ...v })) };
    for (const v of copie.variants) {
      if (v.deletedAt) continue;
      const c = centsDepuisTexte(prix[v.id] ?? "");
      if (c === null) return setMessage(`Prix illisible pour ${v.name ?? produit.name}.`);
      if (c !== v.priceCents) {
        v.priceCents = c;
        delete v.priceMilliCents;
      }
    }
    appelerAction("catalogueEnregistrer", { produit: copie })
      .then(p.surFermer)
      .catch((e) => setMessage(e.message));
  };
  const ajouterCode = (v: any) => {
    const code = (nouveauCode[v.id] ?? "").trim();
    if (!code) return;
    majVariante(v.id, "barcodes", [...(v.barcodes ?? []), { id: `cb-${Date.now().toString(36)}`, code, type: code.length === 13 ? "EAN13" : "autre", isPrimary: false, deletedAt: null }]);
    setNouveauCode({ ...nouveauCode, [v.id]: "" });
  };
  const retirerCode = (v: any, id: string) =>
    majVariante(v.id, "barcodes", v.barcodes.map((c: any) => (c.id === id ? { ...c, deletedAt: new Date().toISOString() } : c)));
  return (
    <Dialogue
      titre={`Fiche : ${produit.name}`}
      classe="fiche-catalogue"
      gardeFond
      surFermer={p.surFermer}
      surValider={p.peutModifier ? enregistrer : undefined}
      pied={
        p.peutModifier && (
          <button class="bouton principal" onClick={enregistrer}>
            Enregistrer
          </button>
        )
      }
    >
      <div style={{ maxHeight: "480px", overflowY: "auto", display: "flex", flexDirection: "column", gap: "8px" }}>
        <label style={{ display: "flex", flexDirection: "column" }}>
          Nom du produit
          <input value={produit.name} disabled={!p.peutModifier} onInput={(e) => setProduit({ ...produit, name: (e.target as HTMLInputElement).value })} />
        </label>
        <div style={{ display: "flex", gap: "8px" }}>
          <label style={{ display: "flex", flexDirection: "column", flex: 1 }}>
            Rayon
            <select
              value={produit.categoryId ?? ""}
              disabled={!p.peutModifier}
              onChange={(e) => {
                const id = (e.target as HTMLSelectElement).value;
                const r = p.rayons.find((x) => x.id === id);
                if (r) setProduit({ ...produit, categoryId: r.id, category: r.nom });
              }}
            >
              {!p.rayons.some((r) => r.id === produit.categoryId) && <option value={produit.categoryId ?? ""}>{produit.category ?? "Divers"}</option>}
              {p.rayons.map((r) => (
                <option value={r.id}>{r.nom}</option>
              ))}
            </select>
          </label>
          <label style={{ display: "flex", flexDirection: "column", flex: 1 }}>
            Marque
            <input value={produit.marque ?? ""} maxLength={80} disabled={!p.peutModifier} onInput={(e) => setProduit({ ...produit, marque: (e.target as HTMLInputElement).value || null })} />
          </label>
        </div>
        {variantes.map((v) => (
          <fieldset class="carte" style={{ display: "flex", flexDirection: "column", gap: "6px" }} data-variante={v.id}>
            <legend>{v.name ?? "Déclinaison"}{v.sku ? ` · réf. ${v.sku}` : ""}</legend>
            <div style={{ display: "flex", gap: "8px" }}>
              <label style={{ display: "flex", flexDirection: "column", flex: 1 }}>
                Prix TTC (€)
                <input inputMode="decimal" aria-label={`Prix TTC ${v.name ?? ""}`.trim()} value={prix[v.id] ?? ""} disabled={!p.peutModifier} onInput={(e) => setPrix({ ...prix, [v.id]: (e.target as HTMLInputElement).value })} />
              </label>
              <label style={{ display: "flex", flexDirection: "column", flex: 1 }}>
                TVA
                <select aria-label={`TVA ${v.name ?? ""}`.trim()} value={String(v.vatRatePpm)} disabled={!p.peutModifier} onChange={(e) => majVariante(v.id, "vatRatePpm", Number((e.target as HTMLSelectElement).value))}>
                  {TAUX.map(([t, l]) => (
                    <option value={String(t)}>{l}</option>
                  ))}
                </select>
              </label>
            </div>
            {(v.formats ?? []).filter((f: any) => !f.deletedAt && f.actif !== false).length > 0 && (
              <div>
                Formats :{" "}
                {(v.formats ?? [])
                  .filter((f: any) => !f.deletedAt && f.actif !== false)
                  .map((f: any) => `${f.libelle} (${euros(f.priceCents)})${f.parDefaut ? " ★" : ""}`)
                  .join(" · ")}
              </div>
            )}
            <div style={{ display: "flex", flexWrap: "wrap", gap: "6px", alignItems: "center" }}>
              Codes-barres :
              {(v.barcodes ?? [])
                .filter((c: any) => !c.deletedAt)
                .map((c: any) => (
                  <span class="bouton" data-code={c.code}>
                    {c.code}
                    {p.peutModifier && (
                      <button class="bouton" aria-label={`Retirer ${c.code}`} onClick={() => retirerCode(v, c.id)}>
                        ✕
                      </button>
                    )}
                  </span>
                ))}
              {p.peutModifier && (
                <>
                  <input aria-label="Nouveau code-barres" inputMode="numeric" value={nouveauCode[v.id] ?? ""} onInput={(e) => setNouveauCode({ ...nouveauCode, [v.id]: (e.target as HTMLInputElement).value })} />
                  <button class="bouton" onClick={() => ajouterCode(v)}>
                    Ajouter le code
                  </button>
                </>
              )}
            </div>
          </fieldset>
        ))}
        {message && <div class="message">{message}</div>}
      </div>
    </Dialogue>
  );
}

function CreerFiche(p: { code: string; categories: string[]; surFermer: () => void }) {
  const [f, setF] = useState({ code: p.code, nom: "", prix: "", tva: "200000", categorie: "" });
  const [message, setMessage] = useState("");
  const creer = () => {
    const c = centsDepuisTexte(f.prix);
    if (c === null || c <= 0) return setMessage("Prix illisible : un montant en euros, par exemple 4,50.");
    appelerAction("catalogueCreerDepuisCode", { code: f.code.trim(), nom: f.nom.trim(), prixCents: c, vatRatePpm: Number(f.tva), categorie: f.categorie || "Divers" })
      .then(p.surFermer)
      .catch((e) => setMessage(e.message));
  };
  const champ = (nom: keyof typeof f) => (e: Event) => setF({ ...f, [nom]: (e.target as HTMLInputElement).value });
  return (
    <Dialogue titre="Créer sa fiche" surFermer={p.surFermer} surValider={creer} gardeFond pied={<button class="bouton principal" onClick={creer}>Créer la fiche</button>}>
      <label style={{ display: "flex", flexDirection: "column" }}>
        Code-barres
        <input inputMode="numeric" value={f.code} onInput={champ("code")} />
      </label>
      <label style={{ display: "flex", flexDirection: "column" }}>
        Nom du produit
        <input value={f.nom} onInput={champ("nom")} />
      </label>
      <label style={{ display: "flex", flexDirection: "column" }}>
        Prix TTC (€)
        <input inputMode="decimal" value={f.prix} onInput={champ("prix")} />
      </label>
      <label style={{ display: "flex", flexDirection: "column" }}>
        TVA
        <select value={f.tva} onChange={champ("tva")}>
          {TAUX.map(([t, l]) => (
            <option value={String(t)}>{l}</option>
          ))}
        </select>
      </label>
      <label style={{ display: "flex", flexDirection: "column" }}>
        Catégorie
        <input list="categories-catalogue" value={f.categorie} onInput={champ("categorie")} />
        <datalist id="categories-catalogue">
          {p.categories.map((c) => (
            <option value={c} />
          ))}
        </datalist>
      </label>
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function Catalogue(props: { params: Record<string, string> }) {
  const etat = useEtat();
  const [recherche, setRecherche] = useState("");
  const [categorie, setCategorie] = useState("");
  const [filtre, setFiltre] = useState("tous");
  const [page, setPage] = useState(0);
  const [liste, setListe] = useState<Liste | null>(null);
  const [fiche, setFiche] = useState<string | null>(null);
  const [creation, setCreation] = useState<string | null>(props.params.code ?? null);
  useEffect(() => {
    appelerAction<Liste>("catalogueListe", { recherche, categorie, filtre, page }).then(setListe, afficherErreur);
  }, [recherche, categorie, filtre, page, etat?.catalogueVersion, etat?.operator]);
  if (!liste) return null;
  return (
    <div style={{ padding: "16px 24px", display: "flex", flexDirection: "column", gap: "10px", height: "100%", boxSizing: "border-box" }}>
      <div style={{ display: "flex", alignItems: "center", gap: "12px" }}>
        <h1 style={{ margin: 0, flex: 1 }}>Catalogue</h1>
        <span>{liste.total} article(s)</span>
        {liste.peutModifier && (
          <button class="bouton principal" onClick={() => setCreation("")}>
            Créer sa fiche
          </button>
        )}
      </div>
      <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
        <input style={{ flex: 1, minWidth: "220px" }} aria-label="Rechercher dans le catalogue" placeholder="Nom, référence ou code-barres" value={recherche} onInput={(e) => { setRecherche((e.target as HTMLInputElement).value); setPage(0); }} />
        <select aria-label="Catégorie" value={categorie} onChange={(e) => { setCategorie((e.target as HTMLSelectElement).value); setPage(0); }}>
          <option value="">Toutes les catégories</option>
          {liste.categories.map((c) => (
            <option value={c}>{c}</option>
          ))}
        </select>
        {FILTRES.map(([f, l]) => (
          <button class={`bouton ${filtre === f ? "actif" : ""}`} aria-pressed={filtre === f} onClick={() => { setFiltre(f); setPage(0); }}>
            {l}
          </button>
        ))}
      </div>
      {!liste.peutModifier && <div class="avertissement">Catalogue en consultation : vos droits ne permettent pas de le modifier.</div>}
      {liste.refus.length > 0 && (
        <details class="avertissement" data-refus-catalogue>
          <summary>{liste.refus.length} modification(s) refusée(s) par le serveur</summary>
          <ul style={{ margin: 0 }}>
            {liste.refus.slice(0, 10).map((r) => (
              <li>{libelleRefus(r)}</li>
            ))}
          </ul>
        </details>
      )}
      <div style={{ flex: 1, overflowY: "auto", minHeight: 0 }}>
        <table class="tableau carte" style={{ width: "100%" }}>
          <thead>
            <tr>
              <th>Article</th>
              <th>Catégorie</th>
              <th>Prix</th>
              <th>Codes-barres</th>
            </tr>
          </thead>
          <tbody>
            {liste.articles.map((a) => (
              <tr data-article={a.id} tabIndex={0} style={{ cursor: "pointer" }} onClick={() => setFiche(a.id)} onKeyDown={(e) => e.key === "Enter" && setFiche(a.id)}>
                <td>
                  {a.emoji} {a.name}
                  {a.variantes > 1 ? ` (${a.variantes} déclinaisons)` : ""}
                  {a.archive ? " · archivé" : ""}
                </td>
                <td>{a.category}</td>
                <td>{euros(a.prixCents)}</td>
                <td>{a.codes.join(", ")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div style={{ display: "flex", gap: "8px", alignItems: "center", justifyContent: "center" }}>
        <button class="bouton" disabled={page === 0} onClick={() => setPage(page - 1)}>
          Page précédente
        </button>
        <span>
          Page {liste.page + 1} / {liste.pages}
        </span>
        <button class="bouton" disabled={page + 1 >= liste.pages} onClick={() => setPage(page + 1)}>
          Page suivante
        </button>
      </div>
      {fiche && <Fiche id={fiche} peutModifier={liste.peutModifier} rayons={liste.rayons ?? []} surFermer={() => setFiche(null)} />}
      {creation !== null && (
        <CreerFiche
          code={creation}
          categories={liste.categories}
          surFermer={() => {
            setCreation(null);
            if (props.params.code) naviguer("/catalogue");
          }}
        />
      )}
    </div>
  );
}
