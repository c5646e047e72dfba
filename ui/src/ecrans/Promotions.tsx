// Automatic promotions: list by priority, create, edit, activate or
// deactivate. The till checks every rule and answers with its message.
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../api";
import { afficherErreur } from "../erreurs";
import { Dialogue } from "./vente/Dialogue";
import "./vente/vente.css";

interface Promotion {
  id: string;
  nom: string;
  type: string;
  priorite: number;
  actif: boolean;
  cibleType: string;
  cibleIds: string[] | null;
  cibleMarque: string | null;
  valeur: number | null;
  seuilCents: number | null;
  buyQty: number | null;
  getQty: number | null;
  lotQty: number | null;
  lotPrixCents: number | null;
}
interface Ligne {
  promotion: Promotion;
  typeLibelle: string;
  cibleLibelle: string;
  effet: string;
}
interface Liste {
  promotions: Ligne[];
  marques: string[];
  categories: { id: string; nom: string }[];
  peutModifier: boolean;
}

const TYPES: [string, string][] = [
  ["remise_pct", "Remise %"],
  ["remise_eur", "Remise €"],
  ["x_pour_y", "X achetés, Y offerts"],
  ["prix_lot", "Prix par quantité"],
];
const CIBLES: [string, string][] = [
  ["tout", "Tout le panier"],
  ["categorie", "Catégorie"],
  ["marque", "Marque"],
  ["produit", "Produit"],
];

// Cents or ppm back to the text the editor shows.
function texteDecimal(v: number | null, diviseur: number): string {
  if (v === null || v === undefined) return "";
  const entier = Math.floor(v / diviseur);
  const reste = v % diviseur;
  if (!reste) return String(entier);
  return `${entier},${String(reste).padStart(String(diviseur).length - 1, "0").replace(/0+$/, "")}`;
}

function formulaireDe(p: Promotion | null): Record<string, any> {
  if (!p) return { nom: "", type: "remise_eur", priorite: "100", actif: true, cibleType: "tout", cibleIds: [], cibleMarque: "", valeur: "", seuil: "", buyQty: "", getQty: "", lotQty: "", lotPrix: "" };
  return {
    id: p.id,
    nom: p.nom,
    type: p.type,
    priorite: String(p.priorite),
    actif: p.actif !== false,
    cibleType: p.cibleType,
    cibleIds: p.cibleIds ?? [],
    cibleMarque: p.cibleMarque ?? "",
    valeur: p.type === "remise_pct" ? texteDecimal(p.valeur, 10000) : texteDecimal(p.valeur, 100),
    seuil: texteDecimal(p.seuilCents, 100),
    buyQty: p.buyQty ?? "",
    getQty: p.getQty ?? "",
    lotQty: p.lotQty ?? "",
    lotPrix: texteDecimal(p.lotPrixCents, 100),
  };
}

