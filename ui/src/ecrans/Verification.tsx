// "Vérification et journal": the technical event journal of this till, newest
// first, with its filters; the training journal on request. Each entry shows
// whether its seal checks against the till's public key.
import { Fragment } from "preact";
import { useEffect, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../api";
import { ArchivesFiscales } from "./ArchivesFiscales";
import { IntegriteFiscale } from "./IntegriteFiscale";
import { MiseEnService } from "./MiseEnService";
import { ChampDate } from "./commun/ChampDate";

interface Entree {
  sequenceNumber: number;
  eventType: string;
  libelle: string;
  occurredAtUtc: string;
  operatorId: string | null;
  payload: Record<string, unknown> | null;
  payloadCanonical: string;
  softwareVersion: string;
  verifiee: boolean;
}

interface Page {
  chain: string;
  entrees: Entree[];
  suivant: number | null;
  manquants?: number[];
  manquantsTotal?: number;
  teteConforme?: boolean;
  carteEchec: { titre: string; detail: string } | null;
}

interface Filtres {
  formation: boolean;
  eventType: string;
  du: string;
  au: string;
  texte: string;
}

const filtresVides: Filtres = { formation: false, eventType: "", du: "", au: "", texte: "" };

const dateHeure = new Intl.DateTimeFormat("fr-FR", {
  dateStyle: "short",
  timeStyle: "medium",
});

function quand(iso: string): string {
  const d = new Date(iso);
  return isNaN(d.getTime()) ? iso : dateHeure.format(d);
}

// Amounts travel as decimal texts of cents.
function euros(v: unknown): string | null {
  const t = typeof v === "number" ? String(v) : typeof v === "string" ? v : null;
  if (t === null || !/^-?\d+$/.test(t)) return null;
  const negatif = t.startsWith("-");
  const chiffres = (negatif ? t.slice(1) : t).padStart(3, "0");
  const entier = chiffres.slice(0, -2).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
  return `${negatif ? "−" : ""}${entier},${chiffres.slice(-2)} €`;
}

// Names shown for the usual payload keys; any other key is shown as it is.
const nomsCles: Record<string, string> = {
  registerId: "Registre",
  deviceId: "Poste",
  commerceId: "Commerce",
  publicKeyHex: "Clé publique",
  keyMode: "Mode de la clé",
  dbVersion: "Version de la base",
  existingTicketSeq: "Dernier ticket déjà présent",
  existingClosureSeq: "Dernière clôture déjà présente",
  training: "Mode école",
  from: "Version précédente",
  to: "Nouvelle version",
  chain: "Chaîne",
  persistedSeq: "Numéro enregistré",
  foundSeq: "Numéro trouvé",
  gap: "Écart",
  enabled: "Activé",
  sessionId: "Session",
  businessDate: "Journée",
  amountCents: "Montant",
  montantCents: "Montant",
  movementId: "Mouvement",
  type: "Type",
  reason: "Raison",
  motif: "Motif",
  etat: "État",
  source: "Source",
  scope: "Domaine",
  action: "Action",
  parametre: "Paramètre",
  ancien: "Ancien",
  nouveau: "Nouveau",
  ticketRef: "Ticket",
  sequenceNumber: "Numéro",
  ticketSeq: "Ticket n°",
  ticketHash: "Empreinte du ticket",
  apresCloture: "Après clôture",
  period: "Période",
  closureSeq: "Clôture n°",
  seqFrom: "Du ticket",
  seqTo: "Au ticket",
  ticketCount: "Tickets",
  refundCount: "Retours",
  salesTtcCents: "Ventes TTC",
  refundsTtcCents: "Retours TTC",
  horlogePoste: "Heure du poste",
  scelle: "Heure scellée",
  tickets: "Tickets",
  constat: "Constat",
  raison: "Raison",
  openedAt: "Ouverte le",
  closedAt: "Fermée le",
  openingFloatCents: "Fond de caisse",
  countedCents: "Espèces comptées",
  theoreticalCashCents: "Espèces attendues",
  ecartCents: "Écart",
  ecartMotif: "Motif de l’écart",
  operatorId: "Opérateur",
  cashierId: "Caissier",
  staffId: "Équipier",
  pinSet: "Code posé",
  origine: "Origine",
  a: "Nouvelle valeur",
  de: "Ancienne valeur",
  label: "Libellé",
  name: "Nom",
  nom: "Nom",
  role: "Rôle",
  code: "Code",
  count: "Nombre",
  error: "Erreur",
  message: "Message",
  at: "Le",
  totalCents: "Total",
  priceCents: "Prix",
  qtyMilli: "Quantité",
  productId: "Article",
  variantId: "Déclinaison",
  customerId: "Client",
  profileKey: "Commerce",
  online: "En ligne",
  version: "Version",
};

// Values that are codes of the till, in words.
const motsValeurs: Record<string, string> = {
  achat_cash: "achat payé en espèces",
  apport: "apport",
  prelevement: "prélèvement",
  cloud: "le site",
  local: "cette caisse",
  pin: "code",
  cashier: "caissier",
  manager: "responsable",
  NATIVE_ACTIVE: "clé du poste, active",
  LEGACY_JS: "ancienne clé",
  MIGRATING: "migration en cours",
  BLOCKED: "bloquée",
  cle_fiscale: "clé fiscale",
  banque: "remise en banque",
  cash: "espèces",
  card: "carte bancaire",
};

// A key the list does not know: its words, without the programmer's casing.
function nomCle(cle: string): string {
  if (nomsCles[cle]) return nomsCles[cle];
  const mots = cle
    .replace(/Cents$/, "")
    .replace(/([a-zà-ÿ0-9])([A-Z])/g, "$1 $2")
    .replace(/_/g, " ")
    .toLowerCase();
  return mots.charAt(0).toUpperCase() + mots.slice(1);
}

const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;

function valeurLisible(cle: string, v: unknown, noms: Map<string, string>): string {
  if (v === null || v === undefined || v === "") return "—";
  if (typeof v === "boolean") return v ? "oui" : "non";
  if (typeof v === "string") {
    if (noms.has(v)) return noms.get(v)!;
    if (motsValeurs[v]) return motsValeurs[v];
    if (ISO.test(v)) return quand(v);
    if (/^\d{4}-\d{2}-\d{2}$/.test(v)) return v.split("-").reverse().join("/");
    // A code in capitals or with underscores reads as words.
    if (/^[A-Z]+(_[A-Z]+)+$|^[a-z]+(_[a-z]+)+$/.test(v)) return v.replace(/_/g, " ").toLowerCase();
  }
  if (cle.endsWith("Cents")) {
    const e = euros(v);
    if (e) return e;
  }
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

function Contenu({ entree, noms }: { entree: Entree; noms: Map<string, string> }) {
  if (!entree.payload) {
    return <div style={{ color: "var(--discret)" }}>Contenu illisible : {entree.payloadCanonical}</div>;
  }
  const cles = Object.keys(entree.payload);
  if (cles.length === 0) return null;
  return (
    <dl style={{ display: "grid", gridTemplateColumns: "max-content 1fr", gap: "2px 12px", margin: "8px 0 0" }}>
      {cles.map((cle) => (
        <Fragment key={cle}>
          <dt style={{ color: "var(--discret)" }} title={cle}>
            {nomCle(cle)}
          </dt>
          <dd style={{ margin: 0, overflowWrap: "anywhere" }}>{valeurLisible(cle, entree.payload![cle], noms)}</dd>
        </Fragment>
      ))}
    </dl>
  );
}

export function Verification() {
  const etat = useEtat();
  const [types, setTypes] = useState<{ type: string; libelle: string }[]>([]);
  const [saisie, setSaisie] = useState<Filtres>(filtresVides);
  const [filtres, setFiltres] = useState<Filtres>(filtresVides);
  const [entrees, setEntrees] = useState<Entree[]>([]);
  const [page, setPage] = useState<Page | null>(null);
  const [erreur, setErreur] = useState<string | null>(null);
  const [chargement, setChargement] = useState(false);

  const nomsCaissiers = new Map<string, string>();
  for (const c of (etat?.cashiers ?? []) as any[]) {
    if (c && typeof c.id === "string") nomsCaissiers.set(c.id, c.name ?? c.nom ?? c.id);
  }

  useEffect(() => {
    appelerAction<{ type: string; libelle: string }[]>("typesJournal")
      .then(setTypes)
      .catch(() => setTypes([]));
  }, []);

  async function charger(f: Filtres, avant: number | null) {
    setChargement(true);
    setErreur(null);
    try {
      const args: Record<string, unknown> = { formation: f.formation };
      if (f.eventType) args.eventType = f.eventType;
      if (f.du) args.du = f.du;
      if (f.au) args.au = f.au;
      if (f.texte.trim()) args.texte = f.texte.trim();
      if (avant !== null) args.avant = avant;
      const p = await appelerAction<Page>("lireJournal", args);
      setPage(p);
      setEntrees((avant === null ? [] : entrees).concat(p.entrees));
    } catch (e) {
      setErreur(e instanceof Error ? e.message : String(e));
    } finally {
      setChargement(false);
    }
  }

  // Re-read when the filters change and when a new entry reaches the head.
  const tete = filtres.formation ? etat?.fiscal?.lastJetTrainingSeq : etat?.fiscal?.lastJetSeq;
  useEffect(() => {
    void charger(filtres, null);
  }, [filtres, tete, etat?.jetWriteError?.count]);

  function appliquer(e: Event) {
    e.preventDefault();
    setFiltres({ ...saisie });
  }

  function basculerJournal() {
    const f = { ...saisie, formation: !saisie.formation };
    setSaisie(f);
    setFiltres(f);
  }

  const filtre = !!(filtres.eventType || filtres.du || filtres.au || filtres.texte.trim());

  return (
    <div style={{ padding: "24px", display: "grid", gap: "16px", maxWidth: "1100px", margin: "0 auto" }}>
      <header>
        <h1 style={{ margin: "0 0 4px" }}>Vérification et journal</h1>
        <div style={{ color: "var(--discret)" }}>Journal des événements</div>
      </header>

      <IntegriteFiscale />
      <ArchivesFiscales />
      <MiseEnService />

      {page?.carteEchec && (
        <div class="carte" role="alert" style={{ borderColor: "var(--danger)" }}>
          <strong style={{ color: "var(--danger)" }}>{page.carteEchec.titre}</strong>
          <p style={{ margin: "8px 0 0" }}>{page.carteEchec.detail}</p>
        </div>
      )}

      <div style={{ display: "flex", gap: "12px", flexWrap: "wrap" }}>
        <button class={filtres.formation ? "bouton" : "bouton principal"} onClick={() => filtres.formation && basculerJournal()}>
          Journal technique
        </button>
        <button class={filtres.formation ? "bouton principal" : "bouton"} onClick={() => !filtres.formation && basculerJournal()}>
          Journal du mode école
        </button>
      </div>

      {filtres.formation && (
        <div class="carte" style={{ background: "#fff6e0" }}>
          Journal du mode école : ses entrées n’ont aucune valeur probante.
        </div>
      )}

      <form class="carte" onSubmit={appliquer} style={{ display: "flex", gap: "12px", flexWrap: "wrap", alignItems: "end" }}>
        <label style={{ display: "grid", gap: "4px" }}>
          Événement
          <select value={saisie.eventType} onChange={(e) => setSaisie({ ...saisie, eventType: (e.target as HTMLSelectElement).value })}>
            <option value="">Tous</option>
            {types.map((t) => (
              <option value={t.type}>{t.libelle}</option>
            ))}
          </select>
        </label>
        <ChampDate libelle="Du" valeur={saisie.du} surSaisie={(du) => setSaisie({ ...saisie, du })} />
        <ChampDate libelle="Au" valeur={saisie.au} surSaisie={(au) => setSaisie({ ...saisie, au })} />
        <label style={{ display: "grid", gap: "4px", flex: "1 1 200px" }}>
          Rechercher
          <input
            type="search"
            value={saisie.texte}
            placeholder="Texte, motif, montant…"
            onInput={(e) => setSaisie({ ...saisie, texte: (e.target as HTMLInputElement).value })}
          />
        </label>
        <button class="bouton principal" type="submit">
          Filtrer
        </button>
        {filtre && (
          <button
            class="bouton"
            type="button"
            onClick={() => {
              const f = { ...filtresVides, formation: filtres.formation };
              setSaisie(f);
              setFiltres(f);
            }}
          >
            Tout afficher
          </button>
        )}
      </form>

      {erreur && (
        <div class="carte" role="alert" style={{ borderColor: "var(--danger)", color: "var(--danger)" }}>
          {erreur}
        </div>
      )}

      {page && !filtre && (
        <div class="carte" style={{ display: "grid", gap: "4px" }}>
          {page.teteConforme === true && <div>La dernière entrée est bien la tête du journal de cette caisse.</div>}
          {page.teteConforme === false && (
            <div style={{ color: "var(--danger)" }}>
              La dernière entrée ne correspond pas à la tête du journal enregistrée par cette caisse.
            </div>
          )}
          {page.manquantsTotal ? (
            <div style={{ color: "var(--danger)" }}>
              Numéros absents entre les entrées affichées : {page.manquants!.join(", ")}
              {page.manquantsTotal > page.manquants!.length ? ` (et ${page.manquantsTotal - page.manquants!.length} autres)` : ""}
            </div>
          ) : (
            <div>Aucun numéro ne manque entre les entrées affichées.</div>
          )}
        </div>
      )}

      {!erreur && entrees.length === 0 && !chargement && (
        <div class="carte" style={{ color: "var(--discret)" }}>Aucune entrée.</div>
      )}

      <ol style={{ listStyle: "none", padding: 0, margin: 0, display: "grid", gap: "8px" }}>
        {entrees.map((e) => (
          <li class="carte" key={e.sequenceNumber} style={{ padding: "14px 18px" }}>
            <div style={{ display: "flex", gap: "12px", flexWrap: "wrap", alignItems: "baseline" }}>
              <span style={{ color: "var(--discret)", minWidth: "4em" }}>n° {e.sequenceNumber}</span>
              <strong style={{ flex: "1 1 auto" }}>{e.libelle}</strong>
              <span>{quand(e.occurredAtUtc)}</span>
            </div>
            <div style={{ display: "flex", gap: "12px", flexWrap: "wrap", color: "var(--discret)", marginTop: "4px" }}>
              <span>
                Opérateur : {e.operatorId ? nomsCaissiers.get(e.operatorId) ?? e.operatorId : "aucun"}
              </span>
              <span>Version {e.softwareVersion}</span>
              {e.verifiee ? (
                <span style={{ color: "var(--accent)" }}>✓ Scellement vérifié</span>
              ) : (
                <span style={{ color: "var(--danger)" }}>⚠ Scellement non vérifié</span>
              )}
            </div>
            <Contenu entree={e} noms={nomsCaissiers} />
          </li>
        ))}
      </ol>

      {page?.suivant != null && (
        <button class="bouton" disabled={chargement} onClick={() => charger(filtres, page.suivant)}>
          Entrées plus anciennes
        </button>
      )}
      {chargement && <div class="chargement">Lecture du journal…</div>}
    </div>
  );
}
