// Customers from the sale screen: the picker (search by card, phone or name
// over the till's local file, paged by the till), the creation form (online
// only) and the customer file with its visits.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction, useEtat } from "../../api";
import { afficherErreur } from "../../erreurs";
import { Dialogue } from "./Dialogue";
import { euros } from "./saisie";

interface Client {
  id: string;
  name: string;
  phone?: string;
  barcode?: string;
  points?: number;
  stamps?: number;
  programType?: string;
  palier?: string | null;
  rewardAvailable?: string;
  visitsCount?: number;
  totalSpentCents?: number;
  lastVisitAt?: string | null;
  prenom?: string | null;
  nomFamille?: string | null;
  email?: string;
  ville?: string;
  rgpdConsent?: boolean;
}

// "4 / 10 tampons", "120 points": the balance as the till last knew it.
export function soldeFidelite(c: Client, config: any): string {
  if ((c.programType ?? config?.programType) === "stamps") {
    const total = config?.stamps?.total ?? 0;
    const n = c.stamps ?? 0;
    return total > 0 ? `${n} / ${total} tampons` : `${n} tampon${n > 1 ? "s" : ""}`;
  }
  const n = c.points ?? 0;
  return `${n} point${n > 1 ? "s" : ""}`;
}

export function DialogueClients(p: { surFermer: () => void; surFiche: (id: string) => void }) {
  const etat = useEtat();
  const [q, setQ] = useState("");
  const [resultat, setResultat] = useState<{ clients: Client[]; caches: number; cachesAuMoins?: boolean } | null>(null);
  const [creation, setCreation] = useState(false);
  const [choix, setChoix] = useState(0);
  const champ = useRef<HTMLInputElement>(null);
  useEffect(() => champ.current?.focus(), [creation]);
  useEffect(() => {
    const minuterie = setTimeout(() => {
      appelerAction<{ clients: Client[]; caches: number; cachesAuMoins?: boolean }>("chercherClients", { q }).then((r) => {
        setResultat(r);
        setChoix(0);
      }, afficherErreur);
    }, 120);
    return () => clearTimeout(minuterie);
  }, [q]);
  // Connected: the server's search 300 ms after the last key, merged with the local files.
  const [numeroServeur, setNumeroServeur] = useState<number | null>(null);
  useEffect(() => {
    if (!etat?.kivanoConnected || q.trim().length < 2) return setNumeroServeur(null);
    const minuterie = setTimeout(() => {
      appelerAction<{ enCours: boolean; numero?: number }>("chercherClientsServeur", { q }).then(
        (r) => setNumeroServeur(r.enCours ? (r.numero ?? null) : null),
        () => setNumeroServeur(null),
      );
    }, 300);
    return () => clearTimeout(minuterie);
  }, [q, etat?.kivanoConnected]);
  const serveur: any = etat?.rechercheClientsServeur;
  const distants: Client[] = numeroServeur !== null && serveur?.numero === numeroServeur && serveur.etat === "reussi" ? serveur.clients : [];
  const vus = new Set<string>();
  const fusion: Client[] = [];
  for (const c of [...(resultat?.clients ?? []), ...distants]) {
    const cle = c.barcode || c.id;
    if (vus.has(cle)) continue;
    vus.add(cle);
    fusion.push(c);
  }
  const affiches = fusion.slice(0, 25);
  const caches = (resultat?.caches ?? 0) + (fusion.length - affiches.length);
  const rattacher = (c: Client) =>
    appelerAction("attachCustomer", { customerId: c.id, customer: c, q }).then(p.surFermer, afficherErreur);
  const clavier = (e: KeyboardEvent) => {
    const liste = affiches;
    if (e.key === "ArrowDown") setChoix((i) => Math.min(i + 1, liste.length - 1));
    else if (e.key === "ArrowUp") setChoix((i) => Math.max(i - 1, 0));
    else if (e.key === "Enter" && liste[choix]) rattacher(liste[choix]);
    else return;
    e.preventDefault();
  };
  if (creation) return <DialogueNouveauClient surFermer={() => setCreation(false)} surCree={(c) => rattacher(c)} />;
  return (
    <Dialogue
      titre="Client de la vente"
      classe="clients"
      surFermer={p.surFermer}
      pied={
        <button class="bouton" onClick={() => setCreation(true)} disabled={!etat?.kivanoConnected} title={etat?.kivanoConnected ? "" : "La fiche client s’enregistre en ligne."}>
          Nouveau client
        </button>
      }
    >
      <input
        ref={champ}
        type="search"
        placeholder="Carte, téléphone ou nom"
        aria-label="Rechercher un client"
        value={q}
        onInput={(e) => setQ((e.target as HTMLInputElement).value)}
        onKeyDown={clavier}
      />
      <div class="clients-liste" role="listbox" aria-label="Clients">
        {affiches.map((c, i) => (
          <div class={`client-ligne ${i === choix ? "actif" : ""}`} role="option" aria-selected={i === choix}>
            <button class="bouton" style={{ flex: 1, textAlign: "left" }} onClick={() => rattacher(c)}>
              <strong>{c.name}</strong> <span class="discret">{c.phone}</span>
              <br />
              <small class="discret">
                {c.barcode || "sans carte"} · {soldeFidelite(c, etat?.fideliteConfig)}
                {c.palier ? ` · ${c.palier}` : ""}
                {c.rewardAvailable ? ` · 🎁 ${c.rewardAvailable}` : ""}
              </small>
            </button>
            <button class="bouton" aria-label={`Fiche de ${c.name}`} onClick={() => p.surFiche(c.id)}>
              Fiche
            </button>
          </div>
        ))}
        {resultat && affiches.length === 0 && <p class="discret">Aucun client ne correspond.</p>}
        {caches > 0 && (
          <p class="discret">
            {caches}
            {resultat?.cachesAuMoins ? "+" : ""} autre(s) : précisez la recherche.
          </p>
        )}
      </div>
    </Dialogue>
  );
}