function Editeur(p: { promotion: Promotion | null; liste: Liste; surFermer: () => void }) {
  const [f, setF] = useState<Record<string, any>>(formulaireDe(p.promotion));
  const [message, setMessage] = useState("");
  const [recherche, setRecherche] = useState("");
  const [produits, setProduits] = useState<{ id: string; name: string }[]>([]);
  const [nomsProduits, setNomsProduits] = useState<Record<string, string>>({});
  const champ = (nom: string) => (e: Event) => setF({ ...f, [nom]: (e.target as HTMLInputElement).value });
  useEffect(() => {
    if (f.cibleType !== "produit" || !recherche.trim()) return setProduits([]);
    appelerAction("rechercherProduitsPromotion", { texte: recherche }).then((r) => setProduits(r.produits), afficherErreur);
  }, [recherche, f.cibleType]);
  const basculerId = (id: string, nom?: string) => {
    const ids: string[] = f.cibleIds ?? [];
    if (nom) setNomsProduits({ ...nomsProduits, [id]: nom });
    setF({ ...f, cibleIds: ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id] });
  };
  const enregistrer = () =>
    appelerAction("savePromotion", { formulaire: f })
      .then(p.surFermer)
      .catch((e) => setMessage(e.message));
  const input = (nom: string, libelle: string, mode: "decimal" | "numeric" | "text" = "decimal") => (
    <label style={{ display: "flex", flexDirection: "column" }}>
      {libelle}
      <input inputMode={mode} value={f[nom]} onInput={champ(nom)} />
    </label>
  );
  return (
    <Dialogue
      titre={p.promotion ? "Modifier la promotion" : "Nouvelle promotion"}
      surFermer={p.surFermer}
      pied={
        <button class="bouton principal" onClick={enregistrer}>
          Enregistrer
        </button>
      }
    >
      <div style={{ color: "var(--discret)" }}>Réduction automatique appliquée dès qu'elle se déclenche en caisse.</div>
      {input("nom", "Nom", "text")}
      <div class="choix">
        {TYPES.map(([t, l]) => (
          <button class={`bouton ${f.type === t ? "actif" : ""}`} onClick={() => setF({ ...f, type: t })}>
            {l}
          </button>
        ))}
      </div>
      {f.type === "remise_pct" && input("valeur", "Pourcentage")}
      {f.type === "remise_eur" && (
        <>
          {input("valeur", "Montant de la remise (€)")}
          {input("seuil", "Dès un achat de (€, facultatif)")}
        </>
      )}
      {f.type === "x_pour_y" && (
        <>
          {input("buyQty", "Articles achetés", "numeric")}
          {input("getQty", "Articles offerts", "numeric")}
        </>
      )}
      {f.type === "prix_lot" && (
        <>
          {input("lotQty", "Nombre d'articles", "numeric")}
          {input("lotPrix", "Prix pour cette quantité (€)")}
        </>
      )}
      <div class="choix">
        {CIBLES.map(([c, l]) => (
          <button class={`bouton ${f.cibleType === c ? "actif" : ""}`} onClick={() => setF({ ...f, cibleType: c })}>
            {l}
          </button>
        ))}
      </div>
      {f.cibleType === "marque" && (
        <select aria-label="Marque" value={f.cibleMarque} onChange={champ("cibleMarque")}>
          <option value="">Choisir une marque</option>
          {p.liste.marques.map((m) => (
            <option value={m}>{m}</option>
          ))}
        </select>
      )}
      {f.cibleType === "categorie" && (
        <div class="choix">
          {p.liste.categories.map((c) => (
            <button class={`bouton ${(f.cibleIds ?? []).includes(c.id) ? "actif" : ""}`} onClick={() => basculerId(c.id)}>
              {c.nom}
            </button>
          ))}
        </div>
      )}
      {f.cibleType === "produit" && (
        <>
          <input placeholder="Rechercher un produit" value={recherche} onInput={(e) => setRecherche((e.target as HTMLInputElement).value)} />
          <div class="choix">
            {produits.map((x) => (
              <button class={`bouton ${(f.cibleIds ?? []).includes(x.id) ? "actif" : ""}`} onClick={() => basculerId(x.id, x.name)}>
                {x.name}
              </button>
            ))}
          </div>
          {(f.cibleIds ?? []).length > 0 && (
            <div>
              Produits choisis :{" "}
              {(f.cibleIds as string[]).map((id) => (
                <button class="bouton" style={{ margin: "4px" }} onClick={() => basculerId(id)}>
                  {nomsProduits[id] ?? id} ✕
                </button>
              ))}
            </div>
          )}
        </>
      )}
      {input("priorite", "Priorité (la plus petite s'applique d'abord)")}
      <label style={{ display: "flex", gap: "8px", alignItems: "center", minHeight: "48px" }}>
        <input type="checkbox" style={{ width: "28px", height: "28px" }} checked={f.actif} onChange={() => setF({ ...f, actif: !f.actif })} />
        Active
      </label>
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function Promotions() {
  const etat = useEtat();
  const [liste, setListe] = useState<Liste | null>(null);
  const [edition, setEdition] = useState<{ promotion: Promotion | null } | null>(null);
  useEffect(() => {
    appelerAction<Liste>("listePromotions").then(setListe, afficherErreur);
  }, [etat?.promotions, etat?.operator]);
  if (!liste) return null;
  return (
    <div style={{ padding: "24px", display: "flex", flexDirection: "column", gap: "16px" }}>
      <div style={{ display: "flex", alignItems: "center", gap: "16px" }}>
        <h1 style={{ margin: 0, flex: 1 }}>Promotions automatiques</h1>
        {liste.peutModifier && (
          <button class="bouton principal" onClick={() => setEdition({ promotion: null })}>
            Nouvelle promotion
          </button>
        )}
      </div>
      <p style={{ margin: 0, color: "var(--discret)" }}>Appliquées sans intervention du caissier, par ordre de priorité croissant.</p>
      {!liste.peutModifier && (
        <div class="avertissement">
          Remises et promotions en consultation. Elles s'appliquent à toutes les boutiques du réseau et sont gérées par la centrale — pour une
          modification, passez par elle.
        </div>
      )}
      <table class="tableau carte">
        <thead>
          <tr>
            <th>Priorité</th>
            <th>Nom</th>
            <th>Active</th>
            <th>Type</th>
            <th>Cible</th>
            <th>Effet</th>
            {liste.peutModifier && <th />}
          </tr>
        </thead>
        <tbody>
          {liste.promotions.length === 0 && (
            <tr>
              <td colSpan={7} style={{ color: "var(--discret)" }}>
                Aucune promotion pour l'instant.
              </td>
            </tr>
          )}
          {liste.promotions.map((l) => (
            <tr>
              <td>{l.promotion.priorite}</td>
              <td>{l.promotion.nom}</td>
              <td>
                {liste.peutModifier ? (
                  <input
                    type="checkbox"
                    role="switch"
                    aria-label={`Active : ${l.promotion.nom}`}
                    style={{ width: "32px", height: "32px" }}
                    checked={l.promotion.actif !== false}
                    onChange={() => appelerAction("togglePromotion", { id: l.promotion.id, actif: l.promotion.actif === false }).catch(afficherErreur)}
                  />
                ) : l.promotion.actif !== false ? (
                  "Oui"
                ) : (
                  "Non"
                )}
              </td>
              <td>{l.typeLibelle}</td>
              <td>{l.cibleLibelle}</td>
              <td>{l.effet}</td>
              {liste.peutModifier && (
                <td style={{ whiteSpace: "nowrap" }}>
                  <button class="bouton" onClick={() => setEdition({ promotion: l.promotion })}>
                    Modifier
                  </button>{" "}
                  <button
                    class="bouton"
                    aria-label={`Supprimer ${l.promotion.nom}`}
                    onClick={() => confirm(`Supprimer la promotion « ${l.promotion.nom} » ?`) && appelerAction("deletePromotion", { id: l.promotion.id }).catch(afficherErreur)}
                  >
                    Supprimer
                  </button>
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {edition && <Editeur promotion={edition.promotion} liste={liste} surFermer={() => setEdition(null)} />}
    </div>
  );
}
