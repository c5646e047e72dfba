// Dialogs of the sale screen: formats, quantities, free amount, gift card,
// scan choice, line and ticket discounts.
import { useEffect, useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { afficherErreur } from "../../erreurs";
import { Dialogue } from "./Dialogue";
import {
  MONTANT_ILLISIBLE,
  POURCENTAGE_ILLISIBLE,
  PRIX_ILLISIBLE,
  QUANTITE_ILLISIBLE,
  TAUX_TVA,
  euros,
  lireMontantCents,
  lirePourcentagePpm,
  lirePrixMilliCents,
  lireQuantiteMesuree,
  prixFin,
} from "./saisie";

export interface Article {
  productId: string;
  variantId: string;
  label: string;
  emoji?: string;
  prixCents: number;
  prixMilliCents?: number;
  unit?: string;
  uniteLibelle?: string;
  archive?: boolean;
  formats?: { id: string; libelle: string; prixCents: number; prixMilliCents: number; quantiteBaseMilli: number }[];
  preselection?: string;
}

const fermerApres = (f: () => void) => (r: unknown) => {
  if (r !== undefined) f();
};

export function DialogueFormat(p: { article: Article; surFermer: () => void; surAutreQuantite: () => void }) {
  const [choix, setChoix] = useState(p.article.preselection ?? p.article.formats?.[0]?.id ?? "");
  const ajouter = () =>
    appelerAction("addToCart", { productId: p.article.productId, variantId: p.article.variantId, formatId: choix })
      .then(fermerApres(p.surFermer))
      .catch(afficherErreur);
  return (
    <Dialogue
      titre={p.article.label}
      surFermer={p.surFermer}
      pied={
        <button class="bouton principal" onClick={ajouter}>
          Ajouter
        </button>
      }
    >
      <div class="choix">
        {p.article.formats?.map((f) => (
          <button class={`bouton ${f.id === choix ? "actif" : ""}`} onClick={() => setChoix(f.id)} onDblClick={ajouter}>
            {f.libelle}
            <br />
            <small>{f.prixMilliCents % 1000 ? prixFin(f.prixMilliCents) : euros(f.prixCents)}</small>
          </button>
        ))}
        <button class="bouton" onClick={p.surAutreQuantite}>
          Autre quantité…
        </button>
      </div>
    </Dialogue>
  );
}

function Raccourcis(p: { valeurs: string[]; surChoix: (v: string) => void; unite: string }) {
  return (
    <div class="choix">
      {p.valeurs.map((v) => (
        <button class="bouton" onClick={() => p.surChoix(v)}>
          {v} {p.unite}
        </button>
      ))}
    </div>
  );
}

export function DialogueQuantiteMesuree(p: { article: Article; surFermer: () => void }) {
  const [texte, setTexte] = useState("");
  const [message, setMessage] = useState("");
  const unite = p.article.uniteLibelle ?? "kg";
  const valider = (t = texte) => {
    const q = lireQuantiteMesuree(t);
    if (q === null) return setMessage(QUANTITE_ILLISIBLE);
    if (q <= 0) return p.surFermer();
    appelerAction("addMeasuredToCart", { productId: p.article.productId, variantId: p.article.variantId, qtyMilli: q })
      .then(p.surFermer)
      .catch(afficherErreur);
  };
  return (
    <Dialogue
      titre={`${p.article.label} — quantité en ${unite}`}
      surFermer={p.surFermer}
      surValider={() => valider()}
      pave
      pied={
        <button class="bouton principal" onClick={() => valider()}>
          Ajouter
        </button>
      }
    >
      <input
        autoFocus
        inputMode="decimal"
        aria-label="Quantité"
        value={texte}
        onInput={(e) => setTexte((e.target as HTMLInputElement).value)}
      />
      <Raccourcis valeurs={["0,5", "1", "1,5", "2"]} unite={unite} surChoix={(v) => valider(v)} />
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function DialogueQuantiteLibre(p: { article: Article; surFermer: () => void }) {
  const [texte, setTexte] = useState("");
  const [apercu, setApercu] = useState<{ prixCents: number; conseil: string | null } | null>(null);
  const [message, setMessage] = useState("");
  const unite = p.article.uniteLibelle ?? "";
  useEffect(() => {
    const q = lireQuantiteMesuree(texte);
    if (!q) return setApercu(null);
    appelerAction("prixQuantiteLibre", { variantId: p.article.variantId, quantiteMilli: q }).then(setApercu, () => setApercu(null));
  }, [texte]);
  const valider = () => {
    const q = lireQuantiteMesuree(texte);
    if (q === null) return setMessage(QUANTITE_ILLISIBLE);
    appelerAction("addQuantiteLibreToCart", { productId: p.article.productId, variantId: p.article.variantId, quantiteMilli: q })
      .then(p.surFermer)
      .catch(afficherErreur);
  };
  return (
    <Dialogue
      titre={`${p.article.label} — autre quantité`}
      surFermer={p.surFermer}
      surValider={valider}
      pave
      pied={
        <button class="bouton principal" onClick={valider}>
          Ajouter
        </button>
      }
    >
      <label>
        Quantité {unite && `(${unite})`}
        <input autoFocus inputMode="decimal" value={texte} onInput={(e) => setTexte((e.target as HTMLInputElement).value)} />
      </label>
      {apercu && <div>Prix : {euros(apercu.prixCents)}</div>}
      {apercu?.conseil && <div class="avertissement">{apercu.conseil}</div>}
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function DialogueChoixScan(p: { code: string; candidats: Article[]; surFermer: () => void; surResultat: (r: any) => void }) {
  return (
    <Dialogue titre="Plusieurs articles portent ce code" surFermer={p.surFermer}>
      <div class="choix">
        {p.candidats.map((c) => (
          <button
            class="bouton"
            onClick={() =>
              appelerAction("choisirArticleScanne", { code: p.code, variantId: c.variantId })
                .then((r) => {
                  p.surFermer();
                  p.surResultat(r);
                })
                .catch(afficherErreur)
            }
          >
            {c.label}
            <br />
            <small>{euros(c.prixCents)}</small>
          </button>
        ))}
      </div>
    </Dialogue>
  );
}

export function DialogueVariantes(p: { titre: string; variantes: Article[]; surFermer: () => void; surChoix: (a: Article) => void }) {
  return (
    <Dialogue titre={p.titre} surFermer={p.surFermer}>
      <div class="choix">
        {p.variantes.map((v) => (
          <button class="bouton" onClick={() => p.surChoix(v)}>
            {v.label}
            <br />
            <small>{euros(v.prixCents)}</small>
          </button>
        ))}
      </div>
    </Dialogue>
  );
}

export function DialogueArticleLibre(p: { surFermer: () => void }) {
  const [libelle, setLibelle] = useState("");
  const [montant, setMontant] = useState("");
  const [taux, setTaux] = useState(200000);
  const [message, setMessage] = useState("");
  const valider = () => {
    const c = lireMontantCents(montant);
    if (c === null) return setMessage(MONTANT_ILLISIBLE);
    appelerAction("addFreeLine", { label: libelle.trim(), priceCents: c, vatRatePpm: taux }).then(p.surFermer).catch(afficherErreur);
  };
  return (
    <Dialogue titre="Article libre" surFermer={p.surFermer} surValider={valider} pave pied={<button class="bouton principal" onClick={valider}>Ajouter</button>}>
      <label>
        Libellé
        <input value={libelle} placeholder="Article libre" onInput={(e) => setLibelle((e.target as HTMLInputElement).value)} />
      </label>
      <label>
        Montant (€)
        <input autoFocus inputMode="decimal" value={montant} onInput={(e) => setMontant((e.target as HTMLInputElement).value)} />
      </label>
      <div class="choix">
        {TAUX_TVA.map((t) => (
          <button class={`bouton ${t.ppm === taux ? "actif" : ""}`} onClick={() => setTaux(t.ppm)}>
            TVA {t.libelle}
          </button>
        ))}
      </div>
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function DialogueCarteCadeau(p: { surFermer: () => void }) {
  const [montant, setMontant] = useState("");
  const [message, setMessage] = useState("");
  const valider = () => {
    const c = lireMontantCents(montant);
    if (c === null || c <= 0) return setMessage(MONTANT_ILLISIBLE);
    appelerAction("addGiftCardLine", { amountCents: c }).then(p.surFermer).catch(afficherErreur);
  };
  return (
    <Dialogue titre="Carte cadeau" surFermer={p.surFermer} surValider={valider} pave pied={<button class="bouton principal" onClick={valider}>Ajouter</button>}>
      <label>
        Montant (€)
        <input autoFocus inputMode="decimal" value={montant} onInput={(e) => setMontant((e.target as HTMLInputElement).value)} />
      </label>
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function DialogueQuantiteLigne(p: { cle: string; label: string; qtyMilli: number; surFermer: () => void }) {
  const [texte, setTexte] = useState(String(Math.floor(p.qtyMilli / 1000)));
  const [message, setMessage] = useState("");
  const valider = () => {
    if (!/^\d{1,4}$/.test(texte.trim()) || Number(texte) < 1) return setMessage("Quantité : un nombre entier de 1 à 9999.");
    appelerAction("setLineQtyMilli", { key: p.cle, qtyMilli: Number(texte) * 1000 }).then(p.surFermer).catch(afficherErreur);
  };
  return (
    <Dialogue titre={`Quantité — ${p.label}`} surFermer={p.surFermer} surValider={valider} pave="entier" pied={<button class="bouton principal" onClick={valider}>Valider</button>}>
      <input autoFocus inputMode="numeric" aria-label="Quantité" value={texte} onInput={(e) => setTexte((e.target as HTMLInputElement).value)} />
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

interface RemisePredefinie {
  id: string;
  nom: string;
  type: "pct" | "eur";
  valeur: number;
  actif?: boolean;
  position?: number;
}

function Predefinies(p: { remises: RemisePredefinie[]; surChoix: (r: RemisePredefinie, fois: number) => void }) {
  const [fois, setFois] = useState<Record<string, number>>({});
  const actives = p.remises.filter((r) => r.actif !== false).sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
  if (!actives.length) return null;
  return (
    <div class="choix">
      {actives.map((r) => (
        <div style={{ display: "flex", flexDirection: "column", gap: "4px" }}>
          <button class="bouton" onClick={() => p.surChoix(r, fois[r.id] ?? 1)}>
            {r.nom}
            {r.type === "eur" && (fois[r.id] ?? 1) > 1 ? ` × ${fois[r.id]}` : ""}
          </button>
          {r.type === "eur" && (
            <div style={{ display: "flex", gap: "4px" }}>
              <button class="bouton" aria-label={`Moins ${r.nom}`} onClick={() => setFois({ ...fois, [r.id]: Math.max(1, (fois[r.id] ?? 1) - 1) })}>
                −
              </button>
              <button class="bouton" aria-label={`Plus ${r.nom}`} onClick={() => setFois({ ...fois, [r.id]: (fois[r.id] ?? 1) + 1 })}>
                +
              </button>
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

type GenreRemiseLigne = "pct" | "eur" | "solde" | "solde_ligne";

export function DialogueRemiseLigne(p: { cle: string; label: string; remises: RemisePredefinie[]; surFermer: () => void }) {
  const [genre, setGenre] = useState<GenreRemiseLigne>("pct");
  const [texte, setTexte] = useState("");
  const [motif, setMotif] = useState("");
  const [message, setMessage] = useState("");
  const envoyer = (discount: Record<string, unknown>) =>
    appelerAction("setLineDiscount", { key: p.cle, discount })
      .then(p.surFermer)
      .catch((e) => setMessage(e.message));
  const valider = () => {
    const m = motif.trim() ? { motif: motif.trim() } : {};
    if (genre === "pct") {
      const v = lirePourcentagePpm(texte);
      if (v === null) return setMessage(POURCENTAGE_ILLISIBLE);
      if (v <= 0 || v > 1000000) return setMessage("Le pourcentage doit être entre 0 et 100.");
      return envoyer({ type: "pct", valeur: v, ...m });
    }
    if (genre === "eur" || genre === "solde_ligne") {
      const v = lireMontantCents(texte);
      if (v === null) return setMessage(MONTANT_ILLISIBLE);
      if (genre === "eur" && v <= 0) return setMessage("Le montant de la remise doit être supérieur à 0.");
      return envoyer({ type: genre, valeur: v, ...m });
    }
    const milli = lirePrixMilliCents(texte);
    if (milli === null) return setMessage(PRIX_ILLISIBLE);
    return envoyer({ type: "solde", valeur: Math.round(milli / 1000), valeurMilliCents: milli });
  };
  const genres: [GenreRemiseLigne, string][] = [
    ["pct", "%"],
    ["eur", "€"],
    ["solde", "Prix / pièce"],
    ["solde_ligne", "Prix de la ligne"],
  ];
  return (
    <Dialogue titre="Remise sur l’article" surFermer={p.surFermer} surValider={valider} pave pied={<button class="bouton principal" onClick={valider}>Appliquer</button>}>
      <div>{p.label}</div>
      <Predefinies
        remises={p.remises}
        surChoix={(r, fois) =>
          appelerAction("setLineDiscountPredefinie", { key: p.cle, remiseId: r.id, fois }).then(p.surFermer).catch((e) => setMessage(e.message))
        }
      />
      <div class="choix">
        {genres.map(([g, l]) => (
          <button class={`bouton ${g === genre ? "actif" : ""}`} onClick={() => setGenre(g)}>
            {l}
          </button>
        ))}
      </div>
      <input autoFocus inputMode="decimal" aria-label="Valeur de la remise" value={texte} onInput={(e) => setTexte((e.target as HTMLInputElement).value)} />
      {(genre === "pct" || genre === "eur") && (
        <input placeholder="Motif (facultatif)" value={motif} onInput={(e) => setMotif((e.target as HTMLInputElement).value)} />
      )}
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}

export function DialogueRemiseTicket(p: { remises: RemisePredefinie[]; surFermer: () => void }) {
  const [type, setType] = useState<"eur" | "pct">("eur");
  const [texte, setTexte] = useState("");
  const [fois, setFois] = useState("1");
  const [motif, setMotif] = useState("");
  const [message, setMessage] = useState("");
  const valider = () => {
    const v = type === "pct" ? lirePourcentagePpm(texte) : lireMontantCents(texte);
    if (v === null) return setMessage(type === "pct" ? POURCENTAGE_ILLISIBLE : MONTANT_ILLISIBLE);
    const n = Number(fois);
    if (type === "eur" && (!/^\d+$/.test(fois.trim()) || n < 1)) return setMessage("Combien de fois : un nombre entier, 1 au moins.");
    appelerAction("addCashierDiscount", { type, valeur: v, fois: type === "eur" ? n : 1, motif: motif.trim() })
      .then(p.surFermer)
      .catch((e) => setMessage(e.message));
  };
  return (
    <Dialogue titre="Ajouter une remise" surFermer={p.surFermer} surValider={valider} pave pied={<button class="bouton principal" onClick={valider}>Ajouter</button>}>
      <Predefinies
        remises={p.remises}
        surChoix={(r, n) => appelerAction("addPredefinedDiscount", { remiseId: r.id, fois: n }).then(p.surFermer).catch((e) => setMessage(e.message))}
      />
      <div class="interrupteur" role="group" aria-label="Type de remise">
        <button class={type === "eur" ? "actif" : ""} onClick={() => setType("eur")}>
          Montant (€)
        </button>
        <button class={type === "pct" ? "actif" : ""} onClick={() => setType("pct")}>
          Pourcentage (%)
        </button>
      </div>
      <input autoFocus inputMode="decimal" aria-label="Valeur de la remise" value={texte} onInput={(e) => setTexte((e.target as HTMLInputElement).value)} />
      {type === "eur" && (
        <label>
          Combien de fois
          <input inputMode="numeric" value={fois} onInput={(e) => setFois((e.target as HTMLInputElement).value)} />
        </label>
      )}
      <input placeholder="Motif (facultatif)" value={motif} onInput={(e) => setMotif((e.target as HTMLInputElement).value)} />
      {message && <div class="message">{message}</div>}
    </Dialogue>
  );
}