type ChampsFiche = { prenom: string; nom: string; telephone: string; email: string; ville: string; consentement_rgpd: boolean };

// The customer form, for a creation or an update: both go to the server (online
// only) and their outcome lands in `enregistrementClient`.
function FormulaireClient(p: {
  titre: string;
  action: "creerClient" | "modifierClient";
  initial: ChampsFiche;
  extra?: Record<string, unknown>;
  surFermer: () => void;
  surFait: (c: Client) => void;
}) {
  const etat = useEtat();
  const [f, setF] = useState(p.initial);
  const [numero, setNumero] = useState<number | null>(null);
  const issue: any = etat?.enregistrementClient;
  useEffect(() => {
    if (numero === null || !issue || issue.numero !== numero || issue.etat === "en_cours") return;
    if (issue.etat === "reussi") p.surFait(issue.client);
  }, [issue, numero]);
  const envoyer = (e: Event) => {
    e.preventDefault();
    let corps: Record<string, unknown> = f;
    if (p.action === "modifierClient") {
      // Only what changed goes to the server.
      corps = Object.fromEntries(Object.entries(f).filter(([k, v]) => v !== (p.initial as any)[k]));
    }
    appelerAction<{ numero: number }>(p.action, { ...corps, ...p.extra }).then((r) => setNumero(r.numero), afficherErreur);
  };
  const champ = (cle: Exclude<keyof ChampsFiche, "consentement_rgpd">, libelle: string, type = "text") => (
    <label>
      {libelle}
      <input type={type} value={f[cle]} onInput={(e) => setF({ ...f, [cle]: (e.target as HTMLInputElement).value })} />
    </label>
  );
  const enCours = numero !== null && issue?.numero === numero && issue.etat === "en_cours";
  const echec = numero !== null && issue?.numero === numero && issue.etat === "echec" ? issue.message : null;
  return (
    <Dialogue
      titre={p.titre}
      gardeFond
      surFermer={p.surFermer}
      pied={
        <button class="bouton principal" type="submit" form="formulaire-client" disabled={enCours}>
          {enCours ? "Enregistrement…" : "Enregistrer"}
        </button>
      }
    >
      <form id="formulaire-client" class="formulaire" onSubmit={envoyer}>
        {champ("prenom", "Prénom *")}
        {champ("nom", "Nom")}
        {champ("telephone", "Téléphone *", "tel")}
        {champ("email", "E-mail", "email")}
        {p.action === "modifierClient" && champ("ville", "Ville")}
        <label>
          <input type="checkbox" checked={f.consentement_rgpd} onChange={(e) => setF({ ...f, consentement_rgpd: (e.target as HTMLInputElement).checked })} />
          Accepte de recevoir les offres de la boutique
        </label>
      </form>
      {echec && (
        <div class="avertissement" role="alert">
          {echec}
          {p.action === "creerClient" && issue.client && (
            <button class="bouton" onClick={() => p.surFait({ ...issue.client, name: `${issue.client.prenom ?? ""} ${issue.client.nom ?? ""}`.trim() })}>
              Choisir ce client
            </button>
          )}
        </div>
      )}
    </Dialogue>
  );
}

function DialogueNouveauClient(p: { surFermer: () => void; surCree: (c: Client) => void }) {
  return (
    <FormulaireClient
      titre="Nouveau client"
      action="creerClient"
      initial={{ prenom: "", nom: "", telephone: "", email: "", ville: "", consentement_rgpd: false }}
      surFermer={p.surFermer}
      surFait={p.surCree}
    />
  );
}

export function DialogueFicheClient(p: { id: string; surFermer: () => void }) {
  const etat = useEtat();
  const [fiche, setFiche] = useState<{ client: Client; passages: any[]; suite: boolean; totaux?: any } | null>(null);
  const [edition, setEdition] = useState(false);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    appelerAction("ficheClient", { id: p.id }).then(setFiche, (e) => {
      afficherErreur(e);
      p.surFermer();
    });
  }, [p.id, version]);
  if (!fiche) return null;
  const c = fiche.client;
  if (edition)
    return (
      <FormulaireClient
        titre={`Modifier — ${c.name}`}
        action="modifierClient"
        extra={{ id: c.id }}
        initial={{
          prenom: c.prenom ?? "",
          nom: c.nomFamille ?? "",
          telephone: c.phone ?? "",
          email: c.email ?? "",
          ville: c.ville ?? "",
          consentement_rgpd: c.rgpdConsent ?? false,
        }}
        surFermer={() => setEdition(false)}
        surFait={() => {
          setEdition(false);
          setVersion(version + 1);
        }}
      />
    );
  const plus = () =>
    appelerAction("ficheClient", { id: p.id, avant: fiche.passages[fiche.passages.length - 1]?.s }).then(
      (r: any) => setFiche({ ...fiche, passages: [...fiche.passages, ...r.passages], suite: r.suite }),
      afficherErreur,
    );
  return (
    <Dialogue
      titre={`Fiche client — ${c.name}`}
      classe="fiche-client"
      surFermer={p.surFermer}
      pied={
        <button class="bouton" onClick={() => setEdition(true)}>
          Modifier la fiche
        </button>
      }
    >
      <dl class="paiement-totaux">
        <div>
          <dt>Fidélité</dt>
          <dd>{soldeFidelite(c, etat?.fideliteConfig)}</dd>
        </div>
        {c.palier && (
          <div>
            <dt>Palier</dt>
            <dd>{c.palier}</dd>
          </div>
        )}
        <div>
          <dt>Visites</dt>
          <dd>{c.visitsCount ?? 0}</dd>
        </div>
        <div>
          <dt>Dépensé</dt>
          <dd>{euros(c.totalSpentCents ?? 0)}</dd>
        </div>
      </dl>
      <p class="discret">
        {c.phone || "sans téléphone"} · {c.barcode || "sans carte"}
        {c.rewardAvailable ? ` · 🎁 ${c.rewardAvailable}` : ""}
      </p>
      {fiche.totaux?.total?.visites > 0 && (
        <p class="discret" data-totaux>
          Passages connus sur ce poste : {fiche.totaux.total.visites}, {euros(fiche.totaux.total.montantCents)} (panier moyen{" "}
          {euros(fiche.totaux.total.moyenneCents)})
          {Object.entries(fiche.totaux.parAnnee as Record<string, any>)
            .sort(([a], [b]) => b.localeCompare(a))
            .slice(0, 2)
            .map(([annee, t]) => ` · ${annee} : ${t.visites} passage${t.visites > 1 ? "s" : ""}, ${euros(t.montantCents)}`)
            .join("")}
        </p>
      )}
      <h3>Passages</h3>
      {fiche.passages.length === 0 && <p class="discret">Aucun passage connu sur ce poste.</p>}
      <table class="passages">
        <tbody>
          {fiche.passages.map((v) => (
            <tr>
              <td>{new Date(v.a * 1000).toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" })}</td>
              <td>{v.b}</td>
              <td>{euros(v.m ?? 0)}</td>
              <td>{v.p ? `+${v.p}` : ""}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {fiche.suite && (
        <button class="bouton" onClick={plus}>
          Passages plus anciens
        </button>
      )}
    </Dialogue>
  );
}
